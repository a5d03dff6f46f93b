/*
 * logFormatTest.cpp --
 *
 *    The logging helper's "%S": UTF-16 texts print as UTF-8, beside every other conversion.
 */

#include <gtest/gtest.h>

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

TEST(LogFormat, WideTextsBesideOtherConversions)
{
   const WCHAR path[] = HALLIX_W("SCSI\\DISK&VEN_KVX\\5&2F1E&0&000100");
   const WCHAR accented[] = { 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0 };   /* é € 😀 */
   const WCHAR lone[] = { u'a', 0xD800, u'b', 0 };
   struct Case {
      std::string got;
      const char *expected;
   } cases[] = {
      { Format(HallixFormatW("%s: id %S\n", "Fn", path)), "Fn: id SCSI\\DISK&VEN_KVX\\5&2F1E&0&000100\n" },
      { Format(HallixFormatW("%S|%ld|%u|%x|%d", accented, (long)-5, 4000000000u, 0x1cu, -3)),
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80|-5|4000000000|1c|-3" },
      { Format(HallixFormatW("%S", (const WCHAR *)NULL)), "(null)" },
      { Format(HallixFormatW("%S", lone)), "a\xEF\xBF\xBD" "b" },
      { Format(HallixFormatW("100%% %S %s %c %5d|%-3s|%.2s", HALLIX_W("x"), "y", 'z', 42, "a", "abc")),
        "100% x y z    42|a  |ab" },
      { Format(HallixFormatW("%*d|%llu|%zu|%p", 4, 7, 18446744073709551615ull, (size_t)9, (void *)NULL)),
        "   7|18446744073709551615|9|(nil)" },
      { Format(HallixFormatW("%S\\%S", HALLIX_W("System\\CurrentControlSet\\Services\\"), HALLIX_W("diskdrv"))),
        "System\\CurrentControlSet\\Services\\\\diskdrv" },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(c.expected, c.got);
   }
}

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
