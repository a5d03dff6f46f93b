/*
 * faultSweepTest.cpp --
 *
 *    The fault sweep and the crash sweep, run as a person runs them: hallix-sim --sweep and
 *    --power-loss over the built-in scenario, every file in scenarios/ and a whole request.
 */

#include <glib.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

struct SweepRun {
   int status = -1;
   std::string out;
   std::string err;
};

SweepRun RunSweep(const std::vector<std::string> &args)
{
   std::vector<char *> argv;
   argv.push_back(const_cast<char *>(HALLIX_SIM_EXE));
   for (const std::string &arg : args) {
      argv.push_back(const_cast<char *>(arg.c_str()));
   }
   argv.push_back(NULL);
   char *out = NULL;
   char *err = NULL;
   int wait = 0;
   SweepRun run;
   if (g_spawn_sync(NULL, argv.data(), NULL, G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &wait, NULL)) {
      run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128;
      run.out = out;
      run.err = err;
   }
   g_free(out);
   g_free(err);
   return run;
}

/* The figures of the last line: "<kind> <name>: N calls, R runs, F findings". */
void ParseFigures(const std::string &out, unsigned *calls, unsigned *runs, unsigned *findings)
{
   size_t line = out.rfind("sweep ");
   ASSERT_NE(std::string::npos, line) << out;
   size_t colon = out.find(": ", line);
   ASSERT_EQ(3, sscanf(out.c_str() + colon + 2, "%u calls, %u runs, %u findings", calls, runs, findings)) << out;
}

std::string ScenarioDir()
{
   return std::string(HALLIX_SIM_TEST_DATA) + "/../../scenarios";
}

/* "" is the built-in scenario. */
std::vector<std::string> AllScenarios()
{
   std::vector<std::string> files = { "", std::string(HALLIX_SIM_TEST_DATA) + "/sweepRequest.json" };
   GDir *dir = g_dir_open(ScenarioDir().c_str(), 0, NULL);
   if (dir != NULL) {
      while (const char *name = g_dir_read_name(dir)) {
         if (g_str_has_suffix(name, ".json")) {
            files.push_back(ScenarioDir() + "/" + name);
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
   if (!file.empty()) {
      args.push_back(file);
   }
   SweepRun run = RunSweep(args);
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

TEST(FaultSweep, EveryScenarioKeepsTheInvariantsWithEachCallFailed)
{
   for (const std::string &file : AllScenarios()) {
      ExpectClean("--sweep", file, true);
   }
}

/* The whole request makes calls of every kind the plug-in makes, the RPC send included. */
TEST(FaultSweep, AWholeRequestFailsEveryKindOfCall)
{
   SweepRun run = RunSweep({ "--sweep", "--verbose", "-j", "4", std::string(HALLIX_SIM_TEST_DATA) + "/sweepRequest.json" });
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
TEST(CrashSweep, EveryDiskIsBackAfterAPowerLossAtEveryCall)
{
   for (const std::string &file : AllScenarios()) {
      ExpectClean("--power-loss", file, false);
   }
}

}  // namespace
