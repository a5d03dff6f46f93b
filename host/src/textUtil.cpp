/*
 * textUtil.cpp --
 */

#include "textUtil.h"

// Turns raw bytes into printable text as C escapes, repaired UTF-8 or hex, and maps GLib log
// levels to names and back through one table. The byte loops go by length, so an embedded NUL is
// converted and doesn't end the text. No function keeps state between calls.
std::string TextQuote(const std::string &bytes)
{
   std::string out = "\"";
   for (unsigned char c : bytes) {
      switch (c) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
         if (c < 0x20 || c == 0x7f) {
            char hex[8];
            g_snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
         } else {
            // Bytes from 0x80 up pass unchanged: UTF-8 stays readable, and invalid UTF-8 stays
            // invalid.
            out += (char)c;
         }
      }
   }
   return out + "\"";
}

std::string TextValidUtf8(const std::string &bytes, bool *changed)
{
   std::string out;
   *changed = false;
   const char *next = bytes.data();
   const char *end = bytes.data() + bytes.size();
   while (next < end) {
      const char *stop = NULL;
      /* g_utf8_validate_len stops at the first NUL or invalid sequence. */
      g_utf8_validate_len(next, end - next, &stop);
      out.append(next, stop - next);
      if (stop == end) {
         break;
      }
      out += "\xEF\xBF\xBD";
      *changed = true;
      // Resumes one byte later, so "a", 0xff, 0xfe, "b" gives "a", two U+FFFD, "b".
      next = stop + 1;
   }
   return out;
}

std::string TextHex(const std::string &bytes)
{
   static const char kDigits[] = "0123456789abcdef";
   std::string out;
   for (unsigned char c : bytes) {
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
   }
   return out;
}

static const struct {
   GLogLevelFlags level;
   const char *name;
} kLevels[] = {
   { G_LOG_LEVEL_ERROR, "error" },   { G_LOG_LEVEL_CRITICAL, "critical" }, { G_LOG_LEVEL_WARNING, "warning" },
   { G_LOG_LEVEL_MESSAGE, "message" }, { G_LOG_LEVEL_INFO, "info" },       { G_LOG_LEVEL_DEBUG, "debug" },
};

const char *TextLevelName(GLogLevelFlags level)
{
   for (const auto &entry : kLevels) {
      // The first match in table order wins: warning and debug bits together give "warning". Flag
      // bits such as G_LOG_FLAG_FATAL match nothing.
      if ((level & entry.level) != 0) {
         return entry.name;
      }
   }
   return "unknown";
}

gboolean TextLevelFromName(const char *name, GLogLevelFlags *level)
{
   for (const auto &entry : kLevels) {
      // A NULL name matches no entry, and *level is then left untouched.
      if (g_strcmp0(name, entry.name) == 0) {
         *level = entry.level;
         return TRUE;
      }
   }
   return FALSE;
}
