/*
 * regFileTest.cpp --
 *
 *    .reg files into the machine's registry and out of it: every value form, escapes,
 *    continued lines, deletions, other roots, every refusal with its place (and the machine
 *    left as it was), and the export as regedit writes it.
 */

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "winsim/winsim.h"
#include "winsim/winsim_registry_files.h"

namespace {

// Loads .reg text into the simulated registry and checks the stored types and bytes, then exports
// keys and checks the text. Load passes bytes in memory to the importer and hands back its error
// and its notes on what was left out; WinsimRegGetValue then reads the result past the Win32
// calls. ExportText goes the other way and strips the byte order mark, and one test joins both
// directions by loading what was exported. Refusals are judged by comparing the whole machine,
// saved as JSON, before and after. The machine is reset around each test, and no registry handle
// may be left open.
const char16_t kProbe[] = u"SOFTWARE\\Zentrix\\Probe";

/* A text as regedit writes a file: UTF-16LE after a byte order mark. */
std::string Utf16File(const std::string &utf8)
{
   // GLib counts the units without the terminator, so the file gets no trailing NUL. The units
   // come in the host's byte order, which fits the FF FE mark on a little-endian host. The input
   // must be valid UTF-8; the case below with a stray 0xff byte is therefore passed as raw bytes
   // and not through here.
   glong units = 0;
   gunichar2 *wide = g_utf8_to_utf16(utf8.c_str(), -1, NULL, &units, NULL);
   std::string bytes("\xFF\xFE");
   bytes.append(reinterpret_cast<const char *>(wide), (size_t)units * 2);
   g_free(wide);
   return bytes;
}

// The length is in bytes, two per unit. Text that cannot be converted becomes an empty string, so
// a comparison in the test fails with a message instead of reading through NULL.
std::string Utf8Of(const void *utf16le, size_t length)
{
   gchar *text = g_utf16_to_utf8(static_cast<const gunichar2 *>(utf16le), (glong)(length / 2), NULL, NULL, NULL);
   std::string out = text != NULL ? text : "";
   g_free(text);
   return out;
}

// Takes ints so that character literals and hex numbers can stand in one list without casts.
std::vector<BYTE> Bytes(std::initializer_list<int> list)
{
   std::vector<BYTE> bytes;
   for (int b : list) {
      bytes.push_back((BYTE)b);
   }
   return bytes;
}

// Registry text as stored, low byte first: U+65E5 becomes e5 65. No terminator is added, so
// callers include it in the string. u16string(u\"plain\", 6) has five letters and the NUL, which
// makes 12 bytes.
std::vector<BYTE> Wide(const std::u16string &text)
{
   std::vector<BYTE> bytes;
   for (char16_t c : text) {
      bytes.push_back((BYTE)(c & 0xFF));
      bytes.push_back((BYTE)(c >> 8));
   }
   return bytes;
}

class RegFileTest : public ::testing::Test {
protected:
   void SetUp() override { winsim_reset(); }
   void TearDown() override
   {
      // Must come before the reset, while handles a test forgot to close are still counted.
      EXPECT_EQ(winsim_open_total(), 0) << "a registry handle leaked";
      winsim_reset();
   }

   // Runs one import and takes over its two strings, copying them for callers that ask and freeing
   // both. On success the error is set to an empty string, so one variable can serve several loads
   // without keeping an old message.
   static BOOL Load(const std::string &bytes, std::string *error = NULL, std::string *notes = NULL)
   {
      char *err = NULL, *note = NULL;
      BOOL ok = winsim_load_reg_data(bytes.data(), bytes.size(), &note, &err);
      if (error != NULL) {
         *error = err != NULL ? err : "";
      }
      if (notes != NULL) {
         *notes = note != NULL ? note : "";
      }
      // Checked on every load, so a failure without a message, or a success that still sets one,
      // shows up in whichever test causes it.
      EXPECT_EQ(ok, err == NULL) << "an error is given exactly when the load fails";
      g_free(err);
      g_free(note);
      return ok;
   }

   // A snapshot of the whole machine as text. Two equal snapshots are how the tests show that a
   // refused file changed nothing and that an export lost nothing.
   static std::string Machine()
   {
      char *json = winsim_save_machine_json();
      std::string text = json;
      g_free(json);
      return text;
   }

   // Returns an export as UTF-8 without its byte order mark, so that tests can compare it with
   // plain literals. It returns a value, so it cannot use the ASSERT macros and leaves early by
   // hand when the export fails.
   static std::string ExportText(const char *key)
   {
      size_t length = 0;
      char *error = NULL;
      void *bytes = winsim_export_reg_data(key, &length, &error);
      EXPECT_NE(bytes, nullptr) << (error != NULL ? error : "");
      g_free(error);
      if (bytes == NULL) {
         return std::string();
      }
      EXPECT_GE(length, 2u);
      EXPECT_EQ(memcmp(bytes, "\xFF\xFE", 2), 0) << "regedit starts its files with a UTF-16LE byte order mark";
      // The first two bytes are the mark; what follows is converted.
      std::string text = Utf8Of(static_cast<const char *>(bytes) + 2, length - 2);
      g_free(bytes);
      return text;
   }
};

/* Every value form, each read from a UTF-16 file as regedit writes one. */
struct ValueCase {
   const char *line;
   // Empty for the key's default value, which a file writes as @.
   const char16_t *name;
   DWORD type;
   // The exact bytes expected in the registry, with any terminator spelled out.
   std::vector<BYTE> data;
};

TEST_F(RegFileTest, EveryValueFormGivesItsTypeAndBytes)
{
   // A dword is written as a number and stored low byte first: 8000ABcd becomes cd ab 00 80, and a
   // lone 5 is padded to 05 00 00 00. The N in hex(N) is itself hex, so hex(100000) is type
   // 0x100000. An empty quoted text still stores its two-byte terminator, while \"hex:\" with
   // nothing after it stores no bytes. The emoji takes two UTF-16 units, so that text is 4 units
   // long with its NUL.
   const ValueCase cases[] = {
      { "\"Text\"=\"plain\"", u"Text", REG_SZ, Wide(std::u16string(u"plain", 6)) },
      { "\"Esc\"=\"a \\\"q\\\" C:\\\\x\\\\\"", u"Esc", REG_SZ, Wide(std::u16string(u"a \"q\" C:\\x\\", 12)) },
      { "\"Empty\"=\"\"", u"Empty", REG_SZ, Bytes({ 0, 0 }) },
      { "@=\"default\"", u"", REG_SZ, Wide(std::u16string(u"default", 8)) },
      { "\"Name \\\"with\\\" \\\\ marks\"=dword:00000001", u"Name \"with\" \\ marks", REG_DWORD, Bytes({ 1, 0, 0, 0 }) },
      { "\"Dword\"=dword:8000ABcd", u"Dword", REG_DWORD, Bytes({ 0xcd, 0xab, 0x00, 0x80 }) },
      { "\"Short\"=dword:5", u"Short", REG_DWORD, Bytes({ 5, 0, 0, 0 }) },
      { "\"Binary\"=hex:00,ff,10", u"Binary", REG_BINARY, Bytes({ 0, 0xff, 0x10 }) },
      { "\"NoBytes\"=hex:", u"NoBytes", REG_BINARY, Bytes({}) },
      { "\"None\"=hex(0):01", u"None", REG_NONE, Bytes({ 1 }) },
      { "\"Expand\"=hex(2):25,00,41,00,25,00,00,00", u"Expand", REG_EXPAND_SZ, Wide(std::u16string(u"%A%", 4)) },
      { "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00", u"Multi", REG_MULTI_SZ,
        Wide(std::u16string(u"a\0b\0", 5)) },
      { "\"Qword\"=hex(b):88,77,66,55,44,33,22,11", u"Qword", REG_QWORD,
        Bytes({ 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11 }) },
      { "\"Resources\"=hex(8):01,02", u"Resources", 8, Bytes({ 1, 2 }) },
      { "\"Own\"=hex(100000):ab", u"Own", 0x100000, Bytes({ 0xab }) },
      { "\"Widest\"=hex(ffffffff):", u"Widest", 0xffffffff, Bytes({}) },
      { "\"Spaced\" = hex: 01 , 02 ,03 ", u"Spaced", REG_BINARY, Bytes({ 1, 2, 3 }) },
      { "\"Cont\"=hex:01,02,\\\r\n  03,04,\\\r\n\t05", u"Cont", REG_BINARY, Bytes({ 1, 2, 3, 4, 5 }) },
      { "\"SzAsHex\"=hex(1):61,00", u"SzAsHex", REG_SZ, Bytes({ 0x61, 0 }) },
      { "\"\xc3\xbcnic\xc3\xb6" "de\"=\"\xe6\x97\xa5\xf0\x9f\x98\x80\"", u"\u00fcnic\u00f6de", REG_SZ,
        Wide(std::u16string(u"\u65e5\U0001F600", 4)) },
   };
   for (const ValueCase &c : cases) {
      SCOPED_TRACE(c.line);
      // Each case gets an empty registry, so a value can come only from its own line.
      winsim_reset();
      std::string error;
      // The tested line is put below a valid header and key and ends with a line break of its own.
      ASSERT_TRUE(Load(Utf16File(std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\r\n") +
                                 c.line + "\r\n"),
                       &error))
         << error;
      DWORD type = 0;
      std::vector<BYTE> data;
      ASSERT_TRUE(WinsimRegGetValue(kProbe, c.name, &type, &data));
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(data, c.data);
   }
}

/* The encodings regedit and other tools write; each holds a text "\u00e9" (e-acute). */
TEST_F(RegFileTest, EachEncodingGivesTheSameText)
{
   // The last two inputs have no byte order mark. Under the 5.00 header the bytes are read as
   // UTF-8, and a stray 0xff there is refused in a later test rather than taken for code page
   // 1252; under REGEDIT4 the single byte e9 is the letter.
   struct EncodingCase {
      const char *what;
      std::string bytes;
      std::vector<BYTE> expand;
   } cases[] = {
      { "UTF-16LE with BOM", Utf16File("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\r\n"
                                       "\"T\"=\"\xc3\xa9\"\r\n\"E\"=hex(2):e9,00,00,00\r\n"),
        Bytes({ 0xe9, 0, 0, 0 }) },
      { "UTF-8 with BOM", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\n"
                          "\"T\"=\"\xc3\xa9\"\n\"E\"=hex(2):e9,00,00,00\n",
        Bytes({ 0xe9, 0, 0, 0 }) },
      { "UTF-8 without BOM", "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\r\n"
                             "\"T\"=\"\xc3\xa9\"\r\n\"E\"=hex(2):e9,00,00,00\r\n",
        Bytes({ 0xe9, 0, 0, 0 }) },
      /* REGEDIT4 is in the ANSI code page (1252), texts in hex(2) too: one byte per character. */
      { "REGEDIT4 in code page 1252", "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\r\n"
                                      "\"T\"=\"\xe9\"\r\n\"E\"=hex(2):e9,00\r\n",
        Bytes({ 0xe9, 0, 0, 0 }) },
   };
   for (const EncodingCase &c : cases) {
      SCOPED_TRACE(c.what);
      winsim_reset();
      std::string error;
      ASSERT_TRUE(Load(c.bytes, &error)) << error;
      std::vector<BYTE> data;
      DWORD type = 0;
      ASSERT_TRUE(WinsimRegGetValue(kProbe, u"T", &type, &data));
      EXPECT_EQ(type, (DWORD)REG_SZ);
      // U+00E9 is c3 a9 in UTF-8 and e9 in code page 1252. Both must be stored as e9 00, followed
      // by the terminator 00 00.
      EXPECT_EQ(data, Bytes({ 0xe9, 0, 0, 0 }));
      ASSERT_TRUE(WinsimRegGetValue(kProbe, u"E", &type, &data));
      EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
      // The same four bytes from each input, although the REGEDIT4 file lists just two: e9,00 is
      // one character and its terminator in the code page, and each is widened to two bytes.
      EXPECT_EQ(data, c.expand);
   }
}

TEST_F(RegFileTest, DeletionsRemoveKeysWithAllBelowAndSingleValues)
{
   // Setting a value also makes the keys above it, so no separate creation is needed.
   WinsimRegSetValue(u"SOFTWARE\\Zentrix\\Gone\\Deep", u"x", REG_DWORD, Bytes({ 1, 0, 0, 0 }));
   WinsimRegSetValue(kProbe, u"Keep", REG_DWORD, Bytes({ 2, 0, 0, 0 }));
   WinsimRegSetValue(kProbe, u"Drop", REG_DWORD, Bytes({ 3, 0, 0, 0 }));
   WinsimRegSetValue(kProbe, u"", REG_SZ, Bytes({ 0, 0 }));
   HKEY open = NULL;
   // Opened before the import so that a live handle exists when the key is deleted from under it.
   ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zentrix\\Gone\\Deep", 0, KEY_READ, &open), ERROR_SUCCESS);

   std::string error;
   // Neither the missing key nor the missing value is an error. \"drop\" in lower case removes
   // Drop, because value names are matched without regard to case.
   ASSERT_TRUE(Load("Windows Registry Editor Version 5.00\r\n\r\n"
                    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Gone]\r\n"
                    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\NeverThere]\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\r\n"
                    "\"drop\"=-\r\n"
                    "\"Absent\"=-\r\n"
                    "@=-\r\n",
                    &error))
      << error;
   EXPECT_FALSE(WinsimRegKeyExists(u"SOFTWARE\\Zentrix\\Gone"));
   EXPECT_FALSE(WinsimRegKeyExists(u"SOFTWARE\\Zentrix\\NeverThere"));
   EXPECT_TRUE(WinsimRegGetValue(kProbe, u"Keep", NULL, NULL));
   EXPECT_FALSE(WinsimRegGetValue(kProbe, u"Drop", NULL, NULL));
   EXPECT_FALSE(WinsimRegGetValue(kProbe, u"", NULL, NULL));
   /* A handle to a key the file deleted sees it deleted, as after RegDeleteTreeW. */
   EXPECT_EQ(RegQueryValueExW(open, u"x", NULL, NULL, NULL, NULL), ERROR_KEY_DELETED);
   // A handle to a deleted key still has to be closed, and closing it succeeds; otherwise TearDown
   // would count it.
   EXPECT_EQ(RegCloseKey(open), ERROR_SUCCESS);

   /* A key deleted and listed again in the same file comes back empty. */
   ASSERT_TRUE(Load("REGEDIT4\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\n\"New\"=dword:1\n",
                    &error))
      << error;
   // Keep was still there after the first load. It is gone because the deletion ran before the key
   // was made again; in the other order New would be missing too.
   EXPECT_FALSE(WinsimRegGetValue(kProbe, u"Keep", NULL, NULL));
   EXPECT_TRUE(WinsimRegGetValue(kProbe, u"New", NULL, NULL));
}

TEST_F(RegFileTest, OtherRootsAreCheckedListedAndLeftOut)
{
   // One note is given per key left out, with its line and a newline at its end, and none for the
   // values below it. The lower-case root in the last section still counts as HKEY_LOCAL_MACHINE.
   std::string error, notes;
   ASSERT_TRUE(Load("Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_CURRENT_USER\\Software\\Zentrix]\r\n"
                    "\"User\"=dword:00000001\r\n"
                    "[-HKEY_USERS\\S-1-5-18\\Software\\Zentrix]\r\n"
                    "[hkey_local_machine\\SOFTWARE\\Zentrix\\Probe]\r\n"
                    "\"Machine\"=dword:00000002\r\n",
                    &error, &notes))
      << error;
   EXPECT_EQ(notes, "line 3: [HKEY_CURRENT_USER\\Software\\Zentrix] left out: only HKEY_LOCAL_MACHINE is the machine's\n"
                    "line 5: [-HKEY_USERS\\S-1-5-18\\Software\\Zentrix] left out: only HKEY_LOCAL_MACHINE is the "
                    "machine's\n");
   EXPECT_TRUE(WinsimRegGetValue(kProbe, u"Machine", NULL, NULL));
   // Exactly one key below the root shows that nothing from the other roots was stored under some
   // other name.
   EXPECT_EQ(WinsimRegSubkeys(u""), std::vector<std::u16string>{ u"SOFTWARE" });
   EXPECT_EQ(WinsimRegSubkeys(u"SOFTWARE\\Zentrix"), std::vector<std::u16string>{ u"Probe" });

   /* A value of a key left out is still read: a malformed one refuses the file. */
   EXPECT_FALSE(Load("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Zentrix]\n\"User\"=dword:xyz\n", &error));
   // \"User\"= takes columns 1 to 7 and dword: columns 8 to 13, so the first bad digit is at
   // column 14.
   EXPECT_EQ(error, "line 3, column 14: expected 1 to 8 hex digits after dword:");
}

/* Each malformed file is refused at its place, and leaves the machine as it was. */
TEST_F(RegFileTest, AFileNotInTheFormatIsRefusedAtItsPlaceAndChangesNothing)
{
   const char *const head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\r\n"
                            "\"First\"=dword:00000001\r\n";
   struct RefusalCase {
      std::string text;
      const char *error;
   } cases[] = {
      { "", "line 1, column 1: expected the header \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"" },
      { "Windows Registry Editor Version 4.00\r\n", "line 1, column 1: expected the header \"Windows Registry Editor "
                                                    "Version 5.00\" or \"REGEDIT4\"" },
      { "REGEDIT4\r\n\"a\"=dword:1\r\n", "line 2, column 1: a value with no key to go to (before any [key], or after "
                                         "a [-key])" },
      { "REGEDIT4\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"a\"=dword:1\r\n",
        "line 3, column 1: a value with no key to go to (before any [key], or after a [-key])" },
      { std::string(head) + "[HKLM\\SOFTWARE]\r\n",
        "line 5, column 2: unknown root key 'HKLM'; expected a full root name such as HKEY_LOCAL_MACHINE" },
      { std::string(head) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\r\n", "line 5, column 29: the key has no closing ]" },
      { std::string(head) + "[HKEY_LOCAL_MACHINE\\SOFTWARE] x\r\n", "line 5, column 31: unexpected text after the key" },
      { std::string(head) + "[HKEY_LOCAL_MACHINE\\A\\\\B]\r\n",
        "line 5, column 21: expected key names of 1 to 255 characters separated by single backslashes" },
      { std::string(head) + "[HKEY_LOCAL_MACHINE\\]\r\n",
        "line 5, column 21: expected key names of 1 to 255 characters separated by single backslashes" },
      { std::string(head) + "[-HKEY_LOCAL_MACHINE]\r\n", "line 5, column 3: HKEY_LOCAL_MACHINE itself cannot be deleted" },
      { "REGEDIT4\r\n[HKEY_LOCAL_MACHINE]\r\n\"a\"=dword:1\r\n",
        "line 3, column 5: HKEY_LOCAL_MACHINE itself holds no values" },
      { std::string(head) + "\"a\"=\"C:\\Windows\"\r\n",
        "line 5, column 8: unknown escape: only \\\\ and \\\" are escapes in a quoted text" },
      { std::string(head) + "\"a\"=\"open\r\n", "line 5, column 10: the quoted text has no closing quote" },
      { std::string(head) + "\"a\r\n", "line 5, column 3: the quoted text has no closing quote" },
      { std::string(head) + "\"a\" dword:1\r\n", "line 5, column 5: expected = after the value name" },
      { std::string(head) + "\"a\"=\r\n", "line 5, column 5: expected the value's data" },
      { std::string(head) + "\"a\"=dword:123456789\r\n", "line 5, column 11: expected 1 to 8 hex digits after dword:" },
      { std::string(head) + "\"a\"=dword:\r\n", "line 5, column 11: expected 1 to 8 hex digits after dword:" },
      { std::string(head) + "\"a\"=dword:1 2\r\n", "line 5, column 13: unexpected text after the value" },
      { std::string(head) + "\"a\"=\"x\" ; note\r\n", "line 5, column 9: unexpected text after the value" },
      { std::string(head) + "\"a\"=hex:1,02\r\n", "line 5, column 9: expected a byte of two hex digits" },
      { std::string(head) + "\"a\"=hex:012\r\n", "line 5, column 9: expected a byte of two hex digits" },
      { std::string(head) + "\"a\"=hex:01,,02\r\n", "line 5, column 12: expected a byte of two hex digits" },
      { std::string(head) + "\"a\"=hex:01 02\r\n", "line 5, column 12: expected a comma between bytes" },
      { std::string(head) + "\"a\"=hex:01,\\ 02\r\n", "line 5, column 14: unexpected text after the line's continuing "
                                                     "backslash" },
      { std::string(head) + "\"a\"=hex:01,\\\r\n", "line 5, column 12: the file ends inside a value continued over lines" },
      { std::string(head) + "\"a\"=hex(2:00\r\n", "line 5, column 9: expected hex(N): with N in hex digits" },
      { std::string(head) + "\"a\"=hex():00\r\n", "line 5, column 9: expected hex(N): with N in hex digits" },
      { std::string(head) + "\"a\"=hex(100000000):00\r\n", "line 5, column 9: the type in hex(N) is larger than ffffffff" },
      { std::string(head) + "\"a\"=qword:1\r\n", "line 5, column 5: expected a quoted text, dword:, hex:, hex(N): or -" },
      { std::string(head) + "\"a\"=- x\r\n", "line 5, column 7: unexpected text after the value" },
      { std::string(head) + "a=dword:1\r\n", "line 5, column 1: expected a [key], a \"name\"= or @= value, or a ; comment" },
      { std::string(head) + "\"" + std::string(16384, 'n') + "\"=dword:1\r\n",
        "line 5, column 16387: a value name longer than 16383 characters" },
      { std::string(head) + "\"\xc3\xa9\"=\"\xff\"\r\n", "line 5, column 6: not UTF-8 (byte 0xff)" },
      { "\xFE\xFFx", "line 1, column 1: UTF-16 big-endian, which regedit neither writes nor reads" },
      { Utf16File("REGEDIT4\r\nab") + "c", "line 2, column 3: a UTF-16 text ends in half a character" },
   };
   // The machine already has a First, with another type and other data than the one in the common
   // head, so even a partly applied file would change the snapshot.
   WinsimRegSetValue(kProbe, u"First", REG_SZ, Wide(std::u16string(u"before", 7)));
   const std::string before = Machine();
   for (const RefusalCase &c : cases) {
      SCOPED_TRACE(c.error);
      std::string error;
      EXPECT_FALSE(Load(c.text, &error));
      EXPECT_EQ(error, c.error);
      // Compared inside EXPECT_TRUE, so a failure prints the message and not two whole machines.
      EXPECT_TRUE(Machine() == before) << "a refused file changed the machine";
   }
   /* The same places in a UTF-16 file, counted in characters. */
   std::string error;
   // The quotes are at columns 1 and 4, = at 5, hex: from 6 to 9 and the lone digit at 10. The
   // emoji counts as one character although it is two UTF-16 units; counting units would give 11.
   EXPECT_FALSE(Load(Utf16File(std::string(head) + "\"\xe6\x97\xa5\xf0\x9f\x98\x80\"=hex:0\r\n"), &error));
   EXPECT_EQ(error, "line 5, column 10: expected a byte of two hex digits");
}

TEST_F(RegFileTest, NoKeyGoesBelowAVolatileKeyAndARefusalKeepsTheMachine)
{
   // The parent is made first as an ordinary key, so that only Session is volatile.
   WinsimRegCreateKey(u"SOFTWARE\\Zentrix");
   HKEY key = NULL;
   // Made through the Win32 call because that takes the volatile option.
   ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zentrix\\Session", 0, NULL, REG_OPTION_VOLATILE,
                             KEY_ALL_ACCESS, NULL, &key, NULL),
             ERROR_SUCCESS);
   ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
   // Taken after the handle is closed and before the first import, so it holds the volatile key
   // and no Probe.
   const std::string before = Machine();
   std::string error;
   /* Windows refuses such a key with ERROR_CHILD_MUST_BE_VOLATILE; regedit's import then fails. */
   EXPECT_FALSE(Load("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\n\"a\"=dword:1\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Session\\Inner]\n",
                     &error));
   EXPECT_EQ(error, "line 4, column 1: a key cannot be made below the volatile key "
                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Session");
   EXPECT_EQ(Machine(), before);

   /* Values of the volatile key itself may be set; once the file deletes it, keys may go there. */
   ASSERT_TRUE(Load("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Session]\n\"a\"=dword:1\n", &error)) << error;
   EXPECT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Zentrix\\Session", u"a", NULL, NULL));
   // The deletion earlier in the file must be taken into account when the next line is checked.
   // Judged against the machine as it was before the load, Inner would be refused.
   ASSERT_TRUE(Load("REGEDIT4\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Session]\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Session\\Inner]\n",
                    &error))
      << error;
   // A restart drops volatile keys. Session and Inner survive it, so the new Session did not
   // inherit the option of the key it replaced.
   winsim_reboot();
   EXPECT_TRUE(WinsimRegKeyExists(u"SOFTWARE\\Zentrix\\Session\\Inner")) << "the keys a file makes are durable";
}

/* What Wine's regedit wrote for the same values, byte for byte. */
TEST_F(RegFileTest, ExportIsWhatRegeditWrites)
{
   // Enough bytes to need a second line. \"Bin\"=hex: takes 10 characters and 23 bytes with their
   // commas 69, which with the backslash makes 80; the other 25 go on the next line.
   std::vector<BYTE> bin;
   for (int i = 0; i < 48; i++) {
      bin.push_back((BYTE)i);
   }
   WinsimRegCreateKey(u"SOFTWARE\\Zentrix");
   WinsimRegSetValue(kProbe, u"", REG_SZ, Wide(std::u16string(u"def", 4)));
   WinsimRegSetValue(kProbe, u"Bin", REG_BINARY, bin);
   WinsimRegSetValue(kProbe, u"Dw", REG_DWORD, Bytes({ 0x78, 0x56, 0x34, 0x12 }));
   WinsimRegSetValue(kProbe, u"Exp", REG_EXPAND_SZ, Wide(std::u16string(u"%SystemRoot%\\x", 15)));
   // The long name leaves room for a single byte on the first line, so the break comes right after
   // 01.
   WinsimRegSetValue(kProbe, u"Mid678901234567890123456789012345678901234567890123456789012345678901", REG_BINARY,
                     Bytes({ 1, 2, 3, 4, 5, 6 }));
   WinsimRegSetValue(kProbe, u"Multi", REG_MULTI_SZ, Wide(std::u16string(u"one\0two\0", 9)));
   WinsimRegSetValue(kProbe, u"Qw", REG_QWORD, Bytes({ 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11 }));
   // The string constructor stops at the literal's end, so the terminator is added by hand; the
   // other texts get theirs from an explicit length.
   WinsimRegSetValue(kProbe, u"Text", REG_SZ, Wide(std::u16string(u"a \"q\" \\b\\\\c") + u'\0'));
   WinsimRegSetValue(u"SOFTWARE\\Zentrix\\Probe\\Sub", u"X", REG_DWORD, Bytes({ 1, 0, 0, 0 }));
   // Outside the exported key, so it must not appear in the first export.
   WinsimRegSetValue(u"SOFTWARE\\Other", u"Y", REG_DWORD, Bytes({ 1, 0, 0, 0 }));

   // The path is given in lower case and the output shows the names as they are stored. A key
   // without values is written as just its heading, and a key's values come before its subkeys.
   // The bytes 78 56 34 12 come out as dword:12345678.
   EXPECT_EQ(ExportText("HKEY_LOCAL_MACHINE\\software\\zentrix"),
             "Windows Registry Editor Version 5.00\r\n"
             "\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix]\r\n"
             "\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\r\n"
             "@=\"def\"\r\n"
             "\"Bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
             "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f\r\n"
             "\"Dw\"=dword:12345678\r\n"
             "\"Exp\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,\\\r\n"
             "  25,00,5c,00,78,00,00,00\r\n"
             "\"Mid678901234567890123456789012345678901234567890123456789012345678901\"=hex:01,\\\r\n"
             "  02,03,04,05,06\r\n"
             "\"Multi\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00\r\n"
             "\"Qw\"=hex(b):88,77,66,55,44,33,22,11\r\n"
             "\"Text\"=\"a \\\"q\\\" \\\\b\\\\\\\\c\"\r\n"
             "\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe\\Sub]\r\n"
             "\"X\"=dword:00000001\r\n"
             "\r\n");
   // The short root name is accepted here, although an import refuses it in a file; the text
   // written has the full name.
   EXPECT_EQ(ExportText("HKLM\\SOFTWARE\\Other"), "Windows Registry Editor Version 5.00\r\n\r\n"
                                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"Y\"=dword:00000001\r\n\r\n");

   /* A continued line holds 25 bytes, as regedit writes them. */
   WinsimRegSetValue(u"SOFTWARE\\Long", u"B", REG_BINARY, std::vector<BYTE>(100, 0xee));
   std::string text = ExportText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Long");
   std::string row;
   for (int i = 0; i < 25; i++) {
      row += "ee,";
   }
   EXPECT_NE(text.find("\r\n  " + row + "\\\r\n  " + row + "\\\r\n"), std::string::npos) << text;
}

/* Data that a quoted text or dword: would change goes out as hex(N) and comes back as it was. */
TEST_F(RegFileTest, EveryValueComesBackFromItsExportByteForByte)
{
   // Mostly values whose short form would lose something. A quoted text gains a terminator on
   // import, so data without one, with an odd size or with no bytes would change. A line break
   // would end the line in the file, half a surrogate pair is no character, and dword: has room
   // for four bytes and not six.
   struct Odd {
      const char16_t *name;
      DWORD type;
      std::vector<BYTE> data;
   } values[] = {
      { u"", REG_SZ, Bytes({ 'd', 0, 0, 0 }) },
      { u"Unterminated", REG_SZ, Bytes({ 'a', 0, 'b', 0 }) },
      { u"NoBytes", REG_SZ, Bytes({}) },
      { u"OddSize", REG_SZ, Bytes({ 'a', 0, 'b' }) },
      { u"InnerNul", REG_SZ, Bytes({ 'a', 0, 0, 0, 'b', 0, 0, 0 }) },
      { u"LineBreak", REG_SZ, Wide(std::u16string(u"a\r\nb", 5)) },
      { u"Surrogate", REG_SZ, Bytes({ 0x3d, 0xd8, 0, 0 }) },
      { u"SixByteDword", REG_DWORD, Bytes({ 1, 2, 3, 4, 5, 6 }) },
      { u"BigEndian", REG_DWORD_BIG_ENDIAN, Bytes({ 0, 0, 0, 1 }) },
      { u"Link", REG_LINK, Wide(std::u16string(u"\\Registry\\Machine", 17)) },
      { u"Own", 0xfedc, Bytes({ 9 }) },
      { u"Large", REG_BINARY, std::vector<BYTE>(5000, 0x5a) },
      { u"Quote\"Back\\slash", REG_MULTI_SZ, Bytes({ 0, 0 }) },
   };
   for (const Odd &value : values) {
      WinsimRegSetValue(kProbe, value.name, value.type, value.data);
   }
   // The heading for this key ends in two closing brackets, so a reader that stopped at the first
   // one would cut the name short. The next line puts letters outside ASCII into both a key and a
   // value name.
   WinsimRegCreateKey(u"SOFTWARE\\Zentrix\\Probe\\Empty Key [1]");
   WinsimRegSetValue(u"SOFTWARE\\Zentrix\\Probe\\\u00c4rger", u"\u00c4", REG_DWORD, Bytes({ 1, 0, 0, 0 }));
   const std::string before = Machine();

   size_t length = 0;
   char *error = NULL;
   // Exports from the root, so the comparison at the end covers the whole registry.
   void *bytes = winsim_export_reg_data("HKEY_LOCAL_MACHINE", &length, &error);
   ASSERT_NE(bytes, nullptr) << error;
   // Empties the registry so that the final snapshot can match only through what the file brings
   // back.
   winsim_reset();
   std::string loadError;
   // UTF-16 text is full of zero bytes, so the string is built with an explicit length; without it
   // the text would stop at the first of them.
   EXPECT_TRUE(Load(std::string(static_cast<const char *>(bytes), length), &loadError)) << loadError;
   g_free(bytes);
   EXPECT_EQ(Machine(), before);
}

TEST_F(RegFileTest, ExportRefusesWhatItCannotWrite)
{
   struct ExportCase {
      const char *key;
      const char *error;
   } cases[] = {
      { "HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing", "'HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing': no such key" },
      { "HKEY_CURRENT_USER\\Software", "'HKEY_CURRENT_USER\\Software': expected HKEY_LOCAL_MACHINE or a key below it, "
                                       "such as HKEY_LOCAL_MACHINE\\SOFTWARE" },
      { "HKEY_LOCAL_MACHINE\\\\SOFTWARE", "'HKEY_LOCAL_MACHINE\\\\SOFTWARE': expected HKEY_LOCAL_MACHINE or a key "
                                          "below it, such as HKEY_LOCAL_MACHINE\\SOFTWARE" },
      { "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix", "the value name 'a\nb' holds a line break or NUL, which a .reg file "
                                                 "cannot" },
   };
   // Makes the last case fail on a value's name and not on its key: a name with a line break has
   // no form in the file, whereas data with one can go out as hex.
   WinsimRegSetValue(u"SOFTWARE\\Zentrix", u"a\nb", REG_DWORD, Bytes({ 1, 0, 0, 0 }));
   for (const ExportCase &c : cases) {
      SCOPED_TRACE(c.key);
      // An arbitrary start value, so that a write by the failing export is noticed.
      size_t length = 7;
      char *error = NULL;
      EXPECT_EQ(winsim_export_reg_data(c.key, &length, &error), nullptr);
      ASSERT_NE(error, nullptr);
      EXPECT_STREQ(error, c.error);
      EXPECT_EQ(length, 7u) << "a failed export leaves the length alone";
      g_free(error);
   }
   char *error = NULL;
   gchar *dir = g_dir_make_tmp("regfile-XXXXXX", NULL);
   // The folder \"nowhere\" is not created, so opening the file for writing fails.
   std::string path = std::string(dir) + "/nowhere/x.reg";
   // The key must exist; otherwise the export would fail before it came to the file.
   WinsimRegCreateKey(u"SOFTWARE\\Fine");
   EXPECT_FALSE(winsim_export_reg_file("HKLM\\SOFTWARE\\Fine", path.c_str(), &error));
   ASSERT_NE(error, nullptr);
   // rfind with position 0 finds a match at the start or none, so this tests for a prefix. The
   // rest of the message is left open because it may differ between systems.
   EXPECT_EQ(std::string(error).rfind(path + ": ", 0), 0u) << error;
   g_free(error);
   g_rmdir(dir);
   g_free(dir);
}

TEST_F(RegFileTest, AFileOnDiskIsNamedInItsRefusal)
{
   gchar *dir = g_dir_make_tmp("regfile-XXXXXX", NULL);
   std::string path = std::string(dir) + "/case.reg";
   std::string good = Utf16File("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Probe]\r\n"
                                "\"A\"=dword:00000007\r\n");
   ASSERT_TRUE(g_file_set_contents(path.c_str(), good.data(), (gssize)good.size(), NULL));
   // The notes begin as a pointer to a literal, so the NULL seen afterwards must have been set by
   // the call. The pointer is not freed.
   char *error = NULL, *notes = (char *)"untouched";
   EXPECT_TRUE(winsim_load_reg_file(path.c_str(), &notes, &error));
   EXPECT_EQ(error, nullptr);
   EXPECT_EQ(notes, nullptr) << "no notes when nothing was left out";
   std::vector<BYTE> data;
   EXPECT_TRUE(WinsimRegGetValue(kProbe, u"A", NULL, &data));
   EXPECT_EQ(data, Bytes({ 7, 0, 0, 0 }));

   // Replaces the good file at the same path; the length -1 tells GLib to measure the text itself.
   ASSERT_TRUE(g_file_set_contents(path.c_str(), "REGEDIT4\n[x]\n", -1, NULL));
   // NULL is accepted for the notes by a caller that does not want them.
   EXPECT_FALSE(winsim_load_reg_file(path.c_str(), NULL, &error));
   ASSERT_NE(error, nullptr);
   // The place and wording are those of an import from memory, with the path in front.
   EXPECT_EQ(std::string(error), path + ": line 2, column 2: unknown root key 'x'; expected a full root name such as "
                                        "HKEY_LOCAL_MACHINE");
   g_free(error);
   // Cleared after the free, so that the check below cannot be met by the old pointer.
   error = NULL;
   EXPECT_FALSE(winsim_load_reg_file((std::string(dir) + "/absent.reg").c_str(), NULL, &error));
   ASSERT_NE(error, nullptr);
   EXPECT_EQ(std::string(error).rfind(std::string(dir) + "/absent.reg: ", 0), 0u) << error;
   g_free(error);
   // The file has to go first, because g_rmdir removes only an empty directory.
   g_unlink(path.c_str());
   g_rmdir(dir);
   g_free(dir);
}

} // namespace
