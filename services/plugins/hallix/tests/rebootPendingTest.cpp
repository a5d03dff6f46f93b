/*
 * rebootPendingTest.cpp --
 *
 *    A driver change that waits for the reboot: the request marks the boot, a service restart
 *    before the reboot keeps the store and the disks as they are, the pre-shutdown saves
 *    without a request, and after the reboot every SAS disk is as it was (or as the
 *    administrator set it since).
 */

#include <functional>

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
public:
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
 * the second round the save fails too, and drops the entries it cannot vouch for): the package
 * waits for the reboot, so nothing takes the mark away and the pre-shutdown saves the disks anew. A service restart then keeps them, and after the reboot every disk is as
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
         winsim_fault_arm("MI_Application_InitializeV1", 1, MI_RESULT_FAILED, TRUE);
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
                                                         "package of diskdrv still waits.\n"));
      EXPECT_EQ(1u, winsim_installer_call_count()) << "installed once";
      EXPECT_EQ(DRIVER_STATE_CONFIGURED, gHallixState.driver.state);
      EXPECT_TRUE(TestKeyExists(TEST_MARK_KEY));
      /* A save that could see no disk vouches for no entry: none stays (each disk is named). */
      const std::map<std::string, DWORD> none;
      EXPECT_EQ(round == 0 ? kTestSavedMachine : none, TestReadStore());
      EXPECT_EQ(round == 1, log.Has(G_LOG_LEVEL_WARNING, "HallixDiskSaveDiskStates: Disk 2:10:0 could not be saved "
                                                         "and has no saved state\n"))
         << log.Dump();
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
   PreShutdown();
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

/*
 * Whatever became of the request since, a package waits for the reboot: the pre-shutdown saves
 * the disks, so a disk the administrator took offline after the request stays offline through
 * the reboot instead of coming back as the request saw it.
 */
struct WaitingCase {
   const char *name;
   std::function<void()> beforeRequest;
   std::function<void(RebootPending *)> afterChange;   /* between the change and the pre-shutdown */
   const char *report;                                 /* what the report says, or NULL for none */
};

class RebootPendingAfterTheRequest : public RebootPending, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(RebootPendingAfterTheRequest, PreShutdownSavesTheAdministratorsChange)
{
   const WaitingCase &c = GetParam();
   Load();
   RunPool();
   c.beforeRequest();
   EXPECT_TRUE(Request("diskdrv a b"));
   winsim_fault_clear();
   ASSERT_TRUE(TestKeyExists(TEST_MARK_KEY));

   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, TRUE, FALSE, WINSIM_OFFLINE_REASON_POLICY));
   before_[DISK_SAS_ONLINE].offline = true;
   c.afterChange(this);
   host_->hypervisor.messages.clear();
   log.Clear();
   PreShutdown();
   winsim_set_service_delete_flag("diskdrv", 0);
   EXPECT_EQ(1, log.CountContaining("HallixDiskSaveDiskStates: Saving disk states")) << log.Dump();
   EXPECT_EQ(1u, TestReadStore().count("0x2:0x10\\0x0"));
   EXPECT_EQ(1u, TestReadStore()["0x2:0x10\\0x0"]) << "the administrator's offline disk";
   if (c.report == NULL) {
      EXPECT_TRUE(host_->hypervisor.messages.empty());
   } else {
      ASSERT_EQ(1u, host_->hypervisor.messages.size());
      EXPECT_EQ(std::string(c.report), host_->hypervisor.messages[0].bytes);
   }

   Restart(true);
   RunPool();
   ExpectDisksAsBefore("after the reboot");
}

INSTANTIATE_TEST_SUITE_P(
   Table, RebootPendingAfterTheRequest,
   ::testing::Values(
      WaitingCase{ "ReplacedByADriverNotShipped", [] {},
                   [](RebootPending *t) { EXPECT_TRUE(t->Request("otherdrv a b")); },
                   "guest.hallix.config_done otherdrv 0" },
      WaitingCase{ "FeatureTurnedOffByAReload", [] {},
                   [](RebootPending *t) {
                      t->host_->SetConfig("[hallix]\ndisabled=true\n");
                      g_signal_emit_by_name(t->host_->ctx.serviceObject, "tcs_conf_reload", &t->host_->ctx);
                   },
                   "guest.hallix.config_done diskdrv 0" },
      /* The state query after the installation is refused: state 3 stands for this load. */
      WaitingCase{ "VerificationFailedAtTheRequest",
                   [] { winsim_fault_arm("QueryServiceStatusEx", 2, ERROR_ACCESS_DENIED, FALSE); },
                   [](RebootPending *) {}, "guest.hallix.config_done diskdrv 0" },
      WaitingCase{ "VerificationFailsAtPreShutdown", [] {},
                   [](RebootPending *) { winsim_set_service_delete_flag("diskdrv", 1); },
                   "guest.hallix.config_done diskdrv 0" },
      WaitingCase{ "Withdrawn", [] {}, [](RebootPending *t) { EXPECT_TRUE(t->Request("disabled")); }, NULL },
      WaitingCase{ "StillStanding", [] {}, [](RebootPending *) {}, "guest.hallix.config_done diskdrv 1" }),
   [](const ::testing::TestParamInfo<WaitingCase> &info) { return std::string(info.param.name); });

/*
 * A disk the pre-shutdown cannot save (its state unreadable, or its entry unwritable, each time)
 * keeps no entry from the request: after the reboot it stays as the SAN policy leaves it,
 * offline and read-only, and a warning names it. The administrator had taken it offline since.
 */
struct UnsavedCase {
   const char *name;
   std::function<void()> arm;
};

class RebootPendingUnsaved : public RebootPending, public ::testing::WithParamInterface<UnsavedCase> {};

TEST_P(RebootPendingUnsaved, NeverComesBackOnline)
{
   Load();
   RunPool();
   ASSERT_TRUE(Request("diskdrv a b"));
   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, TRUE, FALSE, WINSIM_OFFLINE_REASON_POLICY));
   GetParam().arm();
   host_->hypervisor.messages.clear();
   log.Clear();
   PreShutdown();
   winsim_fault_clear();
   winsim_storage_set_element_fault(DISK_SAS_ONLINE, "IsOffline", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING,
                       "HallixDiskSaveDiskStates: Disk 2:10:0 could not be saved and has no saved state\n"))
      << log.Dump();
   std::map<std::string, DWORD> saved = TestReadStore();
   EXPECT_EQ(0u, saved.count("0x2:0x10\\0x0"));
   ASSERT_EQ(1u, host_->hypervisor.messages.size());
   EXPECT_EQ("guest.hallix.config_done diskdrv 0", host_->hypervisor.messages[0].bytes);
   before_[DISK_SAS_ONLINE].offline = true;

   Restart(true);
   RunPool();
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_ONLINE));
   const struct { int disk; const char *entry; const char *location; } sas[] = {
      { DISK_SAS_ONLINE, "0x2:0x10\\0x0", "2:10:0" }, { DISK_SAS_OFFLINE, "0x2:0x10\\0x100", "2:10:100" },
      { DISK_SAS_READONLY, "0x3:0x1c\\0x0", "3:1c:0" }, { DISK_SAS_OFFLINE_RO, "0x3:0x1c\\0x300", "3:1c:300" } };
   for (const auto &disk : sas) {
      int d = disk.disk;
      TestDiskState now = TestGetDiskState(d);
      /* Never online or writable where it should not be; exact where the save recorded it. */
      EXPECT_TRUE(now.offline || !before_[d].offline) << "disk " << d;
      EXPECT_TRUE(now.readOnly || !before_[d].readOnly) << "disk " << d;
      if (saved.count(disk.entry) != 0) {
         EXPECT_EQ(before_[d].offline, now.offline) << "disk " << d;
         EXPECT_EQ(before_[d].readOnly, now.readOnly) << "disk " << d;
      } else {
         EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, std::string("HallixDiskSaveDiskStates: Disk ") +
                                                     disk.location + " could not be saved and has no saved state\n"))
            << "disk " << d << "\n" << log.Dump();
      }
   }
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

INSTANTIATE_TEST_SUITE_P(
   Table, RebootPendingUnsaved,
   ::testing::Values(
      UnsavedCase{ "StateUnreadable",
                   [] { winsim_storage_set_element_fault(DISK_SAS_ONLINE, "IsOffline", WINSIM_ELEMENT_MISSING, MI_BOOLEAN); } },
      UnsavedCase{ "EntryUnwritable",
                   [] {
                      winsim_fault_arm_target("RegSetValueExA", TEST_STORE_KEY "\\0x2:0x10", 1, ERROR_ACCESS_DENIED, TRUE);
                   } }),
   [](const ::testing::TestParamInfo<UnsavedCase> &info) { return std::string(info.param.name); });

}  // namespace
