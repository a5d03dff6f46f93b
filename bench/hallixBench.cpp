/*
 * hallixBench.cpp --
 *
 *    What the plug-in costs: the save and restore passes over machines of 16 to 4096 SAS disks
 *    on 8 adapters, the enumeration alone, ToolsOnLoad with and without a stored list, and the
 *    whole "enableHallix" workflow on the default machine. Only the plug-in's call is inside
 *    the measured region; building machines and stores is not.
 *
 *    Under valgrind each benchmark runs one measured iteration after one unmeasured one, so
 *    callgrind's counts are of one warm call (bench/run-callgrind.sh).
 */

#include <stdio.h>

#include <string>
#include <vector>

#include "benchSupport.h"
#include "hallix.h"
#include "hallixDisk.h"
#include "hostFixture.h"
#include "pluginReset.h"
#include "winsim/winsim.h"
#include "winsim/winsim_drivers.h"
#include "winsim/winsim_storage.h"

namespace {

// Divides the disk counts used here without a remainder: 16 disks give 2 on each adapter, 4096
// give 512. BenchBuildSasMachine needs that.
const unsigned kAdapters = 8;

/* Runs `measured` once per iteration inside the region, `prepare` before it outside. */
template <typename Prepare, typename Measured>
void Loop(benchmark::State &state, Prepare prepare, Measured measured)
{
   // Starts the totals afresh for this run. The warm call below lies outside the region and adds
   // nothing to them.
   BenchAllocsReset();
   prepare();
   measured();                  /* warm: first-call costs are not the pass's */
   // `prepare` runs with the clock stopped and before the region opens, so neither time nor counts
   // include it. With one iteration, as under valgrind, both callables run twice and one call of
   // `measured` is collected.
   for (auto _ : state) {
      state.PauseTiming();
      prepare();
      state.ResumeTiming();
      BenchRegionBegin();
      measured();
      BenchRegionEnd();
   }
}

// SkipWithError marks the run as failed but does not leave the benchmark function, so callers must
// return or break themselves. The false result lets a helper report and return in one statement.
bool Fail(benchmark::State &state, const std::string &why)
{
   state.SkipWithError(why.c_str());
   return false;
}

// Clears the plug-in's disk task state together with the machine, so nothing is carried over from
// the benchmark before. The machine is rebuilt whenever the library calls the benchmark function
// again with another iteration count.
bool BuildSized(benchmark::State &state, unsigned disks)
{
   HallixDiskResetTaskState();
   if (!BenchBuildSasMachine(kAdapters, disks)) {
      return Fail(state, "cannot build the machine");
   }
   return true;
}

// Call it after the benchmark has released its own registrations and hosts, since whatever they
// still hold open would be counted too.
bool EndClean(benchmark::State &state)
{
   if (winsim_open_total() != 0) {
      return Fail(state, "something was left open");
   }
   return true;
}

void SavePass(benchmark::State &state, unsigned disks)
{
   if (!BuildSized(state, disks)) {
      return;
   }
   gboolean saved = TRUE;
   Loop(state, [] {}, [&] { saved = HallixDiskSaveDiskStates(TRUE) && saved; });
   if (!saved) {
      Fail(state, "the save pass failed");
   }
   EndClean(state);
   state.counters["disks"] = disks;
   BenchReportAllocs(state, disks);
}

/* The restore after a driver change: every disk offline and read-only, the store of all disks. */
void RestorePass(benchmark::State &state, unsigned disks)
{
   if (!BuildSized(state, disks)) {
      return;
   }
   // The two zeros in each entry mean online and writable, the state the restore has to bring
   // back. The entries hold numbers copied from the table, so the table can be freed before the
   // list is used.
   GArray *list = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   WinsimDiskInfo *table = NULL;
   unsigned count = 0;
   table = winsim_storage_list_disks(&count);
   for (unsigned i = 0; i < count; i++) {
      SavedDiskState entry = { table[i].address, table[i].parentBus, table[i].parentAddress, 0, 0 };
      g_array_append_vals(list, &entry, 1);
   }
   winsim_storage_free_disks(table, count);

   bool prepared = true;
   Loop(
      state,
      [&] { prepared = HallixDiskWriteOnlineDisksKey(list) && BenchApplySanPolicy() && prepared; },
      [] { HallixDiskRestoreDiskStates(NULL, NULL); });
   // Freed after Loop because the prepare step writes this list again for each iteration.
   g_array_free(list, TRUE);
   if (!prepared) {
      Fail(state, "cannot prepare the store and the disks");
   }
   // No prepare step runs after the last measured call, so the machine still shows what that
   // restore left behind.
   for (unsigned i = 0; i < disks; i++) {
      WinsimDiskInfo info;
      if (!winsim_storage_get_disk((int)i, &info)) {
         Fail(state, "a disk is gone");
         break;
      }
      bool back = !info.offline && !info.readOnly;
      // Releases what the query allocated before either way out of the loop.
      winsim_storage_clear_disk_info(&info);
      if (!back) {
         Fail(state, "the restore left disk " + std::to_string(i) + " offline or read-only");
         break;
      }
   }
   EndClean(state);
   state.counters["disks"] = disks;
   BenchReportAllocs(state, disks);
}

/* What the save callback reads, without the list: the walk, the getters and the location. */
uint8_t ReadDisk(MI_Application *, MI_Session *, MI_Instance *disk, void *userData)
{
   // The getters share one success flag. A disk that cannot be read or located is just not
   // counted, and the shortfall shows when Enumeration compares the total.
   uint8_t success = TRUE;
   const MI_Char *path = HallixDiskMiGetString(disk, MI_T("Path"), &success);
   HallixDiskMiGetUint16(disk, MI_T("BusType"), &success);
   HallixDiskMiGetBoolean(disk, MI_T("IsOffline"), &success);
   HallixDiskMiGetBoolean(disk, MI_T("IsReadOnly"), &success);
   HallixDiskMiGetUint16(disk, MI_T("OfflineReason"), &success);
   DiskLocation location;
   if (success && HallixDiskGetDiskLocation(path, &location)) {
      (*(unsigned *)userData)++;
   }
   return TRUE;
}

void Enumeration(benchmark::State &state, unsigned disks)
{
   if (!BuildSized(state, disks)) {
      return;
   }
   unsigned located = 0;
   // Zeroed before each pass, so the total is of the last pass alone: 256 for 256 disks, not 512
   // after two passes.
   Loop(state, [&] { located = 0; }, [&] { HallixDiskIterate(ReadDisk, &located); });
   if (located != disks) {
      Fail(state, "located " + std::to_string(located) + " of " + std::to_string(disks) + " disks");
   }
   EndClean(state);
   state.counters["disks"] = disks;
   BenchReportAllocs(state, disks);
}

/* ToolsOnLoad on a guest with the policy on; with storedDisks > 0 a list of that many waits. */
void Load(benchmark::State &state, unsigned storedDisks)
{
   if (!BuildSized(state, storedDisks > 0 ? storedDisks : 16)) {
      return;
   }
   HKEY policy = NULL;
   DWORD one = 1;
   if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix", 0, NULL, 0,
                       KEY_ALL_ACCESS, NULL, &policy, NULL) != ERROR_SUCCESS) {
      Fail(state, "cannot write the policy");
      return;
   }
   RegSetValueExA(policy, "Enabled", 0, REG_DWORD, (const BYTE *)&one, sizeof one);
   RegCloseKey(policy);
   if (storedDisks > 0 && !HallixDiskSaveDiskStates(TRUE)) {
      Fail(state, "cannot store the list");
      return;
   }

   TestHost host("", BenchKeepingPool());
   PluginData *data = NULL;
   Loop(
      state,
      [&] {
         TestFreeRegistrations(data);
         HallixTestResetPluginState();
         HallixDiskResetTaskState();
      },
      [&] { data = ToolsOnLoad(&host.ctx); });
   if (data == NULL) {
      Fail(state, "the plug-in refused the load");
   }
   TestFreeRegistrations(data);
   HallixTestResetPluginState();
   HallixDiskResetTaskState();
   EndClean(state);
   state.counters["stored_disks"] = storedDisks;
   BenchReportAllocs(state, 0);
}

/* The whole request on a freshly loaded plug-in: checks, save, install, restore, verify. */
void OptionWorkflow(benchmark::State &state)
{
   TestHost *host = NULL;
   gboolean handled = TRUE;
   unsigned installed = 1;
   // Used before each request and once after the last. The shutdown signal goes out first, while
   // the host and the registrations that answer it still exist; on the first call there is no host
   // and just the plug-in state is reset.
   auto unload = [&] {
      if (host != NULL) {
         g_signal_emit_by_name(host->ctx.serviceObject, "tcs_shutdown", &host->ctx);
         TestFreeRegistrations(&gHallixPluginData);
         delete host;
         host = NULL;
      }
      HallixTestResetPluginState();
      HallixDiskResetTaskState();
   };
   bool prepared = true;
   Loop(
      state,
      [&] {
         unload();
         if (!BenchBuildDefaultMachine()) {
            prepared = false;
            return;
         }
         // A new host for each request, so the signals reach the handlers of one load.
         host = new TestHost("", BenchKeepingPool());
         if (ToolsOnLoad(&host->ctx) == NULL) {
            prepared = false;
            return;
         }
         TestHostConnect(host, &gHallixPluginData);
      },
      [&] {
         // Starts as FALSE, so a signal that no handler answers counts as not handled.
         gboolean result = FALSE;
         g_signal_emit_by_name(host->ctx.serviceObject, "tcs_set_option", &host->ctx, "enableHallix", "diskdrv a b",
                               &result);
         handled = handled && result;
         // The machine was rebuilt before this request, so one successful install leaves exactly
         // one package in the driver store.
         installed = installed && winsim_driver_store_count() == 1;
      });
   unload();
   if (!prepared) {
      Fail(state, "cannot build the default machine or load the plug-in");
   } else if (!handled || !installed) {
      Fail(state, "the request did not install the driver package");
   }
   EndClean(state);
   BenchReportAllocs(state, 0);
}

} // namespace

int main(int argc, char **argv)
{
   // Comes before benchmark::Initialize: it removes the program's own option and collects the code
   // ranges and symbols the allocation count depends on.
   BenchInit(&argc, argv);
   std::vector<benchmark::internal::Benchmark *> all;
   for (unsigned disks : { 16u, 256u, 1024u, 4096u }) {
      // Gives names such as "SavePass/16", which a benchmark filter can select.
      std::string suffix = "/" + std::to_string(disks);
      all.push_back(benchmark::RegisterBenchmark(("SavePass" + suffix).c_str(), SavePass, disks));
      all.push_back(benchmark::RegisterBenchmark(("RestorePass" + suffix).c_str(), RestorePass, disks));
      all.push_back(benchmark::RegisterBenchmark(("Enumeration" + suffix).c_str(), Enumeration, disks));
   }
   all.push_back(benchmark::RegisterBenchmark("Load/NoStore", Load, 0u));
   all.push_back(benchmark::RegisterBenchmark("Load/Store1024", Load, 1024u));
   all.push_back(benchmark::RegisterBenchmark("OptionWorkflow", OptionWorkflow));
   for (benchmark::internal::Benchmark *b : all) {
      b->Unit(benchmark::kMicrosecond);
      if (BenchUnderValgrind()) {
         // Fixes the measured iterations at one; without it the library would repeat the loop
         // until the time is long enough, and the counts would cover many calls.
         b->Iterations(1);
      }
   }
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   return 0;
}
