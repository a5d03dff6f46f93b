/*
 * diskSharedLocationTest.cpp --
 *
 *    Two disks at one location: a location tells neither apart, so no state is saved for it,
 *    no entry is applied to either disk, and a warning names both.
 */

#include "diskFixture.h"
#include "hostFixture.h"

namespace {

typedef std::map<std::string, DWORD> Store;

/* A second disk at the location of DISK_SAS_ONLINE (adapter 0, address 0), with its own path. */
const char kTwinPath[] =
   "\\\\?\\scsi#disk&ven_kvx&prod_virtual_disk#5&2a36cd7e&1&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const int kTwin = TEST_DISK_COUNT;

class DiskSharedLocation : public DiskMachineTest {
protected:
   /* Adds the twin, offline and read-only or online and writable. */
   void AddTwin(bool offlineReadOnly)
   {
      WinsimDiskSpec twin = { TEST_ADAPTER0, 0x0, WINSIM_BUS_TYPE_SAS, offlineReadOnly, offlineReadOnly,
                              (WORD)(offlineReadOnly ? 1 : 0), kTwinPath };
      ASSERT_EQ(kTwin, winsim_storage_add_disk(&twin));
   }
   /* The warning of a pass that leaves both disks alone: "saving neither" or "restoring neither". */
   static std::string Warning(const char *pass, const char *outcome)
   {
      return std::string(pass) + ": Disks " + TestDiskPath(DISK_SAS_ONLINE) + " and " + TestDiskPath(kTwin) +
             " are both at 2:10:0, " + outcome + "\n";
   }
};

/*
 * The save records the other disks and nothing for the shared location, and the entry an
 * earlier save made for it goes: a later restore cannot apply it to whichever disk is there.
 */
TEST_F(DiskSharedLocation, SaveSavesNeitherAndDropsTheEarlierEntry)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   AddTwin(true);
   log.Clear();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, Warning("HallixDiskSaveDiskStates", "saving neither"))) << log.Dump();
   Store expected = kTestSavedMachine;
   expected.erase("0x2:0x10\\0x0");
   EXPECT_EQ(expected, TestReadStore());
}

/* When the only SAS disks share one location, the store is emptied, not left as it was. */
TEST_F(DiskSharedLocation, SaveOfOnlySharedDisksEmptiesTheStore)
{
   winsim_reset();
   ASSERT_TRUE(winsim_storage_add_adapter(TEST_ADAPTER0, 2, 0x10));
   WinsimDiskSpec first = { TEST_ADAPTER0, 0x0, WINSIM_BUS_TYPE_SAS, FALSE, FALSE, 0, NULL };
   ASSERT_EQ(0, winsim_storage_add_disk(&first));
   TestWriteStoreDword("0x2:0x10", "0x0", 0);
   WinsimDiskSpec twin = { TEST_ADAPTER0, 0x0, WINSIM_BUS_TYPE_SAS, TRUE, TRUE, 1, kTwinPath };
   ASSERT_EQ(1, winsim_storage_add_disk(&twin));
   log.Clear();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskSaveDiskStates: Disks " + TestDiskPath(0) + " and " +
                                               TestDiskPath(1) + " are both at 2:10:0, saving neither\n"))
      << log.Dump();
   EXPECT_EQ(Store(), TestReadStore());
}

/*
 * The store remembers the location online and writable; the first disk there is offline and
 * read-only, the second online. Neither is touched, and the entry goes with the store: it is
 * kept for no later load, which could not tell the disks apart either.
 */
TEST_F(DiskSharedLocation, RestoreTouchesNeitherAndDropsTheEntry)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   AddTwin(false);
   log.Clear();
   winsim_calls_reset();
   TestRunLoadTimeRestore();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, Warning("HallixDiskRestoreDiskStates", "restoring neither")))
      << log.Dump();
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(kTwin));
   EXPECT_EQ((TestDiskState{ true, false, 1 }), TestGetDiskState(DISK_SAS_OFFLINE));
   EXPECT_EQ((TestDiskState{ false, true, 0 }), TestGetDiskState(DISK_SAS_READONLY));
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_OFFLINE_RO));
   EXPECT_EQ(2u, winsim_calls_of("MI_Session_Invoke")) << "SetAttributes of one disk and Online of another";
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));

   /* A save in the same load spares nothing for the location either. */
   log.Clear();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, Warning("HallixDiskSaveDiskStates", "saving neither"))) << log.Dump();
   EXPECT_EQ(0u, TestReadStore().count("0x2:0x10\\0x0"));
}

/*
 * A disk that cannot be located could be the other disk at a location: nothing is applied, so
 * the twin, which alone seems to be at the remembered location, is not brought online either.
 */
TEST_F(DiskSharedLocation, UnlocatedDiskLeavesTheTwinAlone)
{
   TestWriteStoreDword("0x2:0x10", "0x0", 0);
   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, TRUE, TRUE, 1));
   AddTwin(true);
   winsim_fault_arm("CM_Locate_DevNodeW", 1, CR_NO_SUCH_DEVNODE, FALSE);
   log.Clear();
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskLocateDisk: Error getting disk location for " +
                                               TestDiskPath(DISK_SAS_ONLINE) + "\n"))
      << log.Dump();
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(kTwin));
   EXPECT_EQ((Store{ { "0x2:0x10\\0x0", 0 } }), TestReadStore());

   /* Told apart, the two are at one location: still neither is touched, and the entry goes. */
   log.Clear();
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, Warning("HallixDiskRestoreDiskStates", "restoring neither")))
      << log.Dump();
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(kTwin));
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/*
 * A disk restored while alone at its location stays restored; a twin that comes later, while the
 * restore waits for another disk, is left as it came and named with it.
 */
TEST_F(DiskSharedLocation, LateTwinIsLeftAsItCame)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   TestWriteStoreDword("0x7:0x70", "0x5", 0);   /* a disk that never comes: the restore waits */
   AddTwin(true);
   ASSERT_TRUE(winsim_storage_set_disk_arrival(kTwin, 7000));
   log.Clear();
   TestRunLoadTimeRestore();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, Warning("HallixDiskRestoreDiskStates", "restoring neither")))
      << log.Dump();
   EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(kTwin));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING,
                       "HallixDiskRestoreDiskStates: Disk 7:70:5 did not appear, keeping its saved state for a later load\n"))
      << log.Dump();
   /* Only the entry of the disk not there stays; the shared location's went. */
   EXPECT_EQ((std::map<std::string, DWORD>{ { "0x7:0x70\\0x5", 0 } }), TestReadStore());
}

}  // namespace
