/*
 * filesTest.cpp --
 *
 *    Files and folders: GetFileAttributesA/W over the forms a Win32 path takes, the Windows
 *    and system folders of SHGetFolderPathA, and the file sections of the machine file.
 */

#include <string.h>

#include <string>

#include "caseName.h"
#include "driversFixture.h"

namespace {

// Checks how the simulated machine answers questions about files and folders. Path lookups run
// from a table of path forms, each on a fresh machine with the same two files. Other tests move
// the Windows folder, arm faults and send a machine file through a save and a load. The last group
// feeds in faulty machine files and expects a message naming the place, with the machine left as
// it was.
class Files : public DriversMachine {};

// `error` is compared only when the attributes say failure, so rows that succeed carry 0.
struct PathCase {
   const char *name;
   const char *path;
   DWORD attributes;   /* INVALID_FILE_ATTRIBUTES: fails with `error` */
   DWORD error;
};

class PathRules : public Files, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathRules, AttributesFollowWin32PathRules)
{
   const PathCase &c = GetParam();
   SCOPED_TRACE(c.path);
   // Adding a file brings its folders into being, which is why rows can ask for
   // C:\Drivers\build.old without adding it.
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\build.old\\diskdrv.inf", NULL));
   ASSERT_TRUE(winsim_add_file("C:\\Windows\\System32\\drivers\\diskdrv.sys", "1.0.0.0"));
   // Clears what the set-up may have left, so the error checked below comes from the lookup.
   SetLastError(0);
   EXPECT_EQ(GetFileAttributesA(c.path), c.attributes);
   if (c.attributes == INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(GetLastError(), c.error);
   }
}

// A missing last part in a folder that exists gives ERROR_FILE_NOT_FOUND; a missing folder or
// drive on the way gives ERROR_PATH_NOT_FOUND. Dots are folded in the text alone:
// "C:\Drivers\.\x\..\build.old" becomes "C:\Drivers\build.old" although there is no folder x.
// "%SystemRoot%" is not expanded and counts as a relative folder name that does not exist.
INSTANTIATE_TEST_SUITE_P(Files, PathRules, ::testing::Values(
   PathCase{ "File", "C:\\Drivers\\build.old\\diskdrv.inf", FILE_ATTRIBUTE_ARCHIVE, 0 },
   PathCase{ "CaseAndSlashes", "c:/DRIVERS/Build.Old/DISKDRV.INF", FILE_ATTRIBUTE_ARCHIVE, 0 },   /* case, '/' */
   PathCase{ "DotsFolded", "C:\\Drivers\\.\\x\\..\\build.old\\diskdrv.inf", FILE_ATTRIBUTE_ARCHIVE, 0 },
   PathCase{ "LongPathPrefix", "\\\\?\\C:\\Drivers\\build.old\\diskdrv.inf", FILE_ATTRIBUTE_ARCHIVE, 0 },
   PathCase{ "Folder", "C:\\Drivers\\build.old", FILE_ATTRIBUTE_DIRECTORY, 0 },
   PathCase{ "FolderWithSlash", "C:\\Drivers\\build.old\\", FILE_ATTRIBUTE_DIRECTORY, 0 },
   PathCase{ "DriveRoot", "C:\\", FILE_ATTRIBUTE_DIRECTORY, 0 },
   PathCase{ "SystemFolder", "C:\\Windows\\System32\\drivers", FILE_ATTRIBUTE_DIRECTORY, 0 },
   /* Relative paths and "\" roots are taken against the current directory, System32. */
   PathCase{ "Relative", "drivers\\diskdrv.sys", FILE_ATTRIBUTE_ARCHIVE, 0 },
   PathCase{ "RootedAtBackslash", "\\Windows\\System32\\drivers\\diskdrv.sys", FILE_ATTRIBUTE_ARCHIVE, 0 },
   PathCase{ "NoSuchFile", "C:\\Drivers\\build.old\\diskdrv.sys", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND },
   PathCase{ "NoSuchFolder", "C:\\Drivers\\build\\diskdrv.inf", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND },
   PathCase{ "NoSuchDrive", "D:\\diskdrv.inf", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND },
   /* NT forms are no Win32 paths: "\??\" rooted on the drive holds '?'. */
   PathCase{ "NtForm", "\\??\\C:\\Drivers\\build.old\\diskdrv.inf", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME },
   PathCase{ "UnexpandedVariable", "%SystemRoot%\\System32\\drivers\\diskdrv.sys", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND },
   PathCase{ "Empty", "", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND },
   PathCase{ "NetworkPath", "\\\\server\\share\\x.inf", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND }),
   CaseName<PathCase>);

TEST_F(Files, WideAttributesFollowTheSameRules)
{
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\build.old\\diskdrv.inf", NULL));
   EXPECT_EQ(GetFileAttributesW(u"C:\\DRIVERS\\build.old\\diskdrv.inf"), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
   // C:\Drivers exists through the file added above, so only the last part is missing and the
   // error is about the file, not the path.
   EXPECT_EQ(GetFileAttributesW(u"C:\\Drivers\\nothing"), INVALID_FILE_ATTRIBUTES);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, AnsiPathsStopBeforeMaxPath)
{
   // Three characters and 260 more make 263, too long for MAX_PATH, which is 260 with the
   // terminator. There is no such file either, so the error shows that the length is checked
   // before the lookup.
   std::string longPath = "C:\\" + std::string(MAX_PATH, 'a');
   EXPECT_EQ(GetFileAttributesA(longPath.c_str()), INVALID_FILE_ATTRIBUTES);
   EXPECT_EQ(GetLastError(), 206u);   /* ERROR_FILENAME_EXCED_RANGE */
}

TEST_F(Files, FolderPathFollowsTheMachine)
{
   char path[MAX_PATH];
   ASSERT_EQ(SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, SHGFP_TYPE_CURRENT, path), S_OK);
   EXPECT_STREQ(path, "C:\\Windows");
   // Given with a trailing backslash, which must not come back: callers append "\name" to the
   // result.
   winsim_set_windows_folder("D:\\WinNT\\");
   ASSERT_EQ(SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, 0, path), S_OK);
   EXPECT_STREQ(path, "D:\\WinNT") << "no trailing backslash";
   // The flag bit is accepted beside the folder number. The system folder is not set separately
   // but follows the Windows folder.
   ASSERT_EQ(SHGetFolderPathA(NULL, CSIDL_SYSTEM | 0x8000 /* CSIDL_FLAG_CREATE */, NULL, 0, path), S_OK);
   EXPECT_STREQ(path, "D:\\WinNT\\System32");
   // The drivers folder exists under the new Windows folder without a file having been added
   // there.
   EXPECT_EQ(GetFileAttributesA("D:\\WinNT\\System32\\drivers"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);

   EXPECT_EQ(SHGetFolderPathA(NULL, 0x0005 /* CSIDL_PERSONAL */, NULL, 0, path), E_INVALIDARG);
   EXPECT_EQ(SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, 0, NULL), E_INVALIDARG);

   // A Win32 code is armed but the function returns an HRESULT, so 5 comes back as 0x80070005. The
   // failing call also empties the caller's path.
   winsim_fault_arm("SHGetFolderPathA", 1, ERROR_ACCESS_DENIED, FALSE);
   EXPECT_EQ(SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, 0, path), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
   EXPECT_STREQ(path, "");
   // E_FAIL is already a failing HRESULT and passes through unchanged.
   winsim_fault_arm("SHGetFolderPathA", 1, (DWORD)E_FAIL, FALSE);
   EXPECT_EQ(SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, 0, path), E_FAIL);
}

/* NTFS names are UTF-16 units, checked for nothing: SHGetFolderPathW gives a lone surrogate back. */
TEST_F(Files, WideWindowsFolderIsTakenAsItIs)
{
   // 0xDC00 is a low surrogate with no high one before it. Well-formed UTF-8 cannot express it, so
   // the folder has to be set through the wide call. The closing 0 ends the string.
   const char16_t folder[] = { u'D', u':', u'\\', u'W', 0xDC00, 0 };
   winsim_set_windows_folder_w(folder);
   char16_t path[MAX_PATH];
   ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_WINDOWS, NULL, 0, path), S_OK);
   EXPECT_EQ(std::u16string(path), std::u16string(folder));
   ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_SYSTEM, NULL, 0, path), S_OK);
   EXPECT_EQ(std::u16string(path), std::u16string(folder) + u"\\System32");
   // A relative folder is ignored, so the folder set before stays in force.
   winsim_set_windows_folder_w(u"relative");
   ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_WINDOWS, NULL, 0, path), S_OK);
   EXPECT_EQ(std::u16string(path), std::u16string(folder)) << "no full path: nothing changes";
}

TEST_F(Files, AttributeCallsCanBeFailedByFaultInjection)
{
   ASSERT_TRUE(winsim_add_file("C:\\Drivers\\diskdrv.inf", NULL));
   // The 2 lets the first call through and fails the second, so a scenario can break a later call
   // of several.
   winsim_fault_arm("GetFileAttributesA", 2, ERROR_SHARING_VIOLATION, FALSE);
   EXPECT_NE(GetFileAttributesA("C:\\Drivers\\diskdrv.inf"), INVALID_FILE_ATTRIBUTES);
   EXPECT_EQ(GetFileAttributesA("C:\\Drivers\\diskdrv.inf"), INVALID_FILE_ATTRIBUTES);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
   // The W call is armed under its own name, apart from the A call.
   winsim_fault_arm("GetFileAttributesW", 1, ERROR_ACCESS_DENIED, FALSE);
   EXPECT_EQ(GetFileAttributesW(u"C:\\Drivers\\diskdrv.inf"), INVALID_FILE_ATTRIBUTES);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(Files, MachineFileRoundTrips)
{
   // In the raw string each double backslash is JSON's escape for a single one.
   Load(R"({"windowsFolder": "D:\\WinNT", "applicationFolder": "D:\\Tools",
            "folders": ["E:\\Empty"],
            "files": [{"path": "C:\\Drivers\\diskdrv\\diskdrv.sys", "version": "1.9.9.9"},
                      {"path": "C:\\Drivers\\short.sys", "version": "1.0.0.0", "fixedInfoSize": 40},
                      {"path": "C:\\Drivers\\plain.sys", "version": "3.0.0.0", "noVersionResource": true},
                      {"path": "C:\\Drivers\\diskdrv\\diskdrv.inf",
                       "inf": {"service": "diskdrv", "driverFile": "diskdrv.sys", "storage": true}}]})");
   // From here on the checks see the machine rebuilt from its own saved text, since RoundTrip
   // resets it in between.
   std::string saved = RoundTrip();
   // The longest version, 65535.65535.65535.65535, has 23 characters and fills the 24 with its
   // terminator.
   char path[MAX_PATH], version[24];
   ASSERT_EQ(SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, 0, path), S_OK);
   EXPECT_STREQ(path, "D:\\WinNT");
   EXPECT_EQ(GetFileAttributesA("E:\\Empty"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
   EXPECT_EQ(GetFileAttributesA("D:\\Tools"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
   ASSERT_TRUE(winsim_file_version("C:\\Drivers\\diskdrv\\diskdrv.sys", version, sizeof version));
   EXPECT_STREQ(version, "1.9.9.9");
   EXPECT_FALSE(winsim_file_version("C:\\Drivers\\plain.sys", version, sizeof version));
   EXPECT_TRUE(winsim_file_exists("c:\\drivers\\DISKDRV\\diskdrv.inf"));
   // These two settings are looked for in the saved text itself. The match depends on the writer's
   // spacing, a blank on both sides of the colon.
   EXPECT_NE(saved.find("\"fixedInfoSize\" : 40"), std::string::npos) << saved;
   EXPECT_NE(saved.find("\"storage\" : true"), std::string::npos) << saved;
}

// Messages count entries from 0: "files[1]" is the second file, after a first one that is in
// order. The number rows sit one past the limit, 65536 against 65535 and 53 against 52.
const MachineRefusal kFileRefusals[] = {
   { "RelativeWindowsFolder", R"({"windowsFolder": "Windows"})", "windowsFolder: expected a full folder path shorter than 260 characters" },
   { "VersionOfThreeParts", R"({"files": [{"path": "C:\\a.sys"}, {"path": "C:\\b.sys", "version": "1.2.3"}]})",
     "files[1].version: expected a.b.c.d with parts 0-65535" },
   { "VersionPartTooLarge", R"({"files": [{"path": "C:\\b.sys", "version": "1.2.3.65536"}]})",
     "files[0].version: expected a.b.c.d with parts 0-65535" },
   { "RelativePath", R"({"files": [{"path": "b.sys"}]})", "files[0].path: expected a full file path" },
   { "FixedInfoTooLarge", R"({"files": [{"path": "C:\\b.sys", "version": "1.0.0.0", "fixedInfoSize": 53}]})",
     "files[0].fixedInfoSize: expected an integer 0-52" },
   { "InfWithoutDriverFile", R"({"files": [{"path": "C:\\b.inf", "inf": {"service": "x"}}]})", "files[0].inf.driverFile: missing" },
   { "RelativeFolder", R"({"folders": ["relative"]})", "folders[0]: expected a full folder path" },
};

class FileRefusals : public Files, public ::testing::WithParamInterface<MachineRefusal> {};

TEST_P(FileRefusals, NameThePlaceAndLeaveTheMachine)
{
   SCOPED_TRACE(GetParam().name);
   // Saves the machine before and after the refused load and compares the two texts, so a load
   // that took in half a file would be noticed.
   ExpectRefused(GetParam().json, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Files, FileRefusals, ::testing::ValuesIn(kFileRefusals), CaseName<MachineRefusal>);

} // namespace
