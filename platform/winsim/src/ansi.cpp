/*
 * ansi.cpp --
 *
 *    The machine's ANSI code page (machine-file member "ansiCodePage"): 1252, as an English
 *    Windows, or UTF-8. Every A call converts its texts here, both ways.
 */

#include <glib.h>
#include <string.h>

#include "jsonread/jsonRead.h"
#include "machine.h"
#include "winsim/winsim_drivers.h"

namespace {

/* An English Windows; UTF-8 is the other code page the machine knows. */
constexpr UINT kDefaultCodePage = 1252;
constexpr UINT kUtf8CodePage = 65001;

UINT gAnsiCodePage = kDefaultCodePage;

/*
 * Windows-1252 from 0x80 to 0x9F; 0xA0-0xFF are U+00A0-U+00FF. The five bytes the code page
 * leaves undefined map to the C1 control of the same value, as MultiByteToWideChar does.
 */
const char16_t k1252High[32] = {
   0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
   0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
   0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t From1252(unsigned char byte)
{
   return byte >= 0x80 && byte < 0xA0 ? k1252High[byte - 0x80] : (char16_t)byte;
}

/* The 1252 byte of a UTF-16 unit; '?' for one the code page cannot hold. */
char To1252(char16_t unit)
{
   if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      return (char)unit;
   }
   for (int i = 0; i < 32; i++) {
      if (k1252High[i] == unit) {
         return (char)(0x80 + i);
      }
   }
   return '?';
}

void AnsiReset(void)
{
   gAnsiCodePage = kDefaultCodePage;
}

void AnsiSave(JsonBuilder *builder)
{
   json_builder_set_member_name(builder, "ansiCodePage");
   json_builder_add_int_value(builder, gAnsiCodePage);
}

bool AnsiLoad(JsonRead *read, const JsonAt &machine)
{
   JsonAt codePage = JsonReadMember(machine, "ansiCodePage");
   if (!JsonReadPresent(codePage)) {
      return true;
   }
   JsonRead probe;
   gint64 value = 0;
   if (!JsonReadInteger(&probe, codePage, 0, G_MAXUINT32, &value) ||
       (value != kDefaultCodePage && value != kUtf8CodePage)) {
      return JsonReadFail(read, codePage, "expected 1252 or 65001");
   }
   gAnsiCodePage = (UINT)value;
   return true;
}

const char *const kAnsiMembers[] = { "ansiCodePage", NULL };

WINSIM_COMPONENT(gAnsiComponent, "ansiCodePage", kAnsiMembers, 5, AnsiReset, AnsiSave, AnsiLoad, NULL);

} // namespace

UINT WinsimAnsiCodePage(void)
{
   WINSIM_LOCKED();
   return gAnsiCodePage;
}

std::u16string WinsimAnsiBytesToUtf16(const char *bytes, size_t length)
{
   std::u16string wide;
   if (WinsimAnsiCodePage() == kUtf8CodePage) {
      /*
       * Invalid sequences become U+FFFD, as MultiByteToWideChar gives them without
       * MB_ERR_INVALID_CHARS; embedded NULs are kept.
       */
      for (size_t start = 0; start <= length;) {
         size_t end = start;
         while (end < length && bytes[end] != '\0') {
            end++;
         }
         gchar *valid = g_utf8_make_valid(bytes + start, (gssize)(end - start));
         glong written = 0;
         gunichar2 *units = g_utf8_to_utf16(valid, -1, NULL, &written, NULL);
         if (units != NULL) {
            wide.append(reinterpret_cast<const char16_t *>(units), (size_t)written);
         }
         g_free(units);
         g_free(valid);
         if (end < length) {
            wide.push_back(u'\0');
         }
         start = end + 1;
      }
      return wide;
   }
   wide.reserve(length);
   for (size_t i = 0; i < length; i++) {
      wide += From1252((unsigned char)bytes[i]);
   }
   return wide;
}

std::u16string WinsimAnsiToUtf16(const char *text)
{
   return text == NULL ? std::u16string() : WinsimAnsiBytesToUtf16(text, strlen(text));
}

std::string WinsimAnsiToUtf8(const char *text)
{
   return text == NULL ? std::string() : WinsimUtf16ToUtf8(WinsimAnsiToUtf16(text).c_str());
}

std::string WinsimUtf16ToUtf8Lossy(const std::u16string &text)
{
   std::string narrow;
   for (size_t i = 0; i < text.size(); i++) {
      gunichar c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
         c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else if (c >= 0xD800 && c <= 0xDFFF) {
         c = 0xFFFD;
      }
      char utf8[6];
      narrow.append(utf8, (size_t)g_unichar_to_utf8(c, utf8));
   }
   return narrow;
}

std::string WinsimUtf16ToAnsi(const std::u16string &text)
{
   if (WinsimAnsiCodePage() == kUtf8CodePage) {
      return WinsimUtf16ToUtf8Lossy(text);
   }
   std::string narrow;
   for (char16_t unit : text) {
      narrow += To1252(unit);
   }
   return narrow;
}

void winsim_set_ansi_code_page(UINT codePage)
{
   WINSIM_LOCKED();
   if (codePage == kDefaultCodePage || codePage == kUtf8CodePage) {
      gAnsiCodePage = codePage;
   }
}
