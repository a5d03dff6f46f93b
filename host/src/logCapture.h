/*
 * logCapture.h --
 *
 *    Catches the plug-in's log domain "hallix" at every level (debug included, whatever
 *    G_MESSAGES_DEBUG says) and hands each line to an observer, with the thread it came from.
 */

#ifndef HOST_LOG_CAPTURE_H
#define HOST_LOG_CAPTURE_H

#include <glib.h>

#include <string>

struct LogRecord {
   GLogLevelFlags level = G_LOG_LEVEL_DEBUG;   /* one level bit */
   std::string text;       /* the message without its final line break */
   bool fromMainThread = true;
};

typedef void (*LogObserver)(const LogRecord &record, void *data);

/* Starts catching the domain; lines go to the observer until LogCaptureStop. */
void LogCaptureStart(const char *domain, LogObserver observer, void *data);
void LogCaptureStop(void);

#endif /* HOST_LOG_CAPTURE_H */
