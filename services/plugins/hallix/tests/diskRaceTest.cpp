/*
 * diskRaceTest.cpp --
 *
 *    The passes on real threads: the load-time restore on a pool thread against save and
 *    restore passes on the main thread. Also run under ThreadSanitizer.
 */

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "diskFixture.h"
#include "hallix.h"
#include "hostFixture.h"

namespace {

typedef std::map<std::string, DWORD> Store;

const Store &kSavedMachine = kTestSavedMachine;

class DiskRace : public DiskTestBase {
protected:
   /* The small machine after a reboot through a driver change, with the store of before. */
   void PrepareAfterReboot()
   {
      winsim_reset();
      HallixDiskResetTaskState();
      TestBuildMachine();
      ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
      TestApplyPolicy();
      log.Clear();
   }
   void ExpectRestored() { TestExpectRestored(); }
};

/*
 * However the pool thread and the main thread interleave, a request right after the load
 * saves the restored disks, never the ones the SAN policy left.
 */
TEST_F(DiskRace, LoadTimeRestoreAgainstARequest)
{
   for (int round = 0; round < 25; round++) {
      PrepareAfterReboot();
      FakePool pool(FakePool::THREAD);
      TestHost host("", &pool.pool);
      HallixDiskStartRestoreTask(&host.ctx);

      EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE)) << "round " << round;
      EXPECT_EQ(kSavedMachine, TestReadStore()) << "round " << round;
      HallixDiskRestoreDiskStates(NULL, NULL);
      pool.Join();

      ExpectRestored();
      EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY)) << "round " << round;
      /* The load-time restore and the request's own restore of what the save stored. */
      EXPECT_EQ(2, log.CountContaining("Checking 4 disks to bring online")) << log.Dump();
      /* Only the load-time restore acts: two disks online, two made writable. */
      EXPECT_EQ(2, log.CountContaining("Bringing disk Online")) << log.Dump();
      EXPECT_EQ(2, log.CountContaining("Setting disk attributes")) << log.Dump();
      EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
      EXPECT_EQ(0, winsim_open_total());
      if (HasFailure()) {
         break;
      }
   }
}

/*
 * The same with the whole request as the plug-in makes it (save, install, restore keeping the
 * store) and the pre-shutdown's save after it: the store ends with the restored disks.
 */
TEST_F(DiskRace, LoadTimeRestoreAgainstARequestAndAPreShutdown)
{
   for (int round = 0; round < 25; round++) {
      PrepareAfterReboot();
      FakePool pool(FakePool::THREAD);
      TestHost host("", &pool.pool);
      HallixDiskStartRestoreTask(&host.ctx);

      EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE)) << "round " << round;
      HallixDiskRestoreDiskStatesKeepStore();
      EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE)) << "round " << round;
      pool.Join();

      ExpectRestored();
      EXPECT_EQ(kSavedMachine, TestReadStore()) << "round " << round;
      EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
      EXPECT_EQ(0, winsim_open_total());
      if (HasFailure()) {
         break;
      }
   }
}

/* Whole passes on two threads at once never see a store that the other is rewriting. */
TEST_F(DiskRace, PassesAreSerialised)
{
   winsim_reset();
   TestBuildMachine();
   const int rounds = 500;
   /* Both threads start their loops together, so their passes overlap. */
   std::mutex startLock;
   std::condition_variable startChanged;
   bool started = false;
   std::thread restorer([&] {
      {
         std::unique_lock<std::mutex> guard(startLock);
         startChanged.wait(guard, [&] { return started; });
      }
      for (int i = 0; i < rounds; i++) {
         HallixDiskRestoreDiskStates(NULL, NULL);
      }
   });
   {
      std::lock_guard<std::mutex> guard(startLock);
      started = true;
      startChanged.notify_all();
   }
   int saved = 0;
   for (int i = 0; i < rounds; i++) {
      saved += HallixDiskSaveDiskStates(TRUE) ? 1 : 0;
   }
   restorer.join();

   EXPECT_EQ(rounds, saved);
   Store store = TestReadStore();
   EXPECT_TRUE(store.empty() || store == kSavedMachine);
   EXPECT_EQ(store.empty(), !TestKeyExists(TEST_HALLIX_KEY));
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
   /* The remembered states are the disks' own, so no restore changed a disk. */
   EXPECT_EQ(0, log.CountContaining("Setting disk attributes"));
   EXPECT_EQ(0, log.CountContaining("Bringing disk"));
}

/*
 * A request that arrives while the pool is inside the load-time restore waits for it. The
 * pool thread is held at the restore's first line until the main thread says it waits.
 */
struct Gate {
   std::mutex lock;
   std::condition_variable changed;
   std::thread::id mainThread;
   bool poolInside = false;
   bool released = false;
   std::vector<std::pair<bool, std::string>> lines;   /* (from the main thread, text) */
};

void
GateHandler(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
   Gate *gate = static_cast<Gate *>(data);
   bool fromMain = std::this_thread::get_id() == gate->mainThread;
   std::string text = message;
   std::unique_lock<std::mutex> guard(gate->lock);
   gate->lines.emplace_back(fromMain, text);
   if (!fromMain && text == "HallixDiskRestoreDiskStates: Entering\n" && !gate->poolInside) {
      gate->poolInside = true;
      gate->changed.notify_all();
      gate->changed.wait(guard, [gate] { return gate->released; });
   } else if (fromMain && (text == "HallixDiskSaveDiskStates: Waiting for the load-time restore to finish\n" ||
                           text == "HallixDiskSaveDiskStates: Finished saving disk states\n")) {
      /* The second only when the save did not wait: the test then fails instead of hanging. */
      gate->released = true;
      gate->changed.notify_all();
   }
}

TEST_F(DiskRace, RequestWaitsForARunningRestore)
{
   PrepareAfterReboot();
   Gate gate;
   gate.mainThread = std::this_thread::get_id();
   guint handler = g_log_set_handler("hallix", (GLogLevelFlags)(G_LOG_LEVEL_MASK), GateHandler, &gate);

   FakePool pool(FakePool::THREAD);
   TestHost host("", &pool.pool);
   HallixDiskStartRestoreTask(&host.ctx);
   {
      std::unique_lock<std::mutex> guard(gate.lock);
      gate.changed.wait(guard, [&gate] { return gate.poolInside; });
   }
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   pool.Join();
   g_log_remove_handler("hallix", handler);

   ExpectRestored();
   EXPECT_EQ(kSavedMachine, TestReadStore());

   /* The wait came before the pool's restore went on, and the save's walk after it ended. */
   int waitAt = -1, poolChecking = -1, poolDeleting = -1, mainWalk = -1;
   for (size_t i = 0; i < gate.lines.size(); i++) {
      const std::string &text = gate.lines[i].second;
      bool main = gate.lines[i].first;
      if (main && text.find("Waiting for the load-time restore") != std::string::npos) {
         waitAt = (int)i;
      } else if (!main && text.find("Checking 4 disks") != std::string::npos) {
         poolChecking = (int)i;
      } else if (!main && text.find("Deleting online disks key") != std::string::npos) {
         poolDeleting = (int)i;
      } else if (main && mainWalk < 0 && text == "Entering HallixDiskIterate\n") {
         mainWalk = (int)i;
      }
   }
   EXPECT_LE(0, waitAt);
   EXPECT_LT(waitAt, poolChecking);
   EXPECT_LT(poolChecking, poolDeleting);
   EXPECT_LT(poolDeleting, mainWalk);
   for (const auto &line : gate.lines) {
      EXPECT_EQ(std::string::npos, line.second.find("Running the queued")) << "the pool had it already";
   }
}

}  // namespace

namespace {

/* Counts the disks an iteration hands over, reading each one's path and location. */
uint8_t
CountLocatedDisk(MI_Application *application, MI_Session *session, MI_Instance *disk, void *userData)
{
   uint8_t success = TRUE;
   const MI_Char *path = HallixDiskMiGetString(disk, MI_T("Path"), &success);
   DiskLocation location;
   if (success && HallixDiskGetDiskLocation(path, &location)) {
      (*static_cast<int *>(userData))++;
   }
   return TRUE;
}

/* Two iterations on two threads, each with its own application and session, see every disk. */
TEST_F(DiskRace, TwoIterationsOnTwoThreads)
{
   winsim_reset();
   TestBuildMachine();
   int expected = 0;
   ASSERT_TRUE(HallixDiskIterate(CountLocatedDisk, &expected));
   ASSERT_GT(expected, 0);
   const int rounds = 200;
   int counts[2][rounds] = {};
   std::thread threads[2];
   for (int t = 0; t < 2; t++) {
      threads[t] = std::thread([&counts, t] {
         for (int i = 0; i < rounds; i++) {
            HallixDiskIterate(CountLocatedDisk, &counts[t][i]);
         }
      });
   }
   for (std::thread &thread : threads) {
      thread.join();
   }
   for (int t = 0; t < 2; t++) {
      for (int i = 0; i < rounds; i++) {
         ASSERT_EQ(expected, counts[t][i]) << "thread " << t << " round " << i;
      }
   }
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
   EXPECT_EQ(0, winsim_open_total());
}

} // namespace

namespace {

/*
 * Holds the first thread that enters a restore pass at its first line until released, and
 * keeps every line logged, from any thread.
 */
struct Hold {
   std::mutex lock;
   std::condition_variable changed;
   bool held = false;
   bool released = false;
   std::vector<std::string> lines;

   bool Logged(const std::string &text) const
   {
      return std::find(lines.begin(), lines.end(), text) != lines.end();
   }
   /* Waits until `text` is logged; false after `seconds` without it. */
   bool WaitFor(const std::string &text, int seconds)
   {
      std::unique_lock<std::mutex> guard(lock);
      return changed.wait_for(guard, std::chrono::seconds(seconds), [&] { return Logged(text); });
   }
   void WaitHeld()
   {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [this] { return held; });
   }
   void Release()
   {
      std::lock_guard<std::mutex> guard(lock);
      released = true;
      changed.notify_all();
   }
};

void
HoldHandler(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
   Hold *hold = static_cast<Hold *>(data);
   std::unique_lock<std::mutex> guard(hold->lock);
   hold->lines.push_back(message);
   hold->changed.notify_all();
   if (!hold->held && hold->lines.back() == "HallixDiskRestoreDiskStates: Entering\n") {
      hold->held = true;
      hold->changed.notify_all();
      hold->changed.wait(guard, [hold] { return hold->released; });
   }
}

/* The load-time restore started on a pool thread after a reboot, and held at its first line. */
class DiskRaceHeld : public DiskRace {
protected:
   void SetUp() override
   {
      DiskRace::SetUp();
      PrepareAfterReboot();
      handler_ = g_log_set_handler("hallix", (GLogLevelFlags)(G_LOG_LEVEL_MASK), HoldHandler, &hold);
      HallixDiskStartRestoreTask(&host.ctx);
      hold.WaitHeld();
   }
   void TearDown() override
   {
      Finish();
      DiskRace::TearDown();
   }
   /* Lets the held restore go on and waits for every pool thread. */
   void Finish()
   {
      hold.Release();
      pool.Join();
      if (handler_ != 0) {
         g_log_remove_handler("hallix", handler_);
         handler_ = 0;
      }
   }
   Hold hold;
   FakePool pool{ FakePool::THREAD };
   TestHost host{ "", &pool.pool };

private:
   guint handler_ = 0;
};

#define TAKEN "HallixDiskRestoreOnLoad: Load-time restore already taken by another pass\n"

/*
 * A load while the previous load's restore still runs leaves that restore running: its own
 * task finds it taken, and no pass runs a second one.
 */
TEST_F(DiskRaceHeld, LoadWhileTheRestoreRunsLeavesItRunning)
{
   HallixDiskStartRestoreTask(&host.ctx);
   EXPECT_TRUE(hold.WaitFor(TAKEN, 60)) << "the second task ran a restore";
   Finish();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));

   EXPECT_EQ(2, pool.submitted);
   ExpectRestored();
   EXPECT_EQ(kSavedMachine, TestReadStore()) << "the save after the restore";
   EXPECT_EQ(1, std::count(hold.lines.begin(), hold.lines.end(), "HallixDiskRestoreDiskStates: Checking 4 disks to bring online\n"));
   for (const std::string &line : hold.lines) {
      EXPECT_EQ(std::string::npos, line.find("Running the queued")) << "nothing was queued";
   }
}

/*
 * A request while the load-time restore runs does not go first, however long the restore takes
 * to reach the store: it is held here before it reads the store, and the request is given two
 * seconds to save the disks as the SAN policy left them, which it must not do.
 */
TEST_F(DiskRaceHeld, RequestDoesNotOvertakeTheRestore)
{
   gboolean saved = FALSE;
   std::thread request([&saved] { saved = HallixDiskSaveDiskStates(TRUE); });
   EXPECT_TRUE(hold.WaitFor("HallixDiskSaveDiskStates: Waiting for the load-time restore to finish\n", 60));
   EXPECT_FALSE(hold.WaitFor("HallixDiskSaveDiskStates: Finished saving disk states\n", 2)) << "it did not wait";
   hold.Release();
   request.join();
   Finish();

   EXPECT_TRUE(saved);
   ExpectRestored();
   EXPECT_EQ(kSavedMachine, TestReadStore()) << "the request saved the restored disks";
}

/*
 * Forgetting the load-time task frees a pass that waits for it at once; the restore it waited
 * for is held here, so without that the pass would wait for the hold (60 seconds, then the
 * test fails rather than hang).
 */
TEST_F(DiskRaceHeld, ResetFreesAPassThatWaits)
{
   gboolean saved = FALSE;
   std::thread request([&saved] { saved = HallixDiskSaveDiskStates(TRUE); });
   EXPECT_TRUE(hold.WaitFor("HallixDiskSaveDiskStates: Waiting for the load-time restore to finish\n", 60));
   HallixDiskResetTaskState();
   bool freed = hold.WaitFor("HallixDiskSaveDiskStates: Finished saving disk states\n", 60);
   hold.Release();
   request.join();
   Finish();

   EXPECT_TRUE(freed) << "the pass waited for the held restore";
   EXPECT_TRUE(saved);
}

/*
 * The wait for a late disk on a held clock: the pool thread blocks in its wait until the test
 * moves the clock, so what the main thread does meanwhile happens during the wait.
 */
class DiskHeldWait : public DiskMachineTest {
protected:
   void SetUp() override
   {
      DiskMachineTest::SetUp();
      ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
      TestApplyPolicy();
      ASSERT_TRUE(winsim_storage_set_disk_arrival(DISK_SAS_OFFLINE, 60000));
      winsim_clock_hold(TRUE);
      log.Clear();
   }
   void TearDown() override
   {
      winsim_clock_hold(FALSE);
      DiskMachineTest::TearDown();
   }
   /* Starts the load-time restore on a thread and waits until it sleeps in its wait. */
   void StartAndLetItWait(FakePool *pool, TestHost *host)
   {
      HallixDiskStartRestoreTask(&host->ctx);
      ASSERT_TRUE(winsim_clock_wait_for_sleepers(1, 20000)) << log.Dump();
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO,
                          "HallixDiskRestoreDiskStates: Waiting up to 120 seconds for 1 saved disks to appear\n"))
         << log.Dump();
   }
   static std::string Kept(const char *disk)
   {
      return std::string("HallixDiskRestoreDiskStates: Disk ") + disk +
             " did not appear, keeping its saved state for a later load\n";
   }
};

/* The host's shutdown ends the wait at once: no time passes, the late disk's entry stays. */
TEST_F(DiskHeldWait, ShutdownEndsTheWaitAtOnce)
{
   FakePool pool(FakePool::THREAD);
   TestHost host("", &pool.pool);
   StartAndLetItWait(&pool, &host);
   EXPECT_EQ(1, winsim_open_counts().events) << "the wait's event";

   PluginState state;
   memset(&state, 0, sizeof state);
   HallixShutdown(NULL, NULL, &state);   /* "tcs_shutdown" */
   pool.Join();
   EXPECT_EQ(0u, GetTickCount64()) << "the wait ended without its time passing";
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, Kept("2:10:100"))) << log.Dump();
   EXPECT_EQ((Store{ { "0x2:0x10\\0x100", 1 } }), TestReadStore());
   EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ((TestDiskState{ false, true, 0 }), TestGetDiskState(DISK_SAS_READONLY));
   EXPECT_EQ(0, winsim_open_total());
}

/*
 * A request's save and a pre-shutdown's save during the wait go on without waiting for it and
 * spare the entry still waited for; the disk that then appears is restored, and its entry
 * stays, as the save would have recorded it.
 */
TEST_F(DiskHeldWait, SaveDuringTheWaitGoesOnAndSparesTheWaitingEntry)
{
   FakePool pool(FakePool::THREAD);
   TestHost host("", &pool.pool);
   StartAndLetItWait(&pool, &host);

   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   HallixDiskRestoreDiskStatesKeepStore();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_EQ(0u, GetTickCount64()) << "no pass waited for the wait";
   EXPECT_EQ(0, log.CountContaining("Waiting for the load-time restore to finish")) << log.Dump();
   EXPECT_EQ(kTestSavedMachine, TestReadStore()) << "the late disk's entry is spared";

   winsim_clock_advance(60000);
   pool.Join();
   TestExpectRestored();
   EXPECT_EQ(kTestSavedMachine, TestReadStore());
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
   EXPECT_EQ(0, winsim_open_total());
}

/*
 * A request during the wait that installs nothing erases the store but for the entry waited
 * for; that entry goes too once applied, as nothing waits for it any more.
 */
TEST_F(DiskHeldWait, FailedRequestDuringTheWaitLeavesNoAppliedEntry)
{
   FakePool pool(FakePool::THREAD);
   TestHost host("", &pool.pool);
   StartAndLetItWait(&pool, &host);

   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   HallixDiskForgetUnneededStore();
   EXPECT_EQ((Store{ { "0x2:0x10\\0x100", 1 } }), TestReadStore());
   winsim_clock_advance(60000);
   pool.Join();
   TestExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/* Without a save during the wait, the late disk's entry goes once it is applied. */
TEST_F(DiskHeldWait, LateDiskIsRestoredInTheRoundAfterItAppears)
{
   FakePool pool(FakePool::THREAD);
   TestHost host("", &pool.pool);
   StartAndLetItWait(&pool, &host);
   EXPECT_EQ((Store{ { "0x2:0x10\\0x100", 1 } }), TestReadStore()) << "applied entries go before the wait";

   winsim_clock_advance(55000);
   ASSERT_TRUE(winsim_clock_wait_for_sleepers(1, 20000));
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_OFFLINE)) << "not there yet";
   winsim_clock_advance(5000);
   pool.Join();
   TestExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

}  // namespace
