/*
 * fileVersionTest.cpp --
 *
 *    Reading a file version from its version resource, every failure leaving the version
 *    untouched, and comparing versions.
 */

#include "driverFixture.h"

namespace {

const char kPath[] = "C:\\Drivers\\probe.sys";

class FileVersionRead : public DriverTest {};

bool Same(const FileVersion &a, const FileVersion &b)
{
   return a.major == b.major && a.minor == b.minor && a.build == b.build && a.revision == b.revision;
}

TEST_F(FileVersionRead, PartsComeFromTheFixedFileVersion)
{
   ASSERT_TRUE(winsim_add_file(kPath, "10.2.300.4"));
   FileVersion version = { 9, 9, 9, 9 };
   ASSERT_EQ(HallixGetFileVersion(kPath, &version), 0u);
   EXPECT_TRUE(Same(version, FileVersion{ 10, 2, 300, 4 }));
   EXPECT_TRUE(log_.Has(G_LOG_LEVEL_DEBUG, "HallixGetFileVersion: file version C:\\Drivers\\probe.sys: 10.2.300.4\n"))
      << log_.Dump();
   EXPECT_EQ(log_.Lines().size(), 1u) << "no Entering line";

   ASSERT_TRUE(winsim_add_file(kPath, "65535.65535.65535.65535"));
   ASSERT_EQ(HallixGetFileVersion(kPath, &version), 0u);
   EXPECT_TRUE(Same(version, FileVersion{ 65535, 65535, 65535, 65535 }));
}

TEST_F(FileVersionRead, FailuresReturnTheCodeAndLeaveTheVersion)
{
   enum Setup { NO_RESOURCE, MISSING, SHORT_INFO, NO_FIXED_INFO, FAULT_SIZE, FAULT_ALLOC, FAULT_READ, FAULT_QUERY,
                BAD_UTF8 };
   struct Case {
      Setup setup;
      DWORD code;
      const char *line;
   } cases[] = {
      { NO_RESOURCE, ERROR_RESOURCE_DATA_NOT_FOUND,
        "HallixGetFileVersion: Failed to get info size from C:\\Drivers\\probe.sys 1812" },
      { MISSING, ERROR_FILE_NOT_FOUND, "HallixGetFileVersion: Failed to get info size from C:\\Drivers\\probe.sys 2" },
      { SHORT_INFO, ERROR_INVALID_DATA,
        "HallixGetFileVersion: Fixed file info from C:\\Drivers\\probe.sys is too small: size 40: 52 13" },
      /* The root block answers with no fixed information: a length of 0. */
      { NO_FIXED_INFO, ERROR_INVALID_DATA,
        "HallixGetFileVersion: Fixed file info from C:\\Drivers\\probe.sys is too small: size 0: 52 13" },
      { FAULT_SIZE, ERROR_ACCESS_DENIED, "HallixGetFileVersion: Failed to get info size from C:\\Drivers\\probe.sys 5" },
      /* HeapAlloc sets no last error when it fails; the code is 8 whatever the last error holds. */
      { FAULT_ALLOC, ERROR_NOT_ENOUGH_MEMORY, "HallixGetFileVersion: malloc failed for C:\\Drivers\\probe.sys 8" },
      { FAULT_READ, ERROR_SHARING_VIOLATION,
        "HallixGetFileVersion: Failed to get version info from C:\\Drivers\\probe.sys 32" },
      { FAULT_QUERY, ERROR_RESOURCE_TYPE_NOT_FOUND,
        "HallixGetFileVersion: Failed to get fixed file info from C:\\Drivers\\probe.sys 1813" },
      { BAD_UTF8, ERROR_INVALID_PARAMETER, "HallixGetFileVersion: Could not convert file C:\\\xff.sys to UTF-16\n" },
   };
   for (const Case &c : cases) {
      winsim_remove_file(kPath);
      winsim_fault_clear();
      switch (c.setup) {
      case NO_RESOURCE: ASSERT_TRUE(winsim_add_file(kPath, NULL)); break;
      case MISSING: break;
      case SHORT_INFO: ASSERT_TRUE(winsim_add_file_short_info(kPath, "1.0.0.0", 40)); break;
      case NO_FIXED_INFO: ASSERT_TRUE(winsim_add_file_short_info(kPath, "1.0.0.0", 0)); break;
      default: ASSERT_TRUE(winsim_add_file(kPath, "1.0.0.0")); break;
      }
      const char *call = c.setup == FAULT_SIZE ? "GetFileVersionInfoSizeW"
                         : c.setup == FAULT_ALLOC ? "HeapAlloc"
                         : c.setup == FAULT_READ ? "GetFileVersionInfoW"
                         : c.setup == FAULT_QUERY ? "VerQueryValueW"
                                                  : NULL;
      if (call != NULL) {
         winsim_fault_arm(call, 1, c.code, FALSE);
      }
      /* A stale last error must not stand in for the platform's answer. */
      SetLastError(ERROR_BAD_FORMAT);
      log_.Clear();
      FileVersion version = { 7, 6, 5, 4 };
      EXPECT_EQ(HallixGetFileVersion(c.setup == BAD_UTF8 ? "C:\\\xff.sys" : kPath, &version), c.code) << c.line;
      EXPECT_TRUE(Same(version, FileVersion{ 7, 6, 5, 4 })) << c.line;
      EXPECT_TRUE(log_.Has(G_LOG_LEVEL_WARNING, c.line)) << log_.Dump();
      EXPECT_EQ(log_.Lines().size(), 1u) << log_.Dump();
   }
}

TEST(FileVersionCompare, FirstDifferingPartDecides)
{
   struct Case {
      FileVersion first, second;
      int result;
      const char *word;
   } cases[] = {
      { { 1, 3, 0, 0 }, { 1, 2, 9, 9 }, 1, "newer" },
      { { 1, 2, 3, 4 }, { 2, 0, 0, 0 }, -1, "older" },
      { { 6, 1, 300, 0 }, { 6, 1, 300, 0 }, 0, "same" },
      { { 0, 0, 0, 0 }, { 0, 0, 0, 1 }, -1, "older" },
      { { 1, 2, 3, 5 }, { 1, 2, 3, 4 }, 1, "newer" },
      { { 2, 0, 0, 0 }, { 1, 65535, 65535, 65535 }, 1, "newer" },
      { { 1, 2, 0, 0 }, { 1, 2, 1, 0 }, -1, "older" },
   };
   for (const Case &c : cases) {
      LogCapture log;
      EXPECT_EQ(HallixCompareFileVersion(&c.first, &c.second), c.result) << c.word;
      ASSERT_EQ(log.Lines().size(), 1u);
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, std::string("HallixCompareFileVersion: compare file versions : ") +
                                                c.word + "\n"));
   }
}

} // namespace
