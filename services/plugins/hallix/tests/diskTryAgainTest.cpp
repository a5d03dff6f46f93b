/*
 * diskTryAgainTest.cpp --
 *
 *    Answers that ask to be asked again, for ever: a store whose enumeration keeps answering
 *    ERROR_MORE_DATA and a disk enumeration that keeps announcing more results without a disk.
 *    Each is asked a bounded number of times and then handled as the failed read it is.
 */

#include "diskFixture.h"
#include "hostFixture.h"

namespace {

struct MoreDataCase {
   const char *operation;
   unsigned calls;             /* of the operation: two for each entry the key counts, two past them */
   const char *firstWarning;
};

class DiskTryAgainStore : public DiskMachineTest, public ::testing::WithParamInterface<MoreDataCase> {};

/*
 * The store's enumeration answering 234 for ever (the first adapter has two disks, the store two
 * adapters): the read fails after a bounded number of calls, nothing is applied, the store stays,
 * and no save of that load writes over it. The next load, without the fault, puts the disks back.
 */
TEST_P(DiskTryAgainStore, IsAFailedRead)
{
   const MoreDataCase &c = GetParam();
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   winsim_fault_arm(c.operation, 1, ERROR_MORE_DATA, TRUE);
   winsim_calls_reset();
   log.Clear();
   TestRunLoadTimeRestore();
   EXPECT_EQ(c.calls, winsim_calls_of(c.operation));
   winsim_fault_clear();

   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, c.firstWarning)) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskRestoreDiskStates: Cannot read the saved disk states : 234\n"))
      << log.Dump();
   EXPECT_EQ(0, log.CountContaining("disks to bring online")) << log.Dump();
   for (int d : kTestSasDisks) {
      EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(d)) << d;
   }
   EXPECT_EQ(kTestSavedMachine, TestReadStore());
   EXPECT_EQ(0, winsim_open_total());

   log.Clear();
   EXPECT_FALSE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskSaveDiskStates: The saved disk states could not be read at "
                                            "load, not saving over them\n"))
      << log.Dump();
   EXPECT_EQ(kTestSavedMachine, TestReadStore());

   HallixDiskResetTaskState();
   TestRunLoadTimeRestore();
   TestExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

INSTANTIATE_TEST_SUITE_P(
   Table, DiskTryAgainStore,
   ::testing::Values(
      MoreDataCase{ "RegEnumValueA", 2 * 2 + 2, "HallixDiskRestoreDiskStates: Cannot get disk value : 234\n" },
      MoreDataCase{ "RegEnumKeyExA", 2 * 2 + 2,
                    "HallixDiskRestoreDiskStates: Error getting value at index 2: 234\n" }),
   [](const ::testing::TestParamInfo<MoreDataCase> &info) { return std::string(info.param.operation); });

class DiskTryAgainWalk : public DiskMachineTest {};

/*
 * Every enumeration announcing more results without a disk from its second pull: the save
 * fails, keeps only the disk it recorded and names the others, which then have no state to come
 * back to (left as the policy left them: degraded, never unsafe); the restore keeps the store
 * and changes no disk.
 */
TEST_F(DiskTryAgainWalk, IsAWalkThatCouldNotSeeEveryDisk)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   winsim_storage_fault_empty_pulls(2, 0, TRUE);
   log.Clear();
   EXPECT_FALSE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskIterate: Error getting disk : 16 pulls in a row brought no "
                                            "disk\n"))
      << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskSaveDiskStates: Cannot enumerate disks\n")) << log.Dump();
   for (const char *unsaved : { "2:10:100", "3:1c:0", "3:1c:300" }) {
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, std::string("HallixDiskSaveDiskStates: Disk ") + unsaved +
                                                  " could not be saved and has no saved state\n"))
         << log.Dump();
   }
   const std::map<std::string, DWORD> recorded = { { "0x2:0x10\\0x0", 3 } };
   EXPECT_EQ(recorded, TestReadStore());

   log.Clear();
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING,
                       "HallixDiskRestoreDiskStates: Not every disk could be seen, keeping the saved disk states\n"))
      << log.Dump();
   EXPECT_EQ(0, log.CountContaining("HallixDiskRestoreDisk:")) << log.Dump();
   for (int d : kTestSasDisks) {
      EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(d)) << d;
   }
   EXPECT_EQ(recorded, TestReadStore());
   EXPECT_EQ(0, winsim_open_total());

   winsim_storage_fault_pull(0, MI_RESULT_OK, NULL, FALSE);
   HallixDiskRestoreDiskStates(NULL, NULL);
   for (int d : kTestSasDisks) {
      EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(d)) << d;
   }
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

}  // namespace
