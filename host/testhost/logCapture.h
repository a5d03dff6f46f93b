/*
 * logCapture.h --
 *
 *    Catches a log domain at every level (debug included, whatever G_MESSAGES_DEBUG says) and
 *    hands each line to an observer, with the thread it came from. Catches nest: the one started
 *    last gets the lines until it stops, as GLib gives a domain's lines to its newest handler.
 *
 *    LogCapture keeps the lines of the plug-in's domain "hallix" for the duration of a test.
 *    Everything here is inline: the plug-in tests that also run under Wine use it without
 *    linking the rest of the test host.
 */

#ifndef HOST_LOG_CAPTURE_H
#define HOST_LOG_CAPTURE_H

#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

struct LogRecord {
   GLogLevelFlags level = G_LOG_LEVEL_DEBUG;   /* one level bit */
   std::string text;       /* the message without its final line breaks */
   std::string message;    /* the message as logged */
   bool fromMainThread = true;   /* logged on the thread that started the catch */
};

typedef void (*LogObserver)(const LogRecord &record, void *data);

struct LogTap {
   std::string domain;
   guint handlerId = 0;
   LogObserver observer = NULL;
   void *data = NULL;
   GThread *mainThread = NULL;

   static void OnLog(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
   {
      LogTap *tap = static_cast<LogTap *>(data);
      LogRecord record;
      record.level = (GLogLevelFlags)(level & G_LOG_LEVEL_MASK);
      record.message = message != NULL ? message : "";
      record.text = record.message;
      while (!record.text.empty() && record.text.back() == '\n') {
         record.text.pop_back();
      }
      record.fromMainThread = g_thread_self() == tap->mainThread;
      tap->observer(record, tap->data);
   }
};

/* Starts catching the domain; lines go to the observer until LogTapStop. */
inline LogTap *LogTapStart(const char *domain, LogObserver observer, void *data)
{
   LogTap *tap = new LogTap();
   tap->domain = domain;
   tap->observer = observer;
   tap->data = data;
   tap->mainThread = g_thread_self();
   tap->handlerId = g_log_set_handler(tap->domain.c_str(),
                                      (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                                      LogTap::OnLog, tap);
   return tap;
}

inline void LogTapStop(LogTap *tap)
{
   if (tap != NULL) {
      g_log_remove_handler(tap->domain.c_str(), tap->handlerId);
      delete tap;
   }
}

/* hallix-sim's one catch at a time. */
inline LogTap *gLogCapture = NULL;

inline void LogCaptureStop(void)
{
   LogTapStop(gLogCapture);
   gLogCapture = NULL;
}

inline void LogCaptureStart(const char *domain, LogObserver observer, void *data)
{
   LogCaptureStop();
   gLogCapture = LogTapStart(domain, observer, data);
}

struct LogLine {
   GLogLevelFlags level;
   std::string text;   /* as formatted, trailing newline included when the format has one */
};

class LogCapture {
public:
   LogCapture() : tap_(LogTapStart("hallix", &LogCapture::Keep, this)) {}
   ~LogCapture() { LogTapStop(tap_); }
   LogCapture(const LogCapture &) = delete;
   LogCapture &operator=(const LogCapture &) = delete;

   std::vector<LogLine> Lines()
   {
      std::lock_guard<std::mutex> guard(lock_);
      return lines_;
   }
   void Clear()
   {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.clear();
   }
   /* Lines whose text is exactly `text` at `level`. */
   int Count(GLogLevelFlags level, const std::string &text)
   {
      int n = 0;
      for (const LogLine &line : Lines()) {
         n += line.level == level && line.text == text;
      }
      return n;
   }
   bool Has(GLogLevelFlags level, const std::string &text) { return Count(level, text) > 0; }
   /* Lines that contain `part`, at any level. */
   int CountContaining(const std::string &part)
   {
      int n = 0;
      for (const LogLine &line : Lines()) {
         n += line.text.find(part) != std::string::npos;
      }
      return n;
   }
   /* Lines at `level`. */
   int CountLevel(GLogLevelFlags level)
   {
      int n = 0;
      for (const LogLine &line : Lines()) {
         n += line.level == level;
      }
      return n;
   }
   /* All lines, one per row with the level, for failure messages. */
   std::string Dump()
   {
      std::string out;
      for (const LogLine &line : Lines()) {
         out += LevelName(line.level);
         out += ": ";
         out += line.text;
         if (out.back() != '\n') {
            out += '\n';
         }
      }
      return out;
   }
   static const char *LevelName(GLogLevelFlags level)
   {
      switch (level & G_LOG_LEVEL_MASK) {
      case G_LOG_LEVEL_DEBUG: return "debug";
      case G_LOG_LEVEL_INFO: return "info";
      case G_LOG_LEVEL_MESSAGE: return "message";
      case G_LOG_LEVEL_WARNING: return "warning";
      case G_LOG_LEVEL_CRITICAL: return "critical";
      default: return "error";
      }
   }

private:
   static void Keep(const LogRecord &record, void *data)
   {
      LogCapture *self = static_cast<LogCapture *>(data);
      std::lock_guard<std::mutex> guard(self->lock_);
      self->lines_.push_back(LogLine{ record.level, record.message });
   }

   LogTap *tap_;
   std::mutex lock_;
   std::vector<LogLine> lines_;
};

#endif /* HOST_LOG_CAPTURE_H */
