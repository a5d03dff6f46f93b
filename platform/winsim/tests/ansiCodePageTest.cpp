/*
 * ansiCodePageTest.cpp --
 *
 *    The machine's ANSI code page: the A calls of the driver side read and give their texts
 *    in it (1252 by default, as an English Windows, or UTF-8), the wide calls do not care,
 *    the machine file keeps it, and string values of no bytes convert to no bytes.
 */

#include <string.h>

#include <string>

#include "driversFixture.h"

namespace {

class AnsiCodePage : public DriversMachine {};

/* "Gerät" in UTF-8 and in Windows-1252. */
const char kUtf8Path[] = "C:\\Drivers\\Ger\xc3\xa4t\\diskdrv.inf";
const char k1252Path[] = "C:\\Drivers\\Ger\xe4t\\diskdrv.inf";

TEST_F(AnsiCodePage, AnsiCallsReadTheirTextsInTheCodePage)
{
   ASSERT_TRUE(winsim_add_file(kUtf8Path, NULL));
   winsim_add_service("diskdrv\xc3\xa9", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   const std::u16string wide = u"C:\\Drivers\\Ger\u00e4t\\diskdrv.inf";
   struct Case {
      UINT codePage;
      const char *found;     /* the bytes that name the file and the service */
      const char *missed;
      const char *service;
      const char *otherService;
   } cases[] = {
      { 1252, k1252Path, kUtf8Path, "diskdrv\xe9", "diskdrv\xc3\xa9" },
      { 65001, kUtf8Path, k1252Path, "diskdrv\xc3\xa9", "diskdrv\xe9" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.codePage);
      winsim_set_ansi_code_page(c.codePage);
      EXPECT_EQ(GetFileAttributesA(c.found), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
      SetLastError(0);
      EXPECT_EQ(GetFileAttributesA(c.missed), INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
      EXPECT_EQ(GetFileAttributesW(wide.c_str()), (DWORD)FILE_ATTRIBUTE_ARCHIVE) << "the wide call is the same";

      SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
      ASSERT_NE(manager, nullptr);
      SC_HANDLE service = OpenServiceA(manager, c.service, GENERIC_READ);
      EXPECT_NE(service, nullptr);
      CloseServiceHandle(service);
      SetLastError(0);
      EXPECT_EQ(OpenServiceA(manager, c.otherService, GENERIC_READ), nullptr);
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_SERVICE_DOES_NOT_EXIST);
      CloseServiceHandle(manager);
   }
   winsim_set_ansi_code_page(932);
   EXPECT_EQ(GetFileAttributesA(kUtf8Path), (DWORD)FILE_ATTRIBUTE_ARCHIVE) << "an unknown code page changes nothing";
}

TEST_F(AnsiCodePage, TheAnsiFolderPathIsInTheCodePage)
{
   /* Assumed: a character 1252 lacks becomes '?' (no best-fit mapping). */
   winsim_set_windows_folder("C:\\Wind\xc3\xb6ws\xe2\x82\xac\xc4\x80");
   struct Case {
      UINT codePage;
      const char *path;
   } cases[] = {
      { 1252, "C:\\Wind\xf6ws\x80?" },
      { 65001, "C:\\Wind\xc3\xb6ws\xe2\x82\xac\xc4\x80" },
   };
   for (const Case &c : cases) {
      winsim_set_ansi_code_page(c.codePage);
      char path[MAX_PATH];
      ASSERT_EQ(SHGetFolderPathA(NULL, CSIDL_WINDOWS, NULL, 0, path), S_OK);
      EXPECT_STREQ(path, c.path);
      WCHAR wide[MAX_PATH];
      ASSERT_EQ(SHGetFolderPathW(NULL, CSIDL_WINDOWS, NULL, 0, wide), S_OK);
      EXPECT_EQ(std::u16string(wide), u"C:\\Wind\u00f6ws\u20ac\u0100");
   }
}

/* 1252 bytes read as their characters; the five the code page leaves undefined are the C1 controls. */
TEST_F(AnsiCodePage, Windows1252BytesNameTheirCharacters)
{
   struct Case {
      unsigned char byte;
      char16_t unit;
   } cases[] = { { 0x80, 0x20AC }, { 0x81, 0x0081 }, { 0x8A, 0x0160 }, { 0x9F, 0x0178 }, { 0xA0, 0x00A0 },
                 { 0xE4, 0x00E4 }, { 0xFF, 0x00FF } };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.byte);
      std::u16string name = u"C:\\Drivers\\x";
      name += c.unit;
      gchar *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(name.c_str()), -1, NULL, NULL, NULL);
      ASSERT_TRUE(winsim_add_file(utf8, NULL));
      g_free(utf8);
      const char ansi[] = { 'C', ':', '\\', 'D', 'r', 'i', 'v', 'e', 'r', 's', '\\', 'x', (char)c.byte, 0 };
      EXPECT_EQ(GetFileAttributesA(ansi), (DWORD)FILE_ATTRIBUTE_ARCHIVE);
   }
}

TEST_F(AnsiCodePage, TheMachineFileKeepsIt)
{
   Load(R"({"ansiCodePage": 65001})");
   EXPECT_NE(RoundTrip().find("\"ansiCodePage\" : 65001"), std::string::npos);
   EXPECT_EQ(GetFileAttributesA("C:\\Windows\\System32\\drivers"), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
   winsim_reset();
   EXPECT_NE(RoundTrip().find("\"ansiCodePage\" : 1252"), std::string::npos) << "1252 by default";
   ExpectRefusals({ { R"({"ansiCodePage": 932})", "ansiCodePage: expected 1252 or 65001" },
                    { R"({"ansiCodePage": "1252"})", "ansiCodePage: expected 1252 or 65001" } });
}

TEST_F(AnsiCodePage, TheCallLogShowsAnsiTextsAsUtf8)
{
   winsim_calls_reset();
   GetFileAttributesA(k1252Path);
   EXPECT_STREQ(winsim_call_args(1), "path=\"C:\\Drivers\\Ger\xc3\xa4t\\diskdrv.inf\"");
}

/* Assumed: Windows returns an empty string value as stored, no bytes and no terminator added. */
TEST_F(AnsiCodePage, EmptyStringValuesGiveNoBytes)
{
   HKEY key = NULL;
   ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Empty", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
             ERROR_SUCCESS);
   const DWORD types[] = { REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ };
   for (DWORD type : types) {
      SCOPED_TRACE(type);
      ASSERT_EQ(RegSetValueExA(key, "v", 0, type, (const BYTE *)"", 0), ERROR_SUCCESS);

      DWORD got = 0;
      BYTE data[8] = { 0x55 };
      DWORD size = sizeof data;
      EXPECT_EQ(RegQueryValueExA(key, "v", NULL, &got, data, &size), ERROR_SUCCESS);
      EXPECT_EQ(type, got);
      EXPECT_EQ(0u, size);
      EXPECT_EQ(0x55, data[0]) << "nothing written";

      char name[8];
      DWORD nameChars = sizeof name;
      size = sizeof data;
      EXPECT_EQ(RegEnumValueA(key, 0, name, &nameChars, NULL, &got, data, &size), ERROR_SUCCESS);
      EXPECT_STREQ("v", name);
      EXPECT_EQ(0u, size);
   }
   RegCloseKey(key);
}

} // namespace
