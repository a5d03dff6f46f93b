/*
 * strutil.cpp --
 *
 *    Integer parsing and formatting into standard-heap texts; the formatting's test fault.
 */

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "kvtools/kvtools.h"
#include "kvtools/kvtools_control.h"

/*
 * Parses a whole token: "0x"/"0X" and hex digits, or an optional '-' and decimal digits.
 * Anything from -2^31 to 2^32-1 is taken; values above INT32_MAX keep their 32 bits, so
 * whatever a writer printed with %d, %u or 0x%x reads back as the same int32. GLib's parsers
 * refuse empty texts, spaces, signs and a second "0x" on their own.
 */
static gboolean StrUtilParseInt32(const char *text, int32_t *out)
{
   if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      guint64 value;
      if (!g_ascii_string_to_unsigned(text + 2, 16, 0, G_MAXUINT32, &value, NULL)) {
         return FALSE;
      }
      *out = (int32_t)(uint32_t)value;
      return TRUE;
   }
   if (text[0] == '-') {
      gint64 value;
      if (!g_ascii_string_to_signed(text, 10, G_MININT32, 0, &value, NULL)) {
         return FALSE;
      }
      *out = (int32_t)value;
      return TRUE;
   }
   guint64 value;
   if (!g_ascii_string_to_unsigned(text, 10, 0, G_MAXUINT32, &value, NULL)) {
      return FALSE;
   }
   *out = (int32_t)(uint32_t)value;
   return TRUE;
}

gboolean StrUtil_StrToInt(int32_t *out, const char *text)
{
   if (out == NULL || text == NULL) {
      return FALSE;
   }
   return StrUtilParseInt32(text, out);
}

gboolean StrUtil_GetNextIntToken(int32_t *out, size_t *index, const char *text, const char *delimiters)
{
   if (out == NULL || index == NULL || text == NULL || delimiters == NULL) {
      return FALSE;
   }
   size_t textLen = strlen(text);
   if (*index >= textLen) {
      return FALSE;  /* no token left */
   }
   const char *start = text + *index;
   size_t tokenLen = strcspn(start, delimiters);
   /* Step over the token and its delimiter even when the token is no number, so a caller can go on. */
   *index += tokenLen + (start[tokenLen] != '\0' ? 1 : 0);

   char *token = g_strndup(start, tokenLen);
   gboolean ok = StrUtilParseInt32(token, out);
   g_free(token);
   return ok;
}

/* Calls left until the armed Str_Asprintf fault fires; 0 when none is armed. */
static std::atomic<unsigned> gAsprintfFault{ 0 };

void kvtools_fault_asprintf(unsigned nth)
{
   gAsprintfFault.store(nth);
}

/* Counts one call down; TRUE when it is the one that fails. */
static gboolean
StrUtilAsprintfFaultFires(void)
{
   unsigned left = gAsprintfFault.load();
   while (left != 0 && !gAsprintfFault.compare_exchange_weak(left, left - 1)) {
   }
   return left == 1;
}

char *Str_Asprintf(size_t *length, const char *format, ...)
{
   if (StrUtilAsprintfFaultFires() || format == NULL) {
      return NULL;
   }
   va_list args;
   va_start(args, format);
   va_list again;
   va_copy(again, args);
   int needed = vsnprintf(NULL, 0, format, args);
   va_end(args);

   char *text = NULL;
   if (needed >= 0) {
      text = static_cast<char *>(malloc((size_t)needed + 1));
      if (text != NULL && vsnprintf(text, (size_t)needed + 1, format, again) != needed) {
         free(text);
         text = NULL;
      }
   }
   va_end(again);
   if (text != NULL && length != NULL) {
      *length = (size_t)needed;
   }
   return text;
}
