/*
 * hallixLog.cpp --
 *
 *    The plug-in's logging helper. Formats with "%S" are formatted here, one conversion at a
 *    time, because the C library's "%S" reads a wchar_t text, which is 32 bits wide on Linux
 *    while the plug-in's texts are UTF-16 everywhere.
 */

#include "hallixLog.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hallixPlatform.h"

/* Appends one UTF-16 text as UTF-8; a text that is not valid UTF-16 is shown code unit by code unit. */
static void
HallixAppendUtf16(GString *out, const WCHAR *text)
{
   if (text == NULL) {
      g_string_append(out, "(null)");
      return;
   }
   gchar *utf8 = g_utf16_to_utf8((const gunichar2 *)text, -1, NULL, NULL, NULL);
   if (utf8 != NULL) {
      g_string_append(out, utf8);
      g_free(utf8);
      return;
   }
   for (const WCHAR *p = text; *p != 0; p++) {
      if (*p < 0x80) {
         g_string_append_c(out, (gchar)*p);
      } else if (*p >= 0xD800 && *p <= 0xDFFF) {
         g_string_append(out, "\xEF\xBF\xBD");   /* U+FFFD for a lone surrogate */
      } else {
         g_string_append_unichar(out, *p);
      }
   }
}

/* Formats one conversion `spec` (from '%' to the conversion letter) taking its value from ap. */
static void
HallixAppendConversion(GString *out, const char *spec, size_t specLen, va_list *ap)
{
   char conversion = spec[specLen - 1];
   /* Width and precision given as '*' come first, as ints. */
   GString *fixed = g_string_sized_new(specLen + 16);
   for (size_t i = 0; i < specLen; i++) {
      if (spec[i] == '*') {
         g_string_append_printf(fixed, "%d", va_arg(*ap, int));
      } else {
         g_string_append_c(fixed, spec[i]);
      }
   }
   const char *f = fixed->str;
   /* The length modifier sits just before the conversion letter. */
   const char *lengthEnd = f + fixed->len - 1;
   const char *lengthStart = lengthEnd;
   while (lengthStart > f && strchr("hlLqjzt", lengthStart[-1]) != NULL) {
      lengthStart--;
   }
   size_t lengthLen = (size_t)(lengthEnd - lengthStart);
   bool isLong = lengthLen == 1 && *lengthStart == 'l';
   bool isLongLong = (lengthLen == 2 && strncmp(lengthStart, "ll", 2) == 0) ||
                     (lengthLen == 1 && *lengthStart == 'q');
   bool isSize = lengthLen == 1 && (*lengthStart == 'z' || *lengthStart == 't' || *lengthStart == 'j');
   bool isLongDouble = lengthLen == 1 && *lengthStart == 'L';

   switch (conversion) {
   case 'd':
   case 'i':
      if (isLongLong || (isSize && *lengthStart == 'j')) {
         g_string_append_printf(out, f, va_arg(*ap, long long));
      } else if (isLong) {
         g_string_append_printf(out, f, va_arg(*ap, long));
      } else if (isSize) {
         g_string_append_printf(out, f, va_arg(*ap, ptrdiff_t));
      } else {
         g_string_append_printf(out, f, va_arg(*ap, int));
      }
      break;
   case 'u':
   case 'x':
   case 'X':
   case 'o':
      if (isLongLong || (isSize && *lengthStart == 'j')) {
         g_string_append_printf(out, f, va_arg(*ap, unsigned long long));
      } else if (isLong) {
         g_string_append_printf(out, f, va_arg(*ap, unsigned long));
      } else if (isSize) {
         g_string_append_printf(out, f, va_arg(*ap, size_t));
      } else {
         g_string_append_printf(out, f, va_arg(*ap, unsigned int));
      }
      break;
   case 'c':
      g_string_append_printf(out, f, va_arg(*ap, int));
      break;
   case 's': {
      const char *text = va_arg(*ap, const char *);
      g_string_append_printf(out, f, text != NULL ? text : "(null)");
      break;
   }
   case 'p':
      g_string_append_printf(out, f, va_arg(*ap, void *));
      break;
   case 'f':
   case 'F':
   case 'e':
   case 'E':
   case 'g':
   case 'G':
   case 'a':
   case 'A':
      if (isLongDouble) {
         g_string_append_printf(out, f, va_arg(*ap, long double));
      } else {
         g_string_append_printf(out, f, va_arg(*ap, double));
      }
      break;
   case 'S':
      HallixAppendUtf16(out, va_arg(*ap, const WCHAR *));
      break;
   default:
      /* Not a conversion this helper knows: shown as written, consuming nothing. */
      g_string_append_len(out, spec, (gssize)specLen);
      break;
   }
   g_string_free(fixed, TRUE);
}

static char *
HallixFormatWV(const char *format, va_list ap)
{
   GString *out = g_string_sized_new(128);
   va_list args;
   va_copy(args, ap);
   const char *p = format;
   while (*p != '\0') {
      if (*p != '%') {
         const char *next = strchr(p, '%');
         size_t run = next != NULL ? (size_t)(next - p) : strlen(p);
         g_string_append_len(out, p, (gssize)run);
         p += run;
         continue;
      }
      if (p[1] == '%') {
         g_string_append_c(out, '%');
         p += 2;
         continue;
      }
      /* '%' flags width precision length conversion */
      const char *q = p + 1;
      q += strspn(q, "-+ #0'");
      q += strspn(q, "0123456789*");
      if (*q == '.') {
         q++;
         q += strspn(q, "0123456789*");
      }
      q += strspn(q, "hlLqjzt");
      if (*q == '\0') {
         g_string_append(out, p);   /* a dangling '%' at the end */
         break;
      }
      HallixAppendConversion(out, p, (size_t)(q - p + 1), &args);
      p = q + 1;
   }
   va_end(args);
   return g_string_free(out, FALSE);
}

char *
HallixFormatW(const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   char *text = HallixFormatWV(format, ap);
   va_end(ap);
   return text;
}

void
HallixLog(GLogLevelFlags level, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   g_logv(HALLIX_LOG_DOMAIN, level, format, ap);
   va_end(ap);
}

void
HallixLogW(GLogLevelFlags level, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   char *text = HallixFormatWV(format, ap);
   va_end(ap);
   g_log(HALLIX_LOG_DOMAIN, level, "%s", text);
   g_free(text);
}
