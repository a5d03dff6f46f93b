/*
 * faultSweepTest.cpp --
 *
 *    The fault sweep, the crash sweep and the restart sweep, run as a person runs them:
 *    hallix-sim --sweep, --power-loss and --restart over the built-in scenario, every file in
 *    scenarios/ and a whole request.
 */

#include <glib.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>
#include <string.h>

#include <string>
#include <vector>

#include "simRun.h"

namespace {

/* The figures of the last line: "<kind> sweep <name>: N calls, R runs, F findings, C crash points (S s)". */
void ParseFigures(const std::string &out, unsigned *calls, unsigned *runs, unsigned *findings,
                  unsigned *crashPoints = NULL)
{
   size_t line = out.rfind(" sweep ");
   ASSERT_NE(std::string::npos, line) << out;
   size_t colon = out.find(": ", line);
   unsigned crashes = 0;
   ASSERT_EQ(4, sscanf(out.c_str() + colon + 2, "%u calls, %u runs, %u findings, %u crash points", calls, runs,
                       findings, &crashes))
      << out;
   if (crashPoints != NULL) {
      *crashPoints = crashes;
   }
}

std::string ScenarioDir()
{
   return HALLIX_SCENARIO_DIR;
}

std::string DataFile(const char *name)
{
   return SimDataFile(name);
}

/* The names of a scenario file's variants: a plain name, or an object's "name". */
std::vector<std::string> VariantsOf(const std::string &file)
{
   std::vector<std::string> names;
   JsonParser *parser = json_parser_new();
   JsonNode *root = json_parser_load_from_file(parser, file.c_str(), NULL) ? json_parser_get_root(parser) : NULL;
   JsonObject *object = root != NULL && JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : NULL;
   JsonNode *variants = object != NULL ? json_object_get_member(object, "variants") : NULL;
   JsonArray *list = variants != NULL && JSON_NODE_HOLDS_ARRAY(variants) ? json_node_get_array(variants) : NULL;
   for (guint i = 0; list != NULL && i < json_array_get_length(list); i++) {
      JsonNode *item = json_array_get_element(list, i);
      if (JSON_NODE_HOLDS_OBJECT(item)) {
         names.push_back(json_object_get_string_member_with_default(json_node_get_object(item), "name", ""));
      } else if (JSON_NODE_HOLDS_VALUE(item)) {
         names.push_back(json_node_get_string(item));
      }
   }
   g_object_unref(parser);
   return names;
}

/* "" is the built-in scenario; "FILE#VARIANT" is a file under one of its variants. */
std::vector<std::string> AllScenarios()
{
   std::vector<std::string> files = { "", DataFile("sweepRequest.json") };
   GDir *dir = g_dir_open(ScenarioDir().c_str(), 0, NULL);
   if (dir != NULL) {
      while (const char *name = g_dir_read_name(dir)) {
         if (g_str_has_suffix(name, ".json")) {
            std::string file = ScenarioDir() + "/" + name;
            files.push_back(file);
            for (const std::string &variant : VariantsOf(file)) {
               files.push_back(file + "#" + variant);
            }
         }
      }
      g_dir_close(dir);
   }
   return files;
}

/* `open` names the one kind of finding still allowed ("" none): see the disabled test below. */
void ExpectClean(const char *mode, const std::string &file, bool everyCallFailsOnce, const char *open = "")
{
   SCOPED_TRACE(file.empty() ? "(built-in)" : file);
   std::vector<std::string> args = { mode };
   size_t hash = file.find('#');
   if (hash != std::string::npos) {
      args.push_back("--variant");
      args.push_back(file.substr(hash + 1));
   }
   if (!file.empty()) {
      args.push_back(file.substr(0, hash));
   }
   SimRun run = RunSim(args);
   unsigned calls = 0, runs = 0, findings = 99;
   ParseFigures(run.out, &calls, &runs, &findings);
   gchar **lines = g_strsplit(run.out.c_str(), "\n", -1);
   unsigned allowed = 0;
   for (gchar **line = lines; *line != NULL; line++) {
      if (g_str_has_prefix(*line, "FINDING")) {
         bool isOpen = *open != '\0' && strstr(*line, open) != NULL;
         allowed += isOpen ? 1 : 0;
         EXPECT_TRUE(isOpen) << *line;
      }
   }
   g_strfreev(lines);
   if (allowed == 0) {
      EXPECT_EQ(0, run.status) << run.out << run.err;
      EXPECT_EQ(0u, findings) << run.out;
   }
   if (everyCallFailsOnce) {
      /* Every call but VerSetConditionMask (which cannot fail) is failed at least once. */
      EXPECT_GE(runs + 8, calls) << run.out;
   }
}

/* One test per scenario and sweep, so that CTest runs them side by side. */
class FaultSweep : public ::testing::TestWithParam<std::string> {};
class CrashSweep : public ::testing::TestWithParam<std::string> {};
class RestartSweep : public ::testing::TestWithParam<std::string> {};

std::string ScenarioTestName(const ::testing::TestParamInfo<std::string> &info)
{
   if (info.param.empty()) {
      return "builtIn";
   }
   char *base = g_path_get_basename(info.param.c_str());
   std::string name(base, strcspn(base, "."));
   const char *variant = strchr(base, '#');
   if (variant != NULL) {
      name += std::string("_") + (variant + 1);
   }
   g_free(base);
   return name;
}

INSTANTIATE_TEST_SUITE_P(Scenario, FaultSweep, ::testing::ValuesIn(AllScenarios()), ScenarioTestName);
INSTANTIATE_TEST_SUITE_P(Scenario, CrashSweep, ::testing::ValuesIn(AllScenarios()), ScenarioTestName);
INSTANTIATE_TEST_SUITE_P(Scenario, RestartSweep, ::testing::ValuesIn(AllScenarios()), ScenarioTestName);

TEST_P(FaultSweep, KeepsTheInvariantsWithEachCallFailed)
{
   ExpectClean("--sweep", GetParam(), true);
}

/* The whole request makes calls of every kind the plug-in makes, the RPC send included. */
TEST(FaultSweep, AWholeRequestFailsEveryKindOfCall)
{
   SimRun run = RunSim({ "--sweep", "--verbose", "-j", "4", DataFile("sweepRequest.json") });
   EXPECT_EQ(0, run.status) << run.out << run.err;
   for (const char *call : { "RegEnumKeyExA fails with 234", "RegEnumValueA fails with 259", "RegOpenKeyExW fails with 5",
                             "QueryServiceStatusEx fails with 6", "DiInstallDriverW fails with 0xE000020B",
                             "MI_Operation_GetInstance fails with 2", "MI_Instance_GetElement fails with 12",
                             "CM_Get_Parent fails with 13", "RpcChannel_Send fails with 1", "GetFileVersionInfoW fails with 1813" }) {
      EXPECT_NE(std::string::npos, run.out.find(call)) << call;
   }
   unsigned calls = 0, runs = 0, findings = 99;
   ParseFigures(run.out, &calls, &runs, &findings);
   EXPECT_GT(calls, 200u);
   EXPECT_GT(runs, calls);
}

/*
 * No crash, leak, open object, broken store or invented disk state at any power loss, and
 * after the next request and reboot every disk is back as it was.
 */
TEST_P(CrashSweep, EveryDiskIsBackAfterAPowerLossAtEveryCall)
{
   ExpectClean("--power-loss", GetParam(), false);
}

/* After a restart at any boundary, with or without the pool task, every SAS disk comes back. */
TEST_P(RestartSweep, EveryDiskIsBackAfterARestartAtEveryBoundary)
{
   ExpectClean("--restart", GetParam(), false);
}

/* A restart at every boundary the plug-in is loaded at, twice: a plain one and one refused its pool. */
TEST(RestartSweep, RestartsAtEveryLoadedBoundaryInBothForms)
{
   SimRun run = RunSim({ "--restart", "--verbose", DataFile("sweepRequest.json") });
   EXPECT_EQ(0, run.status) << run.out << run.err;
   for (const char *place : { "ok: restart before events[1] (capabilities)", "ok: restart before events[3] (serviceControl)",
                              "ok: restart before events[5] (reboot), its load refused the pool task",
                              "ok: restart after the last event" }) {
      EXPECT_NE(std::string::npos, run.out.find(place)) << place << "\n" << run.out;
   }
   EXPECT_EQ(std::string::npos, run.out.find("before events[0]")) << "nothing is loaded before the first load";
   unsigned calls = 0, runs = 0, findings = 99;
   ParseFigures(run.out, &calls, &runs, &findings);
   EXPECT_EQ(14u, runs);   /* seven boundaries from the load on, two restarts each */
}

/*
 * The end-to-end invariant, as each sweep states it: a disk that an administrator took offline
 * after the pre-shutdown save comes back online, and every sweep says so for the run without
 * faults; a disk whose Online the machine refuses, with a warning naming it, is no finding.
 */
class SweepInvariant : public ::testing::TestWithParam<const char *> {};

TEST_P(SweepInvariant, EveryDiskAgainstItsStateBeforeTheRequestOrTheAdministratorsChange)
{
   const char *mode = GetParam();
   SimRun late = RunSim({ mode, DataFile("sweepAdminLate.json") });
   EXPECT_EQ(1, late.status) << late.out << late.err;
   EXPECT_NE(std::string::npos,
             late.out.find("FINDING sweepAdminLate: without faults: unsafe: after the reboot and the load-time "
                           "restore disk 0 (0x2:0x10:0x0) is offline=0 readOnly=0, expected offline=1 readOnly=0"))
      << late.out;
   EXPECT_EQ(std::string::npos, late.out.find("disk 1 (0x2:0x10:0x1) is offline=0")) << late.out;

   SimRun refused = RunSim({ mode, DataFile("sweepActionRefused.json") });
   EXPECT_EQ(0, refused.status) << refused.out << refused.err;
   EXPECT_EQ(std::string::npos, refused.out.find("FINDING")) << refused.out;
   /* Degraded runs are listed with the warning that names the disk. */
   EXPECT_NE(std::string::npos, refused.out.find("(0x2:0x10:0x0) is offline=1 readOnly=0, expected offline=0 readOnly=0; "
                                                 "warned: HallixDiskRestoreDisk: Disk "))
      << refused.out;
}

INSTANTIATE_TEST_SUITE_P(EachSweep, SweepInvariant, ::testing::Values("--sweep", "--power-loss", "--restart"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                            return std::string(info.param + 2) == "sweep" ? std::string("fault")
                                   : std::string(info.param + 2) == "power-loss" ? std::string("crash")
                                                                                  : std::string("restart");
                         });

}  // namespace
