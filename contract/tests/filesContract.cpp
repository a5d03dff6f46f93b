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

class FilesContract : public ContractTest {};

std::string Upper(std::string text)
{
   for (char &c : text) {
      c = (char)toupper((unsigned char)c);
   }
   return text;
}

TEST_F(FilesContract, TheWindowsFolderIsADriveFolderWithoutTrailingBackslash)
{
   char path[MAX_PATH];
   memset(path, 'x', sizeof path);
   ASSERT_EQ(S_OK, SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, SHGFP_TYPE_CURRENT, path));
   size_t length = strlen(path);
   ASSERT_GE(length, 3u);
   EXPECT_TRUE(isalpha((unsigned char)path[0]));
   EXPECT_EQ(':', path[1]);
   EXPECT_EQ('\\', path[2]);
   EXPECT_NE('\\', path[length - 1]);
   DWORD attributes = GetFileAttributesA(path);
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
   EXPECT_EQ(attributes, GetFileAttributesA((ContractAppFolder() + "\\").c_str()));

   struct Case {
      std::string path;
      DWORD error;
   };
   const Case cases[] = {
      { ContractAppFile("absent.sys"), ERROR_FILE_NOT_FOUND },
      { ContractAppFile("no-such-folder\\absent.sys"), ERROR_PATH_NOT_FOUND },
      { "Q:\\hallix-contract-no-drive\\x.sys", ERROR_PATH_NOT_FOUND },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.path);
      SetLastError(0);
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(c.path.c_str()));
      EXPECT_EQ(c.error, GetLastError());
      SetLastError(0);
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(ContractUtf16(c.path).c_str()));
      EXPECT_EQ(c.error, GetLastError());
   }
}

TEST_F(FilesContract, TheWideFormTellsFilesAndFoldersAsTheAnsiOne)
{
   const std::string paths[] = { ContractAppFile("versioned.dll"), Upper(ContractAppFile("versioned.dll")),
                                 ContractAppFolder(), ContractAppFolder() + "\\" };
   for (const std::string &path : paths) {
      SCOPED_TRACE(path);
      DWORD attributes = GetFileAttributesW(ContractUtf16(path).c_str());
      ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
      EXPECT_EQ(GetFileAttributesA(path.c_str()), attributes);
   }
}

} // namespace
