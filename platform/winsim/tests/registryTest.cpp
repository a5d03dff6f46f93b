/*
 * registryTest.cpp --
 *
 *    The registry calls of the simulated machine: names, order, types, buffer rules, access
 *    checks, handles and their codes, and a key with many values.
 */

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "winsim/winsim.h"
#include "winsim/winsim_drivers.h"

namespace {

class RegistryTest : public ::testing::Test {
protected:
   void SetUp() override { winsim_reset(); }
   void TearDown() override { EXPECT_EQ(winsim_open_total(), 0) << "a registry handle leaked"; }

   /* Creates (or opens) a key under HKEY_LOCAL_MACHINE with full access; the caller closes it. */
   static HKEY Create(const char16_t *path, REGSAM access = KEY_ALL_ACCESS, DWORD options = 0)
   {
      HKEY key = NULL;
      EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, NULL, options, access, NULL, &key, NULL),
                ERROR_SUCCESS);
      return key;
   }

   static HKEY Open(const char16_t *path, REGSAM access)
   {
      HKEY key = NULL;
      EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, &key), ERROR_SUCCESS);
      return key;
   }

   static void SetDword(HKEY key, const char *name, DWORD data)
   {
      EXPECT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&data, sizeof data), ERROR_SUCCESS);
   }

   /* Names of the subkeys, or of the values, through the A forms. */
   static std::vector<std::string> NamesA(HKEY key, bool values)
   {
      std::vector<std::string> names;
      for (DWORD i = 0;; i++) {
         char name[256];
         DWORD cch = sizeof name;
         LSTATUS status = values ? RegEnumValueA(key, i, name, &cch, NULL, NULL, NULL, NULL)
                                 : RegEnumKeyExA(key, i, name, &cch, NULL, NULL, NULL, NULL);
         if (status == ERROR_NO_MORE_ITEMS) {
            return names;
         }
         EXPECT_EQ(status, ERROR_SUCCESS);
         EXPECT_EQ(cch, strlen(name));
         names.push_back(name);
      }
   }

   static std::vector<std::string> SubkeysA(HKEY key) { return NamesA(key, false); }
   static std::vector<std::string> ValuesA(HKEY key) { return NamesA(key, true); }
};

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase)
{
   DWORD disposition = 0;
   HKEY first = NULL, second = NULL;
   ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Korvane, Inc.", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                             &first, &disposition),
             ERROR_SUCCESS);
   EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);
   ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\KORVANE, INC.", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                             &second, &disposition),
             ERROR_SUCCESS);
   EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);

   SetDword(first, "Enabled", 1);
   SetDword(second, "ENABLED", 2);   /* the same value: overwritten, keeps its first spelling */
   EXPECT_EQ(ValuesA(first), std::vector<std::string>{ "Enabled" });
   DWORD data = 0, size = sizeof data, type = 0;
   EXPECT_EQ(RegQueryValueExW(first, u"eNaBlEd", NULL, &type, (LPBYTE)&data, &size), ERROR_SUCCESS);
   EXPECT_EQ(data, 2u);

   HKEY software = Open(u"Software", KEY_READ);
   EXPECT_EQ(SubkeysA(software), std::vector<std::string>{ "Korvane, Inc." });
   EXPECT_TRUE(WinsimRegKeyExists(u"SOFTWARE\\korvane, inc."));
   EXPECT_EQ(winsim_open_counts().registryKeys, 3);
   for (HKEY key : { first, second, software }) {
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
   }
}

/* Subkeys come in name order (a hive keeps them sorted, upper-cased); values in creation order. */
TEST_F(RegistryTest, SubkeysInNameOrderValuesInCreationOrder)
{
   HKEY key = Create(u"SYSTEM\\Order");
   for (const char16_t *name : { u"zeta", u"Alpha", u"mid", u"A_B", u"AAB" }) {
      HKEY sub = NULL;
      ASSERT_EQ(RegCreateKeyExW(key, name, 0, NULL, 0, KEY_READ, NULL, &sub, NULL), ERROR_SUCCESS);
      RegCloseKey(sub);
   }
   SetDword(key, "b", 1);
   SetDword(key, "A", 2);
   SetDword(key, "c", 3);
   SetDword(key, "b", 4);   /* overwriting keeps the place */
   /* Upper-cased, '_' (0x5F) sorts after every letter: AAB, ALPHA, A_B. */
   EXPECT_EQ(SubkeysA(key), (std::vector<std::string>{ "AAB", "Alpha", "A_B", "mid", "zeta" }));
   EXPECT_EQ(ValuesA(key), (std::vector<std::string>{ "b", "A", "c" }));
   EXPECT_EQ(WinsimRegSubkeys(u"system\\order"),
             (std::vector<std::u16string>{ u"AAB", u"Alpha", u"A_B", u"mid", u"zeta" }));

   /* Deleting one moves the later ones up: indices are positions, not identities. */
   ASSERT_EQ(RegDeleteKeyW(key, u"ZETA"), ERROR_SUCCESS);
   ASSERT_EQ(RegDeleteValueW(key, u"B"), ERROR_SUCCESS);
   EXPECT_EQ(SubkeysA(key), (std::vector<std::string>{ "AAB", "Alpha", "A_B", "mid" }));
   EXPECT_EQ(ValuesA(key), (std::vector<std::string>{ "A", "c" }));
   EXPECT_EQ(RegDeleteValueW(key, u"B"), ERROR_FILE_NOT_FOUND);
   RegCloseKey(key);
}

TEST_F(RegistryTest, MissingKeysAndValuesAreFileNotFound)
{
   HKEY key = (HKEY)0x1234;
   EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(key, (HKEY)NULL);
   key = (HKEY)0x1234;
   EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(key, (HKEY)NULL);

   key = Create(u"SOFTWARE\\Here");
   DWORD type = 77, size = 4, data = 0xAAAA;
   EXPECT_EQ(RegQueryValueExW(key, u"Enabled", NULL, &type, (LPBYTE)&data, &size), ERROR_FILE_NOT_FOUND);
   /* Assumed as in Wine: a missing value leaves the out arguments alone. */
   EXPECT_EQ(type, 77u);
   EXPECT_EQ(size, 4u);
   EXPECT_EQ(RegQueryValueExW(key, NULL, NULL, &type, NULL, &size), ERROR_FILE_NOT_FOUND);   /* default value */
   RegCloseKey(key);
}

TEST_F(RegistryTest, SubkeyPathSyntax)
{
   HKEY made = Create(u"A\\B");
   RegCloseKey(made);
   std::u16string longest(255, u'n'), tooLong(256, u'n');
   struct Case {
      std::u16string path;
      LSTATUS open;
      LSTATUS create;
   } cases[] = {
      { u"A\\B", ERROR_SUCCESS, ERROR_SUCCESS },
      { u"a\\b\\", ERROR_SUCCESS, ERROR_SUCCESS },               /* one trailing backslash is accepted */
      { u"\\A\\B", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME },     /* documented for RegCreateKeyEx */
      /* Assumed from the native path rules: an empty component is a bad path. */
      { u"A\\\\B", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME },
      { u"A\\" + longest, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS },
      /* Assumed: key names are capped at 255 characters, longer is an invalid parameter. */
      { u"A\\" + tooLong, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(WinsimUtf16ToUtf8(c.path.c_str()));
      HKEY key = (HKEY)0x1234;
      EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, KEY_READ, &key), c.open);
      EXPECT_EQ(key == NULL, c.open != ERROR_SUCCESS);
      RegCloseKey(key);
      key = (HKEY)0x1234;
      EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, NULL, 0, KEY_READ, NULL, &key, NULL),
                c.create);
      EXPECT_EQ(key == NULL, c.create != ERROR_SUCCESS);
      RegCloseKey(key);
   }
   EXPECT_EQ(WinsimRegSubkeys(u"A"), (std::vector<std::u16string>{ u"B", longest }));
}

TEST_F(RegistryTest, AccessMaskOfTheHandleIsChecked)
{
   HKEY made = Create(u"SOFTWARE\\Guarded\\Sub");
   SetDword(made, "v", 1);
   RegCloseKey(made);

   struct Case {
      const char *what;
      REGSAM access;
      LSTATUS (*call)(HKEY key);
      LSTATUS expected;
   } cases[] = {
      { "set with query only", KEY_QUERY_VALUE,
        [](HKEY k) { DWORD d = 1; return RegSetValueExA(k, "v", 0, REG_DWORD, (const BYTE *)&d, 4); },
        ERROR_ACCESS_DENIED },
      { "set with set", KEY_SET_VALUE,
        [](HKEY k) { DWORD d = 1; return RegSetValueExW(k, u"v", 0, REG_DWORD, (const BYTE *)&d, 4); },
        ERROR_SUCCESS },
      { "query with set only", KEY_SET_VALUE,
        [](HKEY k) { DWORD size = 0; return RegQueryValueExW(k, u"v", NULL, NULL, NULL, &size); },
        ERROR_ACCESS_DENIED },
      { "query with GENERIC_READ", GENERIC_READ,
        [](HKEY k) { DWORD size = 0; return RegQueryValueExA(k, "v", NULL, NULL, NULL, &size); }, ERROR_SUCCESS },
      { "enum keys with query only", KEY_QUERY_VALUE,
        [](HKEY k) { char n[32]; DWORD c = 32; return RegEnumKeyExA(k, 0, n, &c, NULL, NULL, NULL, NULL); },
        ERROR_ACCESS_DENIED },
      { "enum keys with enumerate", KEY_ENUMERATE_SUB_KEYS,
        [](HKEY k) { char16_t n[32]; DWORD c = 32; return RegEnumKeyExW(k, 0, n, &c, NULL, NULL, NULL, NULL); },
        ERROR_SUCCESS },
      { "enum values with enumerate only", KEY_ENUMERATE_SUB_KEYS,
        [](HKEY k) { char n[32]; DWORD c = 32; return RegEnumValueA(k, 0, n, &c, NULL, NULL, NULL, NULL); },
        ERROR_ACCESS_DENIED },
      { "info with enumerate only", KEY_ENUMERATE_SUB_KEYS,
        [](HKEY k) { DWORD n = 0; return RegQueryInfoKeyW(k, NULL, NULL, NULL, &n, NULL, NULL, NULL, NULL, NULL, NULL, NULL); },
        ERROR_ACCESS_DENIED },
      /* Creating is checked against the parent's security descriptor, not the handle's access. */
      { "create new subkey with query only", KEY_QUERY_VALUE,
        [](HKEY k) { HKEY s = NULL; LSTATUS r = RegCreateKeyExA(k, "New", 0, NULL, 0, KEY_READ, NULL, &s, NULL); RegCloseKey(s); RegDeleteKeyW(k, u"New"); return r; },
        ERROR_SUCCESS },
      { "create existing subkey with query only", KEY_QUERY_VALUE,
        [](HKEY k) { HKEY s = NULL; LSTATUS r = RegCreateKeyExA(k, "Sub", 0, NULL, 0, KEY_READ, NULL, &s, NULL); RegCloseKey(s); return r; },
        ERROR_SUCCESS },
      { "create new subkey with KEY_WRITE", KEY_WRITE,
        [](HKEY k) { HKEY s = NULL; LSTATUS r = RegCreateKeyExA(k, "New", 0, NULL, 0, KEY_READ, NULL, &s, NULL); RegCloseKey(s); return r; },
        ERROR_SUCCESS },
      /* Opening a subkey needs no right on the parent handle. */
      { "open subkey with no rights", 0,
        [](HKEY k) { HKEY s = NULL; LSTATUS r = RegOpenKeyExA(k, "Sub", 0, KEY_READ, &s); RegCloseKey(s); return r; },
        ERROR_SUCCESS },
      { "delete value with KEY_READ", KEY_READ, [](HKEY k) { return RegDeleteValueW(k, u"v"); }, ERROR_ACCESS_DENIED },
      { "delete tree with KEY_READ (no DELETE)", KEY_READ, [](HKEY k) { return RegDeleteTreeW(k, u"Sub"); },
        ERROR_ACCESS_DENIED },
      { "delete tree with DELETE|KEY_READ", DELETE | KEY_READ, [](HKEY k) { return RegDeleteTreeW(k, u"Sub"); },
        ERROR_SUCCESS },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      HKEY key = Open(u"SOFTWARE\\Guarded", c.access);
      EXPECT_EQ(c.call(key), c.expected);
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
   }
   /* The refused calls changed nothing. */
   DWORD type = 0, data = 0, size = 4;
   EXPECT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Guarded", u"v", &type, NULL));
   HKEY key = Open(u"SOFTWARE\\Guarded", KEY_READ);
   EXPECT_EQ(RegQueryValueExW(key, u"v", NULL, &type, (LPBYTE)&data, &size), ERROR_SUCCESS);
   EXPECT_EQ(SubkeysA(key), std::vector<std::string>{ "New" });
   RegCloseKey(key);
}

TEST_F(RegistryTest, QueryValueBufferRules)
{
   HKEY key = Create(u"SOFTWARE\\Data");
   const char16_t text[] = u"abc";
   ASSERT_EQ(RegSetValueExW(key, u"Text", 0, REG_SZ, (const BYTE *)text, sizeof text), ERROR_SUCCESS);
   struct Case {
      const char *what;
      bool withData;
      DWORD capacity;
      LSTATUS expected;
      bool copied;
   } cases[] = {
      { "size only", false, 0, ERROR_SUCCESS, false },
      { "size only, any capacity", false, 2, ERROR_SUCCESS, false },
      { "exact fit", true, 8, ERROR_SUCCESS, true },
      { "larger buffer", true, 64, ERROR_SUCCESS, true },
      { "one byte short", true, 7, ERROR_MORE_DATA, false },
      { "empty buffer", true, 0, ERROR_MORE_DATA, false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      BYTE buffer[64];
      memset(buffer, 0xEE, sizeof buffer);
      DWORD type = 0, size = c.capacity;
      EXPECT_EQ(RegQueryValueExW(key, u"text", NULL, &type, c.withData ? buffer : NULL, &size), c.expected);
      EXPECT_EQ(type, (DWORD)REG_SZ);   /* set in every case */
      EXPECT_EQ(size, 8u);              /* the size of the data, also when it did not fit */
      if (c.copied) {
         EXPECT_EQ(memcmp(buffer, text, sizeof text), 0);
      } else {
         EXPECT_EQ(buffer[0], 0xEE) << "a buffer that is too small is left untouched";
      }
   }
   DWORD size = 8, reserved = 0;
   BYTE buffer[8];
   EXPECT_EQ(RegQueryValueExW(key, u"Text", &reserved, NULL, buffer, &size), ERROR_INVALID_PARAMETER);
   EXPECT_EQ(RegQueryValueExW(key, u"Text", NULL, NULL, buffer, NULL), ERROR_INVALID_PARAMETER);
   EXPECT_EQ(RegQueryValueExW(key, u"Text", NULL, NULL, NULL, NULL), ERROR_SUCCESS);   /* existence only */
   RegCloseKey(key);
}

TEST_F(RegistryTest, AnsiFormsConvertStringsWithUtf8)
{
   winsim_set_ansi_code_page(65001);   /* a machine whose ANSI code page is UTF-8 */
   HKEY key = Create(u"SOFTWARE\\Text");
   const char utf8[] = "Gr\xc3\xbc\xc3\x9f" "e";   /* "Grüße": 7 bytes, 5 characters */
   /* Strings are stored as UTF-16 (invalid UTF-8 becoming U+FFFD, as MultiByteToWideChar makes
      it, inner terminators kept); other data as given. */
   const struct {
      const char *name;
      DWORD type;
      std::string given;
      std::u16string stored;
   } cases[] = {
      { "Ansi", REG_SZ, std::string(utf8, sizeof utf8), std::u16string(u"Grüße", 6) },
      { "Multi", REG_MULTI_SZ, std::string("one\0two\0", 9), std::u16string(u"one\0two\0", 9) },
      { "Bad", REG_EXPAND_SZ, std::string("a\xff", 3), std::u16string(u"a\uFFFD", 3) },
      { "Bin", REG_BINARY, std::string("\xc3\0\xff", 3), std::u16string() },   /* stored as given */
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, (const BYTE *)c.given.data(), (DWORD)c.given.size()),
                ERROR_SUCCESS);
      DWORD type = 0;
      std::vector<BYTE> stored;
      ASSERT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Text", WinsimUtf8ToUtf16(c.name), &type, &stored));
      EXPECT_EQ(type, c.type);
      ASSERT_EQ(stored.size(), c.type == REG_BINARY ? c.given.size() : c.stored.size() * 2);
      EXPECT_EQ(memcmp(stored.data(), c.type == REG_BINARY ? (const void *)c.given.data() : c.stored.data(),
                       stored.size()),
                0);
   }

   /* Back through the A form: UTF-8 again, sized in bytes. */
   char back[16];
   DWORD type = 0, size = 0;
   EXPECT_EQ(RegQueryValueExA(key, "ansi", NULL, &type, NULL, &size), ERROR_SUCCESS);
   EXPECT_EQ(size, sizeof utf8);
   size = sizeof utf8 - 1;
   EXPECT_EQ(RegQueryValueExA(key, "ansi", NULL, &type, (LPBYTE)back, &size), ERROR_MORE_DATA);
   EXPECT_EQ(size, sizeof utf8);
   EXPECT_EQ(RegQueryValueExA(key, "ansi", NULL, &type, (LPBYTE)back, &size), ERROR_SUCCESS);
   EXPECT_STREQ(back, utf8);

   /* Key names in the A form are UTF-8 too. */
   HKEY sub = NULL;
   ASSERT_EQ(RegCreateKeyExA(key, "Gr\xc3\xbc\xc3\x9f" "e", 0, NULL, 0, KEY_READ, NULL, &sub, NULL), ERROR_SUCCESS);
   RegCloseKey(sub);
   EXPECT_TRUE(WinsimRegKeyExists(u"SOFTWARE\\Text\\GRÜSSE") == false);   /* no case folding of ß to SS */
   EXPECT_TRUE(WinsimRegKeyExists(u"SOFTWARE\\Text\\GRÜße"));
   RegCloseKey(key);
}

TEST_F(RegistryTest, SetValueDataArguments)
{
   HKEY key = Create(u"SOFTWARE\\Set");
   /* Assumed: a NULL buffer with a size is an access violation caught as ERROR_NOACCESS. */
   EXPECT_EQ(RegSetValueExW(key, u"x", 0, REG_BINARY, NULL, 4), ERROR_NOACCESS);
   EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_BINARY, NULL, 4), ERROR_NOACCESS);
   EXPECT_FALSE(WinsimRegGetValue(u"SOFTWARE\\Set", u"x", NULL, NULL));
   EXPECT_EQ(RegSetValueExA(key, "empty", 0, REG_BINARY, NULL, 0), ERROR_SUCCESS);
   std::vector<BYTE> data{ 1 };
   ASSERT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Set", u"EMPTY", NULL, &data));
   EXPECT_TRUE(data.empty());
   /* A six-byte REG_DWORD is stored as given: the registry does not check data against types. */
   const BYTE six[] = { 1, 2, 3, 4, 5, 6 };
   EXPECT_EQ(RegSetValueExW(key, NULL, 0, REG_DWORD, six, sizeof six), ERROR_SUCCESS);   /* default value */
   DWORD type = 0, size = 0;
   EXPECT_EQ(RegQueryValueExW(key, u"", NULL, &type, NULL, &size), ERROR_SUCCESS);
   EXPECT_EQ(type, (DWORD)REG_DWORD);
   EXPECT_EQ(size, 6u);
   RegCloseKey(key);
}

TEST_F(RegistryTest, EnumKeyNameBufferRules)
{
   HKEY key = Create(u"SOFTWARE\\Store");
   HKEY sub = NULL;
   ASSERT_EQ(RegCreateKeyExA(key, "0x3:0x1c", 0, NULL, 0, KEY_READ, NULL, &sub, NULL), ERROR_SUCCESS);
   RegCloseKey(sub);
   struct Case {
      DWORD capacity;
      LSTATUS expected;
      DWORD after;   /* *lpcchName after the call */
   } cases[] = {
      { 32, ERROR_SUCCESS, 8 },     /* the length without the terminator */
      { 9, ERROR_SUCCESS, 8 },      /* exactly name and terminator */
      /* Assumed as in Wine: a name that does not fit leaves *lpcchName and the buffer alone. */
      { 8, ERROR_MORE_DATA, 8 },
      { 1, ERROR_MORE_DATA, 1 },
      { 0, ERROR_MORE_DATA, 0 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.capacity);
      char name[32];
      memset(name, 'x', sizeof name);
      DWORD cch = c.capacity;
      FILETIME written = { 0, 0 };
      EXPECT_EQ(RegEnumKeyExA(key, 0, name, &cch, NULL, NULL, NULL, &written), c.expected);
      EXPECT_EQ(cch, c.after);
      if (c.expected == ERROR_SUCCESS) {
         EXPECT_STREQ(name, "0x3:0x1c");
         EXPECT_NE(written.dwHighDateTime, 0u);
      } else {
         EXPECT_EQ(name[0], 'x');
      }
      char16_t wide[32];
      cch = c.capacity;
      EXPECT_EQ(RegEnumKeyExW(key, 0, wide, &cch, NULL, NULL, NULL, NULL), c.expected);
      EXPECT_EQ(cch, c.after);
   }
   char name[32];
   DWORD cch = 32, reserved = 0;
   EXPECT_EQ(RegEnumKeyExA(key, 1, name, &cch, NULL, NULL, NULL, NULL), ERROR_NO_MORE_ITEMS);
   EXPECT_EQ(RegEnumKeyExA(key, 0, name, &cch, &reserved, NULL, NULL, NULL), ERROR_INVALID_PARAMETER);
   EXPECT_EQ(RegEnumKeyExA(key, 0, NULL, &cch, NULL, NULL, NULL, NULL), ERROR_INVALID_PARAMETER);
   EXPECT_EQ(RegEnumKeyExA(key, 0, name, NULL, NULL, NULL, NULL, NULL), ERROR_INVALID_PARAMETER);
   RegCloseKey(key);
}

TEST_F(RegistryTest, EnumValueNameAndDataBufferRules)
{
   HKEY key = Create(u"SOFTWARE\\Store\\0x3:0x1c");
   SetDword(key, "0x10", 3);   /* name of 4 characters, data of 4 bytes */
   struct Case {
      const char *what;
      DWORD nameCapacity;
      bool withData;
      DWORD dataCapacity;
      LSTATUS expected;
      DWORD nameAfter;
      DWORD dataAfter;
      bool copied;
   } cases[] = {
      { "both fit", 32, true, 4, ERROR_SUCCESS, 4, 4, true },
      { "name exactly fits", 5, true, 8, ERROR_SUCCESS, 4, 4, true },
      { "no data buffer: size only", 32, false, 0, ERROR_SUCCESS, 4, 4, false },
      /* Assumed as in Wine's tests: *lpcchValueName stays, type and size needed are set. */
      { "data too small", 32, true, 3, ERROR_MORE_DATA, 32, 4, false },
      { "name too small", 4, true, 4, ERROR_MORE_DATA, 4, 4, false },
      { "both too small", 2, true, 1, ERROR_MORE_DATA, 2, 4, false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      char name[32];
      BYTE data[8];
      memset(name, 'x', sizeof name);
      memset(data, 0xEE, sizeof data);
      DWORD cch = c.nameCapacity, cb = c.dataCapacity, type = 99;
      EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, NULL, &type, c.withData ? data : NULL, &cb), c.expected);
      EXPECT_EQ(cch, c.nameAfter);
      EXPECT_EQ(cb, c.dataAfter);
      EXPECT_EQ(type, (DWORD)REG_DWORD);
      if (c.copied) {
         EXPECT_STREQ(name, "0x10");
         EXPECT_EQ(data[0], 3);
      } else {
         EXPECT_EQ(data[0], 0xEE) << "data buffer untouched";
      }
      if (c.expected != ERROR_SUCCESS) {
         EXPECT_EQ(name[0], 'x') << "name buffer untouched";
      }
   }
   /* Windows' own form, with the value type not asked for. */
   char16_t wide[8];
   BYTE data[4];
   DWORD cch = 8, cb = 4;
   EXPECT_EQ(RegEnumValueW(key, 0, wide, &cch, NULL, NULL, data, &cb), ERROR_SUCCESS);
   EXPECT_EQ(std::u16string(wide), u"0x10");

   /* A value without data: success with zero bytes and the buffer left as it was. */
   ASSERT_EQ(RegSetValueExA(key, "0x11", 0, REG_DWORD, NULL, 0), ERROR_SUCCESS);
   char name[32];
   memset(data, 0xEE, sizeof data);
   cch = 32;
   cb = 4;
   EXPECT_EQ(RegEnumValueA(key, 1, name, &cch, NULL, NULL, data, &cb), ERROR_SUCCESS);
   EXPECT_EQ(cb, 0u);
   EXPECT_EQ(data[0], 0xEE);

   DWORD reserved = 0;
   cch = 32;
   EXPECT_EQ(RegEnumValueA(key, 2, name, &cch, NULL, NULL, data, &cb), ERROR_NO_MORE_ITEMS);
   EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, &reserved, NULL, NULL, NULL), ERROR_INVALID_PARAMETER);
   EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, NULL, NULL, data, NULL), ERROR_INVALID_PARAMETER);
   EXPECT_EQ(RegEnumValueA(key, 0, NULL, &cch, NULL, NULL, NULL, NULL), ERROR_INVALID_PARAMETER);

   /* String data through the A form is sized as the converted text: one byte and the NUL in 1252. */
   const char16_t text[] = u"ü";
   ASSERT_EQ(RegSetValueExW(key, u"t", 0, REG_SZ, (const BYTE *)text, sizeof text), ERROR_SUCCESS);
   cch = 32;
   cb = 0;
   EXPECT_EQ(RegEnumValueA(key, 2, name, &cch, NULL, NULL, NULL, &cb), ERROR_SUCCESS);
   EXPECT_EQ(cb, 2u);
   RegCloseKey(key);
}

TEST_F(RegistryTest, QueryInfoKeyCountsAndLengths)
{
   HKEY key = Create(u"SOFTWARE\\Info");
   HKEY sub = NULL;
   ASSERT_EQ(RegCreateKeyExW(key, u"short", 0, NULL, 0, KEY_READ, NULL, &sub, NULL), ERROR_SUCCESS);
   RegCloseKey(sub);
   ASSERT_EQ(RegCreateKeyExW(key, u"a longer name", 0, (LPWSTR)u"cls", 0, KEY_READ, NULL, &sub, NULL),
             ERROR_SUCCESS);
   RegCloseKey(sub);
   SetDword(key, "v", 1);
   const BYTE blob[10] = { 0 };
   ASSERT_EQ(RegSetValueExA(key, "longest value", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);

   DWORD subKeys = 0, maxSubKey = 0, maxClass = 0, values = 0, maxValueName = 0, maxValue = 0, security = 9;
   FILETIME written = { 0, 0 };
   ASSERT_EQ(RegQueryInfoKeyW(key, NULL, NULL, NULL, &subKeys, &maxSubKey, &maxClass, &values, &maxValueName,
                              &maxValue, &security, &written),
             ERROR_SUCCESS);
   EXPECT_EQ(subKeys, 2u);
   EXPECT_EQ(maxSubKey, 13u);      /* characters, without the terminator */
   EXPECT_EQ(maxClass, 3u);
   EXPECT_EQ(values, 2u);
   EXPECT_EQ(maxValueName, 13u);
   EXPECT_EQ(maxValue, 10u);       /* bytes */
   EXPECT_EQ(security, 0u);
   EXPECT_NE(written.dwHighDateTime, 0u);
   /* Every out pointer may be NULL; the plug-in asks only for the two counts. */
   EXPECT_EQ(RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), ERROR_SUCCESS);
   subKeys = values = 99;
   EXPECT_EQ(RegQueryInfoKeyW(key, NULL, NULL, NULL, &subKeys, NULL, NULL, &values, NULL, NULL, NULL, NULL),
             ERROR_SUCCESS);
   EXPECT_EQ(subKeys + values, 4u);

   /* The key's own class. */
   ASSERT_EQ(RegOpenKeyExW(key, u"A LONGER NAME", 0, KEY_READ, &sub), ERROR_SUCCESS);
   char16_t cls[8];
   DWORD cch = 3;
   EXPECT_EQ(RegQueryInfoKeyW(sub, cls, &cch, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), ERROR_MORE_DATA);
   EXPECT_EQ(cch, 3u);
   cch = 8;
   EXPECT_EQ(RegQueryInfoKeyW(sub, cls, &cch, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), ERROR_SUCCESS);
   EXPECT_EQ(std::u16string(cls), u"cls");
   RegCloseKey(sub);
   DWORD reserved = 0;
   EXPECT_EQ(RegQueryInfoKeyW(key, NULL, NULL, &reserved, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
             ERROR_INVALID_PARAMETER);
   RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeys)
{
   HKEY child = Create(u"SOFTWARE\\Korvane\\Hallix\\OnlineDisks");
   HKEY parent = Open(u"SOFTWARE\\Korvane", KEY_ALL_ACCESS);
   EXPECT_EQ(RegDeleteKeyW(parent, u"Hallix"), ERROR_ACCESS_DENIED);
   EXPECT_TRUE(WinsimRegKeyExists(u"SOFTWARE\\Korvane\\Hallix\\OnlineDisks"));
   EXPECT_EQ(RegDeleteKeyW(parent, u"Nothing"), ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(RegDeleteKeyW(parent, NULL), ERROR_INVALID_PARAMETER);
   EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);   /* the hive root */
   EXPECT_EQ(RegDeleteKeyW(parent, u"HALLIX\\onlinedisks"), ERROR_SUCCESS);
   EXPECT_FALSE(WinsimRegKeyExists(u"SOFTWARE\\Korvane\\Hallix\\OnlineDisks"));

   /* The open handle of the deleted key fails as on Windows, and still closes. */
   DWORD size = 0;
   char name[8];
   DWORD cch = 8;
   EXPECT_EQ(RegQueryValueExW(child, u"x", NULL, NULL, NULL, &size), ERROR_KEY_DELETED);
   EXPECT_EQ(RegEnumKeyExA(child, 0, name, &cch, NULL, NULL, NULL, NULL), ERROR_KEY_DELETED);
   EXPECT_EQ(RegSetValueExA(child, "x", 0, REG_BINARY, NULL, 0), ERROR_KEY_DELETED);
   HKEY sub = (HKEY)0x1234;
   EXPECT_EQ(RegCreateKeyExA(child, "again", 0, NULL, 0, KEY_READ, NULL, &sub, NULL), ERROR_KEY_DELETED);
   EXPECT_EQ(sub, (HKEY)NULL);
   EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);

   /* A new key of the same name is a different key: old handles do not see it. */
   HKEY hallix = Open(u"SOFTWARE\\Korvane\\Hallix", KEY_ALL_ACCESS);
   EXPECT_EQ(RegDeleteKeyW(parent, u"Hallix"), ERROR_SUCCESS);
   HKEY again = Create(u"SOFTWARE\\Korvane\\Hallix");
   EXPECT_EQ(RegQueryInfoKeyW(hallix, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
             ERROR_KEY_DELETED);
   EXPECT_EQ(RegQueryInfoKeyW(again, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), ERROR_SUCCESS);
   for (HKEY key : { hallix, again, parent }) {
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
   }
}

TEST_F(RegistryTest, DeleteTreeOfSubkeyOrOfContents)
{
   HKEY deep = Create(u"SOFTWARE\\Tree\\Store\\0x3:0x1c");
   SetDword(deep, "0x0", 1);
   HKEY tree = Open(u"SOFTWARE\\Tree", KEY_ALL_ACCESS);
   SetDword(tree, "Keep", 1);

   EXPECT_EQ(RegDeleteTreeW(tree, u"Missing"), ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(RegDeleteTreeW(tree, u"store"), ERROR_SUCCESS);
   EXPECT_FALSE(WinsimRegKeyExists(u"SOFTWARE\\Tree\\Store"));
   EXPECT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Tree", u"Keep", NULL, NULL));
   EXPECT_EQ(RegQueryInfoKeyW(deep, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
             ERROR_KEY_DELETED) << "handles below the deleted subtree are dead too";
   EXPECT_EQ(RegDeleteTreeW(tree, u"Store"), ERROR_FILE_NOT_FOUND);

   /* NULL subkey: the key stays, its subkeys and values go. */
   HKEY again = Create(u"SOFTWARE\\Tree\\A\\B");
   RegCloseKey(again);
   EXPECT_EQ(RegDeleteTreeW(tree, NULL), ERROR_SUCCESS);
   EXPECT_TRUE(WinsimRegKeyExists(u"SOFTWARE\\Tree"));
   DWORD subKeys = 9, values = 9;
   EXPECT_EQ(RegQueryInfoKeyW(tree, NULL, NULL, NULL, &subKeys, NULL, NULL, &values, NULL, NULL, NULL, NULL),
             ERROR_SUCCESS);
   EXPECT_EQ(subKeys, 0u);
   EXPECT_EQ(values, 0u);

   /* Without KEY_SET_VALUE the subkeys go first, then the values are refused. */
   again = Create(u"SOFTWARE\\Tree\\C");
   RegCloseKey(again);
   SetDword(tree, "Stays", 1);
   HKEY noSet = Open(u"SOFTWARE\\Tree", DELETE | KEY_READ);
   EXPECT_EQ(RegDeleteTreeW(noSet, NULL), ERROR_ACCESS_DENIED);
   EXPECT_FALSE(WinsimRegKeyExists(u"SOFTWARE\\Tree\\C"));
   EXPECT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Tree", u"Stays", NULL, NULL));
   for (HKEY key : { deep, tree, noSet }) {
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
   }
}

TEST_F(RegistryTest, HandlesAreCountedAndCloseOnce)
{
   HKEY made = Create(u"SOFTWARE\\H");
   EXPECT_EQ(winsim_open_counts().registryKeys, 1);
   HKEY same = NULL;
   ASSERT_EQ(RegOpenKeyExW(made, NULL, 0, KEY_READ, &same), ERROR_SUCCESS);   /* a new handle to the key */
   EXPECT_NE(same, made);
   EXPECT_EQ(winsim_open_total(), 2);

   /* A predefined root with no subkey hands back the root itself, which is not counted. */
   HKEY root = NULL;
   ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_READ, &root), ERROR_SUCCESS);
   EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
   EXPECT_EQ(winsim_open_total(), 2);
   EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

   EXPECT_EQ(RegCloseKey(made), ERROR_SUCCESS);
   EXPECT_EQ(RegCloseKey(made), ERROR_INVALID_HANDLE);
   DWORD size = 0;
   EXPECT_EQ(RegQueryValueExW(made, u"x", NULL, NULL, NULL, &size), ERROR_INVALID_HANDLE);
   EXPECT_EQ(RegCloseKey(NULL), ERROR_INVALID_HANDLE);
   EXPECT_EQ(RegCloseKey((HKEY)(uintptr_t)0x7777), ERROR_INVALID_HANDLE);
   EXPECT_EQ(winsim_open_total(), 1);
   EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);

   EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, NULL), ERROR_INVALID_PARAMETER);
   EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"X", 0, NULL, 0, KEY_READ, NULL, NULL, NULL),
             ERROR_INVALID_PARAMETER);
   EXPECT_FALSE(WinsimRegKeyExists(u"X"));
}

TEST_F(RegistryTest, OnlyTheLocalMachineHiveHasContent)
{
   for (HKEY root : { HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS }) {
      HKEY key = (HKEY)0x1234;
      EXPECT_EQ(RegOpenKeyExW(root, u"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(key, (HKEY)NULL);
      EXPECT_EQ(RegCreateKeyExW(root, u"Software", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
                ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
   }
}

TEST_F(RegistryTest, RebootKeepsKeysDropsVolatileOnesAndHandles)
{
   HKEY kept = Create(u"SOFTWARE\\Kept");
   SetDword(kept, "v", 7);
   HKEY gone = Create(u"SOFTWARE\\Kept\\Volatile", KEY_ALL_ACCESS, REG_OPTION_VOLATILE);
   HKEY child = NULL;
   EXPECT_EQ(RegCreateKeyExW(gone, u"Durable", 0, NULL, REG_OPTION_NON_VOLATILE, KEY_READ, NULL, &child, NULL),
             ERROR_CHILD_MUST_BE_VOLATILE);
   EXPECT_EQ(child, (HKEY)NULL);
   EXPECT_EQ(winsim_open_total(), 2);

   winsim_reboot();
   EXPECT_EQ(winsim_open_total(), 0);
   EXPECT_EQ(RegCloseKey(kept), ERROR_INVALID_HANDLE) << "handles of the last boot are gone";
   EXPECT_EQ(RegCloseKey(gone), ERROR_INVALID_HANDLE);
   EXPECT_EQ(winsim_open_total(), 0);
   EXPECT_FALSE(WinsimRegKeyExists(u"SOFTWARE\\Kept\\Volatile"));
   std::vector<BYTE> data;
   ASSERT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Kept", u"v", NULL, &data));
   EXPECT_EQ(data, (std::vector<BYTE>{ 7, 0, 0, 0 }));
}

/*
 * A volatile key lives until the reboot: listed with its siblings, kept by a restart of the
 * host (the machine file), dropped with all below it by a reboot. Assumed as Windows documents
 * REG_OPTION_VOLATILE: a volatile key may sit under a durable one, a durable one under a
 * volatile one is ERROR_CHILD_MUST_BE_VOLATILE, the options apply to every key the call
 * creates on the path, and opening an existing key ignores them.
 */
TEST_F(RegistryTest, VolatileKeysLiveUntilTheRebootAndOnlyHoldVolatileKeys)
{
   HKEY hallix = Create(u"SOFTWARE\\Hallix");
   SetDword(hallix, "Kept", 1);
   HKEY mark = NULL;
   DWORD disposition = 0;
   ASSERT_EQ(RegCreateKeyExW(hallix, u"RebootPending", 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &mark,
                             &disposition),
             ERROR_SUCCESS);
   EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);
   SetDword(mark, "Value", 2);
   HKEY below = Create(u"SOFTWARE\\Hallix\\RebootPending\\Deeper\\Deepest", KEY_READ, REG_OPTION_VOLATILE);
   RegCloseKey(below);
   HKEY durable = Create(u"SOFTWARE\\Hallix\\Store\\Entry");
   RegCloseKey(durable);
   /* A volatile path made in one call: both new keys are volatile. */
   HKEY path = Create(u"SOFTWARE\\Hallix\\Session\\Now", KEY_READ, REG_OPTION_VOLATILE);
   RegCloseKey(path);
   /* An existing durable key opened with the volatile option stays durable. */
   HKEY reopened = Create(u"SOFTWARE\\Hallix\\Store", KEY_READ, REG_OPTION_VOLATILE);
   RegCloseKey(reopened);

   for (const char16_t *durableChild : { u"Durable", u"Deeper\\Durable", u"New\\Durable" }) {
      HKEY child = (HKEY)0x1234;
      EXPECT_EQ(RegCreateKeyExW(mark, durableChild, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &child,
                                NULL),
                ERROR_CHILD_MUST_BE_VOLATILE);
      EXPECT_EQ(child, (HKEY)NULL);
   }
   EXPECT_FALSE(WinsimRegKeyExists(u"SOFTWARE\\Hallix\\RebootPending\\New")) << "a refused create makes nothing";
   EXPECT_EQ(SubkeysA(hallix), (std::vector<std::string>{ "RebootPending", "Session", "Store" }));
   RegCloseKey(mark);
   RegCloseKey(hallix);

   /* A restart of the host in the same boot: the machine file keeps the volatile keys. */
   char *saved = winsim_save_machine_json();
   winsim_reset();
   char *error = NULL;
   ASSERT_TRUE(winsim_load_machine_json(saved, strlen(saved), &error)) << error;
   g_free(saved);
   EXPECT_EQ(WinsimRegSubkeys(u"SOFTWARE\\Hallix"), (std::vector<std::u16string>{ u"RebootPending", u"Session",
                                                                                 u"Store" }));
   EXPECT_TRUE(WinsimRegKeyExists(u"SOFTWARE\\Hallix\\RebootPending\\Deeper\\Deepest"));
   EXPECT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Hallix\\RebootPending", u"Value", NULL, NULL));
   HKEY loaded = Open(u"SOFTWARE\\Hallix\\RebootPending", KEY_ALL_ACCESS);
   HKEY child = NULL;
   EXPECT_EQ(RegCreateKeyExW(loaded, u"Durable", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &child, NULL),
             ERROR_CHILD_MUST_BE_VOLATILE)
      << "the loaded key is still volatile";
   RegCloseKey(loaded);

   /* The reboot drops every volatile key with all below it, and nothing else. */
   winsim_reboot();
   EXPECT_EQ(WinsimRegSubkeys(u"SOFTWARE\\Hallix"), std::vector<std::u16string>{ u"Store" });
   EXPECT_TRUE(WinsimRegKeyExists(u"SOFTWARE\\Hallix\\Store\\Entry"));
   EXPECT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Hallix", u"Kept", NULL, NULL));
   HKEY gone = (HKEY)0x1234;
   EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hallix\\RebootPending", 0, KEY_READ, &gone),
             ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(gone, (HKEY)NULL);
}

TEST_F(RegistryTest, InternalAccessForOtherComponents)
{
   WinsimRegSetValue(u"SYSTEM\\CurrentControlSet\\Services\\sasdrv", u"ImagePath", REG_EXPAND_SZ,
                     std::vector<BYTE>{ 'a', 0, 0, 0 });
   EXPECT_TRUE(WinsimRegKeyExists(u"system\\currentcontrolset"));
   WinsimRegCreateKey(u"SYSTEM\\CurrentControlSet\\Services\\diskdrv");
   EXPECT_EQ(WinsimRegSubkeys(u"SYSTEM\\CurrentControlSet\\Services"),
             (std::vector<std::u16string>{ u"diskdrv", u"sasdrv" }));
   EXPECT_TRUE(WinsimRegSubkeys(u"SYSTEM\\Nothing").empty());

   /* What the internal side wrote is what the calls read; none of it counts as a call. */
   unsigned calls = winsim_calls_total();
   HKEY key = Open(u"SYSTEM\\CurrentControlSet\\Services\\SASDRV", KEY_QUERY_VALUE);
   char16_t text[4];
   DWORD type = 0, size = sizeof text;
   EXPECT_EQ(RegQueryValueExW(key, u"imagepath", NULL, &type, (LPBYTE)text, &size), ERROR_SUCCESS);
   EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
   EXPECT_EQ(std::u16string(text), u"a");
   RegCloseKey(key);
   EXPECT_EQ(winsim_calls_total(), calls + 3);
   EXPECT_FALSE(WinsimRegGetValue(u"SYSTEM\\CurrentControlSet\\Services\\sasdrv", u"Start", NULL, NULL));
   EXPECT_FALSE(WinsimRegKeyExists(u"\\SYSTEM"));
}

const unsigned kManyValues = 600;

std::string ManyName(unsigned i, bool upper)
{
   char text[32];
   g_snprintf(text, sizeof text, upper ? "DISK_0X%X" : "disk_0x%x", i);
   return text;
}

std::u16string ManyWide(const std::string &ascii)
{
   return std::u16string(ascii.begin(), ascii.end());
}

bool ManyQuery(HKEY key, const std::string &name, DWORD *data)
{
   DWORD type = 0, size = sizeof *data;
   return RegQueryValueExA(key, name.c_str(), NULL, &type, (BYTE *)data, &size) == ERROR_SUCCESS;
}

std::string ManyEnumName(HKEY key, DWORD index)
{
   char name[64];
   DWORD length = sizeof name;
   if (RegEnumValueA(key, index, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
      return "(none)";
   }
   return name;
}

/*
 * A key with many values: each is found by its name in any letter case, kept in creation
 * order, overwritten in place, and still found after values before it were deleted (the
 * names are looked up through an index, not by walking the values).
 */
TEST_F(RegistryTest, ManyValuesFoundKeptInOrderAndAfterDeletes)
{
   HKEY key = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Many", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                            &key, NULL));
   for (unsigned i = 0; i < kManyValues; i++) {
      DWORD data = i;
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, ManyName(i, false).c_str(), 0, REG_DWORD, (const BYTE *)&data, 4));
   }
   /* Overwriting through another letter case keeps the place and the first spelling. */
   DWORD data = 7777;
   ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, ManyName(5, true).c_str(), 0, REG_DWORD, (const BYTE *)&data, 4));
   EXPECT_EQ(ManyName(5, false), ManyEnumName(key, 5));
   DWORD values = 0;
   ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, &values, NULL, NULL, NULL, NULL));
   EXPECT_EQ(kManyValues, values);

   /* Deleting values moves the later ones up; every remaining one is still found. */
   for (unsigned i = 0; i < kManyValues; i += 3) {
      ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, ManyWide(ManyName(i, i % 2 == 0)).c_str())) << i;
   }
   EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, ManyWide(ManyName(0, false)).c_str()));
   for (unsigned i = 0; i < kManyValues; i++) {
      DWORD read = 0;
      bool found = ManyQuery(key, ManyName(i, i % 2 == 1), &read);
      EXPECT_EQ(i % 3 != 0, found) << i;
      if (found) {
         EXPECT_EQ(i == 5 ? 7777u : i, read) << i;
      }
   }
   EXPECT_EQ(ManyName(1, false), ManyEnumName(key, 0));
   EXPECT_EQ(ManyName(kManyValues - 1, false), ManyEnumName(key, kManyValues - kManyValues / 3 - 1));

   /* A value set after the deletes goes last and is found. */
   data = 1;
   ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "late", 0, REG_DWORD, (const BYTE *)&data, 4));
   EXPECT_EQ("late", ManyEnumName(key, kManyValues - kManyValues / 3));
   EXPECT_TRUE(ManyQuery(key, "LATE", &data));
   RegCloseKey(key);

   /* A deleted tree forgets its values: the same names start afresh. */
   ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Many"));
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Many", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                            &key, NULL));
   EXPECT_FALSE(ManyQuery(key, ManyName(1, false), &data));
   RegCloseKey(key);
}

} // namespace
