/*
 * hiveFileTest.cpp --
 *
 *    Hive files into the machine's registry. Each hive is made by hivexregedit --merge from a
 *    .reg file (a tool we did not write), read back through libhivex, and must give the very
 *    machine that the .reg file itself gives.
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
#include "emptyHive.h"

namespace {

// Checks hive loading by comparing two routes to one machine. A test writes registry text once,
// has Hive() turn it into a binary hive with an outside program, and feeds the same text to
// LoadReg(). ExpectSameMachine() then takes the machine as it stands for the expected result,
// empties it and loads the hive, so LoadReg() has to come right before it. Other tests load hives
// that must be refused, or accepted with a note, and compare the saved JSON text or single values.
// The files lie in a temporary folder of the test's own and are listed in files_ for TearDown() to
// delete.
class HiveFileTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The machine is shared by the whole process, so it is emptied before the test as well as
      // after it.
      winsim_reset();
      // GLib replaces the X's to get a folder name not yet in use, so test runs side by side do
      // not share files. The returned path is owned by the fixture and freed in TearDown().
      dir_ = g_dir_make_tmp("hivefile-XXXXXX", NULL);
      ASSERT_NE(dir_, nullptr);
   }

   void TearDown() override
   {
      // Read before the reset below: a reset forgets the open handles, and a leak would then count
      // as 0.
      EXPECT_EQ(winsim_open_total(), 0) << "a registry handle leaked";
      // The files go first because g_rmdir removes only an empty folder. A name written twice is
      // listed twice; the second unlink then finds nothing, and its result is ignored.
      for (const std::string &file : files_) {
         g_unlink(file.c_str());
      }
      g_rmdir(dir_);
      g_free(dir_);
      winsim_reset();
   }

   // Gives the full path of the file written. A file of the same name is replaced, which tests
   // rely on when they make several hives in one run. The size is passed along because a hive
   // holds zero bytes, at which a length found by strlen would stop.
   std::string Write(const char *name, const std::string &bytes)
   {
      std::string path = std::string(dir_) + "/" + name;
      EXPECT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), (gssize)bytes.size(), NULL));
      files_.push_back(path);
      return path;
   }

   /* A hive of this name made from the .reg text (UTF-8) by hivexregedit, below `prefix`. */
   std::string Hive(const char *name, const char *prefix, const std::string &reg)
   {
      std::string hive = Write(name, emptyhive::EmptyHive());
      // The name is the same for each hive of a test: hivexregedit has finished with the earlier
      // text by the time a second call overwrites it.
      std::string regPath = Write("merge.reg", reg);
      gchar *program = g_find_program_in_path("hivexregedit");
      // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a
      // function that gives a string. Hence also the early return: the test has failed by then,
      // and the hive handed back is still the empty one.
      EXPECT_NE(program, nullptr) << "hivexregedit is missing: scripts/deps.sh installs libwin-hivex-perl";
      if (program == NULL) {
         return hive;
      }
      // The prefix is the part of each key path that stands for the hive's root. With
      // HKEY_LOCAL_MACHINE\SOFTWARE, the section [HKEY_LOCAL_MACHINE\SOFTWARE\Zentrix] becomes the
      // key Zentrix right below the root. The list borrows its strings and must end with NULL.
      const gchar *argv[] = { program, "--merge", "--prefix", prefix, hive.c_str(), regPath.c_str(), NULL };
      gchar *out = NULL, *err = NULL;
      gint status = -1;
      // Without G_SPAWN_SEARCH_PATH the program needs its full path, which the search above gave.
      // TRUE says only that the program was run; whether it succeeded is in the wait status,
      // checked next.
      EXPECT_TRUE(g_spawn_sync(NULL, (gchar **)argv, NULL, G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &status, NULL));
      EXPECT_TRUE(g_spawn_check_wait_status(status, NULL)) << "hivexregedit failed: " << (err != NULL ? err : "");
      g_free(out);
      g_free(err);
      g_free(program);
      return hive;
   }

   // The saved JSON serves as the machine's identity: two machines count as equal when their texts
   // are equal, so a difference that is not saved goes unseen here.
   static std::string Machine()
   {
      char *json = winsim_save_machine_json();
      std::string text = json;
      g_free(json);
      return text;
   }

   static void LoadReg(const std::string &text)
   {
      char *error = NULL;
      EXPECT_TRUE(winsim_load_reg_data(text.data(), text.size(), NULL, &error)) << error;
      g_free(error);
   }

   // Turns the two C strings into std::string and frees them, with "" for NULL. Callers can so
   // compare a missing note or error like any other text, and nothing is left over from an earlier
   // call.
   static BOOL LoadHive(const std::string &path, std::string *notes, std::string *error)
   {
      char *note = NULL, *err = NULL;
      BOOL ok = winsim_load_hive_file(path.c_str(), &note, &err);
      *notes = note != NULL ? note : "";
      *error = err != NULL ? err : "";
      g_free(note);
      g_free(err);
      return ok;
   }

   /* The hive, loaded into an empty machine, gives the machine there is now, and no notes. */
   static void ExpectSameMachine(const std::string &hive)
   {
      // Has to be taken before the reset, which wipes the machine the hive is measured against.
      const std::string expected = Machine();
      winsim_reset();
      std::string notes, error;
      // On failure this leaves only this helper; the calling test goes on with its next line.
      ASSERT_TRUE(LoadHive(hive, &notes, &error)) << error;
      EXPECT_EQ(notes, "");
      // Compared inside EXPECT_TRUE so that a failure prints one machine. EXPECT_EQ would print
      // both, each with any large values it holds.
      EXPECT_TRUE(Machine() == expected) << Machine();
   }

   gchar *dir_ = NULL;
   std::vector<std::string> files_;
};

// Gives `count` bytes in the comma-separated form of a .reg hex value, with no comma after the
// last: 3 gives "00,07,0e". Byte i is i * 7 modulo 256, so byte 37 is 259 - 256 = 03. As 7 is odd,
// the pattern repeats only every 256 bytes, and a piece lost or moved by another distance shows
// up.
std::string LargeHex(size_t count)
{
   std::string hex;
   for (size_t i = 0; i < count; i++) {
      // Room for two digits, the comma and the terminating NUL.
      char pair[4];
      g_snprintf(pair, sizeof pair, i + 1 < count ? "%02x," : "%02x", (unsigned)(i * 7 % 256));
      hex += pair;
   }
   return hex;
}

TEST_F(HiveFileTest, ASoftwareHiveGivesTheMachineItsRegFileGives)
{
   // Besides the usual types it holds values that do not fit theirs: a text without its NUL, a
   // REG_DWORD of six bytes, a type number without a name. They must come through byte for byte.
   // The last value's name is UTF-8 written in escapes, and its literal is broken up because a hex
   // escape would swallow a following c or d as another digit.
   const std::string reg = "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix]\n"
                           "@=\"top\"\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Store]\n"
                           "\"Text\"=\"a \\\"quoted\\\" C:\\\\path\"\n"
                           "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
                           "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                           "\"Dword\"=dword:00000003\n"
                           "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"
                           "\"Binary\"=hex:00,01,fe,ff\n"
                           "\"None\"=hex(0):\n"
                           "\"Own\"=hex(100000):0a,0b\n"
                           "\"Unterminated\"=hex(1):61,00\n"
                           "\"SixByteDword\"=hex(4):01,02,03,04,05,06\n"
                           "\"\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9\"=hex(1):e5,65,2c,67,00,00\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Store\\Empty]\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix\\Store\\Big]\n"
                           "\"Large\"=hex:" + LargeHex(20000) + "\n";
   // This hive has no Select key, so the loader can place it only by its file name, SOFTWARE.
   std::string hive = Hive("SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE", reg);
   LoadReg(reg);
   ExpectSameMachine(hive);
   // The machine now is the one loaded from the hive, so this reads what libhivex gave and not
   // what the .reg text gave.
   std::vector<BYTE> data;
   ASSERT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Zentrix\\Store\\Big", u"Large", NULL, &data));
   EXPECT_EQ(data.size(), 20000u) << "a value larger than a hive cell reads whole";
}

// The two control sets differ in Start, 0 in the first and 3 in the second, so the result tells
// which one was followed.
TEST_F(HiveFileTest, ASystemHiveShowsItsCurrentControlSet)
{
   // Kept apart from the rest because it is used twice: as part of the hive, and as the pattern
   // for what CurrentControlSet must hold.
   const std::string set2 = "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002]\n\n"
                            "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services]\n\n"
                            "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services\\diskdrv]\n"
                            "\"ImagePath\"=hex(2):5c,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,00,"
                            "5c,00,64,00,2e,00,73,00,79,00,73,00,00,00\n"
                            "\"Start\"=dword:00000003\n\n";
   const std::string reg = "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\n"
                           "\"Current\"=dword:00000002\n"
                           "\"Default\"=dword:00000002\n\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001]\n\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services]\n\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\diskdrv]\n"
                           "\"Start\"=dword:00000000\n\n" +
                           set2;
   /* Known as SYSTEM by its Select key, whatever the file is called. */
   std::string hive = Hive("guest-system.hiv", "HKEY_LOCAL_MACHINE\\SYSTEM", reg);
   std::string current = set2;
   // Turns the three section headers of the copy into CurrentControlSet ones. Searching from the
   // start each time still ends, because the replacement does not contain "ControlSet002".
   for (size_t at; (at = current.find("ControlSet002")) != std::string::npos;) {
      current.replace(at, strlen("ControlSet002"), "CurrentControlSet");
   }
   // The expected machine holds the current set as a second, plain copy of the keys. The copy has
   // no header line of its own, so it can only follow `reg`, which has one.
   LoadReg(reg + current);
   ExpectSameMachine(hive);
   std::vector<BYTE> start;
   // The REG_DWORD 3 lies in memory with its low byte first. ControlSet001 would give four zeros.
   ASSERT_TRUE(WinsimRegGetValue(u"SYSTEM\\CurrentControlSet\\Services\\diskdrv", u"Start", NULL, &start));
   EXPECT_EQ(start, std::vector<BYTE>({ 3, 0, 0, 0 })) << "the control set Select\\Current names";
}

// Three ways in which Current leads nowhere: no Select key, a Current that is a text, and a number
// whose set is absent. Each hive still goes in, with a note and without CurrentControlSet. The
// first case also shows that the file name is matched without regard to case, "system" for SYSTEM.
TEST_F(HiveFileTest, ASystemHiveWithoutItsCurrentSetSaysSo)
{
   // `select` is .reg text put in front of the control set, and `note` the whole note expected.
   // The set's number is written with three digits, 7 as ControlSet007.
   struct NoteCase {
      const char *select;
      const char *note;
   } cases[] = {
      { "", "SYSTEM\\Select has no REG_DWORD Current: no CurrentControlSet\n" },
      { "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\n\"Current\"=\"1\"\n\n",
        "SYSTEM\\Select has no REG_DWORD Current: no CurrentControlSet\n" },
      { "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\n\"Current\"=dword:00000007\n\n",
        "SYSTEM\\Select\\Current names ControlSet007, which the hive does not hold: no CurrentControlSet\n" },
   };
   for (const NoteCase &c : cases) {
      SCOPED_TRACE(c.note);
      // Without this, ControlSet001 from the case before would satisfy the check for the key.
      winsim_reset();
      std::string reg = std::string("Windows Registry Editor Version 5.00\n\n") + c.select +
                        "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001]\n\n"
                        "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control]\n\"x\"=dword:00000001\n";
      /* Without a Select key, the file's name says which hive it is. */
      std::string hive = Hive("system", "HKEY_LOCAL_MACHINE\\SYSTEM", reg);
      std::string notes, error;
      ASSERT_TRUE(LoadHive(hive, &notes, &error)) << error;
      EXPECT_EQ(notes, c.note);
      EXPECT_TRUE(WinsimRegKeyExists(u"SYSTEM\\ControlSet001\\Control"));
      EXPECT_FALSE(WinsimRegKeyExists(u"SYSTEM\\CurrentControlSet"));
   }
}

TEST_F(HiveFileTest, AHiveThatCannotGoInIsRefusedAndChangesNothing)
{
   // Gives the machine contents, so that a loader that empties it before refusing is noticed.
   WinsimRegSetValue(u"SOFTWARE\\Zentrix", u"Before", REG_DWORD, std::vector<BYTE>({ 1, 0, 0, 0 }));
   HKEY key = NULL;
   // A volatile SYSTEM key is what makes the second case fail: the hive's keys are not volatile,
   // and such keys cannot be made below it. The handle is closed at once, or TearDown() would
   // report it.
   ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &key,
                             NULL),
             ERROR_SUCCESS);
   ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
   const std::string before = Machine();

   // Both hives get the same contents and differ only in file name. "other.hiv" has no known
   // place, while "SYSTEM" is placed, so its key Inner is tried as SYSTEM\Inner.
   const std::string reg = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X\\Inner]\n\"v\"=dword:00000001\n";
   std::string unknown = Hive("other.hiv", "HKEY_LOCAL_MACHINE\\X", reg);
   std::string system = Hive("SYSTEM", "HKEY_LOCAL_MACHINE\\X", reg);
   // It begins with the signature of a hive, but the 104 bytes are far less than the 4096 of a
   // base block.
   std::string garbage = Write("broken", "regf" + std::string(100, 'x'));
   struct RefusalCase {
      std::string path;
      std::string error;
   } cases[] = {
      { unknown, unknown + ": not known where this hive goes: a SYSTEM hive has a Select key, and other hives are "
                           "known by their file names (SYSTEM, SOFTWARE)" },
      { system, system + ": key SYSTEM\\Inner: a key cannot be made below the volatile key HKEY_LOCAL_MACHINE\\SYSTEM" },
      { garbage, garbage + ": not a hive file libhivex can read (" },
      { std::string(dir_) + "/absent", std::string(dir_) + "/absent: not a hive file libhivex can read (" },
   };
   for (const RefusalCase &c : cases) {
      SCOPED_TRACE(c.path);
      std::string notes, error;
      EXPECT_FALSE(LoadHive(c.path, &notes, &error));
      // Only the beginning is compared, because the last two messages go on in parentheses with
      // the reason. An error shorter than expected still fails: substr then gives the whole of it.
      EXPECT_EQ(error.substr(0, c.error.size()), c.error);
      // The machine is not reset between the cases, so one saved text serves for all four.
      EXPECT_TRUE(Machine() == before) << "a refused hive changed the machine";
   }
}

/* Keys the hive makes below existing ones are found level by level: a new key below a volatile
   key deep in the machine is refused, a value set in an existing volatile key is not. */
TEST_F(HiveFileTest, AHiveMakesNoKeyBelowAVolatileKeyDeepInTheMachine)
{
   // The parent comes first, so that each of the two keys is itself made as a volatile one.
   for (const char16_t *path : { u"SYSTEM\\Vol", u"SYSTEM\\Vol\\Old" }) {
      HKEY key = NULL;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &key, NULL),
                ERROR_SUCCESS);
      ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
   }
   /* hivexregedit makes only keys whose parent it has made. */
   const std::string header = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X\\Vol]\n\n";
   // `error` is the part of the message after the hive's path. The refused case comes first: it
   // must change nothing, so the second finds the same volatile keys.
   struct VolatileCase {
      const char *name;
      std::string reg;
      std::string error;               /* "" when the hive goes in */
   } cases[] = {
      { "new key", header + "[HKEY_LOCAL_MACHINE\\X\\Vol\\Old]\n\n[HKEY_LOCAL_MACHINE\\X\\Vol\\Old\\New]\n\"v\"=dword:00000001\n",
        ": key SYSTEM\\Vol\\Old\\New: a key cannot be made below the volatile key HKEY_LOCAL_MACHINE\\SYSTEM\\Vol\\Old" },
      { "existing key", header + "[HKEY_LOCAL_MACHINE\\X\\Vol\\Old]\n\"v\"=dword:00000002\n", "" },
   };
   for (const VolatileCase &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string before = Machine();
      // The same file name each time: Hive() writes a fresh empty hive over the old one, so the
      // key New of the first case is not in the second.
      std::string hive = Hive("SYSTEM", "HKEY_LOCAL_MACHINE\\X", c.reg);
      std::string notes, error;
      BOOL ok = LoadHive(hive, &notes, &error);
      if (c.error.empty()) {
         EXPECT_TRUE(ok) << error;
         DWORD type = 0;
         std::vector<BYTE> data;
         EXPECT_TRUE(WinsimRegGetValue(u"SYSTEM\\Vol\\Old", u"v", &type, &data));
         EXPECT_EQ(data, std::vector<BYTE>({ 2, 0, 0, 0 }));
      } else {
         EXPECT_FALSE(ok);
         EXPECT_EQ(error, hive + c.error);
         EXPECT_TRUE(Machine() == before) << "a refused hive changed the machine";
      }
   }
}

// One call takes both the binary hive and the text, and the same value must come out of either.
TEST_F(HiveFileTest, ARegistryFileIsReadAsWhatItIs)
{
   const std::string reg = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix]\n"
                           "\"v\"=dword:00000009\n";
   std::string hive = Hive("SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE", reg);
   std::string text = Write("export.reg", reg);
   for (const std::string &path : { hive, text }) {
      SCOPED_TRACE(path);
      // Otherwise the 9 left by the hive would pass for the one from the text.
      winsim_reset();
      char *error = NULL;
      EXPECT_TRUE(winsim_load_registry_file(path.c_str(), NULL, &error)) << error;
      g_free(error);
      std::vector<BYTE> data;
      EXPECT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Zentrix", u"v", NULL, &data));
      EXPECT_EQ(data, std::vector<BYTE>({ 9, 0, 0, 0 }));
   }
   char *error = NULL;
   // The third line, "v"=, has four characters, so the missing data is reported at column 5, just
   // behind the equals sign.
   std::string bad = Write("bad.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"v\"=\n");
   EXPECT_FALSE(winsim_load_registry_file(bad.c_str(), NULL, &error));
   ASSERT_NE(error, nullptr);
   EXPECT_EQ(std::string(error), bad + ": line 3, column 5: expected the value's data");
   g_free(error);
}

// The value Both is set in all three places, to 1, 2 and 3 in the order they are applied, and must
// end as 3. FromHive and FromReg show that a later layer adds to the earlier ones and does not
// replace the key.
TEST_F(HiveFileTest, AMachineFileLaysItsRegistryFilesInBeforeItsRegistry)
{
   std::string hive = Hive("SOFTWARE", "HKEY_LOCAL_MACHINE\\SOFTWARE",
                           "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix]\n"
                           "\"FromHive\"=dword:00000001\n\"Both\"=dword:00000001\n");
   Write("export.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zentrix]\r\n"
                       "\"FromReg\"=dword:00000002\r\n\"Both\"=dword:00000002\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Zentrix]\r\n");
   // The files are named without a folder, and the test does not change its working directory, so
   // the names must be taken from the machine file's own folder.
   std::string machine = Write("machine.json", "{\"registryFiles\": [\"SOFTWARE\", \"export.reg\"],\n"
                                               " \"registry\": [{\"key\": \"SOFTWARE\\\\Zentrix\", \"values\": "
                                               "[{\"name\": \"Both\", \"type\": \"REG_DWORD\", \"data\": 3}]}]}");
   char *error = NULL;
   BOOL ok = winsim_load_machine_file(machine.c_str(), &error);
   // Copied and freed before the ASSERT, which leaves the test on failure. The pointer is cleared
   // because it is handed to further calls below.
   std::string message = error != NULL ? error : "";
   g_free(error);
   error = NULL;
   ASSERT_TRUE(ok) << message;
   const struct {
      const char16_t *name;
      BYTE data;
   } expected[] = { { u"FromHive", 1 }, { u"FromReg", 2 }, { u"Both", 3 } };
   for (const auto &value : expected) {
      std::vector<BYTE> data;
      ASSERT_TRUE(WinsimRegGetValue(u"SOFTWARE\\Zentrix", value.name, NULL, &data));
      EXPECT_EQ(data, std::vector<BYTE>({ value.data, 0, 0, 0 }));
   }
   /* What the files held is saved with the registry; the saved file lists no files to read. */
   const std::string loaded = Machine();
   EXPECT_EQ(loaded.find("registryFiles"), std::string::npos);
   // The saved text must now rebuild the machine alone, without help from the hive or the .reg
   // file.
   winsim_reset();
   EXPECT_TRUE(winsim_load_machine_json(loaded.data(), loaded.size(), &error)) << error;
   g_free(error);
   error = NULL;
   EXPECT_EQ(Machine(), loaded);

   // The x in the second line stands at column 2, behind the bracket; that is the place the
   // message gives.
   std::string broken = Write("broken.reg", "REGEDIT4\n[x]\n");
   // The good file comes first on purpose. Had it been applied before the second was refused, Both
   // would fall from 3 to 2 and the last comparison would fail.
   std::string refused = Write("refused.json", "{\"registryFiles\": [\"export.reg\", \"broken.reg\"]}");
   EXPECT_FALSE(winsim_load_machine_file(refused.c_str(), &error));
   ASSERT_NE(error, nullptr);
   /* The refusal is the registry file's own: that file, its line and column. */
   EXPECT_EQ(std::string(error), broken + ": line 2, column 2: unknown root key 'x'; expected a full root name such as "
                                          "HKEY_LOCAL_MACHINE");
   g_free(error);
   EXPECT_EQ(Machine(), loaded) << "a refused machine file leaves the machine as it was";
}

} // namespace
