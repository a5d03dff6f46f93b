/*
 * registryLimitsTest.cpp --
 *
 *    The registry at its edges: keys with many siblings and values as they come and go, the
 *    depth Windows allows through every way in (calls, .reg files, machine files), and names
 *    that only some forms can carry: exactly through a machine file, refused by a .reg export.
 */

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <hivex.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "emptyHive.h"
#include "refusalText.h"
#include "machine.h"
#include "winsim/winsim.h"
#include "winsim/winsim_registry_files.h"

namespace {

const char16_t kBase[] = u"SOFTWARE\\Zentrix";

std::vector<BYTE> Dword(DWORD value)
{
   return std::vector<BYTE>((const BYTE *)&value, (const BYTE *)&value + 4);
}

std::u16string Upper(const std::u16string &text)
{
   std::u16string upper(text);
   for (char16_t &c : upper) {
      c = c >= u'a' && c <= u'z' ? (char16_t)(c - 0x20) : c;
   }
   return upper;
}

std::string Units(const std::u16string &text)
{
   std::string out;
   for (char16_t c : text) {
      char unit[8];
      g_snprintf(unit, sizeof unit, "%04x ", (unsigned)c);
      out += unit;
   }
   return out;
}

/* A text as regedit writes a file: UTF-16LE after a byte order mark, taken unit by unit. */
std::string Utf16File(const std::u16string &text)
{
   std::string bytes("\xFF\xFE");
   for (char16_t c : text) {
      bytes.push_back((char)(c & 0xFF));
      bytes.push_back((char)(c >> 8));
   }
   return bytes;
}

class RegistryLimitsTest : public ::testing::Test {
protected:
   void SetUp() override { winsim_reset(); }
   void TearDown() override
   {
      EXPECT_EQ(winsim_open_total(), 0) << "a registry handle leaked";
      winsim_reset();
   }

   static HKEY Open(const std::u16string &path)
   {
      HKEY key = NULL;
      EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
      return key;
   }

   /* Subkey or value names in enumeration order, unit for unit. */
   static std::vector<std::u16string> Names(const std::u16string &path, bool values)
   {
      std::vector<std::u16string> names;
      HKEY key = Open(path);
      for (DWORD i = 0;; i++) {
         WCHAR name[16384];
         DWORD cch = G_N_ELEMENTS(name);
         LSTATUS status = values ? RegEnumValueW(key, i, name, &cch, NULL, NULL, NULL, NULL)
                                 : RegEnumKeyExW(key, i, name, &cch, NULL, NULL, NULL, NULL);
         if (status != ERROR_SUCCESS) {
            EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
            break;
         }
         names.push_back(std::u16string(name, cch));
      }
      RegCloseKey(key);
      return names;
   }

   static std::string Machine()
   {
      char *json = winsim_save_machine_json();
      std::string text = json;
      g_free(json);
      return text;
   }

   static bool LoadMachine(const std::string &json, std::string *error)
   {
      char *failure = NULL;
      bool ok = winsim_load_machine_json(json.data(), json.size(), &failure);
      *error = failure != NULL ? failure : "";
      g_free(failure);
      return ok;
   }

   static bool LoadReg(const std::string &bytes, std::string *error)
   {
      char *failure = NULL;
      bool ok = winsim_load_reg_data(bytes.data(), bytes.size(), NULL, &failure);
      *error = failure != NULL ? failure : "";
      g_free(failure);
      return ok;
   }

   static std::string Export(const char *key, std::string *error)
   {
      size_t length = 0;
      char *failure = NULL;
      void *bytes = winsim_export_reg_data(key, &length, &failure);
      *error = failure != NULL ? failure : "";
      g_free(failure);
      std::string out = bytes != NULL ? std::string(static_cast<const char *>(bytes), length) : std::string();
      g_free(bytes);
      return out;
   }
};

/*
 * Siblings and values through additions and removals in any order, past the length where a
 * list gets its index: lookups in any case, subkeys in upper-cased name order, values in the
 * order they were first set (a value set again after its removal goes last).
 */
TEST_F(RegistryLimitsTest, ListsKeepTheirOrderThroughAdditionsAndRemovals)
{
   std::vector<std::u16string> keys, values;
   for (int i = 0; i < 40; i++) {
      auto number = [](int n) { return std::u16string{ (char16_t)(u'0' + n / 10), (char16_t)(u'0' + n % 10) }; };
      std::u16string name = (i % 3 == 0 ? u"key" : u"KEY") + number((i * 17) % 40);
      keys.push_back(name);
      WinsimRegCreateKey(std::u16string(kBase) + u"\\" + name);
      values.push_back((i % 2 == 0 ? u"v" : u"V") + number((i * 7) % 40));
      WinsimRegSetValue(kBase, values.back(), REG_DWORD, Dword(i));
   }
   HKEY base = Open(kBase);
   for (int i = 0; i < 40; i += 3) {
      /* Another case finds the same key and value. */
      EXPECT_EQ(RegDeleteKeyW(base, Upper(keys[i]).c_str()), ERROR_SUCCESS);
      EXPECT_EQ(RegDeleteValueW(base, Upper(values[i]).c_str()), ERROR_SUCCESS);
      EXPECT_EQ(RegDeleteValueW(base, values[i].c_str()), ERROR_FILE_NOT_FOUND);
   }
   std::vector<std::u16string> keptKeys, keptValues;
   for (int i = 0; i < 40; i++) {
      if (i % 3 != 0) {
         keptKeys.push_back(keys[i]);
         keptValues.push_back(values[i]);
      }
   }
   /* Added again, between enumerations: one in the middle of the order, one after it. */
   for (const std::u16string &name : { keys[0], keys[3] }) {
      HKEY made = NULL;
      EXPECT_EQ(RegCreateKeyExW(base, name.c_str(), 0, NULL, 0, KEY_READ, NULL, &made, NULL), ERROR_SUCCESS);
      RegCloseKey(made);
      keptKeys.push_back(name);
      EXPECT_EQ(RegSetValueExW(base, values[0].c_str(), 0, REG_DWORD, Dword(1).data(), 4), ERROR_SUCCESS);
      if (std::find(keptValues.begin(), keptValues.end(), values[0]) == keptValues.end()) {
         keptValues.push_back(values[0]);
      }
      std::vector<std::u16string> sorted = keptKeys;
      std::sort(sorted.begin(), sorted.end(),
                [](const std::u16string &a, const std::u16string &b) { return Upper(a) < Upper(b); });
      EXPECT_EQ(Names(kBase, false), sorted);
      EXPECT_EQ(Names(kBase, true), keptValues);
   }
   /* The index and the order agree after the removals: each name is found where it is listed. */
   for (const std::u16string &name : keptValues) {
      DWORD size = 0;
      EXPECT_EQ(RegQueryValueExW(base, Upper(name).c_str(), NULL, NULL, NULL, &size), ERROR_SUCCESS);
   }
   DWORD subkeys = 0, valueCount = 0;
   EXPECT_EQ(RegQueryInfoKeyW(base, NULL, NULL, NULL, &subkeys, NULL, NULL, &valueCount, NULL, NULL, NULL, NULL),
             ERROR_SUCCESS);
   EXPECT_EQ(subkeys, keptKeys.size());
   EXPECT_EQ(valueCount, keptValues.size());
   RegCloseKey(base);
}

/*
 * Windows allows keys 512 levels below the root and up to 32 new levels in one call. Assumed:
 * beyond either the call fails with ERROR_INVALID_PARAMETER (Windows documents the limits,
 * not the code) and makes nothing.
 */
TEST_F(RegistryLimitsTest, CallsMakeKeysToTheDepthWindowsAllows)
{
   auto levels = [](size_t n) {
      std::u16string path;
      for (size_t i = 0; i < n; i++) {
         path += (i == 0 ? u"" : u"\\") + std::u16string(u"d");
      }
      return path;
   };
   HKEY key = (HKEY)0x1234;
   EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, levels(33).c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
             ERROR_INVALID_PARAMETER);
   EXPECT_EQ(key, (HKEY)NULL);
   EXPECT_FALSE(WinsimRegKeyExists(u"d")) << "a refused call makes no key on the way";
   /* 32 at a time reach the deepest key; one more below it is refused, whatever the call. */
   HKEY at = HKEY_LOCAL_MACHINE;
   for (size_t depth = 0; depth < 512; depth += 32) {
      HKEY next = NULL;
      ASSERT_EQ(RegCreateKeyExW(at, levels(32).c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &next, NULL), ERROR_SUCCESS)
         << depth;
      if (at != HKEY_LOCAL_MACHINE) {
         RegCloseKey(at);
      }
      at = next;
   }
   EXPECT_EQ(RegCreateKeyExW(at, u"one", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL), ERROR_INVALID_PARAMETER);
   EXPECT_EQ(key, (HKEY)NULL);
   RegCloseKey(at);
   std::string error;
   EXPECT_TRUE(LoadMachine(Machine(), &error)) << error << ": the deepest key saves and loads";
   EXPECT_TRUE(WinsimRegKeyExists(levels(512)));
   EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"d"), ERROR_SUCCESS);
   EXPECT_FALSE(WinsimRegKeyExists(u"d"));
}

/* The same depth through the files: the deepest key loads, one more is refused and changes nothing. */
TEST_F(RegistryLimitsTest, FilesAreRefusedBeyondTheDepthWindowsAllows)
{
   auto chain = [](size_t n) {
      std::string path;
      for (size_t i = 0; i < n; i++) {
         path += "\\\\k";
      }
      return path.substr(2);
   };
   auto regFile = [](size_t n) {
      std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE";
      for (size_t i = 0; i < n; i++) {
         text += u"\\k";
      }
      return Utf16File(text + u"]\r\n\"v\"=dword:00000001\r\n");
   };
   WinsimRegSetValue(kBase, u"kept", REG_DWORD, Dword(7));
   const std::string before = Machine();
   struct Case {
      std::string name;
      std::function<bool(std::string *)> load;
      std::string error;
   } cases[] = {
      /* 160 KB as UTF-16: a single key line of 40000 levels. */
      { "reg40000", [&](std::string *e) { return LoadReg(regFile(40000), e); },
        "line 3, column 2: a key 40000 levels deep; Windows allows 512" },
      { "reg513", [&](std::string *e) { return LoadReg(regFile(513), e); },
        "line 3, column 2: a key 513 levels deep; Windows allows 512" },
      { "machine513", [&](std::string *e) {
           return LoadMachine("{\"registry\": [{\"key\": \"" + chain(513) + "\"}]}", e);
        },
        "machine file:1:23: registry[0].key: a key 513 levels deep; Windows allows 512" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string error;
      EXPECT_FALSE(c.load(&error));
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(Machine(), before);
   }
   std::string error;
   ASSERT_TRUE(LoadReg(regFile(512), &error)) << error;
   std::u16string deepest;
   for (size_t i = 0; i < 512; i++) {
      deepest += (i == 0 ? u"" : u"\\") + std::u16string(u"k");
   }
   EXPECT_TRUE(WinsimRegKeyExists(deepest));
   /* Exported and read again, and through a machine file, it is the same machine. */
   const std::string loaded = Machine();
   std::string exported = Export("HKEY_LOCAL_MACHINE", &error);
   ASSERT_FALSE(exported.empty()) << error;
   winsim_reset();
   ASSERT_TRUE(LoadReg(exported, &error)) << error;
   EXPECT_EQ(Machine(), loaded);
   ASSERT_TRUE(LoadMachine(loaded, &error)) << error;
   EXPECT_EQ(Machine(), loaded);
}

/* A SYSTEM hive whose keys nest `levels` deep below its root, written through libhivex. */
std::string DeepHive(const std::string &dir, size_t levels)
{
   std::string path = dir + "/SYSTEM";
   std::string empty = emptyhive::EmptyHive();
   EXPECT_TRUE(g_file_set_contents(path.c_str(), empty.data(), (gssize)empty.size(), NULL));
   hive_h *hive = hivex_open(path.c_str(), HIVEX_OPEN_WRITE);
   EXPECT_NE(hive, nullptr);
   hive_node_h node = hivex_root(hive);
   for (size_t i = 0; i < levels && node != 0; i++) {
      node = hivex_node_add_child(hive, node, "k");
   }
   EXPECT_NE(node, 0u);
   EXPECT_EQ(hivex_commit(hive, NULL, 0), 0);
   hivex_close(hive);
   return path;
}

/* A hive goes in at HKEY_LOCAL_MACHINE\SYSTEM: 511 levels below its root are the deepest keys. */
TEST_F(RegistryLimitsTest, AHiveIsRefusedBeyondTheDepthWindowsAllows)
{
   gchar *dir = g_dir_make_tmp("registry-limits-XXXXXX", NULL);
   std::string path = DeepHive(dir, 512);
   char *error = NULL;
   EXPECT_FALSE(winsim_load_hive_file(path.c_str(), NULL, &error));
   ASSERT_NE(error, nullptr);
   std::string message = error;
   g_free(error);
   EXPECT_EQ(message.rfind(path + ": key SYSTEM\\k\\k", 0), 0u) << message;
   EXPECT_NE(message.find("k: keys nested deeper than 512 levels"), std::string::npos) << message;
   EXPECT_FALSE(WinsimRegKeyExists(u"SYSTEM"));
   g_remove(path.c_str());
   path = DeepHive(dir, 511);
   EXPECT_TRUE(winsim_load_hive_file(path.c_str(), NULL, &error)) << error;
   std::u16string deepest = u"SYSTEM";
   for (size_t i = 0; i < 511; i++) {
      deepest += u"\\k";
   }
   EXPECT_TRUE(WinsimRegKeyExists(deepest));
   g_remove(path.c_str());
   g_rmdir(dir);
   g_free(dir);
}

/*
 * Names through a machine file: ordinary ones stay texts as before; one that UTF-8 cannot carry
 * (a NUL, a lone surrogate) is written as its UTF-16 units, and every one comes back unit for unit.
 */
TEST_F(RegistryLimitsTest, EveryNameSurvivesAMachineFile)
{
   struct Case {
      const char *name;
      std::u16string units;
      bool asUnits;
   } cases[] = {
      { "ascii", u"Plain Name 1", false },
      { "quoteAndBackslash", u"say \"hi\" \\ there", false },
      { "accents", u"\u00c4rger \u00df \u20ac", false },
      { "pair", u"smile \U0001F600", false },
      { "lineBreak", u"two\r\nlines", false },
      { "loneHigh", std::u16string(u"a\xD800z", 3), true },
      { "loneLow", std::u16string(u"\xDC00", 1), true },
      { "reversedPair", std::u16string(u"\xDE00\xD83D", 2), true },
      { "highAtEnd", std::u16string(u"end\xDBFF", 4), true },
      { "innerNul", std::u16string(u"a\0b", 3), true },
      { "onlyNul", std::u16string(1, u'\0'), true },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      winsim_reset();
      /* A key name holds no backslash. */
      std::u16string keyName = c.units;
      std::replace(keyName.begin(), keyName.end(), u'\\', u'/');
      WinsimRegSetValue(std::u16string(kBase) + u"\\" + keyName, u"plain", REG_DWORD, Dword(1));
      WinsimRegSetValue(kBase, c.units, REG_SZ, Dword(0));
      WinsimRegSetValue(kBase, u"", REG_SZ, Dword(0));
      const std::string saved = Machine();
      EXPECT_EQ(saved.find("\"keyUtf16\"") != std::string::npos, c.asUnits) << saved;
      EXPECT_EQ(saved.find("\"nameUtf16\"") != std::string::npos, c.asUnits) << saved;
      winsim_reset();
      std::string error;
      ASSERT_TRUE(LoadMachine(saved, &error)) << error;
      std::vector<std::u16string> keys = Names(kBase, false);
      ASSERT_EQ(keys.size(), 1u);
      EXPECT_EQ(Units(keys[0]), Units(keyName));
      std::vector<std::u16string> values = Names(kBase, true);
      ASSERT_EQ(values.size(), 2u);
      EXPECT_EQ(Units(values[0]), Units(c.units));
      EXPECT_EQ(values[1], u"") << "the default value is still a plain name";
      EXPECT_EQ(Machine(), saved);
   }
}

/* Units are read strictly, and a name given both ways is refused. */
TEST_F(RegistryLimitsTest, NamesAsUnitsAreReadStrictly)
{
   struct Case {
      const char *json;
      const char *error;
   } cases[] = {
      { "{\"registry\": [{\"keyUtf16\": \"004\"}]}",
        "registry[0].keyUtf16: expected a text of UTF-16 units, four hex digits each" },
      { "{\"registry\": [{\"keyUtf16\": \"00zz\"}]}",
        "registry[0].keyUtf16: expected a text of UTF-16 units, four hex digits each" },
      { "{\"registry\": [{\"keyUtf16\": \"005c0041\"}]}",
        "registry[0].keyUtf16: expected a key path: names of 1 to 255 characters separated by single backslashes" },
      { "{\"registry\": [{\"key\": \"A\", \"keyUtf16\": \"0041\"}]}",
        "registry[0]: expected either \"key\" or \"keyUtf16\"" },
      { "{\"registry\": [{\"key\": \"A\", \"values\": [{\"name\": \"a\", \"nameUtf16\": \"0061\", \"type\": 4, "
        "\"data\": 1}]}]}",
        "registry[0].values[0]: expected either \"name\" or \"nameUtf16\"" },
      { "{\"registry\": [{\"key\": \"A\", \"values\": [{\"type\": 4, \"data\": 1}]}]}",
        "registry[0].values[0].name: missing" },
      { "{\"registry\": [{\"key\": \"A\", \"classUtf16\": 5}]}",
        "registry[0].classUtf16: expected a text of UTF-16 units, four hex digits each" },
   };
   WinsimRegSetValue(kBase, u"kept", REG_DWORD, Dword(7));
   const std::string before = Machine();
   for (const Case &c : cases) {
      SCOPED_TRACE(c.json);
      std::string error;
      EXPECT_FALSE(LoadMachine(c.json, &error));
      EXPECT_EQ(RefusalText(error), c.error);
      EXPECT_EQ(Machine(), before);
   }
   std::string error;
   ASSERT_TRUE(LoadMachine("{\"registry\": [{\"keyUtf16\": \"0041005c00d8\", \"classUtf16\": \"0000\", \"values\": "
                           "[{\"nameUtf16\": \"dc00\", \"type\": \"REG_DWORD\", \"data\": 3}]}]}",
                           &error))
      << error;
   EXPECT_EQ(Units(Names(u"A", false)[0]), Units(std::u16string(1, u'\u00d8')));
   EXPECT_EQ(Units(Names(u"A\\\u00d8", true)[0]), Units(std::u16string(1, (char16_t)0xDC00)));
}

/*
 * A .reg file has one line per key and per value: a key name with a line break or NUL is refused
 * at export, as a value name is, naming the key; other odd names are written and come back.
 */
TEST_F(RegistryLimitsTest, ExportRefusesKeyNamesAFileCannotCarry)
{
   struct Case {
      const char *name;
      std::u16string units;
      const char *error;     /* NULL: written and read back */
   } cases[] = {
      { "lineFeed", u"a\nb", "the key name 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\a\nb' holds a line break or NUL, "
                             "which a .reg file cannot" },
      { "carriageReturn", u"a\rb", "the key name 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\a\rb' holds a line break "
                                   "or NUL, which a .reg file cannot" },
      { "nul", std::u16string(u"a\0b", 3), "the key name 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\a\\0b' holds a "
                                           "line break or NUL, which a .reg file cannot" },
      { "brackets", u"[x] ]", NULL },
      { "quote", u"say \"x\"", NULL },
      { "loneSurrogate", std::u16string(u"\xD800", 1), NULL },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      winsim_reset();
      WinsimRegSetValue(std::u16string(kBase) + u"\\" + c.units + u"\\below", u"v", REG_DWORD, Dword(1));
      std::string error;
      std::string bytes = Export("HKEY_LOCAL_MACHINE\\SOFTWARE", &error);
      if (c.error != NULL) {
         EXPECT_TRUE(bytes.empty());
         EXPECT_EQ(error, c.error);
         continue;
      }
      ASSERT_FALSE(bytes.empty()) << error;
      const std::string before = Machine();
      winsim_reset();
      ASSERT_TRUE(LoadReg(bytes, &error)) << error;
      EXPECT_EQ(Machine(), before);
      EXPECT_EQ(Units(Names(kBase, false)[0]), Units(c.units));
   }
}

} // namespace
