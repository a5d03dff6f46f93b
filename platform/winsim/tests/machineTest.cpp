/*
 * machineTest.cpp --
 *
 *    The machine core: fault injection, call counts, open counts, the per-thread last error,
 *    and the machine file (round trip, files on disk, files not in the form refused as a whole
 *    with their place: empty texts, unknown or misspelt members, wrong types).
 */

#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "machine.h"
#include "refusalText.h"
#include "winsim/winsim.h"

namespace {

// Drives the simulated machine from two sides and checks that they agree. The Win32 calls are
// counted by name and can be made to fail, while the WinsimReg functions prepare and inspect the
// registry without being counted. The machine's saved JSON stands for its state: a round trip must
// give the same text again, and a refused file must leave it unchanged. Each test starts from a
// reset machine and must end with no handle open. The refusals are rows of a table, run by a
// derived fixture that first fills the machine.
class MachineTest : public ::testing::Test {
protected:
   void SetUp() override { winsim_reset(); }
   void TearDown() override { EXPECT_EQ(winsim_open_total(), 0); }

   // Copies the text so that the C string can be freed here. Two results are compared to tell
   // whether anything in the machine that is saved has changed.
   static std::string Saved()
   {
      char *text = winsim_save_machine_json();
      std::string copy(text);
      g_free(text);
      return copy;
   }

   // `error` is set in each case, to "" when there is no message, so a string used for several
   // loads does not keep an old one.
   static BOOL Load(const std::string &text, std::string *error)
   {
      char *message = NULL;
      BOOL ok = winsim_load_machine_json(text.data(), text.size(), &message);
      *error = message != NULL ? message : "";
      g_free(message);
      return ok;
   }

   // Makes two counted calls when the open succeeds, and one when it fails; the call counts
   // further down depend on this. The handle does not outlive the helper, so the open count is as
   // before.
   static LSTATUS OpenAndClose(const char16_t *path)
   {
      // A value that is not NULL, so that the check below can see the failed open write NULL over
      // it.
      HKEY key = (HKEY)0x1234;
      LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
      if (status == ERROR_SUCCESS) {
         EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
      } else {
         EXPECT_EQ(key, (HKEY)NULL);
      }
      return status;
   }

   // Works through the internal side and makes missing keys on the way. Taking the bytes as a
   // vector lets tests write them as a braced list.
   static void Set(const char16_t *path, const char16_t *name, DWORD type, std::vector<BYTE> data)
   {
      WinsimRegSetValue(path, name, type, data);
   }

   // Gives the text's UTF-16 units as they lie in memory, with no NUL added: u"ab" becomes 4
   // bytes. Tests append u'\0' themselves where a value is to be terminated, and leave it out to
   // make one that is not.
   static std::vector<BYTE> Wide(const std::u16string &text)
   {
      std::vector<BYTE> bytes(text.size() * 2);
      memcpy(bytes.data(), text.data(), bytes.size());
      return bytes;
   }
};

TEST_F(MachineTest, FaultFiresOnTheNthCallOnceOrFromThenOn)
{
   // The key has to exist, or an open that is not made to fail would give ERROR_FILE_NOT_FOUND
   // instead of success.
   WinsimRegCreateKey(u"SOFTWARE");
   // `results` are those of four opens in a row after arming, where 0 is ERROR_SUCCESS. With nth 2
   // and not persistent they are 0, the error, 0, 0; with nth 3 and persistent the first two
   // succeed and the rest fail.
   struct Case {
      const char *what;
      unsigned nth;
      BOOL persistent;
      LSTATUS results[4];
   } cases[] = {
      { "once at the first call", 1, FALSE, { ERROR_CANTOPEN, 0, 0, 0 } },
      { "once at the second call", 2, FALSE, { 0, ERROR_CANTOPEN, 0, 0 } },
      { "from the third call on", 3, TRUE, { 0, 0, ERROR_CANTOPEN, ERROR_CANTOPEN } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      winsim_fault_arm("RegOpenKeyExW", c.nth, ERROR_CANTOPEN, c.persistent);
      for (LSTATUS expected : c.results) {
         EXPECT_EQ(OpenAndClose(u"SOFTWARE"), expected);
      }
      // The persistent fault would go on failing otherwise; the open that follows proves it is
      // gone.
      winsim_fault_clear();
      EXPECT_EQ(OpenAndClose(u"SOFTWARE"), ERROR_SUCCESS);
   }
   /* Only the named operation fails; its A form is another operation. */
   winsim_fault_arm("RegOpenKeyExW", 1, ERROR_CANTOPEN, TRUE);
   HKEY key = NULL;
   // The wide form is still armed to fail at each call here, so success shows that the narrow form
   // does not go through it.
   EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
   EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
   /* Arming again replaces the earlier arming and counts from the new arming. */
   winsim_fault_arm("RegOpenKeyExW", 2, ERROR_BADKEY, FALSE);
   // With the arming before this one still in force, the first open would give ERROR_CANTOPEN. The
   // new one lets it pass, fails the second and is then used up.
   EXPECT_EQ(OpenAndClose(u"SOFTWARE"), ERROR_SUCCESS);
   EXPECT_EQ(OpenAndClose(u"SOFTWARE"), ERROR_BADKEY);
   EXPECT_EQ(OpenAndClose(u"SOFTWARE"), ERROR_SUCCESS);
}

TEST_F(MachineTest, FailedCallsLeaveNoStateBehind)
{
   winsim_fault_arm("RegCreateKeyExW", 1, ERROR_NOT_ENOUGH_MEMORY, FALSE);
   // Both start with values the call would not give by itself. That shows the difference in how
   // failure treats them: the handle is set to NULL, while the disposition keeps its 77.
   HKEY key = (HKEY)0x1234;
   DWORD disposition = 77;
   EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                             &disposition),
             ERROR_NOT_ENOUGH_MEMORY);
   EXPECT_EQ(key, (HKEY)NULL);
   EXPECT_EQ(disposition, 77u);
   // Not even the parent on the way to X was made.
   EXPECT_FALSE(WinsimRegKeyExists(u"SOFTWARE"));
   EXPECT_EQ(winsim_open_total(), 0);

   WinsimRegCreateKey(u"SOFTWARE\\X");
   // Armed before the key is opened, which does no harm: the fault waits for the operation it
   // names.
   winsim_fault_arm("RegSetValueExA", 1, ERROR_REGISTRY_IO_FAILED, FALSE);
   ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\X", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
   DWORD data = 1;
   EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, (const BYTE *)&data, 4), ERROR_REGISTRY_IO_FAILED);
   // With NULL for both results this asks only whether the value exists.
   EXPECT_FALSE(WinsimRegGetValue(u"SOFTWARE\\X", u"v", NULL, NULL));

   /* A refused close still closes: the caller could do nothing about it. */
   winsim_fault_arm("RegCloseKey", 1, ERROR_INVALID_HANDLE, FALSE);
   EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
   EXPECT_EQ(winsim_open_total(), 0);
   // The same code as two lines above, but for another reason: the fault fired once and is spent,
   // and now the handle really is closed.
   EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(MachineTest, CallsAreCountedByName)
{
   WinsimRegCreateKey(u"SOFTWARE");   /* the internal side is not a call */
   EXPECT_EQ(winsim_calls_total(), 0u);
   // An open and its close are two calls, and the failed open of the missing key is one more,
   // which makes the 3 below. Failed calls count like others.
   OpenAndClose(u"SOFTWARE");
   OpenAndClose(u"Missing");
   EXPECT_EQ(winsim_calls_total(), 3u);
   EXPECT_EQ(winsim_calls_of("RegOpenKeyExW"), 2u);
   EXPECT_EQ(winsim_calls_of("RegCloseKey"), 1u);
   EXPECT_EQ(winsim_calls_of("RegOpenKeyExA"), 0u);
   // Calls are numbered from 1 in the order they were made. Number 0 and numbers past the last
   // give NULL.
   EXPECT_STREQ(winsim_call_name(1), "RegOpenKeyExW");
   EXPECT_STREQ(winsim_call_name(2), "RegCloseKey");
   EXPECT_STREQ(winsim_call_name(3), "RegOpenKeyExW");
   EXPECT_EQ(winsim_call_name(4), nullptr);
   EXPECT_EQ(winsim_call_name(0), nullptr);
   winsim_calls_reset();
   EXPECT_EQ(winsim_calls_total(), 0u);
   EXPECT_EQ(winsim_calls_of("RegOpenKeyExW"), 0u);
}

TEST_F(MachineTest, OpenCountsFollowHandles)
{
   HKEY keys[3];
   // The first call makes the key and the others open it. Three handles to one key count as three.
   for (HKEY &key : keys) {
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, NULL, 0, KEY_READ, NULL, &key, NULL),
                ERROR_SUCCESS);
   }
   WinsimOpenCounts counts = winsim_open_counts();
   EXPECT_EQ(counts.registryKeys, 3);
   // One sum for the remaining kinds of handle: a registry handle must not be booked under any of
   // these.
   EXPECT_EQ(counts.serviceHandles + counts.modules + counts.miApplications + counts.miSessions +
                counts.miOperations + counts.miInstances,
             0);
   EXPECT_EQ(winsim_open_total(), 3);
   for (HKEY key : keys) {
      RegCloseKey(key);
   }
   EXPECT_EQ(winsim_open_total(), 0);

   /* A reset forgets the old machine's handles. */
   ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &keys[0]), ERROR_SUCCESS);
   // The handle is left open on purpose. After the reset it must neither count nor be accepted,
   // although its number is still in the caller's hands.
   winsim_reset();
   EXPECT_EQ(winsim_open_total(), 0);
   EXPECT_EQ(RegCloseKey(keys[0]), ERROR_INVALID_HANDLE);
}

TEST_F(MachineTest, LastErrorIsPerThread)
{
   SetLastError(ERROR_ACCESS_DENIED);
   // 99 is neither of the values expected, so a thread that did not write them would be noticed.
   DWORD seenAtStart = 99, seenAtEnd = 99;
   std::thread other([&] {
      // Read before anything is set in this thread: it must be 0 and not the error of the thread
      // that started it.
      seenAtStart = GetLastError();
      SetLastError(ERROR_OLD_WIN_VERSION);
      seenAtEnd = GetLastError();
   });
   // The thread writes to locals of this function, so it must have ended before they are read or
   // go out of scope.
   other.join();
   EXPECT_EQ(seenAtStart, 0u);
   EXPECT_EQ(seenAtEnd, (DWORD)ERROR_OLD_WIN_VERSION);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);

   /* Registry calls report through their result and leave the last error alone. */
   EXPECT_EQ(OpenAndClose(u"Missing"), ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

TEST_F(MachineTest, MachineFileRoundTripsExactly)
{
   // A version is set so that the round trip covers the machine's version as well as its registry.
   winsim_set_os_version(6, 3, 9600, 0);
   const std::u16string policy = u"SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix";
   Set(policy.c_str(), u"Enabled", REG_DWORD, { 1, 0, 0, 0 });
   Set(u"SOFTWARE\\Text", u"Sz", REG_SZ, Wide(std::u16string(u"Grüße") + u'\0'));
   Set(u"SOFTWARE\\Text", u"", REG_EXPAND_SZ, Wide(std::u16string(u"%SystemRoot%\\x") + u'\0'));
   // No NUL at the end. The form for text could not tell this from a terminated value, so it has
   // to be saved in a way that keeps the difference.
   Set(u"SOFTWARE\\Text", u"Unterminated", REG_SZ, Wide(u"ab"));
   // Three bytes are not a whole number of UTF-16 units, so this cannot be written as text at all.
   Set(u"SOFTWARE\\Text", u"Odd", REG_SZ, { 'a', 0, 0 });
   // The length is given because the literal holds NULs, at which the string would otherwise end:
   // 3 + 1 + 3 + 1 units for the two texts and 1 for the list's end make 9.
   Set(u"SOFTWARE\\Text", u"Multi", REG_MULTI_SZ, Wide(std::u16string(u"one\0two\0\0", 9)));
   Set(u"SOFTWARE\\Text", u"EmptyMulti", REG_MULTI_SZ, Wide(std::u16string(1, u'\0')));
   // The unit 0xD800 is half of a surrogate pair. Alone it has no valid UTF-8 form, and JSON text
   // is UTF-8.
   Set(u"SOFTWARE\\Text", u"LoneSurrogate", REG_SZ, { 0x00, 0xD8, 0, 0 });
   Set(u"SOFTWARE\\Numbers", u"Six", REG_DWORD, { 1, 2, 3, 4, 5, 6 });
   // The largest number taken as data is 9223372036854775807, all bits but the top one. This value
   // has 0x7F in its highest byte and fits; the next has 0x80 there, is 2^63, and has to be saved
   // as bytes.
   Set(u"SOFTWARE\\Numbers", u"Q", REG_QWORD, { 1, 0, 0, 0, 0, 0, 0, 0x7F });
   Set(u"SOFTWARE\\Numbers", u"BigQ", REG_QWORD, { 0, 0, 0, 0, 0, 0, 0, 0x80 });
   Set(u"SOFTWARE\\Numbers", u"Bin", REG_BINARY, { 0xde, 0xad, 0xbe, 0xef });
   Set(u"SOFTWARE\\Numbers", u"Empty", REG_NONE, {});
   Set(u"SOFTWARE\\Numbers", u"Odd type", 0x1234, { 9 });
   // Keys without values must survive too, both this one and a subkey of a key that has some.
   WinsimRegCreateKey(u"SOFTWARE\\Empty Key");
   WinsimRegCreateKey(u"SOFTWARE\\Text\\Later Sibling");
   HKEY key = NULL;
   // Made through the Win32 call because the internal helper used above takes neither a class nor
   // the volatile option.
   ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classy", 0, (LPWSTR)u"cls", REG_OPTION_VOLATILE,
                             KEY_READ, NULL, &key, NULL),
             ERROR_SUCCESS);
   RegCloseKey(key);

   std::string first = Saved();
   winsim_reset();
   // Shows that the reset emptied the machine, so that the equality below is owed to the load and
   // not to what was left.
   EXPECT_EQ(Saved().find("Enabled"), std::string::npos);
   std::string error;
   ASSERT_TRUE(Load(first, &error)) << error;
   EXPECT_EQ(Saved(), first);

   /* The loaded machine is the same machine as the calls see it. */
   const struct {
      const char16_t *path, *name;
      DWORD type;
      std::vector<BYTE> data;
   } expected[] = {
      { u"SOFTWARE\\Numbers", u"Six", REG_DWORD, { 1, 2, 3, 4, 5, 6 } },
      { u"SOFTWARE\\Numbers", u"BigQ", REG_QWORD, { 0, 0, 0, 0, 0, 0, 0, 0x80 } },
      { u"SOFTWARE\\Text", u"Odd", REG_SZ, { 'a', 0, 0 } },
      { u"SOFTWARE\\Text", u"Multi", REG_MULTI_SZ, Wide(std::u16string(u"one\0two\0\0", 9)) },
      { u"SOFTWARE\\Numbers", u"odd TYPE", 0x1234, { 9 } },
   };
   for (const auto &e : expected) {
      DWORD type = 0;
      std::vector<BYTE> data;
      ASSERT_TRUE(WinsimRegGetValue(e.path, e.name, &type, &data));
      EXPECT_EQ(type, e.type);
      EXPECT_EQ(data, e.data);
   }
   // The names come back in alphabetical order, although the keys were made in another: Policies
   // first and Classy last.
   EXPECT_EQ(WinsimRegSubkeys(u"SOFTWARE"),
             (std::vector<std::u16string>{ u"Classy", u"Empty Key", u"Numbers", u"Policies", u"Text" }));
   EXPECT_EQ(WinsimRegSubkeys(u"SOFTWARE\\Text"), std::vector<std::u16string>{ u"Later Sibling" });

   /* The canonical forms are written as data, anything else as raw bytes. */
   EXPECT_NE(first.find("\"data\" : 1"), std::string::npos) << first;
   EXPECT_NE(first.find("\"hex\" : \"010203040506\""), std::string::npos);
   // The eight bytes stand in memory order, so the highest, 80, comes last.
   EXPECT_NE(first.find("\"hex\" : \"00000000000000" "80\""), std::string::npos);
   // 4660 is 0x1234: a type without a name is written as its number in decimal.
   EXPECT_NE(first.find("\"type\" : 4660"), std::string::npos);
   EXPECT_NE(first.find("\"volatile\" : true"), std::string::npos);
   EXPECT_NE(first.find("\"data\" : \"Grüße\""), std::string::npos);

   /* The version came back too, and a reboot of the loaded machine drops the volatile key. */
   winsim_reboot();
   // Before the reboot the key was there, as the list of subkeys showed, so it is the reboot that
   // removed it.
   EXPECT_FALSE(WinsimRegKeyExists(u"SOFTWARE\\Classy"));
   EXPECT_NE(Saved().find("\"major\" : 6"), std::string::npos);
}

TEST_F(MachineTest, HandWrittenFileLoads)
{
   // Covers forms a person may write and the machine itself does not: a type given by number
   // though it has a name, 7 for REG_MULTI_SZ, and hex digits in mixed case. The raw literal
   // leaves backslashes alone, so each pair is JSON's escape for one.
   const std::string text = R"({
      "os": { "major": 10, "minor": 0, "build": 22631, "servicePackMajor": 0 },
      "registry": [
        { "key": "SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix",
          "values": [ { "name": "Enabled", "type": "REG_DWORD", "data": 1 } ] },
        { "key": "SYSTEM\\CurrentControlSet\\Services\\sasdrv",
          "values": [ { "name": "ImagePath", "type": "REG_EXPAND_SZ", "data": "System32\\drivers\\sasdrv.sys" },
                      { "name": "Tags", "type": 7, "data": ["a", "b"] },
                      { "name": "Raw", "type": "REG_BINARY", "hex": "0aFF" } ] }
      ] })";
   std::string error;
   ASSERT_TRUE(Load(text, &error)) << error;
   HKEY key = NULL;
   ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix", 0,
                           KEY_QUERY_VALUE, &key),
             ERROR_SUCCESS);
   // `size` goes in as the room available, 4 bytes, which is just what a REG_DWORD needs.
   DWORD type = 0, data = 0, size = sizeof data;
   EXPECT_EQ(RegQueryValueExW(key, u"Enabled", NULL, &type, (LPBYTE)&data, &size), ERROR_SUCCESS);
   EXPECT_EQ(type, (DWORD)REG_DWORD);
   EXPECT_EQ(data, 1u);
   RegCloseKey(key);
   std::vector<BYTE> bytes;
   ASSERT_TRUE(WinsimRegGetValue(u"SYSTEM\\CurrentControlSet\\Services\\sasdrv", u"Tags", &type, &bytes));
   // The array's two texts are laid out each with its NUL, and one more ends the list: 5 units, 10
   // bytes.
   EXPECT_EQ(bytes, Wide(std::u16string(u"a\0b\0\0", 5)));
   ASSERT_TRUE(WinsimRegGetValue(u"SYSTEM\\CurrentControlSet\\Services\\sasdrv", u"Raw", &type, &bytes));
   EXPECT_EQ(bytes, (std::vector<BYTE>{ 0x0a, 0xff }));

   OSVERSIONINFOEXW wanted;
   memset(&wanted, 0, sizeof wanted);
   // Below the 22631 of the file, so "greater or equal" holds. Only the build number is in the
   // type mask, and the other fields, zeroed above, are not compared.
   wanted.dwBuildNumber = 22000;
   EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_BUILDNUMBER, VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL)));
}

/* Counts the warnings and criticals json-glib logs. */
struct JsonLogCount {
   int count = 0;
   // The number GLib gives the handler; the destructor needs it to take the handler away again.
   guint handler;
   JsonLogCount()
   {
      // Takes the place of the default handler for json-glib's domain at these two levels, so the
      // messages are counted and not printed. GLib keeps the address of this object, which
      // therefore must not be copied or moved while it counts.
      handler = g_log_set_handler("Json", (GLogLevelFlags)(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                  &JsonLogCount::Count, this);
   }
   // Without this, the next message would write to an object that no longer exists.
   ~JsonLogCount() { g_log_remove_handler("Json", handler); }
   // Static because GLib calls a plain C function; the object comes back through the last
   // argument.
   static void Count(const gchar *, GLogLevelFlags, const gchar *, gpointer data)
   {
      static_cast<JsonLogCount *>(data)->count++;
   }
};

// One row of the table. `name` becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct Refusal {
   const char *name;
   std::string text;
   std::string error;       /* the whole message */
   bool prefixOnly = false; /* the parser's own words follow */
};

// gtest prints a parameter with this when a test fails. It finds the operator because it stands in
// the namespace of the type.
std::ostream &operator<<(std::ostream &out, const Refusal &c)
{
   return out << c.name;
}

/*
 * A machine with something in every section, so that a refused file can be seen to leave
 * each of them as it was.
 */
const char kEveryPart[] = R"({
   "os": { "major": 6, "minor": 3, "build": 9600, "servicePackMajor": 0 },
   "uptimeMs": 1234,
   "ansiCodePage": 65001,
   "registry": [ { "key": "SOFTWARE\\Before", "values": [ { "name": "v", "type": "REG_DWORD", "data": 5 } ] } ],
   "folders": [ "E:\\Empty" ],
   "files": [ { "path": "C:\\Drivers\\diskdrv\\diskdrv.sys", "version": "1.2.3.4" } ],
   "services": [ { "name": "diskdrv", "type": 1, "state": 4 } ],
   "serviceManager": { "imagePathType": "REG_SZ" },
   "modules": [ { "name": "newdev.dll", "exports": [ "DiInstallDriverW" ] } ],
   "installer": { "rebootNeeded": true, "failure": 5 },
   "adapters": [ { "instanceId": "ROOT\\SASDRV\\0000", "busNumber": 2, "address": 16 } ],
   "disks": [ { "adapter": "ROOT\\SASDRV\\0000", "address": 256, "busType": 10, "offline": true } ],
   "storage": { "seed": 7 }
})";

// Joins the fixture above with a parameter, so that the same test body runs once for each row,
// each time on a freshly filled machine.
class MachineFileRefusals : public MachineTest, public ::testing::WithParamInterface<Refusal> {
protected:
   void SetUp() override
   {
      // Must come first: it resets the machine, and would wipe the contents if it ran after the
      // load.
      MachineTest::SetUp();
      std::string error;
      ASSERT_TRUE(Load(kEveryPart, &error)) << error;
   }
};

/* A file not in the form is refused as a whole, with its place, and the machine stays as it was. */
TEST_P(MachineFileRefusals, NameThePlaceAndLeaveTheMachine)
{
   const Refusal &c = GetParam();
   const std::string before = Saved();
   // Counts from here to the end of the test, so the save further down is covered as well as the
   // load.
   JsonLogCount json;
   std::string error;
   EXPECT_EQ(Load(c.text, &error), FALSE);
   if (c.prefixOnly) {
      EXPECT_EQ(RefusalText(error).compare(0, c.error.size(), c.error), 0) << error;
   } else {
      // The rows hold no file name, line or column. The full message starts with them, as the
      // nesting test below shows, so it goes through RefusalText() before it is compared.
      EXPECT_EQ(RefusalText(error), c.error);
   }
   // The saved text covers the sections filled in SetUp(), so a loader that applies one section
   // before it refuses a later one is caught.
   EXPECT_EQ(Saved(), before) << "a refused file leaves the machine as it was";
   EXPECT_EQ(json.count, 0) << "no JSON call was handed what it cannot take";
}

// Fills the places in front of a bad entry, so that a row can show the index in the message is
// counted and not just 0.
const std::string kGoodKey = R"({ "key": "SOFTWARE\\A", "values": [] })";
// A disk names its adapter by instanceId. With this one present, the tested member is the only
// thing wrong with the disk.
const std::string kAdapter = R"("adapters": [ { "instanceId": "A\\1" } ])";
/* A disk on adapter A\1 with `more` members. */
std::string Disk(const std::string &more)
{
   // `more` comes last, after members that are in order, and must bring no comma of its own.
   return "{" + kAdapter + R"(, "disks": [ { "adapter": "A\\1", "address": 1, "busType": 10, )" + more + " } ] }";
}
/* A value of key A. */
std::string Value(const std::string &value)
{
   return R"({ "registry": [ { "key": "A", "values": [ )" + value + " ] } ] }";
}

// Each row has one fault and the message it must give. The place is a path of members, with array
// indexes from 0: registry[2].values[0].data is in the third key. An unknown member close to a
// known one gets a suggestion, as "uptime" does; one that resembles none, like "colour", gets the
// list. Case matters, so "readonly" is refused for "readOnly". Limits are tried one past the end:
// 65536 for 16 bits, 4294967296 for 32.
INSTANTIATE_TEST_SUITE_P(
   Table, MachineFileRefusals,
   ::testing::Values(
      /* Not JSON, or not an object. */
      Refusal{ "NotJson", "{ not json", "unexpected 'n', expected a member name in double quotes or '}'" },
      Refusal{ "ArrayAtTheTop", "[]", "expected an object at the top" },
      Refusal{ "NoValueAtAll", "", "the text is empty; expected a value" },
      Refusal{ "OnlySpace", " ", "the text is empty; expected a value" },
      Refusal{ "OnlyWhiteSpace", "\n\t ", "the text is empty; expected a value" },
      /* A member no part of the machine reads, or misspelt. */
      Refusal{ "TopLevelTypo", R"({"registy": []})", "registy: unknown member; did you mean \"registry\"?" },
      Refusal{ "TopLevelTypoOfUptime", R"({"uptime": 5})", "uptime: unknown member; did you mean \"uptimeMs\"?" },
      Refusal{ "TopLevelUnknown", R"({"colour": 1})",
               "colour: unknown member (known: os, storageDriverChanged, uptimeMs, ansiCodePage, registryFiles, registry, "
               "windowsFolder, applicationFolder, folders, files, modules, services, serviceManager, installer, "
               "driverStore, pendingPackages, adapters, disks, storage)" },
      Refusal{ "OsTypo", R"({"os": {"majr": 10}})", "os.majr: unknown member; did you mean \"major\"?" },
      Refusal{ "RegistryKeyTypo", R"({ "registry": [ { "key": "A", "valuse": [] } ] })",
               "registry[0].valuse: unknown member; did you mean \"values\"?" },
      Refusal{ "RegistryValueTypo", Value(R"({ "name": "v", "typ": "REG_DWORD", "data": 1 })"),
               "registry[0].values[0].typ: unknown member; did you mean \"type\"?" },
      Refusal{ "ServiceTypo", R"({"services": [{"name": "a", "stat": 4}]})",
               "services[0].stat: unknown member; did you mean \"state\"?" },
      Refusal{ "FileTypo", R"({"files": [{"path": "C:\\a.sys", "verison": "1.0.0.0"}]})",
               "files[0].verison: unknown member; did you mean \"version\"?" },
      Refusal{ "InfTypo", R"({"files": [{"path": "C:\\a.inf", "inf": {"service": "a", "driverFile": "a.sys", "storge": true}}]})",
               "files[0].inf.storge: unknown member; did you mean \"storage\"?" },
      Refusal{ "ModuleTypo", R"({"modules": [{"name": "newdev.dll", "export": []}]})",
               "modules[0].export: unknown member; did you mean \"exports\"?" },
      Refusal{ "InstallerTypo", R"({"installer": {"rebootneeded": true}})",
               "installer.rebootneeded: unknown member; did you mean \"rebootNeeded\"?" },
      Refusal{ "PackageTypo",
               R"({"driverStore": [{"inf": "C:\\Drivers\\a.inf", "publishedName": "oem1.inf", "service": "a",
                                    "driverFile": "a.sys", "verison": "1.0.0.0"}]})",
               "driverStore[0].verison: unknown member; did you mean \"version\"?" },
      Refusal{ "StorageTypo", R"({"storage": {"sed": 1}})", "storage.sed: unknown member; did you mean \"seed\"?" },
      Refusal{ "PullFaultTypo", R"({"storage": {"pullFault": {"nth": 1, "persistant": true}}})",
               "storage.pullFault.persistant: unknown member; did you mean \"persistent\"?" },
      Refusal{ "AdapterTypo", R"({"adapters": [{"instanceId": "A\\1", "busNumbr": 1}]})",
               "adapters[0].busNumbr: unknown member; did you mean \"busNumber\"?" },
      Refusal{ "DiskTypo", Disk(R"("readonly": true)"), "disks[0].readonly: unknown member; did you mean \"readOnly\"?" },
      Refusal{ "DiskFailTypo", Disk(R"("fail": {"Online": {"result": 2, "mesage": "x"}})"),
               "disks[0].fail.Online.mesage: unknown member; did you mean \"message\"?" },
      Refusal{ "DiskElementTypo", Disk(R"("elements": {"IsOfline": "missing"})"),
               "disks[0].elements.IsOfline: unknown member; did you mean \"IsOffline\"?" },
      Refusal{ "DiskMethodTypo", Disk(R"("refuse": {"Onlin": 41001})"),
               "disks[0].refuse.Onlin: unknown member; did you mean \"Online\"?" },
      /* Wrong types. */
      Refusal{ "OsNotAnObject", R"({ "os": [] })", "os: expected an object" },
      Refusal{ "OsNumberNegative", R"({ "os": { "major": -1 } })", "os.major: expected an integer 0-4294967295" },
      Refusal{ "OsNumberAsText", R"({ "os": { "build": "19045" } })", "os.build: expected an integer 0-4294967295" },
      Refusal{ "ServicePackTooLarge", R"({ "os": { "servicePackMajor": 65536 } })",
               "os.servicePackMajor: expected an integer 0-65535" },
      Refusal{ "DriverChangedNotBool", R"({"storageDriverChanged": 1})", "storageDriverChanged: expected true or false" },
      Refusal{ "RebootNeededNotBool", R"({"installer": {"rebootNeeded": "yes"}})",
               "installer.rebootNeeded: expected true or false" },
      Refusal{ "ServiceNameNotText", R"({"services": [{"name": 5}]})", "services[0].name: expected a text" },
      Refusal{ "FilesNotArray", R"({"files": {}})", "files: expected an array" },
      Refusal{ "FoldersNotArray", R"({"folders": "C:\\x"})", "folders: expected an array" },
      Refusal{ "ModuleNotObject", R"({"modules": [3]})", "modules[0]: expected an object" },
      Refusal{ "AnsiCodePageUnknown", R"({"registry": [)" + kGoodKey + R"(], "ansiCodePage": 932})",
               "ansiCodePage: expected 1252 or 65001" },
      /* The registry section. */
      Refusal{ "RegistryNotArray", R"({ "registry": {} })", "registry: expected an array" },
      Refusal{ "KeyNotObject", R"({ "registry": [ 3 ] })", "registry[0]: expected an object" },
      Refusal{ "KeyWithoutPath", R"({ "registry": [ { "values": [] } ] })",
               "registry[0].key: expected a key path: names of 1 to 255 characters separated by single backslashes" },
      Refusal{ "KeyPathLeadingBackslash", R"({ "registry": [ { "key": "\\SOFTWARE" } ] })",
               "registry[0].key: expected a key path: names of 1 to 255 characters separated by single backslashes" },
      Refusal{ "KeyPathDoubleBackslash", R"({ "registry": [ { "key": "A\\\\B" } ] })",
               "registry[0].key: expected a key path: names of 1 to 255 characters separated by single backslashes" },
      Refusal{ "KeyPathEmpty", R"({ "registry": [ { "key": "" } ] })",
               "registry[0].key: expected a key path: names of 1 to 255 characters separated by single backslashes" },
      Refusal{ "KeyClassNotText", R"({ "registry": [ { "key": "A", "class": 3 } ] })",
               "registry[0].class: expected a text" },
      Refusal{ "ValuesNotArray", R"({ "registry": [ { "key": "A", "values": {} } ] })",
               "registry[0].values: expected an array" },
      Refusal{ "ThirdKeysDataNamed",
               R"({ "registry": [ )" + kGoodKey + "," + kGoodKey +
                  R"(, { "key": "B", "values": [ { "name": "v", "type": "REG_DWORD", "data": "1" } ] } ] })",
               "registry[2].values[0].data: expected an integer 0-4294967295" },
      Refusal{ "UnknownTypeName", Value(R"({ "name": "v", "type": "REG_X", "data": 1 })"),
               "registry[0].values[0].type: unknown type 'REG_X'" },
      Refusal{ "MisspeltTypeName", Value(R"({ "name": "v", "type": "REG_DWROD", "data": 1 })"),
               "registry[0].values[0].type: unknown type 'REG_DWROD'; did you mean \"REG_DWORD\"?" },
      Refusal{ "NegativeTypeNumber", Value(R"({ "name": "v", "type": -1, "data": 1 })"),
               "registry[0].values[0].type: expected a type name or an integer 0-4294967295" },
      Refusal{ "ValueWithoutName", Value(R"({ "type": "REG_DWORD", "data": 1 })"), "registry[0].values[0].name: missing" },
      Refusal{ "DwordTooLarge", Value(R"({ "name": "v", "type": "REG_DWORD", "data": 4294967296 })"),
               "registry[0].values[0].data: expected an integer 0-4294967295" },
      Refusal{ "QwordNegative", Value(R"({ "name": "v", "type": "REG_QWORD", "data": -1 })"),
               "registry[0].values[0].data: expected an integer 0-9223372036854775807" },
      Refusal{ "SzFromNumber", Value(R"({ "name": "v", "type": "REG_SZ", "data": 1 })"),
               "registry[0].values[0].data: expected a text" },
      Refusal{ "MultiSzWithEmptyText", Value(R"({ "name": "v", "type": "REG_MULTI_SZ", "data": ["a", ""] })"),
               "registry[0].values[0].data: expected an array of non-empty texts" },
      Refusal{ "BinaryFromData", Value(R"({ "name": "v", "type": "REG_BINARY", "data": "00" })"),
               "registry[0].values[0].data: this type takes \"hex\"" },
      Refusal{ "HexNotHex", Value(R"({ "name": "v", "type": "REG_BINARY", "hex": "0g" })"),
               "registry[0].values[0].hex: expected a text of hexadecimal digit pairs" },
      Refusal{ "HexOddLength", Value(R"({ "name": "v", "type": "REG_BINARY", "hex": "abc" })"),
               "registry[0].values[0].hex: expected a text of hexadecimal digit pairs" },
      Refusal{ "DataAndHex", Value(R"({ "name": "v", "type": "REG_DWORD", "data": 1, "hex": "01000000" })"),
               "registry[0].values[0]: expected either \"data\" or \"hex\"" },
      Refusal{ "PlainKeyBelowVolatile", R"({ "registry": [ { "key": "A", "volatile": true }, { "key": "A\\B" } ] })",
               "registry[1].volatile: a key below a volatile key must be volatile" },
      Refusal{ "VolatileNotBool", R"({ "registry": [ { "key": "A", "volatile": 1 } ] })",
               "registry[0].volatile: expected true or false" }),
   [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

// Callers may pass NULL for the message. The two texts are refused at different stages, one for
// not being an object and one for a member, so both ways out are tried. The lengths are those of
// the texts, 2 and 15.
TEST_F(MachineTest, RefusalWithoutAnErrorWanted)
{
   EXPECT_EQ(winsim_load_machine_json("[]", 2, NULL), FALSE);
   EXPECT_EQ(winsim_load_machine_json(R"({"registy": []})", 15, NULL), FALSE);
}

/*
 * Nesting is checked before json-glib parses, whose recursion a deep enough text would run off
 * the stack. Brackets inside strings, escaped quotes included, do not count.
 */
TEST_F(MachineTest, NestingDeeperThanTheLimitIsRefusedWithItsPlaceBeforeParsing)
{
   // 100000 levels, far beyond the limit of 64, so that a check made only after parsing would come
   // too late.
   const std::string deep = std::string(100000, '[') + std::string(100000, ']');
   // The value's name holds an escaped quote and then brackets, and ends in an escaped backslash,
   // so the quote behind it does close the string. A scanner that gets either escape wrong would
   // count brackets from the wrong side.
   const std::string inString = R"({"registry": [ {"key": "A[[[[{{{{", "values": [ {"name": "x\"[[[[\\", "type": "REG_SZ", "data": "]]]][[[["} ] } ]})";
   /* A machine file that nests too deep is refused with the file and the place, the machine left as it was. */
   Set(u"SOFTWARE\\Before", u"v", REG_DWORD, { 5, 0, 0, 0 });
   const std::string before = Saved();
   std::string error;
   EXPECT_FALSE(Load("{\"registry\": " + deep + "}", &error));
   // The object is level 1 and the first bracket, at column 14, level 2. Level 65 is 63 brackets
   // further on, at column 77.
   EXPECT_EQ(error, "machine file:1:77: nested deeper than 64 arrays and objects");
   EXPECT_EQ(Saved(), before);
   std::string loaded;
   EXPECT_TRUE(Load(inString, &loaded)) << loaded;
   EXPECT_TRUE(WinsimRegKeyExists(u"A[[[[{{{{"));

   gchar *dir = g_dir_make_tmp("winsim-XXXXXX", NULL);
   gchar *path = g_build_filename(dir, "deep.json", NULL);
   ASSERT_TRUE(g_file_set_contents(path, deep.data(), (gssize)deep.size(), NULL));
   char *message = NULL;
   EXPECT_FALSE(winsim_load_machine_file(path, &message));
   // Here the file starts with the brackets, so the 65th level is at column 65. The message begins
   // with the file's path, where a load from memory says "machine file".
   EXPECT_EQ(std::string(message), std::string(path) + ":1:65: nested deeper than 64 arrays and objects");
   g_free(message);
   g_unlink(path);
   g_rmdir(dir);
   g_free(path);
   g_free(dir);
}

TEST_F(MachineTest, MachineFileOnDiskSurvivesARestart)
{
   gchar *dir = g_dir_make_tmp("winsim-XXXXXX", NULL);
   ASSERT_NE(dir, nullptr);
   gchar *path = g_build_filename(dir, "machine.json", NULL);
   // The names hold a comma, a space and a colon, which must pass through the file unchanged.
   Set(u"SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks\\0x3:0x1c", u"0x0", REG_DWORD, { 3, 0, 0, 0 });
   char *error = NULL;
   ASSERT_TRUE(winsim_save_machine_file(path, &error));
   // Taken before the reset, as the text that each later step is compared with: the reload, the
   // missing file and the malformed one.
   const std::string saved = Saved();

   winsim_reset();   /* what a new host process starts with */
   ASSERT_TRUE(winsim_load_machine_file(path, &error)) << error;
   EXPECT_EQ(Saved(), saved);

   /* A file that is not there is refused with its path, and the machine stays. */
   gchar *missing = g_build_filename(dir, "missing.json", NULL);
   EXPECT_FALSE(winsim_load_machine_file(missing, &error));
   ASSERT_NE(error, nullptr);
   // Position 0 means that the message begins with the path.
   EXPECT_EQ(std::string(error).find(missing), 0u) << error;
   g_free(error);
   // The message has been freed, so the pointer is cleared before it is handed to the next call.
   error = NULL;
   EXPECT_EQ(Saved(), saved);

   /* A malformed file on disk names the file and the place. */
   ASSERT_TRUE(g_file_set_contents(path, R"({ "registry": [ { "key": 1 } ] })", -1, NULL));
   EXPECT_FALSE(winsim_load_machine_file(path, &error));
   // Column 26 is where the 1 stands in the text written above: the place is that of the offending
   // value, not of its member's name or of the object around it.
   EXPECT_EQ(std::string(error), std::string(path) + ":1:26: registry[0].key: expected a key path: names of 1 to 255 "
                                                     "characters separated by single backslashes");
   g_free(error);
   EXPECT_EQ(Saved(), saved);

   // The one file in the folder has to go before the folder can; the missing one was not created.
   g_unlink(path);
   g_rmdir(dir);
   g_free(missing);
   g_free(path);
   g_free(dir);
}

} // namespace
