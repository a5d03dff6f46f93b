/*
 * randomOracleTest.cpp --
 *
 *    The random runs and their judge: the same seed draws the same cases; the scenario format's
 *    faults on calls of the run and its power loss do what they say; the judge tells an
 *    inherent window from a finding, and catches a machine that breaks the promise.
 */

#include <gtest/gtest.h>
#include <glib.h>
#include <string.h>

#include <string>

#include "randomCase.h"
#include "randomRun.h"
#include "runner.h"
#include "scenario.h"
#include "winsim/winsim.h"
#include "winsim/winsim_storage.h"

namespace {

/* The first numbers of seed 1, stream 0: a change here changes every seed's runs. */
TEST(RandomSource, GivesTheSameNumbersOnEveryBuild)
{
   RandomSource a(1, 0), b(1, 0), other(1, 1);
   uint64_t first = a.Next();
   EXPECT_EQ(first, b.Next());
   EXPECT_NE(first, other.Next());
   RandomSource pinned(1, 0);
   char text[32];
   g_snprintf(text, sizeof text, "%016llx", (unsigned long long)pinned.Next());
   EXPECT_STREQ("b3f2af6d0fc710c5", text) << "the stream of seed 1 changed; every recorded reproducer with it";
   for (unsigned n : { 1u, 2u, 7u, 100u }) {
      for (int i = 0; i < 1000; i++) {
         EXPECT_LT(a.Below(n), n);
      }
   }
}

TEST(RandomCase, SameSeedSameCaseAndEveryCaseParses)
{
   for (unsigned run = 0; run < 300; run++) {
      RandomCase c = RandomCaseDraw(42, run);
      std::string text = RandomCaseScenario(c, true);
      EXPECT_EQ(text, RandomCaseScenario(RandomCaseDraw(42, run), true)) << "run " << run;
      /* Calls as a run might have made them: every fault and power loss then lands somewhere. */
      RandomCaseDrawCallFaults(&c, std::vector<std::string>(80, "RegSetValueExW"));
      Scenario scenario;
      std::string error;
      ASSERT_TRUE(ScenarioParse(RandomCaseScenario(c, false), "random", ".", &scenario, &error))
         << "run " << run << ": " << error << "\n" << RandomCaseScenario(c, false);
      EXPECT_GE(scenario.events.size(), 3u);
      EXPECT_LE(RandomCaseFaults(c), 3u);
      EXPECT_EQ(EventKind::Load, scenario.events[c.callFaults.size() + (c.powerLossCall != 0 ? 1 : 0)].kind);
   }
   EXPECT_NE(RandomCaseScenario(RandomCaseDraw(42, 0), true), RandomCaseScenario(RandomCaseDraw(42, 1), true));
   EXPECT_NE(RandomCaseScenario(RandomCaseDraw(42, 0), true), RandomCaseScenario(RandomCaseDraw(43, 0), true));
}

/* A guest with one SAS disk per state, an older driver and the policy on. */
RandomCase Guest(const std::vector<std::string> &events)
{
   RandomCase c;
   c.seed = 0;
   c.run = 0;
   RandomDisk online, offline, readOnly;
   offline.address = 1;
   offline.offline = true;
   readOnly.address = 2;
   readOnly.readOnly = true;
   c.machine.disks = { online, offline, readOnly };
   c.events = events;
   return c;
}

const char kLoad[] = "{\"event\": \"load\"}";
const char kRequest[] = "{\"event\": \"setOption\", \"name\": \"enableHallix\", \"value\": \"diskdrv a b\"}";
const char kPreShutdown[] = "{\"event\": \"serviceControl\", \"code\": 15}";
const char kReboot[] = "{\"event\": \"reboot\"}";
const char kTakeOffline[] = "{\"event\": \"setDisk\", \"index\": 0, \"offline\": true}";

bool HasKind(const RandomOutcome &outcome, const char *kind)
{
   for (const OracleFinding &finding : outcome.findings) {
      if (finding.kind == kind) {
         return true;
      }
   }
   return false;
}

std::string Findings(const RandomOutcome &outcome)
{
   std::string text;
   for (const OracleFinding &finding : outcome.findings) {
      text += finding.kind + ": " + finding.text + "\n";
   }
   for (const std::string &line : outcome.table) {
      text += "  " + line + "\n";
   }
   return text;
}

TEST(ScenarioFormat, AFaultOnACallOfTheRunFailsThatCallOnce)
{
   Scenario scenario;
   std::string error;
   ASSERT_TRUE(ScenarioParse(RandomCaseScenario(Guest({ kLoad, kRequest }), true), "t", ".", &scenario, &error));
   RunReport counted;
   RunObserver quiet;
   ASSERT_EQ(RunStatus::Passed, RunScenario(scenario, HALLIX_SIM_PLUGIN, &quiet, &counted));
   unsigned total = winsim_calls_total();
   ASSERT_GT(total, 20u);
   /* The 20th call, whatever it is, fails with the code its operation fails with. */
   std::string operation = winsim_call_name(20);
   DWORD codes[8];
   ASSERT_GT(winsim_operation_fault_codes(operation.c_str(), codes, 8), 0u) << operation;
   RandomCase c = Guest({ kLoad, kRequest });
   c.callFaults = { RandomCallFault{ 20, (unsigned)codes[0], operation } };
   ASSERT_TRUE(ScenarioParse(RandomCaseScenario(c, false), "t", ".", &scenario, &error)) << error;
   RunReport faulted;
   RunScenario(scenario, HALLIX_SIM_PLUGIN, &quiet, &faulted);
   EXPECT_STREQ(operation.c_str(), winsim_call_name(20));
   EXPECT_EQ(codes[0], winsim_call_fault(20));
   for (unsigned k = 1; k <= winsim_calls_total(); k++) {
      EXPECT_TRUE(k == 20 || winsim_call_fault(k) == 0) << "call " << k << " " << winsim_call_name(k);
   }

   /* Call 20 named as another operation than it is fails nothing: the code would not fit it. */
   c.callFaults[0].operation = operation == "RegCloseKey" ? "RegOpenKeyExW" : "RegCloseKey";
   ASSERT_TRUE(ScenarioParse(RandomCaseScenario(c, false), "t", ".", &scenario, &error)) << error;
   RunReport missed;
   RunScenario(scenario, HALLIX_SIM_PLUGIN, &quiet, &missed);
   for (unsigned k = 1; k <= winsim_calls_total(); k++) {
      EXPECT_EQ(0u, winsim_call_fault(k)) << "call " << k << " " << winsim_call_name(k);
   }

   /* A call of the run that was made already arms nothing, and the run stops there. */
   const char *late = "{\"events\": [{\"event\": \"load\"}, {\"event\": \"fault\", \"call\": 1, \"code\": 5}]}";
   ASSERT_TRUE(ScenarioParse(late, "t", ".", &scenario, &error)) << error;
   RunReport stopped;
   EXPECT_EQ(RunStatus::HostError, RunScenario(scenario, HALLIX_SIM_PLUGIN, &quiet, &stopped));
   EXPECT_NE(std::string::npos, stopped.hostError.find("was made already")) << stopped.hostError;

   for (const char *bad : { "{\"events\": [{\"event\": \"fault\", \"call\": 3, \"code\": 5, \"nth\": 1}]}",
                            "{\"events\": [{\"event\": \"fault\", \"call\": 0, \"code\": 5}]}",
                            "{\"events\": [{\"event\": \"fault\", \"call\": 3, \"code\": 0}]}",
                            "{\"events\": [{\"event\": \"powerLoss\"}]}",
                            "{\"events\": [{\"event\": \"powerLoss\", \"call\": 2, \"code\": 5}]}" }) {
      EXPECT_FALSE(ScenarioParse(bad, "t", ".", &scenario, &error)) << bad;
   }
}

TEST(ScenarioFormat, APowerLossKeepsTheMachineAsItWasAtItsCall)
{
   RandomCase c = Guest({ kLoad, kRequest });
   Scenario scenario;
   std::string error;
   RunObserver quiet;
   ASSERT_TRUE(ScenarioParse(RandomCaseScenario(c, true), "t", ".", &scenario, &error));
   RunReport counted;
   RunScenario(scenario, HALLIX_SIM_PLUGIN, &quiet, &counted);
   unsigned install = 0;
   for (unsigned k = 1; k <= winsim_calls_total(); k++) {
      install = install == 0 && std::string(winsim_call_name(k)) == "DiInstallDriverW" ? k : install;
   }
   ASSERT_NE(0u, install);
   /* The power goes just before the installation: the machine boots without the package. */
   c.powerLossCall = install - 1;
   c.powerLossOperation = winsim_call_name(install - 1);
   ASSERT_TRUE(ScenarioParse(RandomCaseScenario(c, false), "t", ".", &scenario, &error)) << error;
   RunReport report;
   RunScenario(scenario, HALLIX_SIM_PLUGIN, &quiet, &report);
   ASSERT_EQ(3u, report.events.size());
   const EventOutcome &cut = report.events[2];
   ASSERT_EQ(1u, cut.hostLines.size());
   EXPECT_EQ("power lost after call " + std::to_string(install - 1) + " (" + c.powerLossOperation +
                "); the machine boots from what it kept",
             cut.hostLines[0]);
   EXPECT_TRUE(cut.disksAtBoot != nullptr);
   char *machine = winsim_save_machine_json();
   EXPECT_EQ(nullptr, strstr(machine, "oem1.inf")) << "the package came after the power loss";
   g_free(machine);
   EXPECT_EQ(0, report.openAfter);
}

TEST(RandomOracle, AChangeNoSaveFollowedIsAnInherentWindowAndOneASaveFollowedIsExact)
{
   /* Taken offline after the last save, then a reboot without pre-shutdown: the restore cannot know. */
   RandomOutcome unsaved = RandomPlayCaseInChild(Guest({ kLoad, kRequest, kPreShutdown, kTakeOffline, kReboot }),
                                                 HALLIX_SIM_PLUGIN, false);
   EXPECT_TRUE(unsaved.findings.empty()) << Findings(unsaved);
   EXPECT_EQ(1u, unsaved.windowDisks) << Findings(unsaved);
   /* The same change with the pre-shutdown after it is saved, and must come back exactly. */
   RandomOutcome saved = RandomPlayCaseInChild(
      Guest({ kLoad, kRequest, kTakeOffline, kPreShutdown, kReboot }), HALLIX_SIM_PLUGIN, false);
   EXPECT_TRUE(saved.findings.empty()) << Findings(saved);
   EXPECT_EQ(0u, saved.windowDisks) << Findings(saved);
   ASSERT_FALSE(saved.table.empty());
   EXPECT_EQ("recovery: service start", saved.table[0]);
}

/*
 * What the judge counts as a save point. A pre-shutdown in a boot with no request records
 * nothing (a store sealed before may still wait, its restore refused by the pool), nor does
 * one the host's plug-in could not load; a disk that has not arrived cannot be changed. Each
 * leaves the sealed entry for a disk an administrator then left as the SAN policy does: an
 * inherent window, not a finding.
 */
TEST(RandomOracle, OnlyASaveThatCanRecordMovesTheDisksSaved)
{
   const char *refusedBoot = "{\"event\": \"reboot\", \"threadPool\": \"refuse\"}";
   const char *offlineWritable = "{\"event\": \"setDisk\", \"index\": 0, \"offline\": true, \"readOnly\": false}";
   const char *readOnly = "{\"event\": \"setDisk\", \"index\": 0, \"readOnly\": true}";
   const char *lockOut = "{\"event\": \"fault\", \"operation\": \"VerifyVersionInfoW\", \"code\": 1150, "
                         "\"persistent\": true}";
   const char *restart = "{\"event\": \"restart\"}";
   const char *lateReadOnly = "{\"event\": \"setDisk\", \"index\": 1, \"offline\": false, \"readOnly\": true}";
   struct Row {
      const char *name;
      std::vector<std::string> events;
      unsigned lateMs;
   };
   const Row rows[] = {
      { "pre-shutdown of a later boot", { kLoad, kRequest, kPreShutdown, refusedBoot, offlineWritable, kPreShutdown, readOnly }, 0 },
      { "pre-shutdown the plug-in missed", { kLoad, kRequest, kPreShutdown, lockOut, restart, kTakeOffline, kPreShutdown }, 0 },
      { "change of a disk not arrived",
        { kLoad, kRequest, kPreShutdown, refusedBoot, kRequest, lateReadOnly, kPreShutdown, refusedBoot }, 9000 },
   };
   for (const Row &row : rows) {
      RandomCase c = Guest(row.events);
      c.machine.lateSasArrivalMs = row.lateMs;
      RandomOutcome outcome = RandomPlayCaseInChild(c, HALLIX_SIM_PLUGIN, false);
      EXPECT_TRUE(outcome.findings.empty()) << row.name << "\n" << Findings(outcome);
      if (row.lateMs == 0) {
         EXPECT_EQ(1u, outcome.windowDisks) << row.name << "\n" << Findings(outcome);
      }
   }
   /* The host leaves a disk that is not there as it is, and says so. */
   RandomCase c = Guest({ kLoad, kRequest, kPreShutdown, refusedBoot, lateReadOnly });
   c.machine.lateSasArrivalMs = 9000;
   Scenario scenario;
   std::string error;
   ASSERT_TRUE(ScenarioParse(RandomCaseScenario(c, true), "t", ".", &scenario, &error)) << error;
   RunReport report;
   RunObserver quiet;
   RunScenario(scenario, HALLIX_SIM_PLUGIN, &quiet, &report);
   ASSERT_EQ(5u, report.events.size());
   const EventOutcome &change = report.events[4];
   EXPECT_EQ("not arrived: unchanged", change.resultText);
   ASSERT_EQ(1u, change.hostLines.size());
   EXPECT_EQ("disk 1 has not arrived: no administrator can change it yet", change.hostLines[0]);
   WinsimDiskInfo info;
   ASSERT_TRUE(winsim_storage_get_disk(1, &info));
   EXPECT_TRUE(info.offline && info.readOnly) << "the SAN policy's state, not the change";
   winsim_storage_clear_disk_info(&info);
}

/*
 * A broken machine is caught within a few hundred runs: some run the plug-in passes on a sound
 * machine fails on the broken one, with a finding of the kind the break causes.
 */
void ExpectCaught(const char *what, const char *kind, RandomBreak broken, bool onlineBroken)
{
   const unsigned kRuns = 300;
   for (unsigned run = 0; run < kRuns; run++) {
      RandomCase c = RandomCaseDraw(5, run);
      RandomOutcome sound = RandomPlayCaseInChild(c, HALLIX_SIM_PLUGIN, true);
      if (!sound.findings.empty()) {
         continue;
      }
      winsim_storage_break_online(onlineBroken ? TRUE : FALSE);
      RandomOutcome faulty = RandomPlayCaseInChild(c, HALLIX_SIM_PLUGIN, true, broken);
      winsim_storage_break_online(FALSE);
      if (HasKind(faulty, kind)) {
         printf("%s: caught by run %u of seed 5\n%s", what, run, Findings(faulty).c_str());
         return;
      }
   }
   ADD_FAILURE() << what << " not caught in " << kRuns << " runs of seed 5";
}

TEST(RandomOracle, CatchesAnOnlineThatReportsSuccessAndDoesNothing)
{
   ExpectCaught("Online that does nothing", "degraded", RandomBreak::None, true);
}

TEST(RandomOracle, CatchesASaveThatDropsAnEntry)
{
   ExpectCaught("a store that lost an entry", "degraded", RandomBreak::SaveDropsEntry, false);
}

} // namespace

namespace {

int Judge(const char *file, std::string *printed)
{
   Scenario scenario;
   std::string error;
   EXPECT_TRUE(ScenarioLoadFile(std::string(HALLIX_SCENARIO_DIR) + "/" + file, &scenario, &error)) << error;
   char *buffer = NULL;
   size_t size = 0;
   FILE *out = open_memstream(&buffer, &size);
   int status = RandomJudgeScenario(scenario, HALLIX_SIM_PLUGIN, out);
   fclose(out);
   *printed = std::string(buffer, size);
   free(buffer);
   return status;
}

TEST(RandomOracle, JudgesAScenarioFileByItsDisksAfterTheRecovery)
{
   std::string printed;
   EXPECT_EQ(0, Judge("default.json", &printed)) << printed;
   EXPECT_NE(std::string::npos, printed.find("judged default: 0 findings")) << printed;
   winsim_storage_break_online(TRUE);
   EXPECT_EQ(1, Judge("default.json", &printed)) << printed;
   winsim_storage_break_online(FALSE);
   /* The SetAttributes before Online made it writable; Online left it offline. */
   EXPECT_NE(std::string::npos, printed.find("FINDING degraded: default: disk 0 (2:10:0): expected online, found "
                                             "offline: no fault, power loss or answer of the machine explains it, "
                                             "and no warning names it"))
      << printed;
   /* A machine that brings its store is not judged by the disks it starts with. */
   EXPECT_EQ(2, Judge("storeValueWithoutData.json", &printed)) << printed;
}

} // namespace
