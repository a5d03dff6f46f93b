/*
 * simCliTest.cpp --
 *
 *    Black-box tests of hallix-sim: each runs the built program as a user would and reads its
 *    exit status, its story or JSON report, and its error messages.
 */

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

#include <string>
#include <vector>

namespace {

struct SimRun {
   int status = -1;
   std::string out;
   std::string err;
};

SimRun RunSim(const std::vector<std::string> &args)
{
   std::vector<char *> argv;
   argv.push_back(const_cast<char *>(HALLIX_SIM_EXE));
   for (const std::string &a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
   }
   argv.push_back(NULL);
   char *out = NULL;
   char *err = NULL;
   int wait = 0;
   GError *error = NULL;
   SimRun run;
   if (!g_spawn_sync(NULL, argv.data(), NULL, G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &wait, &error)) {
      ADD_FAILURE() << "cannot run hallix-sim: " << error->message;
      g_error_free(error);
      return run;
   }
   run.status = g_spawn_check_wait_status(wait, NULL) ? 0 : (WIFEXITED(wait) ? WEXITSTATUS(wait) : 128);
   run.out = out;
   run.err = err;
   g_free(out);
   g_free(err);
   return run;
}

std::string DataFile(const char *name)
{
   return std::string(HALLIX_SIM_TEST_DATA) + "/" + name;
}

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
   explicit TempScenario(const std::string &text)
   {
      int fd = g_file_open_tmp("hallix-sim-test-XXXXXX.json", &path_, NULL);
      EXPECT_GE(fd, 0);
      close(fd);
      EXPECT_TRUE(g_file_set_contents(path_, text.c_str(), (gssize)text.size(), NULL));
   }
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

TEST(SimCli, DefaultScenarioMeetsItsExpectationsInAShortStory)
{
   SimRun run = RunSim({});
   EXPECT_EQ(run.status, 0) << run.out << run.err;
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
   EXPECT_GT(CountLines(verbose.out), CountLines(run.out));
}

TEST(SimCli, HelpNamesTheOptions)
{
   SimRun run = RunSim({ "--help" });
   EXPECT_EQ(run.status, 0);
   for (const char *option : { "--verbose", "--json", "--plugin" }) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option;
   }
   SimRun bad = RunSim({ "--no-such-option" });
   EXPECT_EQ(bad.status, 2);
   EXPECT_NE(bad.err.find("no-such-option"), std::string::npos);
}

JsonObject *MemberObject(JsonArray *array, guint i)
{
   return json_array_get_object_element(array, i);
}

TEST(SimCli, JsonReportHoldsEventsLevelsMessagesAndResults)
{
   SimRun run = RunSim({ "--json" });
   ASSERT_EQ(run.status, 0) << run.err;
   JsonParser *parser = json_parser_new();
   ASSERT_TRUE(json_parser_load_from_data(parser, run.out.c_str(), -1, NULL)) << run.out;
   JsonObject *root = json_node_get_object(json_parser_get_root(parser));
   JsonArray *events = json_object_get_array_member(root, "events");
   ASSERT_EQ(json_array_get_length(events), 5u);

   JsonObject *caps = MemberObject(events, 1);
   EXPECT_STREQ(json_object_get_string_member(caps, "event"), "capabilities");
   JsonObject *line = MemberObject(json_object_get_array_member(caps, "logs"), 0);
   EXPECT_STREQ(json_object_get_string_member(line, "level"), "info");
   EXPECT_STREQ(json_object_get_string_member(line, "text"), "HallixCapabilities: Capability value - 1");
   EXPECT_EQ(json_object_get_int_member(MemberObject(json_object_get_array_member(caps, "result"), 0), "index"), 35);

   JsonObject *request = MemberObject(events, 2);
   EXPECT_TRUE(json_object_get_boolean_member(request, "result"));
   bool sawDebug = false;
   JsonArray *logs = json_object_get_array_member(request, "logs");
   for (guint i = 0; i < json_array_get_length(logs); i++) {
      sawDebug = sawDebug || g_strcmp0(json_object_get_string_member(MemberObject(logs, i), "level"), "debug") == 0;
   }
   EXPECT_TRUE(sawDebug) << "the report has every line, whatever the verbosity";

   JsonObject *preshutdown = MemberObject(events, 3);
   JsonObject *rpc = MemberObject(json_object_get_array_member(preshutdown, "rpc"), 0);
   EXPECT_STREQ(json_object_get_string_member(rpc, "text"), "guest.hallix.config_done diskdrv 1");
   EXPECT_EQ(json_object_get_int_member(rpc, "length"), 34);
   JsonObject *check = MemberObject(json_object_get_array_member(preshutdown, "expectations"), 0);
   EXPECT_TRUE(json_object_get_boolean_member(check, "met"));

   /* The reboot's table before the plug-in loaded, and after its restore task. */
   JsonObject *reboot = MemberObject(events, 4);
   ASSERT_TRUE(json_object_has_member(reboot, "disksAtBoot"));
   JsonObject *atBoot = MemberObject(json_object_get_array_member(reboot, "disksAtBoot"), 0);
   EXPECT_TRUE(json_object_get_boolean_member(atBoot, "offline"));
   EXPECT_TRUE(json_object_get_boolean_member(atBoot, "readOnly"));
   JsonObject *restored = MemberObject(json_object_get_array_member(reboot, "disks"), 0);
   EXPECT_FALSE(json_object_get_boolean_member(restored, "offline"));
   EXPECT_FALSE(json_object_get_boolean_member(restored, "readOnly"));
   EXPECT_FALSE(json_object_has_member(MemberObject(events, 3), "disksAtBoot"));

   EXPECT_EQ(json_array_get_length(json_object_get_array_member(root, "disksBefore")), 4u);
   EXPECT_EQ(json_array_get_length(json_object_get_array_member(root, "disksAfter")), 4u);
   EXPECT_EQ(json_object_get_int_member(root, "openAfterUnload"), 0);
   EXPECT_GT(json_object_get_int_member(root, "met"), 0);
   EXPECT_EQ(json_object_get_int_member(root, "notMet"), 0);
   EXPECT_TRUE(json_object_get_boolean_member(root, "passed"));
   g_object_unref(parser);
}

/* Scenarios for the probe plug-in, each carrying its own expectations. */
TEST(SimCli, ProbeScenariosMeetTheirExpectations)
{
   for (const char *name : { "probeHandlers.json", "probeRestart.json", "probePool-refuse.json",
                             "probePool-null.json", "probePool-absent.json", "probeHypervisor.json",
                             "probeRefused.json", "probeFault.json", "probeReboot.json",
                             "probeShutdownAtUnload.json" }) {
      SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, DataFile(name) });
      EXPECT_EQ(run.status, 0) << name << "\n" << run.out << run.err;
      EXPECT_NE(run.out.find(", 0 not met"), std::string::npos) << name;
   }
}

TEST(SimCli, UnmetExpectationsExitNonZeroWithADiff)
{
   SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, DataFile("probeFailing.json") });
   EXPECT_EQ(run.status, 1) << run.out;
   const char *wanted[] = {
      "FAILED events[0].expect.log[0]: expected log warning \"a line that is never logged\"",
      "log lines were:",
      "info \"pool: task queued\"",
      "FAILED events[1].expect.result: expected result [{\"index\":8}]",
      "result was [{\"type\":2,\"name\":null,\"index\":7,\"value\":1}]",
      "FAILED events[1].expect.rpc: expected 1 RPC message(s)",
      "FAILED expect.disks[0]",
      "no disk 0",
      "4 not met",
   };
   for (const char *text : wanted) {
      EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
   }
}

TEST(SimCli, MalformedScenarioIsRefusedWithItsPlaceBeforeAnythingRuns)
{
   struct Case {
      const char *scenario;
      const char *message;
   } cases[] = {
      { "{\"events\": [", "hallix-sim-test-" },   /* json-glib's line:column follows the file name */
      { "[]", "(top level): expected an object" },
      { "{}", "events: expected an array" },
      { "{\"events\": [], \"extra\": 1}", "(top level): unknown member 'extra'" },
      { "{\"events\": [{\"event\": \"dance\"}]}", "events[0].event: unknown event 'dance'" },
      { "{\"events\": [{\"event\": \"load\"}, {\"event\": \"serviceControl\", \"code\": -1}]}",
        "events[1].code: expected an integer 0-4294967295" },
      { "{\"events\": [{\"event\": \"serviceControl\"}]}", "events[0].code: missing" },
      { "{\"events\": [{\"event\": \"load\"}, {\"event\": \"load\"}]}", "events[1]: the plug-in is loaded already" },
      { "{\"events\": [{\"event\": \"reload\", \"config\": \"[hallix\"}]}",
        "events[0].config: not a valid configuration" },
      { "{\"events\": [{\"event\": \"capabilities\", \"set\": 1}]}", "events[0].set: expected true or false" },
      { "{\"events\": [{\"event\": \"load\", \"expect\": {\"log\": [{\"text\": \"x\"}]}}]}",
        "events[0].expect.log[0].level: missing" },
      { "{\"events\": [{\"event\": \"load\", \"expect\": {\"noLog\": [{\"level\": \"loud\", \"text\": \"x\"}]}}]}",
        "events[0].expect.noLog[0].level: expected" },
      { "{\"events\": [{\"event\": \"load\", \"expect\": {\"rpc\": [{\"length\": 3}]}}]}",
        "events[0].expect.rpc[0].text: missing" },
      { "{\"events\": [], \"expect\": {\"registry\": [{\"key\": \"K\", \"exists\": false, \"absent\": []}]}}",
        "expect.registry[0]: a key expected absent has no values to check" },
      { "{\"events\": [{\"event\": \"hypervisor\", \"answer\": \"maybe\"}]}", "events[0].answer: expected" },
      { "{\"events\": [{\"event\": \"fault\", \"clear\": true, \"nth\": 2}]}",
        "events[0].nth: a fault with \"clear\" takes no other arguments" },
      { "{\"events\": [{\"event\": \"fault\", \"operation\": \"RegOpenKeyExW\", \"nth\": 0, \"code\": 5}]}",
        "events[0].nth: expected 1 or more" },
      { "{\"host\": {\"threadPool\": \"some\"}, \"events\": []}", "host.threadPool: expected" },
      { "{\"machineFile\": \"no-such-machine.json\", \"events\": []}", "machineFile: " },
      { "{\"machine\": {\"registry\": 5}, \"events\": []}", "machine: registry" },
      { "{\"machine\": [], \"events\": []}", "machine: expected an object" },
      { "{\"events\": [{\"event\": \"load\", \"expect\": {\"bootDisks\": []}}]}",
        "events[0].expect.bootDisks: only a restart or a reboot has disks at boot" },
      { "{\"events\": [{\"event\": \"reboot\", \"expect\": {\"bootDisks\": [{\"offline\": true}]}}]}",
        "events[0].expect.bootDisks[0].index: missing" },
      { "{\"events\": [], \"expect\": {\"machine\": 3}}", "expect.machine: expected an object" },
   };
   for (const Case &c : cases) {
      TempScenario file(c.scenario);
      SimRun run = RunSim({ "--plugin", HALLIX_SIM_PROBE, file.Path() });
      EXPECT_EQ(run.status, 2) << c.scenario;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.scenario << "\n" << run.err;
      EXPECT_NE(run.err.find(file.Path()), std::string::npos) << "names the file: " << run.err;
      EXPECT_EQ(run.out, "") << "nothing ran for " << c.scenario;
   }
}

TEST(SimCli, PluginThatDoesNotLoadIsReportedWithGModulesError)
{
   struct Case {
      std::string plugin;
      const char *message;
   } cases[] = {
      { "/nonexistent/libnothing.so", "/nonexistent/libnothing.so" },
      { HALLIX_SIM_NO_ENTRY, "ToolsOnLoad" },
      { DataFile("probeHandlers.json"), "probeHandlers.json" },   /* not a library at all */
   };
   for (const Case &c : cases) {
      SimRun run = RunSim({ "--plugin", c.plugin });
      EXPECT_EQ(run.status, 3) << c.plugin << "\n" << run.out << run.err;
      EXPECT_NE(run.err.find("hallix-sim: cannot load the plug-in: "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      EXPECT_NE(run.out.find("[1] load"), std::string::npos);
      EXPECT_EQ(run.out.find("[2]"), std::string::npos) << "the run stops at the failed load";
   }
}
