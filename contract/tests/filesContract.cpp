/*
 * filesContract.cpp --
 *
 *    SHGetFolderPathA/W for the Windows folder and GetFileAttributesA/W, as the driver
 *    discovery uses them to find the driver image and the shipped files.
 */

#include "contract.h"

#include <ctype.h>
#include <string.h>

namespace {

// Pins down the answers of SHGetFolderPathA/W and GetFileAttributesA/W: the shape of the Windows
// folder, the error for an unknown folder id, the attributes of paths that exist and the last
// error for those that do not. Single tests run on FilesContract directly. Two fixtures derived
// from it take their rows from tables, where a function in each row makes the path, and
// ContractUtf16 converts that path for the wide calls.
class FilesContract : public ContractTest {};

std::string Upper(std::string text)
{
   for (char &c : text) {
      // The cast matters because toupper is undefined for a negative int, which a byte above 0x7F
      // can become where char is signed.
      c = (char)toupper((unsigned char)c);
   }
   return text;
}

TEST_F(FilesContract, TheWindowsFolderIsADriveFolderWithoutTrailingBackslash)
{
   char path[MAX_PATH];
   // With no zero byte left in the buffer, strlen below finds only a terminator that the call
   // itself wrote.
   memset(path, 'x', sizeof path);
   ASSERT_EQ(S_OK, SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, SHGFP_TYPE_CURRENT, path));
   size_t length = strlen(path);
   // Guards the indexed reads that follow. C:\Windows, for example, has length 10 and 's' at
   // path[9].
   ASSERT_GE(length, 3u);
   EXPECT_TRUE(isalpha((unsigned char)path[0]));
   EXPECT_EQ(':', path[1]);
   EXPECT_EQ('\\', path[2]);
   EXPECT_NE('\\', path[length - 1]);
   DWORD attributes = GetFileAttributesA(path);
   // INVALID_FILE_ATTRIBUTES has all bits set, so without this check a missing folder would pass
   // the directory test.
   ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
   EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
   attributes = GetFileAttributesA((std::string(path) + "\\System32\\drivers").c_str());
   ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
   EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FilesContract, TheWideFormGivesTheSameWindowsFolder)
{
   char narrow[MAX_PATH];
   WCHAR wide[MAX_PATH];
   ASSERT_EQ(S_OK, SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, SHGFP_TYPE_CURRENT, narrow));
   ASSERT_EQ(S_OK, SHGetFolderPathW(NULL, CSIDL_WINDOWS, NULL, SHGFP_TYPE_CURRENT, wide));
   /* An ASCII folder reads the same in every code page. */
   EXPECT_EQ(std::string(narrow), ContractUtf8(wide));
   ASSERT_EQ(S_OK, SHGetFolderPathW(NULL, CSIDL_SYSTEM, NULL, SHGFP_TYPE_CURRENT, wide));
   // Upper on both sides leaves the spelling of System32 free in letter case.
   EXPECT_EQ(Upper(std::string(narrow) + "\\System32"), Upper(ContractUtf8(wide)));
}

TEST_F(FilesContract, AnUnknownFolderIdIsAnInvalidArgument)
{
   char path[MAX_PATH] = "unchanged";
   EXPECT_EQ(E_INVALIDARG, SHGetFolderPathA(NULL, 0xFF, NULL, SHGFP_TYPE_CURRENT, path));
   WCHAR wide[MAX_PATH] = { 0 };
   EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(NULL, 0xFF, NULL, SHGFP_TYPE_CURRENT, wide));
}

TEST_F(FilesContract, AttributesTellFilesFoldersAndWhatIsMissing)
{
   const std::string file = ContractAppFile("versioned.dll");
   DWORD attributes = GetFileAttributesA(file.c_str());
   ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
   EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
   /* Paths ignore case. */
   EXPECT_EQ(attributes, GetFileAttributesA(Upper(file).c_str()));

   attributes = GetFileAttributesA(ContractAppFolder().c_str());
   ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
   EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
   // A trailing backslash must not change what is reported for a folder.
   EXPECT_EQ(attributes, GetFileAttributesA((ContractAppFolder() + "\\").c_str()));
}

struct MissingPathCase {
   const char *name;
   // Being a function, it puts the path together when the test body runs, not while the table is
   // built.
   std::string (*path)(void);
   DWORD error;
};

class FilesMissingContract : public FilesContract, public ::testing::WithParamInterface<MissingPathCase> {};

TEST_P(FilesMissingContract, AttributesTellWhatIsMissing)
{
   const MissingPathCase &c = GetParam();
   const std::string path = c.path();
   SCOPED_TRACE(path);
   SetLastError(0);
   EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
   EXPECT_EQ(c.error, GetLastError());
   // Cleared again because the ANSI call has just left the expected code behind, which would hide
   // a wide call that sets none.
   SetLastError(0);
   EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(ContractUtf16(path).c_str()));
   EXPECT_EQ(c.error, GetLastError());
}

// The error depends on where the path breaks: an existing folder without the file gives
// ERROR_FILE_NOT_FOUND, while a missing folder or drive on the way gives ERROR_PATH_NOT_FOUND. The
// Drive row relies on the machine having no Q: drive. The row's name ends the test's name, so it
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
   Table, FilesMissingContract,
   ::testing::Values(
      MissingPathCase{ "File", [] { return ContractAppFile("absent.sys"); }, ERROR_FILE_NOT_FOUND },
      MissingPathCase{ "Folder", [] { return ContractAppFile("no-such-folder\\absent.sys"); }, ERROR_PATH_NOT_FOUND },
      MissingPathCase{ "Drive", [] { return std::string("Q:\\hallix-contract-no-drive\\x.sys"); },
                       ERROR_PATH_NOT_FOUND }),
   [](const ::testing::TestParamInfo<MissingPathCase> &info) { return std::string(info.param.name); });

struct PathCase {
   const char *name;
   std::string (*path)(void);
};

class FilesWideContract : public FilesContract, public ::testing::WithParamInterface<PathCase> {};

TEST_P(FilesWideContract, TheWideFormTellsFilesAndFoldersAsTheAnsiOne)
{
   const PathCase &c = GetParam();
   const std::string path = c.path();
   SCOPED_TRACE(path);
   DWORD attributes = GetFileAttributesW(ContractUtf16(path).c_str());
   // Checked before the comparison, since two failing calls would return equal values and pass it.
   ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
   EXPECT_EQ(GetFileAttributesA(path.c_str()), attributes);
}

// The upper-case and backslash rows repeat for the wide form what
// AttributesTellFilesFoldersAndWhatIsMissing checks for the ANSI one.
INSTANTIATE_TEST_SUITE_P(
   Table, FilesWideContract,
   ::testing::Values(PathCase{ "File", [] { return ContractAppFile("versioned.dll"); } },
                     PathCase{ "FileUpperCase", [] { return Upper(ContractAppFile("versioned.dll")); } },
                     PathCase{ "Folder", [] { return ContractAppFolder(); } },
                     PathCase{ "FolderWithBackslash", [] { return ContractAppFolder() + "\\"; } }),
   [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

} // namespace
