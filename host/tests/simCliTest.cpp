/*
 * simCliTest.cpp --
 *
 *    Black-box tests of hallix-sim: each runs the built program as a user would and reads its
 *    exit status, its story or JSON report, and its error messages.
 */

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <json-glib/json-glib.h>
#include <pty.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "simRun.h"

namespace {

// Takes a bare file name and gives the path that goes on the command line. ScenarioTypo also
// builds its expected error text from this path, and the several-file sweep compares it with the
// report's "file", so the program must print a path exactly as it was given.
std::string DataFile(const char *name)
{
   return SimDataFile(name);
}

// Counts newline characters, so a last line without one is left out: "a\nb" gives 1, "a\nb\n"
// gives 2 and an empty text gives 0.
int CountLines(const std::string &text)
{
   int lines = 0;
   for (char c : text) {
      lines += c == '\n';
   }
   return lines;
}

/* A scenario text in a temporary file, removed with the fixture. */
class TempScenario {
public:
   // Creates the file at once, so the object must stay alive until the program that reads it has
   // ended. The checks are EXPECT and not ASSERT because gtest's ASSERT macros return from the
   // function, which a constructor does not allow.
   explicit TempScenario(const std::string &text)
   {
      // GLib replaces the XXXXXX with characters that make the name unique in the temporary
      // directory, and stores the newly allocated path in path_. The fixed beginning
      // "hallix-sim-test-" matters too: the "notJson" case below looks for it in the error text.
      int fd = g_file_open_tmp("hallix-sim-test-XXXXXX.json", &path_, NULL);
      EXPECT_GE(fd, 0);
      // The open call served to reserve a unique name. The text is written by name in the next
      // step, so the descriptor is no longer needed, and keeping it would leak one for each
      // scenario.
      close(fd);
      // The length is passed rather than -1, so the file gets exactly the string's bytes and GLib
      // does not have to look for a terminating NUL.
      EXPECT_TRUE(g_file_set_contents(path_, text.c_str(), (gssize)text.size(), NULL));
   }
   // Removes the file first, because the path is still needed for that, and then frees the path
   // with g_free, as GLib allocated it.
   ~TempScenario()
   {
      g_unlink(path_);
      g_free(path_);
   }
   std::string Path() const { return path_; }

private:
   char *path_ = NULL;
};

} // namespace

// With no arguments the program plays its built-in scenario, so this test pins the text a user
// sees first. It matches fragments of the story instead of the whole output, which leaves other
// lines free to change as long as the story stays within 40 lines.
TEST(SimCli, DefaultScenarioMeetsItsExpectationsInAShortStory)
{
   SimRun run = RunSim({});
   EXPECT_EQ(run.status, 0) << run.out << run.err;
   // The spaces between table columns are part of the match, and the "\n" at the end of a row pins
   // its last column. Disk 1 ends as "offline (policy)", since the restore brings back the earlier
   // state and does not simply set every disk online. The message length follows from its text:
   // "guest.hallix.config_done" is 24 bytes, " diskdrv" 8 and " 1" 2, together 34.
   const char *wanted[] = {
      "[3] setOption enableHallix=\"diskdrv a b\" -> true",
      "rpc     \"guest.hallix.config_done diskdrv 1\" (34 bytes), reply \"\"",
      "(pool) HallixDiskRestoreDiskStates: Checking 3 disks to bring online",
      /* The disk table: before, at boot (the SAN policy's work), after the restore. */
      "disk  bus   location  before             at boot [5]                  after\n",
      "1     SAS   2:10:1    offline (policy)   offline (policy), read-only  offline (policy)\n",
      "2     SAS   3:18:0    online, read-only  offline (policy), read-only  online, read-only\n",
      "3     SATA  3:18:1    online             online                       online\n",
      ", 0 not met; open after unload: 0",
   };
   for (const char *text : wanted) {
      SCOPED_TRACE(text);
      EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
   }
   EXPECT_EQ(run.out.find("debug"), std::string::npos) << "debug lines only with --verbose";
   EXPECT_LE(CountLines(run.out), 40);
   EXPECT_EQ(run.err, "");

   SimRun verbose = RunSim({ "--verbose" });
   EXPECT_EQ(verbose.status, 0);
   EXPECT_NE(verbose.out.find("debug   Entering HallixShutdown."), std::string::npos);
   EXPECT_NE(verbose.out.find("debug   HallixSendRpcMessage: Sending guest.hallix.config_done diskdrv 1"),
             std::string::npos);
   // Verbose output must have strictly more lines than the plain story, so it fails if --verbose
   // merely swaps lines instead of adding them.
   EXPECT_GT(CountLines(verbose.out), CountLines(run.out));
}

TEST(SimCli, HelpNamesTheOptions)
{
   SimRun run = RunSim({ "--help" });
   EXPECT_EQ(run.status, 0);
   for (const char *option : { "--verbose", "--json", "--plugin" }) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option;
   }
   // An unknown option ends with status 2, as refused input does throughout these tests. The other
   // statuses they expect are 0 for success, 1 for an unmet expectation or a sweep finding, and 3
   // for a plug-in that cannot be loaded.
   SimRun bad = RunSim({ "--no-such-option" });
   EXPECT_EQ(bad.status, 2);
   EXPECT_NE(bad.err.find("no-such-option"), std::string::npos);
}

// The returned object still belongs to the array, and so to the parser that holds the tree: do not
// unref it, and do not use it after the parser is released. The index must be below the array's
// length.
JsonObject *MemberObject(JsonArray *array, guint i)
{
   return json_array_get_object_element(array, i);
}

TEST(SimCli, JsonReportHoldsEventsLevelsMessagesAndResults)
{
   SimRun run = RunSim({ "--json" });
   ASSERT_EQ(run.status, 0) << run.err;
   // The parser owns the whole tree. The objects, arrays and strings read below are borrowed from
   // it and stay valid until the g_object_unref at the end of the test.
   JsonParser *parser = json_parser_new();
   ASSERT_TRUE(json_parser_load_from_data(parser, run.out.c_str(), -1, NULL)) << run.out;
   JsonObject *root = json_node_get_object(json_parser_get_root(parser));
   JsonArray *events = json_object_get_array_member(root, "events");
   // Events are counted from 0 here but from 1 in the story: "[3] setOption" there is events[2]
   // here, and the reboot shown as "[5]" is events[4]. An ASSERT is used because the fixed indices
   // below need all five events.
   ASSERT_EQ(json_array_get_length(events), 5u);

   JsonObject *caps = MemberObject(events, 1);
   EXPECT_STREQ(json_object_get_string_member(caps, "event"), "capabilities");
   JsonObject *line = MemberObject(json_object_get_array_member(caps, "logs"), 0);
   EXPECT_STREQ(json_object_get_string_member(line, "level"), "info");
   EXPECT_STREQ(json_object_get_string_member(line, "text"), "HallixCapabilities: Capability value - 1");
   EXPECT_EQ(json_object_get_int_member(MemberObject(json_object_get_array_member(caps, "result"), 0), "index"), 35);

   JsonObject *request = MemberObject(events, 2);
   EXPECT_TRUE(json_object_get_boolean_member(request, "result"));
   // The flag stays true once one line of level "debug" has been seen. This run has no --verbose,
   // so it shows that verbosity trims the story but not the report.
   bool sawDebug = false;
   JsonArray *logs = json_object_get_array_member(request, "logs");
   for (guint i = 0; i < json_array_get_length(logs); i++) {
      sawDebug = sawDebug || g_strcmp0(json_object_get_string_member(MemberObject(logs, i), "level"), "debug") == 0;
   }
   EXPECT_TRUE(sawDebug) << "the report has every line, whatever the verbosity";

   // The RPC is sent in this event and not in the request before it. Its length of 34 is the same
   // figure the story prints for the same message.
   JsonObject *preshutdown = MemberObject(events, 3);
   JsonObject *rpc = MemberObject(json_object_get_array_member(preshutdown, "rpc"), 0);
   EXPECT_STREQ(json_object_get_string_member(rpc, "text"), "guest.hallix.config_done diskdrv 1");
   EXPECT_EQ(json_object_get_int_member(rpc, "length"), 34);
   JsonObject *check = MemberObject(json_object_get_array_member(preshutdown, "expectations"), 0);
   EXPECT_TRUE(json_object_get_boolean_member(check, "met"));

   /* The reboot's table before the plug-in loaded, and after its restore task. */
   JsonObject *reboot = MemberObject(events, 4);
   // The member is tested before it is read, because json-glib gives NULL for a missing array and
   // the calls that follow need a real one. The preceding event must not have this member, as
   // checked below, since it starts no new boot.
   ASSERT_TRUE(json_object_has_member(reboot, "disksAtBoot"));
   JsonObject *atBoot = MemberObject(json_object_get_array_member(reboot, "disksAtBoot"), 0);
   EXPECT_TRUE(json_object_get_boolean_member(atBoot, "offline"));
   EXPECT_TRUE(json_object_get_boolean_member(atBoot, "readOnly"));
   JsonObject *restored = MemberObject(json_object_get_array_member(reboot, "disks"), 0);
   EXPECT_FALSE(json_object_get_boolean_member(restored, "offline"));
   EXPECT_FALSE(json_object_get_boolean_member(restored, "readOnly"));
   EXPECT_FALSE(json_object_has_member(MemberObject(events, 3), "disksAtBoot"));

   /* What the plug-in keeps across boots, after each event: none, the request's store with the
      mark and the package, the same sealed at pre-shutdown, and nothing after the restore. */
   std::vector<std::string> saved;
   // Each event must have a "saved" member, even the first, where nothing is stored yet. The
   // ASSERT names the event and stops the test before a NULL node is turned into text.
   for (guint i = 0; i < json_array_get_length(events); i++) {
      JsonNode *state = json_object_get_member(MemberObject(events, i), "saved");
      ASSERT_NE(state, nullptr) << "event " << i;
      // FALSE asks for compact text without spaces or line breaks. As the result is compared as a
      // string, the order of the members is checked along with their values. The caller owns the
      // returned text, hence the g_free after it is copied into the vector.
      char *text = json_to_string(state, FALSE);
      saved.push_back(text);
      g_free(text);
   }
   // The store has three entries though the machine has four disks: the SATA disk at 3:18:1 is
   // absent from it. The flags are those of the "before" column in the story, so 2:10:1 is saved
   // as offline and 3:18:0 as read-only, and the restore returns to just these states.
   const std::string entries = "[{\"location\":\"2:10:0\",\"offline\":false,\"readOnly\":false},"
                               "{\"location\":\"2:10:1\",\"offline\":true,\"readOnly\":false},"
                               "{\"location\":\"3:18:0\",\"offline\":false,\"readOnly\":true}]";
   EXPECT_EQ(saved[0], "{\"store\":null,\"mark\":false,\"pendingPackages\":[]}");
   EXPECT_EQ(saved[2], "{\"store\":{\"sealed\":false,\"entries\":" + entries +
                          "},\"mark\":true,\"pendingPackages\":[\"oem1.inf\"]}");
   EXPECT_EQ(saved[3], "{\"store\":{\"sealed\":true,\"entries\":" + entries +
                          "},\"mark\":true,\"pendingPackages\":[\"oem1.inf\"]}");
   EXPECT_EQ(saved[4], saved[0]);

   // Both tables list the machine's four disks, including the SATA disk that has no entry in the
   // store.
   EXPECT_EQ(json_array_get_length(json_object_get_array_member(root, "disksBefore")), 4u);
   EXPECT_EQ(json_array_get_length(json_object_get_array_member(root, "disksAfter")), 4u);
   EXPECT_EQ(json_object_get_int_member(root, "openAfterUnload"), 0);
   // The default of 0 turns a missing "format" into a plain mismatch with 1.
   EXPECT_EQ(json_object_get_int_member_with_default(root, "format", 0), 1) << "the report says its format";
   // A count above 0 shows that expectations were really checked. Without it, a scenario that had
   // lost its expectations would also report 0 not met and pass.
   EXPECT_GT(json_object_get_int_member(root, "met"), 0);
   EXPECT_EQ(json_object_get_int_member(root, "notMet"), 0);
   EXPECT_TRUE(json_object_get_boolean_member(root, "passed"));
   g_object_unref(parser);
}

/* Scenarios for the probe plug-in, each carrying its own expectations. */
class ProbeScenario : public ::testing::TestWithParam<const char *> {};

// The parameter names a data file, and what is right for it is written in that file, so this body
// never changes when a scenario is added. The status alone would not show that expectations were
// counted, so the summary line is looked for too.
TEST_P(ProbeScenario, MeetsItsExpectations)
{
   SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, DataFile(GetParam()) });
   EXPECT_EQ(run.status, 0) << run.out << run.err;
   EXPECT_NE(run.out.find(", 0 not met"), std::string::npos) << run.out;
}

/* "probePool-refuse.json" gives "probePool_refuse". */
std::string FileTestName(const ::testing::TestParamInfo<const char *> &info)
{
   // Keeps the part before the first dot, which drops ".json".
   std::string name(info.param, strcspn(info.param, "."));
   // gtest accepts letters, digits and underscores in a parameter's name, so anything else becomes
   // '_'. Two files whose names differ just in such a character would get the same test name, and
   // gtest refuses duplicates.
   for (char &c : name) {
      c = g_ascii_isalnum(c) ? c : '_';
   }
   return name;
}

// The files are listed by hand, so a new probe scenario runs here once its name is added. The last
// argument turns each file name into the test's name.
INSTANTIATE_TEST_SUITE_P(SimCli, ProbeScenario,
                         ::testing::Values("probeHandlers.json", "probeRestart.json", "probePool-refuse.json",
                                           "probePool-null.json", "probePool-absent.json", "probeHypervisor.json",
                                           "probeRefused.json", "probeFault.json", "probeReboot.json",
                                           "probeShutdownAtUnload.json", "probeFormat.json"),
                         FileTestName);

TEST(SimCli, UnmetExpectationsExitNonZeroWithADiff)
{
   SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, DataFile("probeFailing.json") });
   EXPECT_EQ(run.status, 1) << run.out;
   // The four texts that begin with "FAILED" account for the "4 not met" at the end; the texts
   // between them are the details printed with a failure. When an expectation is added to the data
   // file, the count here has to change with it.
   const char *wanted[] = {
      "FAILED events[0].expect.log[0]: expected log warning \"a line that is never logged\"",
      "nearest of 4 log line(s): info (pool) \"task: datum ok released\"",
      "FAILED events[1].expect.result: expected result [{\"index\":8}]",
      "result was [{\"type\":2,\"name\":null,\"index\":7,\"value\":1}]",
      "FAILED events[1].expect.rpc: expected 1 RPC message(s)",
      "FAILED expect.disks[0]",
      "no disk 0",
      "4 not met",
   };
   for (const char *text : wanted) {
      SCOPED_TRACE(text);
      EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
   }
}

/* Each kind of expectation fails on its own, with its place and what was there instead. */
TEST(SimCli, OrderCountThreadAndCallExpectationsFailWithWhatWasThere)
{
   SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, DataFile("probeFormatFailing.json") });
   EXPECT_EQ(run.status, 1) << run.out;
   // Six kinds of expectation fail, one each of log, inOrder, exactly, count, calls and noCalls,
   // which gives the "6 not met" in the last text. The expected argument is printed with its
   // backslash doubled, the arguments of the real call with a single one, so the C++ literals have
   // four backslashes in one place and two in the other.
   const char *wanted[] = {
      "FAILED events[0].expect.log[0]: expected log info (main) \"task: context ok, datum ok\"",
      "nearest of 4 log line(s): info (pool) \"task: context ok, datum ok\"",
      "FAILED events[0].expect.inOrder[1]: expected log any level containing \"load: container kvsvc\" after the "
      "line before it",
      "FAILED events[0].expect.exactly: expected 2 log line(s), these and no others",
      "FAILED events[0].expect.count[0]: expected 2 x log any level \"pool: task queued\"",
      "1 such line(s)",
      "FAILED events[0].expect.calls[0]: expected a call of RegCreateKeyExA with arguments containing "
      "\"SOFTWARE\\\\Other\"",
      "RegCreateKeyExA(key=HKEY_LOCAL_MACHINE, subKey=\"SOFTWARE\\HallixSimProbe\"",
      "FAILED events[0].expect.noCalls[0]: expected no call of RegSetValueExA",
      "called RegSetValueExA(key=HKEY_LOCAL_MACHINE\\SOFTWARE\\HallixSimProbe, value=\"Loads\"",
      "expectations: 1 met, 6 not met",
   };
   for (const char *text : wanted) {
      SCOPED_TRACE(text);
      EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
   }
   // The first element of the sequence was found, so just the second may be reported. This keeps a
   // broken sequence pointing at the step that broke it.
   EXPECT_EQ(run.out.find("FAILED events[0].expect.inOrder[0]"), std::string::npos) << run.out;
}

/* The report is valid UTF-8 whatever the plug-in logs or sends; the bytes stay in "raw". */
TEST(SimCli, JsonReportIsUtf8AndKeepsTheRawBytes)
{
   // The option's value is hexadecimal: "41c328ff00ee42" stands for seven bytes, among them a NUL
   // and bytes that are not valid UTF-8. "c3a9" is one valid two-byte character, the counterpart
   // for which no "raw" member is expected.
   TempScenario file("{\"events\": [{\"event\": \"load\"}, "
                     "{\"event\": \"setOption\", \"name\": \"rawBytes\", \"value\": \"41c328ff00ee42\"},"
                     "{\"event\": \"setOption\", \"name\": \"rawBytes\", \"value\": \"c3a9\"}]}");
   SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, "--json", file.Path() });
   ASSERT_EQ(run.status, 0) << run.err;
   // Validity is checked on the whole output before it is parsed, with the explicit size so that a
   // NUL in the output would be caught as well instead of ending the check early.
   ASSERT_TRUE(g_utf8_validate(run.out.c_str(), (gssize)run.out.size(), NULL)) << run.out;
   JsonParser *parser = json_parser_new();
   ASSERT_TRUE(json_parser_load_from_data(parser, run.out.c_str(), -1, NULL)) << run.out;
   JsonArray *events = json_object_get_array_member(json_node_get_object(json_parser_get_root(parser)), "events");
   // For event 1 the message turns the bytes c3, ff, 00 and ee into one U+FFFD each, while the log
   // line stops before the 00 and so has two. The raw log text begins with 7261773a20, the bytes
   // of "raw: ". Literals are split before "B" because B is a hexadecimal digit, and "\xBDB" would
   // be read as one escape.
   struct Case {
      guint event;
      const char *member;
      const char *text;
      const char *raw;   /* NULL: no "raw" member */
   } cases[] = {
      /* The log line ends at the NUL; the message keeps every byte. Each stray byte is one U+FFFD. */
      { 1, "logs", "raw: A\xEF\xBF\xBD(\xEF\xBF\xBD", "7261773a2041c328ff" },
      { 1, "rpc", "A\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "B", "41c328ff00ee42" },
      { 2, "logs", "raw: \xC3\xA9", NULL },
      { 2, "rpc", "\xC3\xA9", NULL },
   };
   /* The send is a call too; its argument text shows the bytes with C escapes. */
   JsonArray *calls = json_object_get_array_member(MemberObject(events, 1), "calls");
   // The send must be the event's only call. Its arguments show the NUL as \0, whereas the message
   // text shows U+FFFD for it, and dataLen=7 counts the original bytes and not those of the
   // replacement characters.
   ASSERT_EQ(json_array_get_length(calls), 1u);
   EXPECT_STREQ(json_object_get_string_member(MemberObject(calls, 0), "operation"), "RpcChannel_Send");
   EXPECT_STREQ(json_object_get_string_member(MemberObject(calls, 0), "args"),
                "data=\"A\xEF\xBF\xBD(\xEF\xBF\xBD\\0\xEF\xBF\xBD" "B\", dataLen=7");
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.event) + " " + c.member);
      JsonObject *event = MemberObject(events, c.event);
      JsonObject *entry = MemberObject(json_object_get_array_member(event, c.member), 0);
      EXPECT_STREQ(json_object_get_string_member(entry, "text"), c.text) << c.member;
      if (c.raw != NULL) {
         EXPECT_STREQ(json_object_get_string_member(entry, "raw"), c.raw) << c.member;
      } else {
         // Text that was valid from the start has no "raw" member, so a reader can take its
         // presence as the sign that bytes were replaced.
         EXPECT_FALSE(json_object_has_member(entry, "raw")) << c.member;
      }
   }
   g_object_unref(parser);
}

/* A machine with one SAS disk, as a scenario member. */
#define ONE_DISK                                                                                          \
   "\"machine\": {\"adapters\": [{\"instanceId\": \"PCI\\\\VEN_KVXS\\\\4&1&0&0010\", \"busNumber\": 2, "     \
   "\"address\": 16}], \"disks\": [{\"adapter\": \"PCI\\\\VEN_KVXS\\\\4&1&0&0010\", \"address\": 0, \"busType\": 10}]}"

/* A scenario refused before anything runs: the place and what is wrong with it. */
struct MalformedCase {
   // Becomes the last part of the test's name, so it must be unique in the table and made of
   // letters, digits or underscores.
   const char *name;
   // The whole text of the scenario file. Most rows are a single line, which makes the column in
   // an error easy to count.
   const char *scenario;
   // A fragment that must occur somewhere in the error output, so a row may leave out the end of a
   // long message or the position before it.
   const char *message;
};

// Each row should break one rule, so that the message can come from that rule alone. Positions
// count from 1 and point at the refused value: in "machineSectionRefused" the text {"machine":
// {"registry":  and its space take 25 characters, so the 5 is at 1:26. Disk indices count from 0,
// which is why disk:1 is refused on the one-disk machine and disk:0 on a machine with none.
const MalformedCase kMalformed[] = {
      { "notJson", "{\"events\": [", "hallix-sim-test-" },   /* json-glib's line:column follows the file name */
      { "topLevelNotAnObject", "[]", ": expected an object" },
      { "eventsMissing", "{}", "events: missing" },
      { "unknownTopLevelMember", "{\"events\": [], \"extra\": 1}", "extra: unknown member (known: name, description, machine, machineFile, host, events, expect, variants, requires)" },
      { "unknownEvent", "{\"events\": [{\"event\": \"dance\"}]}", "events[0].event: expected \"load\", \"capabilities\"" },
      { "negativeCode", "{\"events\": [{\"event\": \"load\"}, {\"event\": \"serviceControl\", \"code\": -1}]}",
        "events[1].code: expected an integer 0-4294967295" },
      { "codeMissing", "{\"events\": [{\"event\": \"serviceControl\"}]}", "events[0].code: missing" },
      { "loadedTwice", "{\"events\": [{\"event\": \"load\"}, {\"event\": \"load\"}]}", "events[1]: the plug-in is loaded already" },
      { "configNotValid", "{\"events\": [{\"event\": \"reload\", \"config\": \"[hallix\"}]}",
        "events[0].config: not a valid configuration" },
      { "setNotABoolean", "{\"events\": [{\"event\": \"capabilities\", \"set\": 1}]}", "events[0].set: expected true or false" },
      { "logLevelMissing", "{\"events\": [{\"event\": \"load\", \"expect\": {\"log\": [{\"text\": \"x\"}]}}]}",
        "events[0].expect.log[0].level: missing" },
      { "noLogLevelUnknown", "{\"events\": [{\"event\": \"load\", \"expect\": {\"noLog\": [{\"level\": \"loud\", \"text\": \"x\"}]}}]}",
        "events[0].expect.noLog[0].level: expected" },
      { "rpcTextMissing", "{\"events\": [{\"event\": \"load\", \"expect\": {\"rpc\": [{\"length\": 3}]}}]}",
        "events[0].expect.rpc[0].text: missing" },
      { "absentKeyWithValues", "{\"events\": [], \"expect\": {\"registry\": [{\"key\": \"K\", \"exists\": false, \"absent\": []}]}}",
        "expect.registry[0]: a key expected absent has no values to check" },
      { "answerUnknown", "{\"events\": [{\"event\": \"hypervisor\", \"answer\": \"maybe\"}]}", "events[0].answer: expected" },
      { "clearWithNth", "{\"events\": [{\"event\": \"fault\", \"clear\": true, \"nth\": 2}]}",
        "events[0].nth: a fault with \"clear\" takes no other arguments" },
      { "nthZero", "{\"events\": [{\"event\": \"fault\", \"operation\": \"RegOpenKeyExW\", \"nth\": 0, \"code\": 5}]}",
        "events[0].nth: expected 1 or more" },
      { "hostPoolUnknown", "{\"host\": {\"threadPool\": \"some\"}, \"events\": []}", "host.threadPool: expected" },
      { "machineFileMissing", "{\"machineFile\": \"no-such-machine.json\", \"events\": []}", "machineFile: " },
      { "machineSectionRefused", "{\"machine\": {\"registry\": 5}, \"events\": []}", ".json:1:26: machine.registry: expected an array" },
      { "machineNotAnObject", "{\"machine\": [], \"events\": []}", "machine: expected an object" },
      { "bootDisksBesideLoad", "{\"events\": [{\"event\": \"load\", \"expect\": {\"bootDisks\": []}}]}",
        "events[0].expect.bootDisks: only a restart or a reboot has disks at boot" },
      { "bootDiskIndexMissing", "{\"events\": [{\"event\": \"reboot\", \"expect\": {\"bootDisks\": [{\"offline\": true}]}}]}",
        "events[0].expect.bootDisks[0].index: missing" },
      { "expectMachineNotAnObject", "{\"events\": [], \"expect\": {\"machine\": 3}}", "expect.machine: expected an object" },
      /* A misspelt operation would arm nothing and match nothing. */
      { "faultOperationMisspelt", "{\"events\": [{\"event\": \"fault\", \"operation\": \"RegOpenKeyExw\", \"code\": 5}]}",
        "events[0].operation: unknown operation 'RegOpenKeyExw'; did you mean \"RegOpenKeyExW\"" },
      { "noCallsOperationUnknown", "{\"events\": [{\"event\": \"load\", \"expect\": {\"noCalls\": [{\"operation\": \"DiInstallDriver\"}]}}]}",
        "events[0].expect.noCalls[0].operation: unknown operation 'DiInstallDriver'" },
      { "callsOperationMissing", "{\"events\": [{\"event\": \"load\", \"expect\": {\"calls\": [{\"contains\": \"x\"}]}}]}",
        "events[0].expect.calls[0].operation: missing" },
      { "targetWithHive", "{\"events\": [{\"event\": \"fault\", \"operation\": \"RegOpenKeyExW\", \"code\": 5, \"target\": "
        "\"HKLM\\\\SOFTWARE\"}]}",
        "events[0].target: expected \"disk:N\" or a key path relative to HKEY_LOCAL_MACHINE" },
      { "targetDiskNotANumber", "{\"events\": [{\"event\": \"fault\", \"operation\": \"MI_Session_Invoke\", \"code\": 1, \"target\": "
        "\"disk:x\"}]}",
        "events[0].target: expected \"disk:N\" with N a disk index" },
      { "targetNoSuchDisk", "{\"events\": [{\"event\": \"fault\", \"operation\": \"MI_Session_Invoke\", \"code\": 1, \"target\": "
        "\"disk:0\"}]}",
        "events[0].target: no disk 0: the machine has 0" },
      { "clearWithTarget", "{\"events\": [{\"event\": \"fault\", \"clear\": true, \"target\": \"disk:0\"}]}",
        "events[0].target: a fault with \"clear\" takes no other arguments" },
      { "runPoolWithoutHold", "{\"events\": [{\"event\": \"load\"}, {\"event\": \"runPool\"}]}",
        "events[1]: only a pool that holds its tasks" },
      { "runPoolAfterRestartRuns", "{\"host\": {\"threadPool\": \"hold\"}, \"events\": [{\"event\": \"load\"}, {\"event\": \"restart\", "
        "\"threadPool\": \"run\"}, {\"event\": \"runPool\"}]}",
        "events[2]: only a pool that holds its tasks" },
      { "restartPoolUnknown", "{\"events\": [{\"event\": \"restart\", \"threadPool\": \"some\"}]}", "events[0].threadPool: expected" },
      { "setDiskNoSuchDisk", "{\"events\": [{\"event\": \"setDisk\", \"index\": 3, \"offline\": true}]}",
        "events[0].index: no disk 3: the machine has 0" },
      { "setDiskChangesNothing", "{" ONE_DISK ", \"events\": [{\"event\": \"setDisk\", \"index\": 0}]}",
        "events[0]: expected \"offline\", \"readOnly\" or both" },
      { "setDiskOfflineNotABoolean", "{" ONE_DISK ", \"events\": [{\"event\": \"setDisk\", \"index\": 0, \"offline\": 1}]}",
        "events[0].offline: expected true or false" },
      { "targetDiskPastTheEnd", "{" ONE_DISK ", \"events\": [{\"event\": \"fault\", \"operation\": \"MI_Session_Invoke\", \"code\": 1, "
        "\"target\": \"disk:1\"}]}",
        "events[0].target: no disk 1: the machine has 1" },
      { "threadUnknown", "{\"events\": [{\"event\": \"load\", \"expect\": {\"inOrder\": [{\"text\": \"x\", \"thread\": \"other\"}]}}]}",
        "events[0].expect.inOrder[0].thread: expected \"main\" or \"pool\"" },
      { "countMissing", "{\"events\": [{\"event\": \"load\", \"expect\": {\"count\": [{\"text\": \"x\"}]}}]}",
        "events[0].expect.count[0].count: missing" },
      { "exactlyWithCount", "{\"events\": [{\"event\": \"load\", \"expect\": {\"exactly\": [{\"text\": \"x\", \"count\": 1}]}}]}",
        "events[0].expect.exactly[0].count: unknown member (known: level, text, contains, thread)" },
      { "variantsNotAnArray", "{\"events\": [], \"variants\": {}}", "variants: expected an array" },
      { "variantSettingUnknown", "{\"events\": [], \"variants\": [\"sunnyDay\"]}", "variants[0]: 'sunnyDay' is no setting of the machine" },
      { "variantTwice", "{\"events\": [], \"variants\": [\"lateSasDisks\", {\"name\": \"lateSasDisks\"}]}",
        "variants[1]: a second variant 'lateSasDisks'" },
      { "variantNameWithDot", "{\"events\": [], \"variants\": [{\"name\": \"a.b\", \"machine\": {}}]}",
        "variants[0].name: expected a name of letters, digits and '_'" },
      { "variantMachineNotAnObject", "{\"events\": [], \"variants\": [{\"name\": \"x\", \"machine\": []}]}", "variants[0].machine: expected an object" },
      { "variantEventPastTheEnd", "{\"events\": [{\"event\": \"load\"}], \"variants\": [{\"name\": \"lateSasDisks\", \"events\": "
        "[{\"index\": 1, \"expect\": {}}]}]}",
        "variants[0].events[0].index: no event 1: the scenario has 1" },
      { "variantMemberUnknown", "{\"events\": [], \"variants\": [{\"name\": \"lateSasDisks\", \"colour\": 1}]}",
        "variants[0].colour: unknown member" },
      { "requiresNotAList", "{\"events\": [], \"requires\": \"winsim-faults\"}", "requires: expected an array" },
      { "requiresNotAName", "{\"events\": [], \"requires\": [\"winsim-faults\", 3]}", "requires[1]: expected a text" },
      { "requirementMisspelt", "{\"events\": [], \"requires\": [\"winsim-fault\"]}",
        "requires[0]: unknown requirement 'winsim-fault'; did you mean \"winsim-faults\"?" },
      { "requirementUnknown", "{\"events\": [], \"requires\": [\"sunshine\"]}",
        "requires[0]: unknown requirement 'sunshine' (known: winsim-faults, winsim-calls, windows-version, registry-files)" },
      { "requirementTwice", "{\"events\": [], \"requires\": [\"winsim-calls\", \"winsim-calls\"]}",
        "requires[1]: 'winsim-calls' a second time" },
      { "variantRequirementMisspelt",
        "{\"events\": [], \"variants\": [{\"name\": \"x\", \"machine\": {}, \"requires\": [\"windows-verison\"]}]}",
        "variants[0].requires[0]: unknown requirement 'windows-verison'; did you mean \"windows-version\"?" },
};

// gtest finds this function through the type's namespace when it prints a parameter. Without it,
// gtest would print the bytes of the struct, which are pointers here and tell a reader nothing.
void PrintTo(const MalformedCase &c, std::ostream *os)
{
   *os << c.name;
}

class MalformedScenario : public ::testing::TestWithParam<MalformedCase> {};

// A refusal has four marks: status 2, the message, the file's path in the error output, and an
// empty standard output. The last one matters because several rows begin with a valid event, such
// as "loadedTwice"; its load must not be played before the fault in the second event is reported.
TEST_P(MalformedScenario, IsRefusedWithItsPlaceBeforeAnythingRuns)
{
   const MalformedCase &c = GetParam();
   SCOPED_TRACE(c.scenario);
   TempScenario file(c.scenario);
   SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, file.Path() });
   EXPECT_EQ(run.status, 2);
   EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
   EXPECT_NE(run.err.find(file.Path()), std::string::npos) << "names the file: " << run.err;
   EXPECT_EQ(run.out, "") << "nothing ran";
}

// The row's own name is used for the test, so a single case can be picked with a gtest filter and
// a failure names the rule that broke.
INSTANTIATE_TEST_SUITE_P(SimCli, MalformedScenario, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

/* Deep nesting is refused before json-glib, which recurses per level, parses the file. */
TEST(SimCli, DeeplyNestedFilesAreRefusedWithTheirPlace)
{
   // The brackets are never closed, so the text is also invalid JSON. Expecting the nesting
   // message shows that the depth check comes first and ends the reading long before the missing
   // brackets matter.
   std::string deep(100000, '[');
   TempScenario machine("{\"registry\": " + deep + "}");
   // The scenario text {"events":  with its space takes 11 characters, so the brackets start at
   // column 12. The outer object is level 1 and the first bracket level 2; the 65th bracket is
   // therefore level 66, the first one past the limit of 65, at column 12 + 64 = 76.
   struct Case {
      std::string scenario;
      const char *message;   /* NULL: the scenario runs */
   } cases[] = {
      { "{\"events\": " + deep, ":1:76: nested deeper than 65 arrays and objects" },
      /* Brackets in a text are no nesting. */
      { "{\"description\": \"" + deep + "\", \"events\": [{\"event\": \"load\"}]}", NULL },
   };
   for (const Case &c : cases) {
      // The label is cut to 60 characters because the scenario itself is over 100000 characters
      // long.
      SCOPED_TRACE(c.scenario.substr(0, 60));
      TempScenario file(c.scenario);
      SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, file.Path() });
      if (c.message == NULL) {
         EXPECT_EQ(run.status, 0) << run.err;
         continue;
      }
      EXPECT_EQ(run.status, 2) << run.err;
      EXPECT_NE(run.err.find(file.Path() + c.message), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
   }
   // The same depth reached through a machine file. The scenario is well formed here, so what is
   // refused can just be the other file.
   TempScenario viaFile("{\"machineFile\": \"" + machine.Path() + "\", \"events\": []}");
   SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, viaFile.Path() });
   /* The refusal names the machine file alone. */
   EXPECT_EQ(run.err, "hallix-sim: " + machine.Path() + ":1:77: nested deeper than 64 arrays and objects\n");
}

/*
 * Input is read strictly, and a refusal names the file that holds what is refused, at its line
 * and column: the scenario, its machine file, or a registry file the machine file lists.
 */
TEST(SimCli, StrictInputIsRefusedInTheFileThatHoldsIt)
{
   // An unknown member is reported at its value and a duplicate at its name. In this file
   // "registy" takes columns 3 to 11, then come the colon and a space, so the message says 3:14;
   // in the next file the second "disks" is reported at 3:3.
   TempScenario typo("{\n  \"os\": {\"major\": 10},\n  \"registy\": []\n}\n");
   TempScenario twice("{\n  \"disks\": [],\n  \"disks\": []\n}\n");
   TempScenario comment("{\n  // the guest's disks\n  \"disks\": []\n}\n");
   TempScenario reg("REGEDIT4\n[x]\n");
   TempScenario lists("{\"registryFiles\": [\"" + reg.Path() + "\"]}");
   // The common end of the scenarios below. It includes the closing brace of the outer object, so
   // a row that uses it must leave that brace open and must not add its own events.
   const std::string events = ", \"events\": [{\"event\": \"load\"}]}";
   struct Case {
      // The row that has the misspelling in the machine file and in its own "machine" expects the
      // scenario to be named, so the scenario's own members are the ones reported when both are
      // wrong.
      std::string scenario;
      std::string file;      /* the file the message names; "" the scenario */
      const char *message;
   } cases[] = {
      { "{\"machineFile\": \"" + typo.Path() + "\"" + events, typo.Path(),
        ":3:14: registy: unknown member; did you mean \"registry\"?" },
      { "{\"machineFile\": \"" + twice.Path() + "\"" + events, twice.Path(), ":3:3: duplicate member \"disks\"" },
      { "{\"machineFile\": \"" + comment.Path() + "\"" + events, comment.Path(), ":2:3: comments are not JSON" },
      { "{\"machineFile\": \"" + lists.Path() + "\"" + events, reg.Path(), ": line 2, column 2: unknown root key 'x'" },
      /* The scenario's own machine members are the scenario's. */
      { "{\"machineFile\": \"" + typo.Path() + "\", \"machine\": {\"registy\": []}" + events, "",
        ":1:" },
      { "{\"events\": [{\"event\": \"load\"}],\n \"name\": \"a\", \"name\": \"b\"}", "", ":2:15: duplicate member \"name\"" },
      { "{\"events\": [{\"event\": \"serviceControl\", \"code\": 012}]}", "", ":1:49: a number must not start with 0" },
      { "{\"events\": [{\"event\": \"serviceControl\", \"code\": 0x10}]}", "", ":1:49: hexadecimal numbers are not JSON" },
      { "{\"events\": [{\"event\": 'load'}]}", "", ":1:23: single quotes are not JSON; texts are in double quotes" },
      { "{\"events\": []} {\"events\": []}", "", ":1:16: text after the value" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.scenario);
      TempScenario file(c.scenario);
      SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, file.Path() });
      EXPECT_EQ(run.status, 2) << run.err;
      const std::string named = c.file.empty() ? file.Path() : c.file;
      // The position must be 0, so the error output has to begin with the program's name, the file
      // and the message. What follows is free, which lets a row stop at ":1:" when the column is
      // not its point.
      EXPECT_EQ(run.err.find("hallix-sim: " + named + c.message), 0u) << run.err;
      // When the fault lies in a machine or registry file, the scenario's path may not appear
      // anywhere in the error, or a user would look for the mistake in the wrong file.
      if (!c.file.empty()) {
         EXPECT_EQ(run.err.find(file.Path()), std::string::npos) << "the scenario is not named: " << run.err;
      }
      EXPECT_EQ(run.out, "");
   }
}

struct PluginCase {
   const char *name;
   // A string and not a char pointer because one case takes its path from DataFile, whose result
   // is a temporary that a pointer would outlive.
   std::string plugin;
   // The part of the error that tells the cases apart: the file's path or name, or the symbol that
   // was not found.
   const char *message;
};

void PrintTo(const PluginCase &c, std::ostream *os)
{
   *os << c.name;
}

class PluginNotLoaded : public ::testing::TestWithParam<PluginCase> {};

// No scenario is given, so the built-in one is used. Unlike refused input, this failure happens
// during the run: the heading of the first event is already in the output, the status is 3 and not
// 2, and no second event may follow.
TEST_P(PluginNotLoaded, IsReportedWithGModulesError)
{
   const PluginCase &c = GetParam();
   SimRun run = RunSim({ "--plugin", c.plugin });
   EXPECT_EQ(run.status, 3) << run.out << run.err;
   EXPECT_NE(run.err.find("hallix-sim: cannot load the plug-in: "), std::string::npos) << run.err;
   EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
   EXPECT_NE(run.out.find("[1] load"), std::string::npos);
   EXPECT_EQ(run.out.find("[2]"), std::string::npos) << "the run stops at the failed load";
}

// The three cases fail at different points: no file at the path, a library that loads but lacks
// ToolsOnLoad, and a file that exists but is no library.
INSTANTIATE_TEST_SUITE_P(SimCli, PluginNotLoaded,
                         ::testing::Values(PluginCase{ "absent", "/nonexistent/libnothing.so", "/nonexistent/libnothing.so" },
                                           PluginCase{ "withoutEntryPoint", HALLIX_SIM_NO_ENTRY, "ToolsOnLoad" },
                                           /* not a library at all */
                                           PluginCase{ "notALibrary", DataFile("probeHandlers.json"), "probeHandlers.json" }),
                         [](const ::testing::TestParamInfo<PluginCase> &info) { return std::string(info.param.name); });

/*
 * A typo in a scenario file is refused with its place and what was meant, whether the scenario
 * is run or swept: a fault on a misspelt operation would arm nothing, an expectation under a
 * misspelt member would never be checked.
 */
struct TypoCase {
   const char *name;
   // A file name in the data directory. The error contains its full path, which the test puts
   // together with DataFile.
   const char *file;
   const char *mode;   /* "" runs the scenario */
   // The rest of the error after the file's path and a colon. It starts with line and column and
   // is compared in full, so moving text within the data file changes what is expected here.
   const char *message;
};

void PrintTo(const TypoCase &c, std::ostream *os)
{
   *os << c.name;
}

class ScenarioTypo : public ::testing::TestWithParam<TypoCase> {};

TEST_P(ScenarioTypo, IsRefusedWithItsPlaceAndWhatWasMeant)
{
   const TypoCase &c = GetParam();
   std::vector<std::string> args = { "--plugin", HALLIX_SIM_PROBE };
   // An empty mode adds no argument at all; an empty string on the command line would be taken as
   // an argument of its own.
   if (*c.mode != '\0') {
      args.push_back(c.mode);
   }
   args.push_back(DataFile(c.file));
   SimRun run = RunSim(args);
   EXPECT_EQ(run.status, 2) << run.out << run.err;
   EXPECT_EQ(run.err, "hallix-sim: " + DataFile(c.file) + ":" + c.message + "\n");
   EXPECT_EQ(run.out, "") << "nothing ran";
}

// Each file appears twice, run and swept, with the same expected message. The two files use
// different sweeps, --sweep and --power-loss, so the strict reading is seen to hold for both.
INSTANTIATE_TEST_SUITE_P(
   SimCli, ScenarioTypo,
   ::testing::Values(
      TypoCase{ "operationRun", "misspeltOperation.json", "",
                "7:37: events[3].operation: unknown operation 'RegOpenKeyExw'; did you mean \"RegOpenKeyExW\" or "
                "\"RegOpenKeyExA\"?" },
      TypoCase{ "operationSwept", "misspeltOperation.json", "--sweep",
                "7:37: events[3].operation: unknown operation 'RegOpenKeyExw'; did you mean \"RegOpenKeyExW\" or "
                "\"RegOpenKeyExA\"?" },
      TypoCase{ "memberRun", "misspeltMember.json", "", "4:44: events[0].expect.noCals: unknown member; did you mean \"noCalls\"?" },
      TypoCase{ "memberSwept", "misspeltMember.json", "--power-loss",
                "4:44: events[0].expect.noCals: unknown member; did you mean \"noCalls\"?" }),
   [](const ::testing::TestParamInfo<TypoCase> &info) { return std::string(info.param.name); });

/*
 * "requires" names what the Wine run lacks, the scenario's and the variant's; hallix-sim on
 * winsim prints them when asked and plays the scenario all the same.
 */
TEST(SimCli, RequirementsArePrintedAndTheRunGoesOn)
{
   // The load expects the result "loaded", which is the one met expectation looked for after each
   // run below. The variants have an empty "machine", so they differ from the scenario in their
   // requirements and nothing else.
   TempScenario file(
      "{\"events\": [{\"event\": \"load\", \"expect\": {\"result\": \"loaded\"}}],"
      " \"requires\": [\"winsim-calls\"],"
      " \"variants\": [{\"name\": \"faulty\", \"machine\": {}, \"requires\": [\"winsim-faults\", \"winsim-calls\"]},"
      "   {\"name\": \"plain\", \"machine\": {}}]}");
   const char *calls = "winsim-calls: expectations on calls that Wine answers itself, which winsim.dll does not log\n";
   const char *faults = "winsim-faults: a fault on a call that Wine answers itself (registry, services, files, modules, "
                        "clock), which winsim.dll cannot fail\n";
   // For "faulty" the scenario's winsim-calls comes first and the variant adds winsim-faults; the
   // variant also names winsim-calls again, but it is printed once. "plain" names none and still
   // gets the scenario's.
   struct Case {
      const char *variant;
      std::string printed;
   } cases[] = {
      { NULL, calls },
      { "faulty", std::string(calls) + faults },   /* the scenario's first, each once */
      { "plain", calls },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.variant != NULL ? c.variant : "(none)");
      std::vector<std::string> variant;
      if (c.variant != NULL) {
         variant = { "--variant", c.variant };
      }
      std::vector<std::string> ask = variant;
      // The question is asked without a plug-in, and its output is compared in full, so a line
      // from a played scenario would fail the test. The second command has the same variant but no
      // --requires, and plays the events.
      ask.insert(ask.end(), { "--requires", file.Path() });
      SimRun printed = RunSim(ask);
      EXPECT_EQ(printed.status, 0) << printed.err;
      EXPECT_EQ(printed.out, c.printed);
      std::vector<std::string> play = variant;
      play.insert(play.end(), { "--plugin", HALLIX_SIM_PROBE, file.Path() });
      SimRun run = RunSim(play);
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_NE(run.out.find("expectations: 1 met, 0 not met"), std::string::npos) << run.out;
   }
   // Without requirements the output is empty rather than a message, so a script can test for an
   // empty answer.
   TempScenario none("{\"events\": []}");
   SimRun empty = RunSim({ "--requires", none.Path() });
   EXPECT_EQ(empty.status, 0) << empty.err;
   EXPECT_EQ(empty.out, "");
}

/*
 * A variant runs the same events under another machine: its "machine" merges into the
 * scenario's (an object member by member), its expectations replace the scenario's.
 */
TEST(SimCli, VariantsRunTheScenarioUnderAnotherMachine)
{
   // Arrays are replaced as a whole, so "offlineDisk" has to repeat the disk's adapter, address
   // and bus type next to the new offline flag. Objects are merged: "failing" gives just failure
   // 5, and the installer then has rebootNeeded true and failure 5.
   TempScenario file(
      "{\"machine\": {\"adapters\": [{\"instanceId\": \"PCI\\\\VEN_KVXS\\\\4&1&0&0010\", \"busNumber\": 2,"
      "   \"address\": 16}], \"disks\": [{\"adapter\": \"PCI\\\\VEN_KVXS\\\\4&1&0&0010\", \"address\": 0,"
      "   \"busType\": 10}], \"installer\": {\"rebootNeeded\": true}},"
      " \"events\": [{\"event\": \"load\", \"expect\": {\"disks\": [{\"index\": 0, \"offline\": false}]}}],"
      " \"expect\": {\"machine\": {\"installer\": {\"rebootNeeded\": true, \"failure\": 0}}},"
      " \"variants\": [\"lateSasDisks\","
      "   {\"name\": \"offlineDisk\", \"machine\": {\"disks\": [{\"adapter\": \"PCI\\\\VEN_KVXS\\\\4&1&0&0010\","
      "     \"address\": 0, \"busType\": 10, \"offline\": true, \"offlineReason\": 1}]},"
      "    \"events\": [{\"index\": 0, \"expect\": {\"disks\": [{\"index\": 0, \"offline\": true}]}}]},"
      "   {\"name\": \"failing\", \"machine\": {\"installer\": {\"failure\": 5}}},"
      "   {\"name\": \"failingExpected\", \"machine\": {\"installer\": {\"failure\": 5}},"
      "    \"expect\": {\"machine\": {\"installer\": {\"rebootNeeded\": true, \"failure\": 5}}}}]}");
   // The names come in the order of the file, one on each line. "lateSasDisks" is written as a
   // bare text in the file and the others as objects, but the list shows no difference.
   SimRun list = RunSim({ "--list-variants", file.Path() });
   EXPECT_EQ(list.status, 0) << list.err;
   EXPECT_EQ(list.out, "lateSasDisks\nofflineDisk\nfailing\nfailingExpected\n");

   struct Case {
      const char *variant;
      int status;
   } cases[] = {
      { NULL, 0 },
      { "lateSasDisks", 0 },      /* a named setting, the expectations as they are */
      { "offlineDisk", 0 },       /* the array replaced, the event's expectation with it */
      { "failing", 1 },           /* the installer object merged, so the expectation of failure 0 fails */
      { "failingExpected", 0 },   /* ... and "rebootNeeded" is kept from the scenario's machine */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.variant != NULL ? c.variant : "(none)");
      std::vector<std::string> args = { "--plugin", HALLIX_SIM_PROBE, "--json" };
      if (c.variant != NULL) {
         args.push_back("--variant");
         args.push_back(c.variant);
      }
      args.push_back(file.Path());
      SimRun run = RunSim(args);
      EXPECT_EQ(run.status, c.status) << (c.variant != NULL ? c.variant : "(none)") << run.out << run.err;
      if (c.variant != NULL) {
         // The reported name is the scenario's, a dot and the variant's. The closing quote and
         // comma are part of the search so that "failing" does not also match "failingExpected".
         EXPECT_NE(run.out.find(std::string(".") + c.variant + "\","), std::string::npos) << "the name says the variant";
      }
   }
   SimRun unknown = RunSim({ "--plugin", HALLIX_SIM_PROBE, "--variant", "rainy", file.Path() });
   EXPECT_EQ(unknown.status, 2);
   EXPECT_NE(unknown.err.find("variants: no variant 'rainy'"), std::string::npos) << unknown.err;
}

TEST(SimCli, VersionIsTheProjectsAndNothingRuns)
{
   SimRun run = RunSim({ "--version" });
   EXPECT_EQ(run.status, 0) << run.err;
   // The first check ties the output to the version the tests were built with. The pattern after
   // it requires three numbers, which an empty or odd build setting would fail even though both
   // sides of the first check agreed.
   EXPECT_EQ(run.out, std::string("hallix-sim ") + HALLIX_PROJECT_VERSION + "\n");
   EXPECT_TRUE(g_regex_match_simple("^hallix-sim [0-9]+\\.[0-9]+\\.[0-9]+\n$", run.out.c_str(), G_REGEX_DEFAULT,
                                    G_REGEX_MATCH_DEFAULT))
      << run.out;
   EXPECT_EQ(run.err, "");
}

/*
 * Each way people write an option's value reaches the option: a short option's value joined to
 * it ("-j3", also after a flag: "-vj3"), or apart, a long one's after "=" or apart. The random
 * runs' figures line shows the jobs and the seed; 0 runs cost nothing.
 */
TEST(SimCli, OptionValuesInEveryConventionalForm)
{
   // In "-vj3" the v takes no value, so the j after it takes the rest, 3. In "--seed" followed by
   // "-j3" the option takes the next argument whatever it looks like, and the error then concerns
   // the number. After "--" the same "-j3" counts as a file name, which --random refuses.
   struct Case {
      std::vector<std::string> args;
      int status;
      const char *text;   /* in the output (status 0) or the error */
   } cases[] = {
      { { "-j3" }, 0, "random seed 1: 0 runs in" },
      { { "-j3" }, 0, ", 3 jobs)" },
      { { "-vj3" }, 0, ", 3 jobs)" },
      { { "-j", "3" }, 0, ", 3 jobs)" },
      { { "--jobs=3" }, 0, ", 3 jobs)" },
      { { "--jobs", "3" }, 0, ", 3 jobs)" },
      { { "--seed=7", "-j1" }, 0, "random seed 7: 0 runs in" },
      { { "--seed", "7" }, 0, "random seed 7: 0 runs in" },
      /* A value that looks like short options is still the value. */
      { { "--seed", "-j3" }, 2, "--seed takes a number, not '-j3'" },
      { { "-jx" }, 2, "x" },
      { { "-j" }, 2, "Missing argument for -j" },
      /* After "--" nothing is an option. */
      { { "--", "-j3" }, 2, "--random takes no scenario file" },
   };
   for (const Case &c : cases) {
      // These come first in every case and keep it quick: with 0 runs the program still prints its
      // figures line, and the options under test are added behind.
      std::vector<std::string> args = { "--random", "--runs", "0" };
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::string shown;
      for (const std::string &arg : c.args) {
         shown += arg + " ";
      }
      SCOPED_TRACE(shown);
      SimRun run = RunSim(args);
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
      // A successful case looks in the standard output and a failing one in the error output, so a
      // message on the wrong stream fails.
      EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.text), std::string::npos) << run.out << run.err;
   }
   /* A long option's value after "=" in a run: the variant's name goes into the scenario's. */
   SimRun variant = RunSim({ "--variant=lateSasDisks", "--json", HALLIX_SCENARIO_DIR "/default.json" });
   EXPECT_EQ(variant.status, 0) << variant.err;
   // The space before the colon is how json-glib prints indented JSON; the search depends on it.
   // The failure text shows the first 200 characters, enough for the head of a long report.
   EXPECT_NE(variant.out.find("\"scenario\" : \"default.lateSasDisks\""), std::string::npos) << variant.out.substr(0, 200);
   TempScenario load("{\"events\": [{\"event\": \"load\"}]}");
   // The value is joined by the compiler, so HALLIX_SIM_PROBE must be defined as a string literal
   // and not as a variable.
   SimRun plugin = RunSim({ "--plugin=" HALLIX_SIM_PROBE, "--json", load.Path() });
   EXPECT_EQ(plugin.status, 0) << plugin.err;
   EXPECT_NE(plugin.out.find("\"plugin\" : \"" HALLIX_SIM_PROBE "\""), std::string::npos) << plugin.out.substr(0, 200);
}

/* A failed log expectation shows the one line nearest to it, not the event's whole log. */
TEST(SimCli, AFailedLogExpectationShowsTheNearestLine)
{
   /* The probe's load logs "load: container kvsvc, ...", "pool: task queued" (main), then
      "task: context ok, datum ok" and "task: datum ok released" (pool). */
   struct Case {
      // The members placed inside the load event's "expect" object, without the braces around
      // them.
      const char *expectation;
      // The complete detail of the failed expectation, in order. A further line, such as a second
      // nearest line, makes the comparison fail.
      std::vector<std::string> detail;
   } cases[] = {
      /* a typing mistake in a whole line */
      { "\"log\": [{\"level\": \"info\", \"text\": \"pool: task queud\"}]",
        { "nearest of 4 log line(s): info \"pool: task queued\"" } },
      /* the right text at another level, and on another thread */
      { "\"log\": [{\"level\": \"warning\", \"text\": \"pool: task queued\"}]",
        { "nearest of 4 log line(s): info \"pool: task queued\"" } },
      { "\"log\": [{\"level\": \"info\", \"text\": \"task: datum ok released\", \"thread\": \"main\"}]",
        { "nearest of 4 log line(s): info (pool) \"task: datum ok released\"" } },
      /* a part: the line that shares the longest run with it */
      { "\"log\": [{\"level\": \"info\", \"contains\": \"datum ok releasd\"}]",
        { "nearest of 4 log line(s): info (pool) \"task: datum ok released\"" } },
      /* in order: the nearest among the lines after the one matched before (the load's line is
         the first; the pool's lines may come before or after "pool: task queued") */
      { "\"inOrder\": [{\"contains\": \"container kvsvc\"}, {\"contains\": \"load: container kvsvd\"}]",
        { "not found among the lines after the one matched before",
          "nearest of 3 log line(s): info (pool) \"task: context ok, datum ok\"" } },
      { "\"inOrder\": [{\"contains\": \"container kvsvc\"}, {\"contains\": \"pool: task queud\"}]",
        { "not found among the lines after the one matched before",
          "nearest of 3 log line(s): info \"pool: task queued\"" } },
      /* a count of 0 found shows the nearest line too */
      { "\"count\": [{\"text\": \"pool: tasks queued\", \"count\": 1}]",
        { "0 such line(s)", "nearest of 4 log line(s): info \"pool: task queued\"" } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.expectation);
      // Each case puts its expectation on the same single load, so the four log lines are the same
      // throughout. For "datum ok releasd" the line "task: datum ok released" shares the 15
      // characters "datum ok releas", while "task: context ok, datum ok" shares just the 8 of
      // "datum ok".
      TempScenario file(std::string("{\"events\": [{\"event\": \"load\", \"expect\": {") + c.expectation + "}}]}");
      SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, "--json", file.Path() });
      ASSERT_EQ(run.status, 1) << run.out << run.err;
      JsonParser *parser = json_parser_new();
      ASSERT_TRUE(json_parser_load_from_data(parser, run.out.c_str(), -1, NULL)) << run.out;
      JsonObject *load = MemberObject(json_object_get_array_member(json_node_get_object(json_parser_get_root(parser)),
                                                                   "events"), 0);
      std::vector<std::string> detail;
      JsonArray *checks = json_object_get_array_member(load, "expectations");
      // Collects the details of unmet checks and skips the met ones. In the inOrder cases the
      // first element is found, so what is collected comes from the second, and an unexpected
      // extra failure would add lines and be noticed.
      for (guint i = 0; i < json_array_get_length(checks); i++) {
         JsonObject *check = MemberObject(checks, i);
         if (!json_object_get_boolean_member(check, "met")) {
            JsonArray *lines = json_object_get_array_member(check, "detail");
            for (guint j = 0; j < json_array_get_length(lines); j++) {
               detail.push_back(json_array_get_string_element(lines, j));
            }
         }
      }
      EXPECT_EQ(detail, c.detail);
      g_object_unref(parser);
   }
}

/*
 * Sweeps over several files: a figures line per file and one for them all, the worst status;
 * --json the same as a report. sweepAdminLate has a finding without faults in every sweep.
 */
TEST(SimCli, ASweepTakesSeveralFilesWithALinePerFileAndATotal)
{
   // The two files are chosen for their different outcomes: the first has findings and the second
   // has none. That makes it visible that status 1 is the worse of the two and that the total adds
   // the figures up.
   std::string late = DataFile("sweepAdminLate.json"), refused = DataFile("sweepActionRefused.json");
   SimRun run = RunSim({ "--restart", "-j2", late, refused });
   EXPECT_EQ(run.status, 1) << run.out << run.err;
   unsigned runs[3] = { 0, 0, 0 }, findings[3] = { 0, 0, 0 };
   const char *names[3] = { "restart sweep sweepAdminLate: ", "restart sweep sweepActionRefused: ",
                            "restart sweep total of 2 files: " };
   // Finds each figures line by its beginning and reads the numbers right behind it, so the order
   // and the other lines of the output do not matter. Index 2 is the total. The result of 3 from
   // sscanf means that each of the three numbers was read.
   for (int i = 0; i < 3; i++) {
      size_t at = run.out.find(names[i]);
      ASSERT_NE(at, std::string::npos) << names[i] << "\n" << run.out;
      unsigned calls = 0;
      ASSERT_EQ(sscanf(run.out.c_str() + at + strlen(names[i]), "%u calls, %u runs, %u findings", &calls, &runs[i],
                       &findings[i]),
                3);
   }
   EXPECT_GT(runs[0], 0u);
   EXPECT_GT(runs[1], 0u);
   EXPECT_EQ(runs[2], runs[0] + runs[1]);
   EXPECT_GT(findings[0], 0u);
   EXPECT_EQ(findings[1], 0u);
   EXPECT_EQ(findings[2], findings[0]);
   EXPECT_EQ(run.err, "") << "no progress when standard error is not a terminal";

   // This run has no -j2, yet its figures are compared below with those of the first, so the
   // number of runs and findings must not depend on the number of jobs.
   SimRun json = RunSim({ "--restart", "--json", late, refused });
   EXPECT_EQ(json.status, 1) << json.err;
   JsonParser *parser = json_parser_new();
   ASSERT_TRUE(json_parser_load_from_data(parser, json.out.c_str(), -1, NULL)) << json.out;
   JsonObject *root = json_node_get_object(json_parser_get_root(parser));
   EXPECT_EQ(json_object_get_int_member(root, "format"), 1);
   EXPECT_STREQ(json_object_get_string_member(root, "sweep"), "restart");
   EXPECT_FALSE(json_object_get_boolean_member(root, "passed"));
   JsonArray *files = json_object_get_array_member(root, "files");
   ASSERT_EQ(json_array_get_length(files), 2u);
   JsonObject *first = MemberObject(files, 0);
   // One side is a std::string, so the texts are compared. With two char pointers EXPECT_EQ would
   // compare addresses, which is why the lines around it use EXPECT_STREQ.
   EXPECT_EQ(json_object_get_string_member(first, "file"), late);
   EXPECT_STREQ(json_object_get_string_member(first, "scenario"), "sweepAdminLate");
   EXPECT_EQ(json_object_get_int_member(first, "runs"), (gint64)runs[0]);
   EXPECT_EQ(json_object_get_int_member(first, "findings"), (gint64)findings[0]);
   JsonArray *problems = json_object_get_array_member(first, "problems");
   // At least one problem is required before the first is read. The run without faults must come
   // first in the list, ahead of problems found in runs with a restart.
   ASSERT_GE(json_array_get_length(problems), 1u);
   EXPECT_STREQ(json_object_get_string_member(MemberObject(problems, 0), "run"), "without faults");
   EXPECT_TRUE(g_str_has_prefix(json_object_get_string_member(MemberObject(problems, 0), "problem"),
                                "unsafe: after the reboot and the load-time restore disk 0 (0x2:0x10:0x0)"));
   EXPECT_EQ(json_array_get_length(json_object_get_array_member(MemberObject(files, 1), "problems")), 0u);
   EXPECT_EQ(json_object_get_int_member(json_object_get_object_member(root, "total"), "runs"),
             (gint64)(runs[0] + runs[1]));
   EXPECT_EQ(json.out.find("FINDING"), std::string::npos) << "the report alone";
   g_object_unref(parser);

   /* A file that cannot be read stops the command before any sweep. */
   SimRun bad = RunSim({ "--restart", refused, DataFile("misspeltMember.json") });
   EXPECT_EQ(bad.status, 2);
   EXPECT_EQ(bad.out, "") << "nothing ran";
   EXPECT_NE(bad.err.find("misspeltMember.json:4:44: events[0].expect.noCals: unknown member"), std::string::npos)
      << bad.err;
   SimRun twoRuns = RunSim({ refused, late });
   EXPECT_EQ(twoRuns.status, 2);
   EXPECT_NE(twoRuns.err.find("give at most one scenario file (several go with a sweep)"), std::string::npos);
   SimRun randomJson = RunSim({ "--random", "--runs", "0", "--json" });
   EXPECT_EQ(randomJson.status, 2);
   EXPECT_NE(randomJson.err.find("--json goes with a run or a sweep"), std::string::npos) << randomJson.err;
}

/* On a terminal a sweep keeps one line of progress on standard error, and erases it at the end. */
TEST(SimCli, ASweepShowsItsProgressOnATerminal)
{
   // A pseudo-terminal is a linked pair: what the program writes to the slave side, which it sees
   // as a real terminal, can be read here from the master side. The test starts the program itself
   // instead of using RunSim because standard error has to be that terminal.
   int master = -1, slave = -1;
   ASSERT_EQ(openpty(&master, &slave, NULL, NULL, NULL), 0);
   // The paths are built before the fork, so the child needs nothing but system calls before it
   // becomes the program.
   std::string late = DataFile("sweepAdminLate.json"), refused = DataFile("sweepActionRefused.json");
   pid_t pid = fork();
   if (pid == 0) {
      // The figures and findings go to /dev/null, since this test reads the progress alone and
      // nobody would read the child's standard output.
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(slave, STDERR_FILENO);
      close(master);
      // The cast gives the end marker the size of a pointer, which a variable argument list needs
      // and a bare NULL does not promise.
      execl(HALLIX_SIM_EXE, HALLIX_SIM_EXE, "--restart", "-j2", late.c_str(), refused.c_str(), (char *)NULL);
      // Reached just when execl fails. _exit ends the child without running the test program's
      // exit handlers or writing its buffered output a second time, and 127 then fails the check
      // for status 1 below.
      _exit(127);
   }
   // The parent has to give up its copy of the slave side. The read loop ends when no process has
   // that side open any more, so with this copy left open it would wait forever after the program
   // had ended.
   close(slave);
   std::string shown;
   char buffer[4096];
   ssize_t got;
   while ((got = read(master, buffer, sizeof buffer)) > 0) {   /* EIO once the program has ended */
      shown.append(buffer, (size_t)got);
   }
   close(master);
   int status = 0;
   // Waits after the output has been read to its end. The other way round, a program blocked on a
   // full terminal buffer would never finish, and neither would the wait.
   waitpid(pid, &status, 0);
   // WIFEXITED comes first because the exit status has a meaning just for a normal end. The
   // expected 1 comes from the finding in sweepAdminLate.
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
   // "\r" goes back to the start of the line and "\033[K" erases to its end, so each update
   // overwrites the last one. The "0/" of the first file requires a progress line before any of
   // its runs has finished; for the second file the count is left open, since runs may be done by
   // the time it is first drawn.
   for (const char *text : { "\r\033[Kfile 1/2 sweepAdminLate: 0/", "\r\033[Kfile 2/2 sweepActionRefused: ",
                             " findings, ", " left" }) {
      EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
   }
   /* The count's finding is there from the start; the time left once a run has ended. */
   EXPECT_TRUE(g_regex_match_simple("sweepAdminLate: [0-9]+/[1-9][0-9]* runs, 1 findings, "
                                    "(time left unknown|[0-9]+:[0-9][0-9] left)",
                                    shown.c_str(), G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT))
      << shown;
   // The four bytes are the carriage return, the escape character, "[" and "K". The size is
   // asserted first because size() - 4 is unsigned: with a shorter text it would wrap to a huge
   // position and substr would throw.
   ASSERT_GE(shown.size(), 4u);
   EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the line is erased at the end";
}
