/*
 * rebootPendingTest.cpp --
 *
 *    A driver change that waits for the reboot: the request marks the boot, a service restart
 *    before the reboot keeps the store and the disks as they are, the pre-shutdown saves
 *    without a request, and after the reboot every SAS disk is as it was (or as the
 *    administrator set it since).
 */

#include "diskFixture.h"
#include "hostFixture.h"
#include "pluginReset.h"
#include "hallix.h"
#include "winsim/winsim_drivers.h"

namespace {

#define TEST_MARK_KEY "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\RebootPending"
#define KEEP_LINE "ToolsOnLoad: A driver change waits for the reboot, keeping the saved disk states\n"
#define SAVE_LINE "HallixService: A driver change waits for the reboot, saving disk states\n"

/* Policy on, the shipped diskdrv 2.0.0.0 over 1.9.9.9 in use, newdev.dll, an installer that succeeds. */
const char kDriverMachine[] = R"({
  "registry": [
    {"key": "SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix",
     "values": [{"name": "Enabled", "type": "REG_DWORD", "data": 1}]},
    {"key": "SOFTWARE\\Korvane, Inc.\\Korvane Drivers",
     "values": [{"name": "diskdrv.installPath", "type": "REG_SZ", "data": "C:\\Drivers\\diskdrv\\diskdrv.sys"}]}],
  "files": [
    {"path": "C:\\Drivers\\diskdrv\\diskdrv.sys", "version": "2.0.0.0"},
    {"path": "C:\\Drivers\\diskdrv\\diskdrv.inf",
     "inf": {"service": "diskdrv", "driverFile": "diskdrv.sys", "storage": true}},
    {"path": "C:\\Windows\\System32\\drivers\\diskdrv.sys", "version": "1.9.9.9"}],
  "services": [{"name": "diskdrv", "type": 1, "state": 4,
                "imagePath": "\\SystemRoot\\System32\\drivers\\diskdrv.sys"}],
  "modules": [{"name": "newdev.dll", "exports": ["DiInstallDriverW"]}],
  "installer": {"rebootNeeded": true, "failure": 0}
})";

class RebootPending : public DiskTestBase {
protected:
   void SetUp() override
   {
      DiskTestBase::SetUp();
      HallixTestResetPluginState();
      char *error = NULL;
      ASSERT_TRUE(winsim_load_machine_json(kDriverMachine, sizeof kDriverMachine - 1, &error)) << error;
      TestBuildMachine();
      for (int d = 0; d < TEST_DISK_COUNT; d++) {
         before_[d] = TestGetDiskState(d);
      }
   }
   void TearDown() override
   {
      Unload();
      DiskTestBase::TearDown();
   }

   /* A load of the plug-in, as the service starts it; the pool holds the task until RunPool. */
   void Load()
   {
      host_ = new TestHost("", &pool_.pool);
      ASSERT_NE(nullptr, ToolsOnLoad(&host_->ctx));
      TestHostConnect(host_, &gHallixPluginData);
   }
   void RunPool() { pool_.RunQueued(); }
   void Unload()
   {
      if (host_ == NULL) {
         return;
      }
      g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_shutdown", &host_->ctx);
      TestFreeRegistrations(&gHallixPluginData);
      delete host_;
      host_ = NULL;
      pool_.queued.clear();
      HallixTestResetPluginState();
      HallixDiskResetTaskState();
      EXPECT_EQ(0, winsim_open_total());
   }
   /* The service stops and starts again in the same boot: the machine file carries the machine. */
   void Restart(bool reboot)
   {
      Unload();
      if (reboot) {
         winsim_reboot();
      }
      char *machine = winsim_save_machine_json();
      ASSERT_NE(nullptr, machine);
      winsim_reset();
      char *error = NULL;
      ASSERT_TRUE(winsim_load_machine_json(machine, strlen(machine), &error)) << error;
      g_free(machine);
      Load();
   }
   gboolean Request(const char *value)
   {
      gboolean result = FALSE;
      g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_set_option", &host_->ctx, "enableHallix", value, &result);
      return result;
   }
   void PreShutdown()
   {
      guint result = 0;
      g_signal_emit_by_name(host_->ctx.serviceObject, "tcs_service_control", &host_->ctx, NULL, 15u, 0u, NULL,
                            &result);
      EXPECT_EQ(120u, result);
   }
   void ExpectDisksAsBefore(const char *when)
   {
      for (int d = 0; d < TEST_DISK_COUNT; d++) {
         TestDiskState now = TestGetDiskState(d);
         EXPECT_EQ(before_[d].offline, now.offline) << when << ": disk " << d << "\n" << log.Dump();
         EXPECT_EQ(before_[d].readOnly, now.readOnly) << when << ": disk " << d;
      }
   }

   FakePool pool_{ FakePool::QUEUE };
   TestHost *host_ = NULL;
   TestDiskState before_[TEST_DISK_COUNT];
};

/*
 * Request, then a service restart (a tools update) before the reboot: the new load keeps the
 * store and touches no disk, so a disk the administrator took offline after the request stays
 * offline; its pre-shutdown saves that without reporting; after the reboot every disk is back.
 */
TEST_F(RebootPending, RestartBeforeTheReboot)
{
   Load();
   RunPool();
   EXPECT_TRUE(Request("diskdrv a b"));
   EXPECT_TRUE(TestKeyExists(TEST_MARK_KEY));
   ExpectDisksAsBefore("after the request");

   Restart(false);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, KEEP_LINE)) << log.Dump();
   EXPECT_TRUE(pool_.queued.empty()) << "no load-time restore while the reboot is pending";
   EXPECT_EQ(kTestSavedMachine, TestReadStore());

   /* The administrator takes the online disk offline and makes the read-only one writable. */
   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, TRUE, FALSE, WINSIM_OFFLINE_REASON_POLICY));
   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_READONLY, FALSE, FALSE, WINSIM_OFFLINE_REASON_NONE));
   before_[DISK_SAS_ONLINE].offline = true;
   before_[DISK_SAS_READONLY].readOnly = false;

   log.Clear();
   PreShutdown();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, SAVE_LINE)) << log.Dump();
   EXPECT_TRUE(host_->hypervisor.messages.empty()) << "no request in this load, no report";
   ExpectDisksAsBefore("after the pre-shutdown");

   Restart(true);
   EXPECT_FALSE(TestKeyExists(TEST_MARK_KEY)) << "the reboot drops the volatile mark";
   for (int d : kTestSasDisks) {
      EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(d)) << "the policy took disk " << d;
   }
   RunPool();
   ExpectDisksAsBefore("after the reboot");
   EXPECT_FALSE(TestKeyExists(TEST_STORE_KEY));
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

/* Two restarts in the same boot: the store still waits; only the reboot's load applies it. */
TEST_F(RebootPending, EveryRestartOfTheBootKeepsTheStore)
{
   Load();
   RunPool();
   ASSERT_TRUE(Request("diskdrv a b"));
   PreShutdown();
   for (int i = 0; i < 2; i++) {
      Restart(false);
      RunPool();
      EXPECT_EQ(kTestSavedMachine, TestReadStore()) << "restart " << i;
   }
   Restart(true);
   RunPool();
   ExpectDisksAsBefore("after the reboot");
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/* Without the mark nothing changes: no save at a pre-shutdown without a request. */
TEST_F(RebootPending, NoMarkNoSaveWithoutARequest)
{
   Load();
   RunPool();
   log.Clear();
   PreShutdown();
   EXPECT_EQ(0, log.CountContaining("Saving disk states")) << log.Dump();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   EXPECT_TRUE(host_->hypervisor.messages.empty());
}

/*
 * A failed installation leaves no package waiting, so nothing waits for the store: it goes at
 * once, and a disk the administrator takes offline afterwards stays offline through a restart.
 */
TEST_F(RebootPending, FailedInstallationLeavesNoMarkAndNoStore)
{
   winsim_set_installer_outcome(FALSE, ERROR_ACCESS_DENIED);
   Load();
   RunPool();
   EXPECT_TRUE(Request("diskdrv a b"));
   EXPECT_FALSE(TestKeyExists(TEST_MARK_KEY));
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, TRUE, FALSE, WINSIM_OFFLINE_REASON_POLICY));
   before_[DISK_SAS_ONLINE].offline = true;
   Restart(false);
   EXPECT_EQ(0, log.CountContaining(KEEP_LINE));
   RunPool();
   ExpectDisksAsBefore("after the restart");
}

/*
 * The mark comes before the installation: a mark that cannot be made installs nothing, so no
 * package ever waits without it; an installation that fails takes its mark away again.
 */
TEST_F(RebootPending, MarkBeforeTheInstallation)
{
   Load();
   RunPool();
   winsim_fault_arm_target("RegCreateKeyExW", "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\RebootPending", 1,
                           ERROR_ACCESS_DENIED, FALSE);
   EXPECT_TRUE(Request("diskdrv a b"));
   winsim_fault_clear();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixServerSetOption: Failed to mark the pending reboot, diskdrv is not "
                                            "pre-configured.\n"))
      << log.Dump();
   EXPECT_EQ(0u, winsim_installer_call_count());
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));

   ASSERT_TRUE(Request("disabled"));
   winsim_set_installer_outcome(FALSE, ERROR_ACCESS_DENIED);
   EXPECT_TRUE(Request("diskdrv a b"));
   EXPECT_EQ(1u, winsim_installer_call_count());
   EXPECT_FALSE(TestKeyExists(TEST_MARK_KEY));
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));

   /* A later request of the same boot that finds the mark of an earlier one leaves it. */
   ASSERT_TRUE(Request("disabled"));
   winsim_set_installer_outcome(TRUE, 0);
   ASSERT_TRUE(Request("diskdrv a b"));
   ASSERT_TRUE(TestKeyExists(TEST_MARK_KEY));
   ASSERT_TRUE(Request("disabled"));
   winsim_set_installer_outcome(FALSE, ERROR_ACCESS_DENIED);
   EXPECT_TRUE(Request("diskdrv a b"));
   EXPECT_TRUE(TestKeyExists(TEST_MARK_KEY));
   EXPECT_EQ(kTestSavedMachine, TestReadStore()) << "the store waits for the reboot of the earlier package";
}

/*
 * The driver installed in this load asked for again while a read of the mark would be refused (in
 * the second round the save fails too): the package waits for the reboot, so nothing takes the
 * mark or the store away. A service restart then keeps them, and after the reboot every disk is as
 * before the request, the one the administrator took offline since as they left it.
 */
TEST_F(RebootPending, RequestAgainForTheInstalledDriverKeepsMarkAndStore)
{
   Load();
   RunPool();
   ASSERT_TRUE(Request("diskdrv a b"));
   ASSERT_EQ(1u, winsim_installer_call_count());
   for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(Request("disabled"));
      winsim_fault_arm_target("RegOpenKeyExW", TEST_MARK_KEY, 1, ERROR_ACCESS_DENIED, FALSE);
      if (round == 1) {
         winsim_fault_arm("MI_Application_InitializeV1", 1, MI_RESULT_FAILED, FALSE);
      }
      log.Clear();
      EXPECT_TRUE(Request("diskdrv a b"));
      winsim_fault_clear();
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixServerSetOption: diskdrv is pre-configured already, its package "
                                            "waits for the reboot.\n"))
         << log.Dump();
      EXPECT_EQ(0, log.CountContaining("Failed to preconfigure")) << log.Dump();
      EXPECT_EQ(0, log.CountContaining("erasing")) << log.Dump();
      EXPECT_EQ(round == 1, log.Has(G_LOG_LEVEL_WARNING, "HallixServerSetOption: Failed to save disk states, the "
                                                         "states saved for diskdrv stay.\n"));
      EXPECT_EQ(1u, winsim_installer_call_count()) << "installed once";
      EXPECT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state);
      EXPECT_TRUE(TestKeyExists(TEST_MARK_KEY));
      EXPECT_EQ(kTestSavedMachine, TestReadStore());
      EXPECT_EQ(0, winsim_open_total());
   }
   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, TRUE, FALSE, WINSIM_OFFLINE_REASON_POLICY));
   before_[DISK_SAS_ONLINE].offline = true;

   Restart(false);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, KEEP_LINE)) << log.Dump();
   PreShutdown();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, SAVE_LINE)) << log.Dump();
   Restart(true);
   RunPool();
   ExpectDisksAsBefore("after the reboot");
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/*
 * After a service restart the new load's request cannot read the mark of the earlier load's
 * package once: it installs nothing, so no failed installation takes that mark away or erases the
 * store it waits with, and after the reboot every disk is as before the first request.
 */
TEST_F(RebootPending, ARequestThatCannotReadTheMarkInstallsNothing)
{
   Load();
   RunPool();
   ASSERT_TRUE(Request("diskdrv a b"));
   Restart(false);
   winsim_set_installer_outcome(FALSE, ERROR_ACCESS_DENIED);
   winsim_fault_arm_target("RegOpenKeyExW", TEST_MARK_KEY, 1, ERROR_ACCESS_DENIED, FALSE);
   unsigned installations = winsim_installer_call_count();
   log.Clear();
   EXPECT_TRUE(Request("diskdrv a b"));
   winsim_fault_clear();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixServerSetOption: Cannot tell whether a driver change waits for the "
                                            "reboot : 5, diskdrv is not pre-configured.\n"))
      << log.Dump();
   EXPECT_EQ(installations, winsim_installer_call_count());
   EXPECT_TRUE(TestKeyExists(TEST_MARK_KEY));
   EXPECT_EQ(kTestSavedMachine, TestReadStore());
   EXPECT_EQ(0, winsim_open_total());

   PreShutdown();
   Restart(true);
   RunPool();
   ExpectDisksAsBefore("after the reboot");
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/*
 * A store the load-time restore could not read is not written over: the request's save fails
 * and nothing is installed, and the next load applies the store.
 */
TEST_F(RebootPending, StoreUnreadAtLoadIsNotSavedOver)
{
   Load();
   RunPool();
   ASSERT_TRUE(Request("diskdrv a b"));
   PreShutdown();
   Restart(true);
   winsim_fault_arm_target("RegOpenKeyExW", "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks", 1,
                           ERROR_ACCESS_DENIED, FALSE);
   RunPool();
   winsim_fault_clear();
   ASSERT_TRUE(Request("disabled"));
   log.Clear();
   EXPECT_TRUE(Request("diskdrv a b"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskSaveDiskStates: The saved disk states could not be read at load, "
                                            "not saving over them\n"))
      << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskSaveDiskStates: Finished saving disk states\n")) << log.Dump();
   EXPECT_EQ(kTestSavedMachine, TestReadStore());
   Restart(false);
   RunPool();
   ExpectDisksAsBefore("after the next load");
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/*
 * A load that cannot tell whether a reboot is pending keeps the store rather than erase what a
 * pending reboot needs; the load after the reboot restores it.
 */
TEST_F(RebootPending, UnknownMarkKeepsTheStore)
{
   Load();
   RunPool();
   ASSERT_TRUE(Request("diskdrv a b"));
   Unload();
   winsim_reboot();
   /* The only RegOpenKeyExW of a load outside the policy read is the mark's. */
   winsim_fault_arm("RegOpenKeyExW", 2, ERROR_ACCESS_DENIED, FALSE);
   log.Clear();
   Load();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING,
                       "ToolsOnLoad: Cannot tell whether a driver change waits for the reboot : 5\n"))
      << log.Dump();
   EXPECT_TRUE(pool_.queued.empty());
   EXPECT_EQ(kTestSavedMachine, TestReadStore());
   Restart(false);
   RunPool();
   ExpectDisksAsBefore("after the next load");
}

}  // namespace
