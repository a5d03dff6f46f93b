/*
 * logCapture.cpp --
 */

#include "logCapture.h"

namespace {

// Routes one GLib log domain to one observer through the shared gCapture: LogCaptureStart fills
// it, OnLog reads it for each message, and LogCaptureStop removes the handler. The observer must
// be set before the handler is registered, because OnLog calls it without a null check.
struct Capture {
   std::string domain;
   guint handlerId = 0;
   LogObserver observer = NULL;
   void *data = NULL;
   GThread *mainThread = NULL;
};

Capture gCapture;

void OnLog(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
   LogRecord record;
   record.level = (GLogLevelFlags)(level & G_LOG_LEVEL_MASK);
   record.text = message != NULL ? message : "";
   // "a\n\n" reaches the observer as "a".
   while (!record.text.empty() && record.text.back() == '\n') {
      record.text.pop_back();
   }
   record.fromMainThread = g_thread_self() == gCapture.mainThread;
   gCapture.observer(record, gCapture.data);
}

} // namespace

void LogCaptureStart(const char *domain, LogObserver observer, void *data)
{
   gCapture.domain = domain;
   gCapture.observer = observer;
   gCapture.data = data;
   gCapture.mainThread = g_thread_self();
   gCapture.handlerId = g_log_set_handler(
      gCapture.domain.c_str(), (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION), OnLog,
      NULL);
}

void LogCaptureStop(void)
{
   if (gCapture.handlerId != 0) {
      g_log_remove_handler(gCapture.domain.c_str(), gCapture.handlerId);
      // Cleared so that a second stop does nothing.
      gCapture.handlerId = 0;
   }
}
