/*
 * logFormatTest.cpp --
 *
 *    The logging helper's "%S": UTF-16 texts print as UTF-8, beside every other conversion.
 */

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "caseTable.h"
#include "hallixLog.h"
#include "hallixPlatform.h"
#include "logCapture.h"

namespace {

std::string Format(char *text)
{
   std::string s(text);
   g_free(text);
   return s;
}

struct FormatCase {
   const char *name;
   std::string (*format)(void);   /* the text HallixFormatW makes */
   const char *expected;
};

class LogFormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LogFormatTable, WideTextsBesideOtherConversions)
{
   const FormatCase &c = GetParam();
   SCOPED_TRACE(c.name);
   EXPECT_EQ(c.expected, c.format());
}

const WCHAR kPath[] = HALLIX_W("SCSI\\DISK&VEN_KVX\\5&2F1E&0&000100");
const WCHAR kAccented[] = { 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0 };   /* é € 😀 */
const WCHAR kLone[] = { u'a', 0xD800, u'b', 0 };
const WCHAR kPercent[] = HALLIX_W("100% of %s");
/* A lone surrogate late in a text longer than the formatter's run of 256 bytes. */
const WCHAR kLongLone[] = { u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n',
                            u'o', u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', 0x00E9, 0x00E9,
                            0x20AC, 0x20AC, 0xD83D, 0xDE00, 0xDC00, u'%', 0 };

INSTANTIATE_TEST_SUITE_P(
   Table, LogFormatTable,
   ::testing::Values(
      FormatCase{ "WideId", [] { return Format(HallixFormatW("%s: id %S\n", "Fn", kPath)); },
                  "Fn: id SCSI\\DISK&VEN_KVX\\5&2F1E&0&000100\n" },
      FormatCase{ "OutsideAsciiAndNumbers",
                  [] { return Format(HallixFormatW("%S|%ld|%u|%x|%d", kAccented, (long)-5, 4000000000u, 0x1cu, -3)); },
                  "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80|-5|4000000000|1c|-3" },
      FormatCase{ "NullText", [] { return Format(HallixFormatW("%S", (const WCHAR *)NULL)); }, "(null)" },
      FormatCase{ "LoneSurrogate", [] { return Format(HallixFormatW("%S", kLone)); }, "a\xEF\xBF\xBD" "b" },
      FormatCase{ "FlagsWidthsAndPercent",
                  [] {
                     return Format(
                        HallixFormatW("100%% %S %s %c %5d|%-3s|%.2s", HALLIX_W("x"), "y", 'z', 42, "a", "abc"));
                  },
                  "100% x y z    42|a  |ab" },
      FormatCase{ "StarWidthAndLengths",
                  [] {
                     return Format(HallixFormatW("%*d|%llu|%zu|%p", 4, 7, 18446744073709551615ull, (size_t)9,
                                                 (void *)NULL));
                  },
                  "   7|18446744073709551615|9|(nil)" },
      FormatCase{ "BackslashBetweenTexts",
                  [] {
                     return Format(HallixFormatW("%S\\%S", HALLIX_W("System\\CurrentControlSet\\Services\\"),
                                                 HALLIX_W("diskdrv")));
                  },
                  "System\\CurrentControlSet\\Services\\\\diskdrv" },
      /* A '%' in a text is only a character, and the values after it keep their places. */
      FormatCase{ "PercentInAText", [] { return Format(HallixFormatW("%S|%s|%d", kPercent, "after", 5)); },
                  "100% of %s|after|5" },
      FormatCase{ "LoneSurrogateInALongText",
                  [] {
                     std::u16string text;
                     for (int i = 0; i < 20; i++) {
                        text += kLongLone;
                     }
                     std::string expected;
                     for (int i = 0; i < 20; i++) {
                        expected += "abcdefghijklmnopqrstuvwxyz\xC3\xA9\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC"
                                    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD%";
                     }
                     std::string got = Format(HallixFormatW("<%S>", text.c_str()));
                     return got == "<" + expected + ">" ? std::string("as expected") : got;
                  },
                  "as expected" },
      /* Conversions the formatter does not know print as written and take no value. */
      FormatCase{ "UnknownConversions", [] { return Format(HallixFormatW("%y %m %n %S end %", HALLIX_W("t"))); },
                  "%y %m %n t end %" },
      /* A "%S" after them finds its text only when each of these took a value of its own size. */
      FormatCase{ "FloatingPointAndOtherLengths",
                  [] {
                     return Format(HallixFormatW("%.1f|%.1Le|%.1lf|%jd|%qd|%td|%hhd|%hd|%ld|%zu|%S", 1.5,
                                                 (long double)2.5, 3.5, (intmax_t)-7, (long long)-6, (ptrdiff_t)8, 9,
                                                 10, (long)-11, (size_t)12, HALLIX_W("end")));
                  },
                  "1.5|2.5e+00|3.5|-7|-6|8|9|10|-11|12|end" },
      /* A "%S" with a '*' width prints as written and takes no value: the next conversion takes it. */
      FormatCase{ "StarredWideText", [] { return Format(HallixFormatW("%*S|%.*S|%d", 5)); }, "%*S|%.*S|5" },
      /* Code units from U+E000 up are not surrogates, also when one follows a high surrogate. */
      FormatCase{ "AboveTheSurrogates",
                  [] {
                     const WCHAR text[] = { 0xFF21, 0xD800, 0xE000, 0 };
                     return Format(HallixFormatW("%S", text));
                  },
                  "\xEF\xBC\xA1\xEF\xBF\xBD\xEE\x80\x80" },
      /* The last code point of each UTF-8 length and the first of the next. */
      FormatCase{ "EncodingBoundaries",
                  [] {
                     const WCHAR text[] = { 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xD800, 0xDC00, 0xDBFF, 0xDFFF, 0 };
                     return Format(HallixFormatW("%S", text));
                  },
                  "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF" },
      /* Beside a lone surrogate every code unit is encoded one by one, ASCII too. */
      FormatCase{ "AsciiBesideALoneSurrogate",
                  [] {
                     const WCHAR text[] = { 0x7F, 0xDC00, u'%', 0 };
                     return Format(HallixFormatW("%S", text));
                  },
                  "\x7F\xEF\xBF\xBD%" },
      /* A four-byte code point that does not fit in what is left of the run. */
      FormatCase{ "FourBytesAtTheEndOfARun",
                  [] {
                     std::u16string text(253, u'a');
                     text += u"\U0001F600";
                     std::string got = Format(HallixFormatW("%S", text.c_str()));
                     return got == std::string(253, 'a') + "\xF0\x9F\x98\x80" ? std::string("as expected") : got;
                  },
                  "as expected" },
      /* A lone surrogate after more than a run of ASCII: the text is encoded again from its start. */
      FormatCase{ "LoneSurrogateAfterAFullRun",
                  [] {
                     std::u16string text(300, u'a');
                     text += u'\xDC00';
                     std::string got = Format(HallixFormatW("<%S>", text.c_str()));
                     return got == "<" + std::string(300, 'a') + "\xEF\xBF\xBD>" ? std::string("as expected") : got;
                  },
                  "as expected" },
      /* A '*' width takes a value of its own before the conversion's. */
      FormatCase{ "StarWidthBeforeAWideText", [] { return Format(HallixFormatW("%*d|%S", 4, 7, HALLIX_W("x"))); },
                  "   7|x" },
      /* Code units on each side of the surrogates' edges, beside a lone one and beside a pair. */
      FormatCase{ "SurrogateEdgesBesideALoneOne",
                  [] {
                     const WCHAR text[] = { 0xD7FF, 0xDFFF, 0 };
                     return Format(HallixFormatW("%S", text));
                  },
                  "\xED\x9F\xBF\xEF\xBF\xBD" },
      FormatCase{ "SurrogateEdgesBesideAPair",
                  [] {
                     const WCHAR text[] = { 0xD7FF, 0xE000, 0xD83D, 0xDE00, 0 };
                     return Format(HallixFormatW("%S", text));
                  },
                  "\xED\x9F\xBF\xEE\x80\x80\xF0\x9F\x98\x80" },
      /* Two surrogates of one kind are no pair. */
      FormatCase{ "TwoLowSurrogates",
                  [] {
                     const WCHAR text[] = { 0xDC00, 0xDC00, 0 };
                     return Format(HallixFormatW("%S", text));
                  },
                  "\xEF\xBF\xBD\xEF\xBF\xBD" },
      FormatCase{ "TwoHighSurrogates",
                  [] {
                     const WCHAR text[] = { 0xD800, 0xDBFF, 0 };
                     return Format(HallixFormatW("%S", text));
                  },
                  "\xEF\xBF\xBD\xEF\xBF\xBD" },
      /* Values past the argument registers: the text lies on the stack after the last double. */
      FormatCase{ "ValuesPastTheRegisters",
                  [] {
                     return Format(HallixFormatW("%d%d%d%d%d|%.0lf%.0f%.0f%.0f%.0f%.0f%.0f%.0f%.0f|%S", 1, 2, 3, 4, 5,
                                                 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, HALLIX_W("end")));
                  },
                  "12345|123456789|end" },
      /* More ASCII in a row than the formatter's run holds. */
      FormatCase{ "AsciiLongerThanARun",
                  [] {
                     std::u16string text(300, u'a');
                     std::string got = Format(HallixFormatW("<%S>", text.c_str()));
                     return got == "<" + std::string(300, 'a') + ">" ? std::string("as expected") : got;
                  },
                  "as expected" }),
   CaseName());

TEST(LogFormat, LinesGoToTheHallixDomainWithTheirLevel)
{
   LogCapture log;
   HallixLogW(G_LOG_LEVEL_WARNING, "%s: Error getting field %S: %d\n", "HallixDiskMiGetUint32",
              HALLIX_W("BusType"), 3);
   HallixLog(G_LOG_LEVEL_INFO, "%s: Capability value - %u\n", "HallixCapabilities", 1u);
   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", "InitPluginData");
   ASSERT_EQ(3u, log.Lines().size());
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskMiGetUint32: Error getting field BusType: 3\n"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixCapabilities: Capability value - 1\n"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "Entering InitPluginData.\n"));
}

} // namespace
