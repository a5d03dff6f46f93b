/*
 * diskLoadTest.cpp --
 *
 *    hallix.dll loaded by the PE host on a machine with SAS disks: the stand-ins of this prefix
 *    (winsim.dll behind System32's mi.dll and newdev.dll, cfgmgr32.dll beside the program) give
 *    the disks, the device tree and the driver installer; the registry, the service manager and
 *    the files are Wine's. The first half requests the pre-configuration and runs the
 *    pre-shutdown; after a wineserver restart the second half reboots the machine through the
 *    driver change and loads the plug-in again, whose restore task must bring back every disk.
 */

#include "loadHost.h"

#include "standinMachine.h"
#include "threadPool.h"

namespace {

#define ADAPTER "PCI\\\\VEN_KVXS&DEV_05A5\\\\4&1A2B3C4D&0&0010"

/* Three SAS disks (online; offline by policy; online read-only) and a SATA disk; newdev.dll in
   the system folder, the machine's driver installer asking for a reboot. */
const char kSasMachine[] = R"({
  "installer": {"rebootNeeded": true, "failure": 0},
  "modules": [{"name": "newdev.dll", "exports": ["DiInstallDriverW"]}],
  "adapters": [{"instanceId": ")" ADAPTER R"(", "busNumber": 2, "address": 16}],
  "disks": [
    {"adapter": ")" ADAPTER R"(", "address": 0, "busType": 10},
    {"adapter": ")" ADAPTER R"(", "address": 1, "busType": 10, "offline": true, "offlineReason": 1},
    {"adapter": ")" ADAPTER R"(", "address": 2, "busType": 10, "readOnly": true},
    {"adapter": ")" ADAPTER R"(", "address": 3, "busType": 11}
  ]
})";

const char kBeforeFile[] = "C:\\windows\\disk-load-before.txt";

/* Each disk's place and state, one line a disk: what the customer sees, whatever its path. */
std::string DiskStates(void)
{
   std::string table;
   for (const StandinDisk &disk : StandinDisks()) {
      table += "address " + std::to_string(disk.address) + " bus " + std::to_string(disk.busType) +
               (disk.offline ? " offline" : " online") + (disk.readOnly ? " read-only" : " writable") + "\n";
   }
   return table;
}

std::string ReadText(const char *path)
{
   gchar *text = NULL;
   std::string result;
   if (g_file_get_contents(path, &text, NULL, NULL)) {
      result = text;
   }
   g_free(text);
   return result;
}

class PluginDisks : public PluginLoad {
protected:
   /* Opened by each half itself, the second with a thread pool. */
   void SetUp() override {}

   std::string image;
};

/* The request and the pre-shutdown, through the management interface of the stand-in mi.dll. */
TEST_F(PluginDisks, DISABLED_RequestAndPreShutdown)
{
   std::string error;
   ASSERT_TRUE(StandinLoadMachine(kSasMachine, &error)) << error;
   /* The driver in use as new as the shipped one. */
   PlaceLoadTestDriver("loadtestdrv.sys", &image);
   std::string before = DiskStates();
   ASSERT_TRUE(g_file_set_contents(kBeforeFile, before.c_str(), -1, NULL));
   Open(NULL);
   SetPolicy(1);
   ASSERT_TRUE(Load()) << log.Dump();

   EXPECT_TRUE(HostEmitSetOption(&ctx, "enableHallix", "loadtestdrv a b"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskSaveDiskStates: Finished saving disk states\n")) << log.Dump();
   EXPECT_EQ(1u, StandinPendingPackages()) << "the shipped package waits for the reboot\n" << log.Dump();
   EXPECT_LT(0u, StandinCallsOf("MI_Session_EnumerateInstances"));
   EXPECT_EQ(before, DiskStates()) << "the request puts the disks back";

   HostEmitServiceControl(&ctx, SERVICE_CONTROL_PRESHUTDOWN, 0);
   EXPECT_EQ(std::vector<std::string>{ "guest.hallix.config_done loadtestdrv 1" }, messages) << log.Dump();
   EXPECT_EQ(0, StandinOpenTotal()) << "every MI object, key and handle is closed";
}

/* After the restart: the machine reboots through the driver change, then the plug-in restores. */
TEST_F(PluginDisks, DISABLED_RebootAndRestore)
{
   std::string before = ReadText(kBeforeFile);
   ASSERT_FALSE(before.empty()) << "the first half left no disk table";
   StandinReboot();
   std::string atBoot = DiskStates();
   EXPECT_EQ("address 0 bus 10 offline read-only\naddress 1 bus 10 offline read-only\n"
             "address 2 bus 10 offline read-only\naddress 3 bus 11 online writable\n",
             atBoot)
      << "the SAN policy brings every SAS disk up offline and read-only";

   HostPoolStart(PoolMode::Run);
   Open(HostPoolRecord());
   SetPolicy(1);
   ASSERT_TRUE(Load()) << log.Dump();
   HostPoolWaitIdle();
   EXPECT_EQ(before, DiskStates()) << log.Dump();
   EXPECT_LT(0u, StandinCallsOf("MI_Session_Invoke"));
   EXPECT_EQ(0, StandinOpenTotal());
   HostEmitShutdown(&ctx);
   HostFreeRegistrations(data);
   data = NULL;
   HostPoolStop();
   RemoveLoadTestDriver(LoadTestImagePath());
   DeleteFileA(kBeforeFile);
}

} // namespace
