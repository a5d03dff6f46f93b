/*
 * logCapture.h --
 *
 *    Captures the plug-in's log lines (domain "hallix") for the duration of a test, with
 *    their levels, so tests can assert the lines that are the behaviour.
 */

#ifndef HALLIX_TESTS_LOG_CAPTURE_H
#define HALLIX_TESTS_LOG_CAPTURE_H

#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

struct LogLine {
   GLogLevelFlags level;
   std::string text;   /* as formatted, trailing newline included when the format has one */
};

class LogCapture {
public:
   LogCapture()
   {
      handlerId_ = g_log_set_handler("hallix",
                                     (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                      G_LOG_FLAG_RECURSION),
                                     &LogCapture::Handler, this);
   }
   ~LogCapture() { g_log_remove_handler("hallix", handlerId_); }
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
         if (out.empty() || out.back() != '\n') {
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
   static void Handler(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
   {
      LogCapture *self = static_cast<LogCapture *>(data);
      std::lock_guard<std::mutex> guard(self->lock_);
      self->lines_.push_back(LogLine{ (GLogLevelFlags)(level & G_LOG_LEVEL_MASK), message });
   }

   guint handlerId_;
   std::mutex lock_;
   std::vector<LogLine> lines_;
};

#endif /* HALLIX_TESTS_LOG_CAPTURE_H */
