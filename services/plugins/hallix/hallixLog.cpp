/*
 * hallixLog.cpp --
 *
 *    The plug-in's logging helper. The C library's "%S" reads a wchar_t text, which is 32 bits
 *    wide on Linux while the plug-in's texts are UTF-16 everywhere, so HallixLogW rewrites its
 *    format first: each "%S" becomes its text as UTF-8, and GLib formats the line once.
 */

#include "hallixLog.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hallixPlatform.h"

/* Appends a text to a format, each '%' doubled so that it prints as itself. */
static void
HallixAppendLiteral(GString *format, const char *text, size_t len)
{
   const char *end = text + len;
   while (text < end) {
      const char *percent = (const char *)memchr(text, '%', (size_t)(end - text));
      size_t run = percent != NULL ? (size_t)(percent - text) : (size_t)(end - text);
      g_string_append_len(format, text, (gssize)run);
      text += run;
      if (text < end) {
         g_string_append_len(format, "%%", 2);
         text++;
      }
   }
}

/* UTF-8 on its way into a format, gathered so that the format grows a run at a time. */
typedef struct {
   GString *format;
   size_t len;
   char bytes[256];
} HallixUtf8Run;

static void
HallixFlushRun(HallixUtf8Run *run)
{
   g_string_append_len(run->format, run->bytes, (gssize)run->len);
   run->len = 0;
}

/* Adds the UTF-8 form of one code point, a '%' doubled. */
static void
HallixAddCodePoint(HallixUtf8Run *run, gunichar c)
{
   if (run->len + 4 > sizeof run->bytes) {
      HallixFlushRun(run);
   }
   char *out = run->bytes + run->len;
   if (c < 0x80) {
      out[0] = (char)c;
      if (c == '%') {
         out[1] = '%';
         run->len++;
      }
      run->len++;
      return;
   }
   size_t len = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
   static const unsigned char kLead[] = { 0, 0, 0xC0, 0xE0, 0xF0 };
   for (size_t i = len - 1; i > 0; i--) {
      out[i] = (char)(0x80 | (c & 0x3F));
      c >>= 6;
   }
   out[0] = (char)(kLead[len] | c);
   run->len += len;
}

/*
 * Appends one UTF-16 text as UTF-8 to a format. A text that is not valid UTF-16 (a surrogate
 * without its pair) is shown code unit by code unit, each surrogate as U+FFFD.
 */
static void
HallixAppendUtf16(GString *format, const WCHAR *text)
{
   if (text == NULL) {
      g_string_append(format, "(null)");
      return;
   }
   HallixUtf8Run run;
   run.format = format;
   run.len = 0;
   size_t start = format->len;
   for (const WCHAR *p = text; *p != 0; p++) {
      gunichar c = *p;
      if (c < 0x80 && c != '%' && run.len < sizeof run.bytes) {
         run.bytes[run.len++] = (char)c;
         continue;
      }
      if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
         c = 0x10000 + ((c - 0xD800) << 10) + (gunichar)(p[1] - 0xDC00);
         p++;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
         g_string_truncate(format, start);
         run.len = 0;
         for (p = text; *p != 0; p++) {
            HallixAddCodePoint(&run, *p >= 0xD800 && *p <= 0xDFFF ? 0xFFFD : (gunichar)*p);
         }
         break;
      }
      HallixAddCodePoint(&run, c);
   }
   HallixFlushRun(&run);
}

/* The conversions besides "%S" that are passed on to GLib, each taking one value. */
static const char kValueConversions[] = "diuxXocspfFeEgGaA";

/*
 * Takes the value of one of kValueConversions (length modifier `length` of `lengthLen`
 * characters) from ap, as printf will.
 */
static void
HallixSkipValue(char conversion, const char *length, size_t lengthLen, va_list *ap)
{
   bool isLong = lengthLen == 1 && *length == 'l';
   bool isLongLong = (lengthLen == 2 && strncmp(length, "ll", 2) == 0) ||
                     (lengthLen == 1 && (*length == 'q' || *length == 'j'));
   bool isSize = lengthLen == 1 && (*length == 'z' || *length == 't');

   switch (conversion) {
   case 'd':
   case 'i':
   case 'u':
   case 'x':
   case 'X':
   case 'o':
      if (isLongLong) {
         (void)va_arg(*ap, long long);
      } else if (isLong) {
         (void)va_arg(*ap, long);
      } else if (isSize) {
         (void)va_arg(*ap, size_t);
      } else {
         (void)va_arg(*ap, int);
      }
      break;
   case 'c':
      (void)va_arg(*ap, int);
      break;
   case 's':
   case 'p':
      (void)va_arg(*ap, void *);
      break;
   case 'f':
   case 'F':
   case 'e':
   case 'E':
   case 'g':
   case 'G':
   case 'a':
   case 'A':
      if (lengthLen == 1 && *length == 'L') {
         (void)va_arg(*ap, long double);
      } else {
         (void)va_arg(*ap, double);
      }
      break;
   }
}

/*
 * The format GLib is given for a HallixLogW line (g_string_free): each "%S" replaced by its
 * text and a "%.0s" that takes its pointer and prints nothing, every other conversion as
 * written. A conversion this helper does not know, and a "%S" with a '*' width or precision,
 * print as written and take no value.
 */
static GString *
HallixRewriteFormat(const char *format, va_list ap)
{
   GString *out = g_string_sized_new(strlen(format) + 128);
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
         g_string_append_len(out, "%%", 2);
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
      const char *length = q;
      q += strspn(q, "hlLqjzt");
      if (*q == '\0') {
         HallixAppendLiteral(out, p, strlen(p));   /* a dangling '%' at the end */
         break;
      }
      size_t specLen = (size_t)(q - p + 1);
      bool starred = memchr(p, '*', specLen) != NULL;
      if (*q == 'S' && !starred) {
         HallixAppendUtf16(out, va_arg(args, const WCHAR *));
         g_string_append_len(out, "%.0s", 4);
      } else if (*q == 'S' || strchr(kValueConversions, *q) == NULL) {
         HallixAppendLiteral(out, p, specLen);
      } else {
         for (const char *s = p; s < q; s++) {
            if (*s == '*') {
               (void)va_arg(args, int);
            }
         }
         HallixSkipValue(*q, length, (size_t)(q - length), &args);
         g_string_append_len(out, p, (gssize)specLen);
      }
      p = q + 1;
   }
   va_end(args);
   return out;
}

static char *
HallixFormatWV(const char *format, va_list ap)
{
   GString *rewritten = HallixRewriteFormat(format, ap);
   char *text = g_strdup_vprintf(rewritten->str, ap);
   g_string_free(rewritten, TRUE);
   return text;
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
   GString *rewritten = HallixRewriteFormat(format, ap);
   g_logv(HALLIX_LOG_DOMAIN, level, rewritten->str, ap);
   g_string_free(rewritten, TRUE);
   va_end(ap);
}
