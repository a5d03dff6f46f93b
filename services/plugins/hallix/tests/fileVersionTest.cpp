/*
 * fileVersionTest.cpp --
 *
 *    Reading a file version from its version resource, every failure leaving the version
 *    untouched, and comparing versions.
 */

#include "caseTable.h"
#include "driverFixture.h"

namespace {

// Exercises HallixGetFileVersion and HallixCompareFileVersion against simulated files. The read
// tests put a file at kPath, call the reader, then check the returned code, the four parts and the
// captured log together. In the failure table each row's setup prepares the file and any fault,
// and one shared body proves that the caller's version survives. The comparison tests need no file
// and capture their own log.
const char kPath[] = "C:\\Drivers\\probe.sys";

class FileVersionRead : public DriverTest {};

bool Same(const FileVersion &a, const FileVersion &b)
{
   return a.major == b.major && a.minor == b.minor && a.build == b.build && a.revision == b.revision;
}

TEST_F(FileVersionRead, PartsComeFromTheFixedFileVersion)
{
   ASSERT_TRUE(winsim_add_file(kPath, "10.2.300.4"));
   // The parts start at 9, a value the file does not hold, so each match below proves that the
   // call wrote that part.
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

// One failing read: setup runs first, then the call on path must return code and log line as a
// warning. A row that omits the last member reads kPath; PathNotUtf8 is the one that replaces it.
struct VersionFailure {
   const char *name;
   void (*setup)(void);     /* the file at kPath, and a call armed to fail */
   DWORD code;
   const char *line;
   const char *path = kPath;
};

using FileVersionFailures = CaseTable<FileVersionRead, VersionFailure>;

TEST_P(FileVersionFailures, ReturnTheCodeAndLeaveTheVersion)
{
   const VersionFailure &c = GetParam();
   SCOPED_TRACE(c.name);
   // An ASSERT that fails inside setup returns from setup alone. The body goes on, with the test
   // already marked as failed.
   c.setup();
   /* A stale last error must not stand in for the platform's answer. */
   SetLastError(ERROR_BAD_FORMAT);
   // Setup is over, so the count of one line below covers the call under test alone.
   log_.Clear();
   FileVersion version = { 7, 6, 5, 4 };
   EXPECT_EQ(HallixGetFileVersion(c.path, &version), c.code) << c.line;
   // A fault that the call did not reach would otherwise stay armed for later calls.
   winsim_fault_clear();
   EXPECT_TRUE(Same(version, FileVersion{ 7, 6, 5, 4 })) << c.line;
   EXPECT_TRUE(log_.Has(G_LOG_LEVEL_WARNING, c.line)) << log_.Dump();
   EXPECT_EQ(log_.Lines().size(), 1u) << log_.Dump();
}

void AddVersioned(void)
{
   ASSERT_TRUE(winsim_add_file(kPath, "1.0.0.0"));
}

/*
 * A versioned file whose successful version calls leave ERROR_RESOURCE_NAME_NOT_FOUND behind,
 * and `operation` armed to fail without setting the last error.
 */
void ArmKeptAfterStale(const char *operation)
{
   // In the size row no version call has succeeded yet, so the stale error is the ERROR_BAD_FORMAT
   // set by the test body. In the read and query rows the calls before the failing one leave
   // ERROR_RESOURCE_NAME_NOT_FOUND. Both must come out as 31.
   AddVersioned();
   ASSERT_TRUE(winsim_file_set_version_success_error(kPath, ERROR_RESOURCE_NAME_NOT_FOUND));
   ASSERT_TRUE(winsim_fault_arm(operation, 1, WINSIM_FAULT_LAST_ERROR_KEPT, FALSE));
}

// The number ending each logged failure is the returned code, except for PathNotUtf8, whose line
// carries none. In "size 40: 52 13", 40 is the length the file reports, 52 the size of
// VS_FIXEDFILEINFO and 13 ERROR_INVALID_DATA.
INSTANTIATE_TEST_SUITE_P(
   Table, FileVersionFailures,
   ::testing::Values(
      VersionFailure{ "NoResource", [] { ASSERT_TRUE(winsim_add_file(kPath, NULL)); }, ERROR_RESOURCE_DATA_NOT_FOUND,
                      "HallixGetFileVersion: Failed to get info size from C:\\Drivers\\probe.sys 1812" },
      VersionFailure{ "Missing", [] {}, ERROR_FILE_NOT_FOUND,
                      "HallixGetFileVersion: Failed to get info size from C:\\Drivers\\probe.sys 2" },
      VersionFailure{ "ShortInfo", [] { ASSERT_TRUE(winsim_add_file_short_info(kPath, "1.0.0.0", 40)); },
                      ERROR_INVALID_DATA,
                      "HallixGetFileVersion: Fixed file info from C:\\Drivers\\probe.sys is too small: size 40: 52 13" },
      /* The root block answers with no fixed information: a length of 0. */
      VersionFailure{ "NoFixedInfo", [] { ASSERT_TRUE(winsim_add_file_short_info(kPath, "1.0.0.0", 0)); },
                      ERROR_INVALID_DATA,
                      "HallixGetFileVersion: Fixed file info from C:\\Drivers\\probe.sys is too small: size 0: 52 13" },
      VersionFailure{ "SizeFails",
                      [] {
                         // The file carries a version, so the armed fault is the one reason for
                         // the failure. Without it the row would return 2, as Missing does.
                         AddVersioned();
                         winsim_fault_arm("GetFileVersionInfoSizeW", 1, ERROR_ACCESS_DENIED, FALSE);
                      },
                      ERROR_ACCESS_DENIED, "HallixGetFileVersion: Failed to get info size from C:\\Drivers\\probe.sys 5" },
      /* HeapAlloc sets no last error when it fails; the code is 8 whatever the last error holds. */
      VersionFailure{ "AllocationFails",
                      [] {
                         AddVersioned();
                         winsim_fault_arm("HeapAlloc", 1, ERROR_NOT_ENOUGH_MEMORY, FALSE);
                      },
                      ERROR_NOT_ENOUGH_MEMORY, "HallixGetFileVersion: malloc failed for C:\\Drivers\\probe.sys 8" },
      VersionFailure{ "ReadFails",
                      [] {
                         AddVersioned();
                         winsim_fault_arm("GetFileVersionInfoW", 1, ERROR_SHARING_VIOLATION, FALSE);
                      },
                      ERROR_SHARING_VIOLATION,
                      "HallixGetFileVersion: Failed to get version info from C:\\Drivers\\probe.sys 32" },
      VersionFailure{ "QueryFails",
                      [] {
                         AddVersioned();
                         winsim_fault_arm("VerQueryValueW", 1, ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
                      },
                      ERROR_RESOURCE_TYPE_NOT_FOUND,
                      "HallixGetFileVersion: Failed to get fixed file info from C:\\Drivers\\probe.sys 1813" },
      /*
       * The version calls may fail without setting the last error, after the calls before
       * them left one: the plug-in reports its own code (31), not a stale one.
       */
      VersionFailure{ "SizeFailsSilently", [] { ArmKeptAfterStale("GetFileVersionInfoSizeW"); }, ERROR_GEN_FAILURE,
                      "HallixGetFileVersion: Failed to get info size from C:\\Drivers\\probe.sys 31" },
      VersionFailure{ "ReadFailsSilently", [] { ArmKeptAfterStale("GetFileVersionInfoW"); }, ERROR_GEN_FAILURE,
                      "HallixGetFileVersion: Failed to get version info from C:\\Drivers\\probe.sys 31" },
      VersionFailure{ "QueryFailsSilently", [] { ArmKeptAfterStale("VerQueryValueW"); }, ERROR_GEN_FAILURE,
                      "HallixGetFileVersion: Failed to get fixed file info from C:\\Drivers\\probe.sys 31" },
      VersionFailure{ "PathNotUtf8", AddVersioned, ERROR_INVALID_PARAMETER,
                      "HallixGetFileVersion: Could not convert file C:\\\xff.sys to UTF-16\n", "C:\\\xff.sys" }),
   CaseName());

struct CompareCase {
   const char *name;
   FileVersion first, second;
   int result;
   const char *word;
};

class FileVersionCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(FileVersionCompare, FirstDifferingPartDecides)
{
   const CompareCase &c = GetParam();
   SCOPED_TRACE(c.name);
   // This fixture has no log of its own, so the capture must exist before the comparison runs.
   LogCapture log;
   EXPECT_EQ(HallixCompareFileVersion(&c.first, &c.second), c.result) << c.word;
   ASSERT_EQ(log.Lines().size(), 1u);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, std::string("HallixCompareFileVersion: compare file versions : ") +
                                             c.word + "\n"));
}

// MinorNewer shows the order of the parts: the majors are equal, 3 beats 2, and the 9.9 after it
// no longer counts. The two revision rows differ in the last part alone, so the comparison must
// reach it.
INSTANTIATE_TEST_SUITE_P(
   Table, FileVersionCompare,
   ::testing::Values(CompareCase{ "MinorNewer", { 1, 3, 0, 0 }, { 1, 2, 9, 9 }, 1, "newer" },
                     CompareCase{ "MajorOlder", { 1, 2, 3, 4 }, { 2, 0, 0, 0 }, -1, "older" },
                     CompareCase{ "Same", { 6, 1, 300, 0 }, { 6, 1, 300, 0 }, 0, "same" },
                     CompareCase{ "RevisionOlder", { 0, 0, 0, 0 }, { 0, 0, 0, 1 }, -1, "older" },
                     CompareCase{ "RevisionNewer", { 1, 2, 3, 5 }, { 1, 2, 3, 4 }, 1, "newer" },
                     CompareCase{ "MajorNewerOverHighParts", { 2, 0, 0, 0 }, { 1, 65535, 65535, 65535 }, 1, "newer" },
                     CompareCase{ "BuildOlder", { 1, 2, 0, 0 }, { 1, 2, 1, 0 }, -1, "older" }),
   CaseName());

} // namespace
