/*
 * diskPassTest.cpp --
 *
 *    The save and restore passes over the small machine: what the store holds after a save,
 *    the restore decision table row by row, the load-time task and its order against
 *    requests, and one run through a reboot with a storage driver change.
 */

#include <algorithm>
#include <functional>

#include "diskFixture.h"
#include "hallix.h"
#include "hostFixture.h"
#include "pluginReset.h"

namespace {

typedef std::map<std::string, DWORD> Store;

const Store &kSavedMachine = kTestSavedMachine;
const Store kEarlierStore = { { "0x9:0x9\\0x9", 1 } };

class DiskSave : public DiskMachineTest {};

TEST_F(DiskSave, RecordsEverySasDisk)
{
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_EQ(kSavedMachine, TestReadStore());
   std::vector<LogLine> lines = log.Lines();
   ASSERT_FALSE(lines.empty());
   EXPECT_EQ("HallixDiskSaveDiskStates: Saving disk states\n", lines.front().text);
   EXPECT_EQ(G_LOG_LEVEL_INFO, lines.front().level);
   EXPECT_EQ("HallixDiskSaveDiskStates: Finished saving disk states\n", lines.back().text);
   EXPECT_EQ(G_LOG_LEVEL_INFO, lines.back().level);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskSaveDiskState: Adding online disk parentBus=3 "
                                          "parentAddress=1c address=300, offline=1, readOnly=1\n"))
      << log.Dump();
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

#define UNSAVED(disk) "HallixDiskSaveDiskStates: Disk " disk " could not be saved and has no saved state\n"

class DiskSaveBare : public DiskTestBase {};

/* No SAS disk to record: an earlier entry is for a disk no save vouches for, and goes named. */
TEST_F(DiskSaveBare, WithoutSasDisksDropsTheEarlierStore)
{
   ASSERT_TRUE(winsim_storage_add_adapter(TEST_ADAPTER0, 2, 0x10));
   WinsimDiskSpec sata = { TEST_ADAPTER0, 0x0, WINSIM_BUS_TYPE_SATA, FALSE, FALSE, 0, NULL };
   ASSERT_EQ(0, winsim_storage_add_disk(&sata));
   TestWriteStoreDword("0x9:0x9", "0x9", 1);
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_TRUE(TestReadStore().empty());
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskSaveDiskStates: Disk 9:9:9 is not there, dropping its saved state\n"))
      << log.Dump();
   EXPECT_EQ(0, winsim_open_total());
}

struct SaveCase {
   const char *name;
   std::function<void()> arm;
   bool result;
   Store after;
   std::vector<std::string> warnings;   /* each must be present; {PATHn} is disk n's path */
};

std::string
ExpandPaths(std::string text)
{
   for (int disk = 0; disk < TEST_DISK_COUNT; disk++) {
      std::string mark = "{PATH" + std::to_string(disk) + "}";
      size_t at = text.find(mark);
      if (at != std::string::npos) {
         text.replace(at, mark.size(), TestDiskPath(disk));
      }
   }
   return text;
}

class DiskSaveCases : public DiskMachineTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(DiskSaveCases, ResultAndStore)
{
   const SaveCase &c = GetParam();
   TestWriteStoreDword("0x9:0x9", "0x9", 1);
   c.arm();
   bool hadEarlier = TestReadStore().count("0x9:0x9\\0x9") == 1;
   EXPECT_EQ(c.result, (bool)HallixDiskSaveDiskStates(TRUE));
   winsim_fault_clear();
   EXPECT_EQ(c.after, TestReadStore());
   for (const std::string &warning : c.warnings) {
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, ExpandPaths(warning))) << ExpandPaths(warning) << "\n" << log.Dump();
   }
   /* The earlier entry of a disk that is not there goes only with a warning naming it. */
   const std::string unsaved = "HallixDiskSaveDiskStates: Disk 9:9:9 could not be saved and has no saved state\n";
   const std::string gone = "HallixDiskSaveDiskStates: Disk 9:9:9 is not there, dropping its saved state\n";
   bool earlierNamed = log.Has(G_LOG_LEVEL_WARNING, unsaved) || log.Has(G_LOG_LEVEL_WARNING, gone);
   EXPECT_EQ(hadEarlier && TestReadStore().count("0x9:0x9\\0x9") == 0, earlierNamed) << log.Dump();
   bool listed = std::find(c.warnings.begin(), c.warnings.end(), unsaved) != c.warnings.end();
   int unlisted = log.CountContaining(gone) + (listed ? 0 : log.CountContaining(unsaved));
   EXPECT_EQ((int)c.warnings.size() + unlisted, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

#define S "HallixDiskSaveDiskState: "

INSTANTIATE_TEST_SUITE_P(
   Table, DiskSaveCases,
   ::testing::Values(
      /*
       * A walk that stops at a disk fails again on the second try: the disks before it are
       * recorded, and every other entry goes, named, since it may be stale.
       */
      SaveCase{ "LocationNotFound", [] { ASSERT_TRUE(winsim_storage_remove_disk_node(DISK_SAS_READONLY)); }, false,
                { { "0x2:0x10\\0x0", 0 }, { "0x2:0x10\\0x100", 1 } },
                { "HallixDiskGetDiskLocation: Error opening disk dev node: d\n",
                  "HallixDiskGetDiskLocation: Error opening disk dev node: d\n",
                  S "Error getting disk location for {PATH2}.\n", S "Error getting disk location for {PATH2}.\n",
                  UNSAVED("9:9:9") } },
      SaveCase{ "PathUnreadable",
                [] { winsim_storage_set_element_fault(DISK_SAS_OFFLINE, "Path", WINSIM_ELEMENT_MISSING, MI_BOOLEAN); },
                false, { { "0x2:0x10\\0x0", 0 } },
                { "HallixDiskMiGetString: Error getting field Path: 12\n", S "Error reading disk fields.\n",
                  "HallixDiskMiGetString: Error getting field Path: 12\n", S "Error reading disk fields.\n",
                  UNSAVED("9:9:9") } },
      SaveCase{ "PathNull",
                [] { winsim_storage_set_element_fault(DISK_SAS_OFFLINE, "Path", WINSIM_ELEMENT_NULL, MI_BOOLEAN); },
                false, { { "0x2:0x10\\0x0", 0 } },
                { "HallixDiskMiGetString: Field Path has no value\n", S "Error reading disk fields.\n",
                  "HallixDiskMiGetString: Field Path has no value\n", S "Error reading disk fields.\n",
                  UNSAVED("9:9:9") } },
      /* Even a non-SAS disk whose bus type cannot be read stops the walk. */
      SaveCase{ "BusTypeMistyped",
                [] { winsim_storage_set_element_fault(DISK_SATA, "BusType", WINSIM_ELEMENT_MISTYPED, MI_UINT32); },
                false, { { "0x2:0x10\\0x0", 0 }, { "0x2:0x10\\0x100", 1 }, { "0x3:0x1c\\0x0", 2 } },
                { "HallixDiskMiGetUint16: Unexpected field type BusType: 5\n", S "Error reading disk fields.\n",
                  "HallixDiskMiGetUint16: Unexpected field type BusType: 5\n", S "Error reading disk fields.\n",
                  UNSAVED("9:9:9") } },
      /*
       * A state that cannot be read twice is not recorded, nor is the entry an earlier save
       * made kept: the disk may have changed since. The pass fails and names the disk.
       */
      SaveCase{ "OfflineUnreadable",
                [] { winsim_storage_set_element_fault(DISK_SAS_ONLINE, "IsOffline", WINSIM_ELEMENT_MISSING, MI_BOOLEAN); },
                false, { { "0x2:0x10\\0x100", 1 }, { "0x3:0x1c\\0x0", 2 }, { "0x3:0x1c\\0x300", 3 } },
                { "HallixDiskMiGetBoolean: Error getting field IsOffline: 12\n", S "Error reading disk state for {PATH0}.\n",
                  S "No state for disk 2:10:0\n", "HallixDiskMiGetBoolean: Error getting field IsOffline: 12\n",
                  S "Error reading disk state for {PATH0}.\n", S "No state for disk 2:10:0\n", UNSAVED("2:10:0") } },
      /* Every SAS disk left out is not "no SAS disk": the pass fails, names them, and no store is left. */
      SaveCase{ "EverySasDiskUnreadable",
                [] {
                   winsim_reset();
                   ASSERT_TRUE(winsim_storage_add_adapter(TEST_ADAPTER0, 2, 0x10));
                   WinsimDiskSpec sas = { TEST_ADAPTER0, 0x0, WINSIM_BUS_TYPE_SAS, FALSE, FALSE, 0, NULL };
                   ASSERT_EQ(0, winsim_storage_add_disk(&sas));
                   winsim_storage_set_element_fault(0, "IsOffline", WINSIM_ELEMENT_MISSING, MI_BOOLEAN);
                },
                false, {},
                { "HallixDiskMiGetBoolean: Error getting field IsOffline: 12\n", S "Error reading disk state for {PATH0}.\n",
                  S "No state for disk 2:10:0\n", "HallixDiskMiGetBoolean: Error getting field IsOffline: 12\n",
                  S "Error reading disk state for {PATH0}.\n", S "No state for disk 2:10:0\n", UNSAVED("2:10:0") } },
      SaveCase{ "ReadOnlyUnreadableRemovesTheEarlierEntry",
                [] {
                   TestWriteStoreDword("0x2:0x10", "0x0", 0);
                   winsim_storage_set_element_fault(DISK_SAS_ONLINE, "IsReadOnly", WINSIM_ELEMENT_MISTYPED, MI_UINT32);
                },
                false, { { "0x2:0x10\\0x100", 1 }, { "0x3:0x1c\\0x0", 2 }, { "0x3:0x1c\\0x300", 3 } },
                { "HallixDiskMiGetBoolean: Unexpected field type IsReadOnly: 5\n", S "Error reading disk state for {PATH0}.\n",
                  S "No state for disk 2:10:0\n", "HallixDiskMiGetBoolean: Unexpected field type IsReadOnly: 5\n",
                  S "Error reading disk state for {PATH0}.\n", S "No state for disk 2:10:0\n", UNSAVED("2:10:0") } },
      /* A null boolean reads as false; only a null text is a failed read. */
      SaveCase{ "ReadOnlyNull",
                [] {
                   winsim_storage_set_disk_state(DISK_SAS_READONLY, FALSE, TRUE, 0);
                   winsim_storage_set_element_fault(DISK_SAS_READONLY, "IsReadOnly", WINSIM_ELEMENT_NULL, MI_BOOLEAN);
                },
                true, { { "0x2:0x10\\0x0", 0 }, { "0x2:0x10\\0x100", 1 }, { "0x3:0x1c\\0x0", 0 }, { "0x3:0x1c\\0x300", 3 } },
                {} },
      /* A disk whose bus type is read and is not SAS is skipped, whatever its path. */
      SaveCase{ "NonSasPathUnreadable",
                [] { winsim_storage_set_element_fault(DISK_SATA, "Path", WINSIM_ELEMENT_MISSING, MI_BOOLEAN); }, true,
                kSavedMachine, { "HallixDiskMiGetString: Error getting field Path: 12\n" } },
      /*
       * An unreadable disk list is not an empty one: the first try writes nothing, and the
       * second walk sees every disk (9:9:9 is no disk of this machine).
       */
      SaveCase{ "FirstPullFails", [] { winsim_storage_fault_pull(1, MI_RESULT_FAILED, NULL, FALSE); }, true,
                kSavedMachine,
                { "HallixDiskIterate: Error getting disk : result=0 innerResult=1\n",
                  "HallixDiskSaveDiskStates: Cannot enumerate disks\n" } },
      /* No walk sees a disk: nothing is recorded and no entry stays. */
      SaveCase{ "EveryPullFails", [] { winsim_storage_fault_pull(1, MI_RESULT_FAILED, NULL, TRUE); }, false, {},
                { "HallixDiskIterate: Error getting disk : result=0 innerResult=1\n",
                  "HallixDiskSaveDiskStates: Cannot enumerate disks\n",
                  "HallixDiskIterate: Error getting disk : result=0 innerResult=1\n",
                  "HallixDiskSaveDiskStates: Cannot enumerate disks\n", UNSAVED("9:9:9") } },
      /*
       * No walk sees a disk and the store cannot be read to name what would go: nothing is
       * removed, since an entry that went unnamed would leave its disk unexplained.
       */
      SaveCase{ "EveryPullFailsStoreUnreadable",
                [] {
                   winsim_storage_fault_pull(1, MI_RESULT_FAILED, NULL, TRUE);
                   winsim_fault_arm("RegEnumKeyExA", 1, ERROR_ACCESS_DENIED, TRUE);
                },
                false, { { "0x9:0x9\\0x9", 1 } },
                { "HallixDiskIterate: Error getting disk : result=0 innerResult=1\n",
                  "HallixDiskSaveDiskStates: Cannot enumerate disks\n",
                  "HallixDiskIterate: Error getting disk : result=0 innerResult=1\n",
                  "HallixDiskSaveDiskStates: Cannot enumerate disks\n",
                  "HallixDiskRestoreDiskStates: Error getting value at index 0: 5\n",
                  "HallixDiskRestoreDiskStates: Cannot read the saved disk states : 5\n",
                  "HallixDiskRestoreDiskStates: Error getting value at index 0: 5\n",
                  "HallixDiskRestoreDiskStates: Cannot read the saved disk states : 5\n" } },
      /* A list cut short is not saved over the earlier store: the second walk is whole. */
      SaveCase{ "ThirdPullFails", [] { winsim_storage_fault_pull(3, MI_RESULT_FAILED, NULL, FALSE); }, true,
                kSavedMachine,
                { "HallixDiskIterate: Error getting disk : result=0 innerResult=1\n",
                  "HallixDiskSaveDiskStates: Cannot enumerate disks\n" } },
      SaveCase{ "EmptyPullFirst", [] { winsim_storage_fault_pull(1, MI_RESULT_OK, NULL, FALSE); }, true, kSavedMachine,
                { "HallixDiskIterate: Disk instance is null.\n" } },
      SaveCase{ "NoApplicationOnce", [] { winsim_fault_arm("MI_Application_InitializeV1", 1, MI_RESULT_FAILED, FALSE); },
                true, kSavedMachine, { "HallixDiskIterate: Error initializing MI app : 1\n" } },
      SaveCase{ "NoApplication", [] { winsim_fault_arm("MI_Application_InitializeV1", 1, MI_RESULT_FAILED, TRUE); },
                false, {},
                { "HallixDiskIterate: Error initializing MI app : 1\n",
                  "HallixDiskIterate: Error initializing MI app : 1\n", UNSAVED("9:9:9") } },
      /*
       * A write that fails at one entry writes the others and removes that one; the second try
       * writes it, so no warning says the disk could not be saved.
       */
      SaveCase{ "WriteFailsOnce", [] { winsim_fault_arm("RegSetValueExA", 2, ERROR_ACCESS_DENIED, FALSE); }, true,
                kSavedMachine, { "HallixDiskSaveDiskStates: Cannot set registry value for 2:10:100 : 5\n" } },
      /*
       * The first adapter's writes fail from its second on: the first try stores 2:10:0, the
       * second writes only what is not stored yet, and 2:10:100 keeps no entry.
       */
      SaveCase{ "WriteFailsEachTime",
                [] {
                   TestWriteStoreDword("0x2:0x10", "0x100", 0);
                   winsim_fault_arm_target("RegSetValueExA", TEST_STORE_KEY "\\0x2:0x10", 2, ERROR_ACCESS_DENIED, TRUE);
                },
                false, { { "0x2:0x10\\0x0", 0 }, { "0x3:0x1c\\0x0", 2 }, { "0x3:0x1c\\0x300", 3 } },
                { "HallixDiskSaveDiskStates: Cannot set registry value for 2:10:100 : 5\n",
                  "HallixDiskSaveDiskStates: Cannot set registry value for 2:10:100 : 5\n", UNSAVED("2:10:100") } }),
   [](const ::testing::TestParamInfo<SaveCase> &info) { return std::string(info.param.name); });

/* ---- Restore -------------------------------------------------------------------------------- */

struct RestoreRow {
   const char *name;
   bool savedOffline, savedReadOnly;
   TestDiskState now;
   std::vector<std::string> actions;   /* the action lines, in order */
   TestDiskState after;
   bool keptReason = false;            /* an online disk reports the reason it had offline */
   int warnings = 0;                   /* warnings naming the disk left as it is */
};

class DiskRestoreTable : public DiskMachineTest, public ::testing::WithParamInterface<RestoreRow> {};

TEST_P(DiskRestoreTable, Row)
{
   const RestoreRow &r = GetParam();
   TestWriteStoreDword("0x2:0x10", "0x0", (r.savedOffline ? 1 : 0) | (r.savedReadOnly ? 2 : 0));
   if (r.keptReason) {
      winsim_storage_keep_online_offline_reason();
   }
   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, r.now.offline, r.now.readOnly, r.now.offlineReason));
   TestDiskState others[TEST_DISK_COUNT];
   for (int d = 0; d < TEST_DISK_COUNT; d++) {
      others[d] = TestGetDiskState(d);
   }

   HallixDiskRestoreDiskStates(NULL, NULL);

   std::vector<std::string> actions;
   for (const LogLine &line : log.Lines()) {
      if (line.text.find("Setting disk attributes") != std::string::npos ||
          line.text.find("Bringing disk") != std::string::npos) {
         actions.push_back(line.text);
      }
   }
   EXPECT_EQ(r.actions, actions) << log.Dump();
   EXPECT_EQ(r.after, TestGetDiskState(DISK_SAS_ONLINE));
   for (int d = 1; d < TEST_DISK_COUNT; d++) {
      EXPECT_EQ(others[d], TestGetDiskState(d)) << "disk " << d << " is not in the store";
   }
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   EXPECT_EQ(r.warnings, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
   EXPECT_EQ(r.warnings, log.CountContaining("(2:10:0)")) << log.Dump();
}

#define SET "HallixDiskSetAttributes: Setting disk attributes\n"
#define ONLINE "HallixDiskOnlineOrOfflineDisk: Bringing disk Online\n"
#define OFFLINE "HallixDiskOnlineOrOfflineDisk: Bringing disk Offline\n"

INSTANTIATE_TEST_SUITE_P(
   Table, DiskRestoreTable,
   ::testing::Values(
      /* Read-only first, then online. */
      RestoreRow{ "WritableOnlineFromPolicy", false, false, { true, true, 1 }, { SET, ONLINE }, { false, false, 0 } },
      /* Offline for another reason than the policy's, or offline and writable: not the driver change's doing. */
      RestoreRow{ "StaysOfflineForAnotherReason", false, false, { true, true, 4 }, {}, { true, true, 4 }, false, 1 },
      RestoreRow{ "StaysOfflineWhenWritable", false, false, { true, false, 1 }, {}, { true, false, 1 }, false, 1 },
      /* Windows defines OfflineReason only for an offline disk, so an online one is never taken offline. */
      RestoreRow{ "StaysOnlineReasonUndefined", true, false, { false, false, 1 }, {}, { false, false, 1 } },
      RestoreRow{ "StaysOnlineOtherReason", true, false, { false, false, 0 }, {}, { false, false, 0 } },
      /* Where an online disk still shows why it was offline, the policy's reason takes it offline again. */
      RestoreRow{ "OfflineAgainWhereOnlineKeepsThePolicysReason", true, false, { false, false, 1 }, { OFFLINE },
                  { true, false, 1 }, true },
      RestoreRow{ "StaysOnlineWhereOnlineKeepsAnotherReason", true, false, { false, false, 4 }, {},
                  { false, false, 4 }, true },
      /* Online and writable where it was saved read-only: made read-only as saved, and named. */
      RestoreRow{ "OnlyReadOnly", false, true, { false, false, 0 }, { SET }, { false, true, 0 }, false, 1 },
      RestoreRow{ "OfflineMatchesReadOnlyDiffers", true, false, { true, true, 1 }, { SET }, { true, false, 1 } },
      RestoreRow{ "AllMatch", true, true, { true, true, 1 }, {}, { true, true, 1 } }),
   [](const ::testing::TestParamInfo<RestoreRow> &info) { return std::string(info.param.name); });

class DiskRestore : public DiskMachineTest {
protected:
   void ApplyPolicy() { TestApplyPolicy(); }
};

TEST_F(DiskRestore, BringsTheMachineBack)
{
   TestDiskState before[TEST_DISK_COUNT];
   for (int d = 0; d < TEST_DISK_COUNT; d++) {
      before[d] = TestGetDiskState(d);
   }
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   ApplyPolicy();
   log.Clear();
   HallixDiskRestoreDiskStates(NULL, NULL);
   for (int d = 0; d < TEST_DISK_COUNT; d++) {
      EXPECT_EQ(before[d], TestGetDiskState(d)) << "disk " << d;
   }
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskRestoreDiskStates: Entering\n"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskRestoreDiskStates: Checking 4 disks to bring online\n"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskRestoreDisk: Skipping non-SAS disk " + TestDiskPath(DISK_SATA) +
                                             ", busType=11\n"))
      << log.Dump();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

TEST_F(DiskRestore, LeavesDisksTheStoreDoesNotHold)
{
   TestWriteStoreDword("0x2:0x11", "0x0", 0);    /* another adapter address */
   TestWriteStoreDword("0x4:0x10", "0x0", 0);    /* another bus */
   TestWriteStoreDword("0x2:0x10", "0x1", 0);    /* another disk address */
   ApplyPolicy();
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskRestoreDisk: Disk not found in saved list, path=" +
                                             TestDiskPath(DISK_SAS_ONLINE) + " 2:10:0\n"))
      << log.Dump();
   EXPECT_EQ(4, log.CountContaining("Disk not found in saved list"));
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

struct NeighbourCase {
   const char *name;
   const char *storedAdapter;    /* the one entry, read-only, is for this adapter's disk ... */
   const char *storedDisk;       /* ... at this address */
   bool otherReadOnly;           /* whether it makes disk 2:20:0 read-only */
   bool onlineReadOnly;          /* whether it makes disk 2:10:0 read-only */
};

class DiskRestoreNeighbour : public DiskRestore, public ::testing::WithParamInterface<NeighbourCase> {};

/* An entry of another adapter on the same bus is not the entry of a disk the store does not hold. */
TEST_P(DiskRestoreNeighbour, EntryOfAnotherAdapterOnTheBusIsNotTaken)
{
   const NeighbourCase &c = GetParam();
   const char adapter[] = "PCI\\VEN_KVX&DEV_05A5\\4&1A2B3C4D&0&0020";
   ASSERT_TRUE(winsim_storage_add_adapter(adapter, 2, 0x20));
   const WinsimDiskSpec sameAddress = { adapter, 0x0, WINSIM_BUS_TYPE_SAS, FALSE, FALSE, 0, NULL };
   const int other = winsim_storage_add_disk(&sameAddress);
   ASSERT_EQ(TEST_DISK_COUNT, other);
   TestWriteStoreDword(c.storedAdapter, c.storedDisk, 2);
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_EQ((TestDiskState{ false, c.otherReadOnly, 0 }), TestGetDiskState(other)) << log.Dump();
   EXPECT_EQ((TestDiskState{ false, c.onlineReadOnly, 0 }), TestGetDiskState(DISK_SAS_ONLINE)) << log.Dump();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/* The second: an entry on the lower adapter whose disk is not there claims no disk of the higher. */
INSTANTIATE_TEST_SUITE_P(Table, DiskRestoreNeighbour,
                         ::testing::Values(NeighbourCase{ "HigherAdapterStored", "0x2:0x20", "0x0", true, false },
                                           NeighbourCase{ "LowerAdapterStored", "0x2:0x10", "0x7", false, false }),
                         [](const ::testing::TestParamInfo<NeighbourCase> &info) { return std::string(info.param.name); });

/* A disk whose state cannot be read is left alone, and its entry stays for the next restore. */
TEST_F(DiskRestore, UnreadableStateChangesNothingAndKeepsTheEntry)
{
   const char *elements[] = { "IsOffline", "IsReadOnly", "OfflineReason" };
   for (const char *element : elements) {
      winsim_reset();
      TestBuildMachine();
      log.Clear();
      TestWriteStoreDword("0x2:0x10", "0x0", 0);
      TestWriteStoreDword("0x2:0x10", "0x100", 1);
      ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, TRUE, TRUE, 1));
      ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, element, WINSIM_ELEMENT_MISSING, MI_BOOLEAN));
      HallixDiskRestoreDiskStates(NULL, NULL);
      EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_ONLINE)) << element;
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskRestoreDisk: Error reading disk state for " +
                                                  TestDiskPath(DISK_SAS_ONLINE) + "\n"))
         << element << "\n" << log.Dump();
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskRestoreDiskStates: Keeping 1 saved disk states for a later restore\n"))
         << log.Dump();
      EXPECT_EQ((Store{ { "0x2:0x10\\0x0", 0 } }), TestReadStore()) << element;

      /* The next restore that can read the disk puts it back and erases the store. */
      ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, element, WINSIM_ELEMENT_NORMAL, MI_BOOLEAN));
      HallixDiskRestoreDiskStates(NULL, NULL);
      EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE)) << element;
      EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY)) << element;
   }
}

/*
 * A disk that cannot be told apart may share its location with any other, so no entry is known
 * to be one disk's: nothing is applied and the whole store stays, for a restore that can tell.
 */
TEST_F(DiskRestore, DisksThatCannotBeToldApartStopEveryAction)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   ApplyPolicy();
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, "BusType", WINSIM_ELEMENT_MISSING, MI_BOOLEAN));
   /* The first disk located is DISK_SAS_OFFLINE: disk 0 is not, its bus type unread. */
   winsim_fault_arm("CM_Locate_DevNodeW", 1, CR_NO_SUCH_DEVNODE, FALSE);
   log.Clear();
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskLocateDisk: Error reading disk fields.\n")) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskLocateDisk: Error getting disk location for " +
                                               TestDiskPath(DISK_SAS_OFFLINE) + "\n"))
      << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING,
                       "HallixDiskRestoreDiskStates: Not every disk could be located, restoring none of them now\n"))
      << log.Dump();
   EXPECT_EQ(0, log.CountContaining("HallixDiskRestoreDisk:")) << "the disks are not walked for actions";
   for (int d : kTestSasDisks) {
      EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(d)) << d;
   }
   EXPECT_EQ(kSavedMachine, TestReadStore());

   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, "BusType", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN));
   HallixDiskRestoreDiskStates(NULL, NULL);
   TestExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/* A null bus type reads as 0, which is no SAS: the disk is skipped and its entry goes. */
TEST_F(DiskRestore, NullBusTypeIsNoSas)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   ApplyPolicy();
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, "BusType", WINSIM_ELEMENT_NULL, MI_BOOLEAN));
   log.Clear();
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskRestoreDisk: Skipping non-SAS disk " +
                                             TestDiskPath(DISK_SAS_ONLINE) + ", busType=0\n"))
      << log.Dump();
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ((TestDiskState{ false, true, 0 }), TestGetDiskState(DISK_SAS_READONLY));
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

TEST_F(DiskRestore, StoreGoesEvenWhenEveryActionFails)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   ApplyPolicy();
   for (int d = 0; d < TEST_DISK_COUNT; d++) {
      winsim_storage_refuse_method(d, "Online", 41001);
      winsim_storage_refuse_method(d, "SetAttributes", 41002);
   }
   log.Clear();
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_EQ(2, log.Count(G_LOG_LEVEL_WARNING, "HallixDiskOnlineOrOfflineDisk: Disk Online failed : 41001\n"));
   EXPECT_EQ(2, log.Count(G_LOG_LEVEL_WARNING, "HallixDiskSetAttributes: Disk set attributes failed : 41002\n"));
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/* A store that cannot be read whole is not applied, and stays for the next load. */
TEST_F(DiskRestore, StoreThatCannotBeReadWholeStays)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   ApplyPolicy();
   winsim_fault_arm("RegOpenKeyExA", 2, ERROR_ACCESS_DENIED, FALSE);
   log.Clear();
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskRestoreDiskStates: Cannot open adapter key <0x3:0x1c> : 5\n"))
      << log.Dump();
   EXPECT_EQ(0, log.CountContaining("disks to bring online")) << log.Dump();
   for (int d : kTestSasDisks) {
      EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(d)) << d;
   }
   EXPECT_EQ(kSavedMachine, TestReadStore());
}

struct StoppedWalk {
   const char *name;
   void (*arm)(void);
   const char *warning;
};

class DiskRestoreStoppedWalk : public DiskRestore, public ::testing::WithParamInterface<StoppedWalk> {};

/* A walk that could not see every disk keeps the store, whatever it did to the disks it saw. */
TEST_P(DiskRestoreStoppedWalk, KeepsTheStore)
{
   const StoppedWalk &c = GetParam();
   SCOPED_TRACE(c.name);
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   ApplyPolicy();
   log.Clear();
   c.arm();
   HallixDiskRestoreDiskStates(NULL, NULL);
   winsim_fault_clear();
   winsim_storage_fault_pull(0, MI_RESULT_OK, NULL, FALSE);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, c.warning)) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING,
                       "HallixDiskRestoreDiskStates: Not every disk could be seen, keeping the saved disk states\n"))
      << log.Dump();
   EXPECT_EQ(kSavedMachine, TestReadStore());

   /* The next restore puts every disk back. */
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ((TestDiskState{ true, false, 1 }), TestGetDiskState(DISK_SAS_OFFLINE));
   EXPECT_EQ((TestDiskState{ false, true, 0 }), TestGetDiskState(DISK_SAS_READONLY));
   EXPECT_EQ(0, winsim_open_total());
}

INSTANTIATE_TEST_SUITE_P(
   Table, DiskRestoreStoppedWalk,
   ::testing::Values(
      StoppedWalk{ "NoApplication", [] { winsim_fault_arm("MI_Application_InitializeV1", 1, MI_RESULT_FAILED, FALSE); },
                   "HallixDiskIterate: Error initializing MI app : 1\n" },
      StoppedWalk{ "NoSession", [] { winsim_fault_arm("MI_Application_NewSession", 1, MI_RESULT_FAILED, FALSE); },
                   "HallixDiskIterate: Error initializing MI session : 1\n" },
      StoppedWalk{ "ThirdPullFails", [] { winsim_storage_fault_pull(3, MI_RESULT_FAILED, NULL, FALSE); },
                   "HallixDiskIterate: Error getting disk : result=0 innerResult=1\n" }),
   [](const ::testing::TestParamInfo<StoppedWalk> &info) { return std::string(info.param.name); });

TEST_F(DiskRestore, EmptyStoreIsDeleted)
{
   TestWriteStoreValue("", "", REG_NONE, NULL, 0);
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskRestoreDiskStates: No disks to bring online\n"));
   EXPECT_EQ(0u, winsim_calls_of("MI_Application_InitializeV1"));
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

TEST_F(DiskRestore, NothingWithoutAStore)
{
   ApplyPolicy();
   HallixDiskRestoreDiskStates(NULL, NULL);
   std::vector<LogLine> lines = log.Lines();
   ASSERT_EQ(1u, lines.size()) << log.Dump();
   EXPECT_EQ("HallixDiskRestoreDiskStates: Entering\n", lines[0].text);
   EXPECT_EQ(0u, winsim_calls_of("MI_Application_InitializeV1"));
}

TEST_F(DiskRestore, StoreThatCannotBeOpenedRemains)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   ApplyPolicy();
   winsim_calls_reset();
   winsim_fault_arm("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED, FALSE);
   HallixDiskRestoreDiskStates(NULL, NULL);
   winsim_fault_clear();
   EXPECT_EQ(kSavedMachine, TestReadStore());
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ(0u, winsim_calls_of("MI_Application_InitializeV1"));
}

/* ---- The load-time task --------------------------------------------------------------------- */

class DiskLoadTask : public DiskRestore {
protected:
   /* A machine after a reboot through a driver change, with the store of before. */
   void PrepareAfterReboot()
   {
      ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
      ApplyPolicy();
      log.Clear();
   }
   void ExpectRestored() { TestExpectRestored(); }
};

#define NO_TASK "ToolsOnLoad: failed to start online disks task.\n"
#define RUN_FIRST "Running the queued load-time restore first"

TEST_F(DiskLoadTask, NoPoolWarns)
{
   TestHost host;
   HallixDiskStartRestoreTask(&host.ctx);
   EXPECT_EQ(1, log.Count(G_LOG_LEVEL_WARNING, NO_TASK)) << log.Dump();
}

TEST_F(DiskLoadTask, NoPoolPropertyWarns)
{
   TestHost host;
   GObject *plain = G_OBJECT(g_object_new(G_TYPE_OBJECT, NULL));
   GObject *saved = host.ctx.serviceObject;
   host.ctx.serviceObject = plain;
   HallixDiskStartRestoreTask(&host.ctx);
   host.ctx.serviceObject = saved;
   g_object_unref(plain);
   EXPECT_EQ(1, log.Count(G_LOG_LEVEL_WARNING, NO_TASK)) << log.Dump();
}

TEST_F(DiskLoadTask, NoServiceObjectWarns)
{
   TestHost host;
   GObject *saved = host.ctx.serviceObject;
   host.ctx.serviceObject = NULL;
   HallixDiskStartRestoreTask(&host.ctx);
   host.ctx.serviceObject = saved;
   EXPECT_EQ(1, log.Count(G_LOG_LEVEL_WARNING, NO_TASK)) << log.Dump();
}

/* Without a pool that takes the task, the first pass on the main thread runs the restore first. */
TEST_F(DiskLoadTask, RefusedTaskRunsBeforeTheFirstPass)
{
   PrepareAfterReboot();
   FakePool pool(FakePool::REFUSE);
   TestHost host("", &pool.pool);
   HallixDiskStartRestoreTask(&host.ctx);
   EXPECT_EQ(1, pool.submitted);
   EXPECT_EQ(1, log.Count(G_LOG_LEVEL_WARNING, NO_TASK)) << log.Dump();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_EQ(1, log.CountContaining(RUN_FIRST)) << log.Dump();
   /* The save recorded the disks as they were put back, not as the policy left them. */
   EXPECT_EQ(kSavedMachine, TestReadStore());
   EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_EQ(1, log.CountContaining(RUN_FIRST)) << "only once";
}

TEST_F(DiskLoadTask, PoolRunsTheRestore)
{
   PrepareAfterReboot();
   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   HallixDiskStartRestoreTask(&host.ctx);
   ASSERT_EQ(1u, pool.queued.size());
   EXPECT_EQ(&host.ctx, pool.queued[0].ctx);
   EXPECT_EQ(nullptr, pool.queued[0].data);
   EXPECT_EQ(nullptr, pool.queued[0].dtor);
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING));
   pool.RunQueued();
   ExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   EXPECT_EQ(0, log.CountContaining("saved disks to appear")) << "every remembered disk is there";
   /* Done: a later pass does not run it again. */
   log.Clear();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_EQ(0, log.CountContaining(RUN_FIRST));
}

/* A request before the pool ran: the remembered states are applied first, not overwritten. */
TEST_F(DiskLoadTask, RequestBeforeThePoolRanGoesSecond)
{
   PrepareAfterReboot();
   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   HallixDiskStartRestoreTask(&host.ctx);

   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskSaveDiskStates: " RUN_FIRST "\n")) << log.Dump();
   ExpectRestored();
   EXPECT_EQ(kSavedMachine, TestReadStore()) << "the save must see the restored disks";

   log.Clear();
   pool.RunQueued();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskRestoreOnLoad: Load-time restore already taken by another pass\n"))
      << log.Dump();
   EXPECT_EQ(0, log.CountContaining("HallixDiskRestoreDiskStates: Entering"));
   EXPECT_EQ(kSavedMachine, TestReadStore()) << "the new store stays for the next load";
}

TEST_F(DiskLoadTask, PoolThatNeverRunsBlocksNothing)
{
   PrepareAfterReboot();
   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   HallixDiskStartRestoreTask(&host.ctx);

   /* The option handler's restore after an installation. */
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskRestoreDiskStates: " RUN_FIRST "\n")) << log.Dump();
   ExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   EXPECT_EQ(1u, pool.queued.size());
   pool.queued.clear();
}

/* The restore that keeps the store (after a failed installation) lets the queued one go first. */
TEST_F(DiskLoadTask, KeepStoreRestoreRunsTheQueuedOneFirst)
{
   PrepareAfterReboot();
   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   HallixDiskStartRestoreTask(&host.ctx);
   HallixDiskRestoreDiskStatesKeepStore();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskRestoreDiskStates: " RUN_FIRST "\n")) << log.Dump();
   ExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY)) << "the load-time restore erased it";
   pool.queued.clear();
}

/*
 * A load that cannot tell whether a reboot is pending saves nothing over the store; the next
 * load of the library that can tell saves again.
 */
TEST_F(DiskLoadTask, UnknownMarkStopsTheSavesOfThatLoadOnly)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   winsim_fault_arm_target("RegOpenKeyExW", TEST_HALLIX_KEY "\\RebootPending", 1, ERROR_ACCESS_DENIED, FALSE);
   HallixDiskStartRestoreTask(&host.ctx);
   winsim_fault_clear();
   EXPECT_TRUE(pool.queued.empty());
   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, FALSE, TRUE, 0));
   log.Clear();
   EXPECT_FALSE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskSaveDiskStates: The saved disk states could not be read at load, "
                                            "not saving over them\n"))
      << log.Dump();
   EXPECT_EQ(kSavedMachine, TestReadStore());

   /* The next load finds a driver change waiting, so it restores nothing; its save records the disks. */
   ASSERT_TRUE(HallixDiskMarkRebootPending());
   HallixDiskStartRestoreTask(&host.ctx);
   EXPECT_TRUE(pool.queued.empty());
   log.Clear();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE)) << log.Dump();
   Store expected = kSavedMachine;
   expected["0x2:0x10\\0x0"] = 2;
   EXPECT_EQ(expected, TestReadStore());
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

TEST_F(DiskLoadTask, ToolsOnLoadStartsIt)
{
   HallixTestResetPluginState();
   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   PluginData *data = ToolsOnLoad(&host.ctx);
   ASSERT_NE(nullptr, data);
   EXPECT_EQ(1u, pool.queued.size());
   EXPECT_EQ(0, log.Count(G_LOG_LEVEL_WARNING, NO_TASK)) << log.Dump();
   pool.queued.clear();
   TestFreeRegistrations(data);
   HallixTestResetPluginState();
}

/* ---- End to end ----------------------------------------------------------------------------- */

/*
 * Save, reboot through a storage driver change (the SAN policy takes the SAS disks offline
 * and read-only, with new paths), restart the host process, load: every disk is back.
 */
TEST_F(DiskLoadTask, ThroughADriverChangeAndAReboot)
{
   struct Before {
      TestDiskState state;
      std::string path;
   } before[TEST_DISK_COUNT];
   for (int d = 0; d < TEST_DISK_COUNT; d++) {
      before[d] = { TestGetDiskState(d), TestDiskPath(d) };
   }
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));

   winsim_storage_set_driver_changed(TRUE);
   winsim_reboot();
   for (int d : kTestSasDisks) {
      EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(d)) << "the policy took disk " << d;
      EXPECT_NE(before[d].path, TestDiskPath(d)) << "a new path for disk " << d;
   }

   /* A new host process sees the machine as the machine file keeps it. */
   char *machine = winsim_save_machine_json();
   ASSERT_NE(nullptr, machine);
   winsim_reset();
   char *error = NULL;
   ASSERT_TRUE(winsim_load_machine_json(machine, strlen(machine), &error)) << (error ? error : "");
   g_free(machine);
   HallixDiskResetTaskState();

   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   log.Clear();
   HallixDiskStartRestoreTask(&host.ctx);
   pool.RunQueued();

   for (int d = 0; d < TEST_DISK_COUNT; d++) {
      EXPECT_EQ(before[d].state, TestGetDiskState(d)) << "disk " << d;
   }
   EXPECT_FALSE(TestKeyExists(TEST_STORE_KEY));
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

}  // namespace

/* ---- Every call failing in turn ------------------------------------------------------------- */

namespace {

/* The code a failing call of this operation returns. */
DWORD
SweepCode(const std::string &operation)
{
   if (operation.rfind("MI_", 0) == 0) {
      return MI_RESULT_FAILED;
   }
   if (operation.rfind("CM_", 0) == 0) {
      return CR_FAILURE;
   }
   return ERROR_ACCESS_DENIED;
}

/* Each call that `scenario` makes on a clean run, by operation name, with its count. */
std::map<std::string, unsigned>
SweepCalls(const std::function<void()> &prepare, const std::function<void()> &scenario)
{
   winsim_reset();
   HallixDiskResetTaskState();
   TestBuildMachine();
   prepare();
   winsim_calls_reset();
   scenario();
   std::map<std::string, unsigned> calls;
   for (unsigned k = 1; winsim_call_name(k) != NULL; k++) {
      calls[winsim_call_name(k)]++;
   }
   return calls;
}

class DiskSweep : public DiskMachineTest {
protected:
   /* Runs `scenario` once with each call of its clean run failing in turn, then `check`. */
   void Sweep(const std::function<void()> &prepare, const std::function<void()> &scenario,
              const std::function<void()> &check)
   {
      std::map<std::string, unsigned> calls = SweepCalls(prepare, scenario);
      ASSERT_LT(10u, calls.size());
      for (const auto &entry : calls) {
         for (unsigned nth = 1; nth <= entry.second; nth++) {
            SCOPED_TRACE(entry.first + " #" + std::to_string(nth));
            winsim_reset();
            HallixDiskResetTaskState();
            TestBuildMachine();
            prepare();
            log.Clear();
            winsim_fault_arm(entry.first.c_str(), nth, SweepCode(entry.first), FALSE);
            scenario();
            winsim_fault_clear();
            EXPECT_EQ(0, winsim_open_total());
            check();
            if (HasFailure()) {
               return;
            }
         }
      }
   }
};

/*
 * Whatever call fails, every entry the store holds is a state some save recorded: the earlier
 * store's or this machine's. A save that says true holds every SAS disk whose state it read, and
 * nothing else but the entries of disks it left alone.
 */
TEST_F(DiskSweep, SaveWithEachCallFailing)
{
   bool saved = false;
   Sweep([] { TestWriteStoreDword("0x9:0x9", "0x9", 1); }, [&] { saved = HallixDiskSaveDiskStates(TRUE); },
         [&] {
            std::map<std::string, DWORD> store = TestReadStore();
            for (const auto &value : store) {
               bool recorded = kEarlierStore.count(value.first) == 1 ||
                               (kTestSavedMachine.count(value.first) == 1 &&
                                kTestSavedMachine.at(value.first) == value.second) ||
                               value.first.back() == '\\';   /* an adapter subkey a failed write created */
               EXPECT_TRUE(recorded) << value.first << "=" << value.second << "\n" << log.Dump();
            }
            if (!saved || store == kEarlierStore) {
               return;   /* a failed save, or the walk ended before any SAS disk */
            }
            int leftAlone = log.CountContaining("as it was saved before");
            int missing = 0;
            for (const auto &value : kTestSavedMachine) {
               missing += store.count(value.first) == 0 ? 1 : 0;
            }
            EXPECT_EQ(leftAlone, missing) << log.Dump();
            EXPECT_EQ(0u, store.count("0x9:0x9\\0x9")) << log.Dump();
         });
}

/*
 * Whatever call fails, every SAS disk is back as saved, or its entry is still in the store for
 * the next restore, or the platform refused its action and the log says so.
 */
TEST_F(DiskSweep, RestoreWithEachCallFailing)
{
   static const char *kStoreNames[TEST_DISK_COUNT] = { "0x2:0x10\\0x0", "0x2:0x10\\0x100", "0x3:0x1c\\0x0", NULL,
                                                       "0x3:0x1c\\0x300" };
   static const char *kLocations[TEST_DISK_COUNT] = { "2:10:0", "2:10:100", "3:1c:0", NULL, "3:1c:300" };
   TestDiskState before[TEST_DISK_COUNT];
   for (int d : kTestSasDisks) {
      before[d] = TestGetDiskState(d);
   }
   Sweep(
      [] {
         ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
         TestApplyPolicy();
      },
      [] { HallixDiskRestoreDiskStates(NULL, NULL); },
      [&] {
         std::map<std::string, DWORD> store = TestReadStore();
         for (const auto &value : store) {
            EXPECT_TRUE(kTestSavedMachine.count(value.first) == 1 && kTestSavedMachine.at(value.first) == value.second)
               << value.first << "\n" << log.Dump();
         }
         for (int d : kTestSasDisks) {
            TestDiskState now = TestGetDiskState(d);
            bool back = now.offline == before[d].offline && now.readOnly == before[d].readOnly;
            /* Never online or writable where it was saved otherwise; else back, kept, or named. */
            EXPECT_FALSE((!now.offline && before[d].offline) || (!now.readOnly && before[d].readOnly)) << "disk " << d;
            bool named = log.CountContaining(std::string("(") + kLocations[d] + ")") > 0;
            EXPECT_TRUE(back || store.count(kStoreNames[d]) == 1 || named) << "disk " << d << "\n" << log.Dump();
         }
      });
}

}  // namespace

/* ---- Disks that come up after the service -------------------------------------------------- */

namespace {

class DiskArrival : public DiskMachineTest {
protected:
   /* The warning for a disk that did not come, "bus:adapter:address": its entry waits for a later load. */
   static std::string Dropped(const std::string &disk)
   {
      return "HallixDiskRestoreDiskStates: Disk " + disk + " did not appear, keeping its saved state for a later load\n";
   }
};

/*
 * The load-time restore waits a bounded time for a remembered disk that is not there, walking
 * again every few seconds, then names it and leaves its entry for a later load; a direct
 * restore does not wait.
 */
TEST_F(DiskArrival, MissingDiskIsWaitedForThenKeptForALaterLoad)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   TestWriteStoreDword("0x7:0x70", "0x5", 0);   /* a disk that never comes */
   ULONGLONG start = GetTickCount64();
   log.Clear();
   TestRunLoadTimeRestore();

   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO,
                       "HallixDiskRestoreDiskStates: Waiting up to 120 seconds for 1 saved disks to appear\n"))
      << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, Dropped("7:70:5"))) << log.Dump();
   ULONGLONG waited = GetTickCount64() - start;
   EXPECT_GE(waited, 120000u);
   EXPECT_LT(waited, 130000u);
   /* Each round locates the disks, then walks them for the actions. */
   EXPECT_EQ(2 * 24, log.CountContaining("Entering HallixDiskIterate") - 2) << "a round every 5 seconds";
   TestExpectRestored();
   EXPECT_EQ((Store{ { "0x7:0x70\\0x5", 0 } }), TestReadStore());

   /* A save that records the machine without the disk drops its entry. */
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_EQ(kTestSavedMachine, TestReadStore());

   /* A restore called directly does not wait. */
   TestWriteStoreDword("0x7:0x70", "0x5", 0);
   start = GetTickCount64();
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_EQ(start, GetTickCount64());
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/*
 * Every remembered disk that does not come is counted in the wait and named when it is dropped,
 * the one first in location order too; sixteen entries fill the restore's tables to their ends.
 */
TEST_F(DiskArrival, EveryMissingDiskIsCountedAndNamed)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   TestWriteStoreDword("0x1:0x1", "0x0", 0);
   for (unsigned address = 1; address <= 11; address++) {
      char name[16];
      g_snprintf(name, sizeof name, "0x%x", address);
      TestWriteStoreDword("0x7:0x70", name, 1);
   }
   log.Clear();
   TestRunLoadTimeRestore();

   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskRestoreDiskStates: Checking 16 disks to bring online\n")) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO,
                       "HallixDiskRestoreDiskStates: Waiting up to 120 seconds for 12 saved disks to appear\n"))
      << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, Dropped("1:1:0"))) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, Dropped("7:70:b"))) << log.Dump();
   EXPECT_EQ(12, log.CountContaining("did not appear")) << log.Dump();
   EXPECT_EQ(12, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
   TestExpectRestored();
   EXPECT_EQ(12u, TestReadStore().size()) << "every entry of a disk not there stays";
}

struct CutWait {
   const char *name;
   void (*arm)(void);
   const char *warning;
   Store after;
};

class DiskArrivalCut : public DiskArrival, public ::testing::WithParamInterface<CutWait> {};

/*
 * A walk of the wait that cannot see every disk, or meets a disk it cannot tell apart, ends the
 * wait: nothing is dropped as not there, and what may still be a disk's stays in the store.
 */
TEST_P(DiskArrivalCut, EndsTheWaitAndDropsNothing)
{
   const CutWait &c = GetParam();
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestWriteStoreDword("0x7:0x70", "0x5", 0);   /* a disk that never comes */
   c.arm();
   log.Clear();
   TestRunLoadTimeRestore();
   winsim_fault_clear();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, c.warning)) << log.Dump();
   EXPECT_EQ(0, log.CountContaining("did not appear")) << log.Dump();
   EXPECT_EQ(c.after, TestReadStore()) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(
   Table, DiskArrivalCut,
   ::testing::Values(
      /* The first walk pulls five disks and the end; the second walk's second pull fails: what it applied goes. */
      CutWait{ "SecondWalkFails", [] { winsim_fault_arm("MI_Operation_GetInstance", 8, MI_RESULT_FAILED, FALSE); },
               "HallixDiskRestoreDiskStates: Not every disk could be seen, keeping the saved disk states\n",
               { { "0x2:0x10\\0x100", 1 }, { "0x3:0x1c\\0x0", 2 }, { "0x3:0x1c\\0x300", 3 }, { "0x7:0x70\\0x5", 0 } } },
      /* Disk 1 comes at 7 seconds, its bus type unreadable: the third walk meets it. */
      CutWait{ "LateDiskCannotBeTold",
               [] {
                  ASSERT_TRUE(winsim_storage_set_disk_arrival(DISK_SAS_OFFLINE, 7000));
                  ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_OFFLINE, "BusType", WINSIM_ELEMENT_MISSING,
                                                               MI_BOOLEAN));
               },
               "HallixDiskLocateDisk: Error reading disk fields.\n",
               { { "0x2:0x10\\0x100", 1 }, { "0x7:0x70\\0x5", 0 } } }),
   [](const ::testing::TestParamInfo<CutWait> &info) { return std::string(info.param.name); });

}  // namespace

/* ---- Either way Windows answers ------------------------------------------------------------ */

namespace {

class DiskEitherWay : public DiskMachineTest {};

/*
 * Where "SetAttributes" needs an online disk (41003 on an offline one), the attribute follows
 * "Online" at once, so a disk remembered read-only never stays writable; where it is allowed,
 * it goes first as before. Either way every disk comes back as saved.
 */
TEST_F(DiskEitherWay, AttributesOfAnOfflineDisk)
{
   for (BOOL refused : { (BOOL)FALSE, (BOOL)TRUE }) {
      SCOPED_TRACE(refused ? "refused while offline" : "allowed while offline");
      winsim_reset();
      TestBuildMachine();
      winsim_storage_refuse_attributes_offline(refused);
      ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
      TestApplyPolicy();
      log.Clear();
      HallixDiskRestoreDiskStates(NULL, NULL);
      EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE));
      EXPECT_EQ((TestDiskState{ false, true, 0 }), TestGetDiskState(DISK_SAS_READONLY));
      EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_OFFLINE_RO));
      EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
      /* Disk 0 was writable: its attribute is cleared, after "Online" when refused before it. */
      std::string after = "HallixDiskRestoreDisk: Setting readOnly=0 after Online for " + TestDiskPath(DISK_SAS_ONLINE) +
                          ": the disk was offline\n";
      EXPECT_EQ(refused ? 1 : 0, log.Count(G_LOG_LEVEL_INFO, after)) << log.Dump();
      EXPECT_EQ(refused ? 2 : 0, log.Count(G_LOG_LEVEL_WARNING, "HallixDiskSetAttributes: Disk set attributes failed : 41003\n"));
      /*
       * The disk remembered offline and writable cannot be made writable while it stays offline,
       * and it is not brought online for that: it stays read-only, and the log says why.
       */
      EXPECT_EQ((TestDiskState{ true, refused ? true : false, 1 }), TestGetDiskState(DISK_SAS_OFFLINE));
   }
}

/* A disk that a cluster manages refuses "Online": logged, left offline, and its entry goes. */
TEST_F(DiskEitherWay, ClusteredDiskRefusesOnline)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   ASSERT_TRUE(winsim_storage_set_clustered(DISK_SAS_ONLINE, TRUE));
   log.Clear();
   HallixDiskRestoreDiskStates(NULL, NULL);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskOnlineOrOfflineDisk: Disk Online failed : 41018\n")) << log.Dump();
   EXPECT_EQ((TestDiskState{ true, false, 1 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ((TestDiskState{ false, true, 0 }), TestGetDiskState(DISK_SAS_READONLY));
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/* Disks that come up seconds after the load are applied as they appear, within the two minutes. */
TEST_F(DiskEitherWay, LateDisksAreAppliedAsTheyAppear)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   ASSERT_TRUE(winsim_storage_set_disk_arrival(DISK_SAS_OFFLINE, 12000));
   ASSERT_TRUE(winsim_storage_set_disk_arrival(DISK_SAS_READONLY, 30000));
   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   log.Clear();
   ULONGLONG start = GetTickCount64();
   HallixDiskStartRestoreTask(&host.ctx);
   pool.RunQueued();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO,
                       "HallixDiskRestoreDiskStates: Waiting up to 120 seconds for 2 saved disks to appear\n"))
      << log.Dump();
   EXPECT_EQ(0, log.CountContaining("did not appear")) << log.Dump();
   ULONGLONG waited = GetTickCount64() - start;
   EXPECT_GE(waited, 30000u);
   EXPECT_LT(waited, 40000u) << "it stops waiting once every disk is there";
   TestExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/*
 * What the load-time restore kept stays through a save of the same load, also for a disk that
 * has not come up yet: here one disk cannot be located, so the restore keeps the entries no disk
 * claimed, among them the late disk's, and the next load applies them.
 */
TEST_F(DiskEitherWay, KeptEntriesOfLateDisksOutliveASave)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   ASSERT_TRUE(winsim_storage_set_disk_arrival(DISK_SAS_OFFLINE, 600000));
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, "Path", WINSIM_ELEMENT_MISSING, MI_BOOLEAN));
   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   HallixDiskStartRestoreTask(&host.ctx);
   pool.RunQueued();
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, "Path", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN));
   log.Clear();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE)) << log.Dump();
   EXPECT_EQ(kTestSavedMachine, TestReadStore()) << log.Dump();

   winsim_clock_advance(600000);
   HallixDiskResetTaskState();
   HallixDiskStartRestoreTask(&host.ctx);
   pool.RunQueued();
   TestExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/*
 * Only the disk whose state the load-time restore could not read keeps its saved entry through
 * a save of the same load: the disk beside it on its adapter, and one at its address on another
 * adapter of its bus, are saved as they are now.
 */
TEST_F(DiskEitherWay, KeptEntryOfAnUnreadDiskOutlivesASave)
{
   const char adapter[] = "PCI\\VEN_KVX&DEV_05A5\\4&1A2B3C4D&0&0020";
   ASSERT_TRUE(winsim_storage_add_adapter(adapter, 2, 0x20));
   const WinsimDiskSpec sameAddress = { adapter, 0x100, WINSIM_BUS_TYPE_SAS, FALSE, FALSE, 0, NULL };
   const int other = winsim_storage_add_disk(&sameAddress);
   ASSERT_EQ(TEST_DISK_COUNT, other);
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   ASSERT_TRUE(winsim_storage_set_disk_state(other, TRUE, TRUE, 1));
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_OFFLINE, "IsOffline", WINSIM_ELEMENT_MISSING, MI_BOOLEAN));
   FakePool pool(FakePool::QUEUE);
   TestHost host("", &pool.pool);
   HallixDiskStartRestoreTask(&host.ctx);
   pool.RunQueued();
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_OFFLINE, "IsOffline", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN));
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_OFFLINE)) << "left as the policy left it";
   ASSERT_TRUE(winsim_storage_set_disk_state(other, FALSE, TRUE, 0));

   log.Clear();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE)) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskSaveDiskState: Keeping the saved state of disk 2:10:100, which the "
                                          "restore could not apply\n"))
      << log.Dump();
   std::map<std::string, DWORD> expected = kTestSavedMachine;
   expected["0x2:0x20\\0x100"] = 2;
   EXPECT_EQ(expected, TestReadStore()) << log.Dump();
}

/*
 * A load-time restore whose walk was cut short keeps every entry, and a save of the same load
 * spares them all: the store still holds the states of before the reboot, not the SAN
 * policy's, also for the disks the short walk did not reach. The next load applies them.
 */
TEST_F(DiskEitherWay, StoreOfACutShortRestoreOutlivesASave)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   /* The pull of disk 2 fails in the second walk; the first only locates the disks. */
   winsim_fault_arm_target("MI_Operation_GetInstance", "disk:2", 2, MI_RESULT_FAILED, FALSE);
   TestRunLoadTimeRestore();
   winsim_fault_clear();
   EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE)) << "the walk reached it";
   EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_READONLY)) << "the walk did not reach it";
   log.Clear();
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE)) << log.Dump();
   EXPECT_EQ(kTestSavedMachine, TestReadStore()) << log.Dump();

   TestRunLoadTimeRestore();
   TestExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/*
 * A request that changes no driver erases the store, but not the entries the load-time restore
 * kept: those still wait to be applied, by the next load.
 */
TEST_F(DiskEitherWay, EraseWithoutADriverChangeKeepsWhatTheRestoreKept)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, "IsOffline", WINSIM_ELEMENT_MISSING, MI_BOOLEAN));
   TestRunLoadTimeRestore();
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, "IsOffline", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN));
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_EQ(kTestSavedMachine, TestReadStore());

   log.Clear();
   HallixDiskForgetUnneededStore();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskForgetUnneededStore: No driver change waits for the saved disk "
                                         "states, erasing them\n"))
      << log.Dump();
   EXPECT_EQ((Store{ { "0x2:0x10\\0x0", 0 } }), TestReadStore());

   TestRunLoadTimeRestore();
   EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

/*
 * A kept entry is spared only while its disk looks as the SAN policy left it: one an
 * administrator has changed since the reboot is recorded as it is, and the next reboot keeps
 * the administrator's offline.
 */
TEST_F(DiskEitherWay, AKeptDiskChangedSinceTheRebootIsRecorded)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, "IsOffline", WINSIM_ELEMENT_MISSING, MI_BOOLEAN));
   TestRunLoadTimeRestore();
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, "IsOffline", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN));
   /* The administrator makes it writable and leaves it offline. */
   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, TRUE, FALSE, WINSIM_OFFLINE_REASON_POLICY));
   log.Clear();
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   EXPECT_EQ(0, log.CountContaining("Keeping the saved state of disk 2:10:0")) << log.Dump();
   EXPECT_EQ(1u, TestReadStore().count("0x2:0x10\\0x0"));
   EXPECT_EQ(1u, TestReadStore().at("0x2:0x10\\0x0"));

   TestApplyPolicy();
   TestRunLoadTimeRestore();
   EXPECT_TRUE(TestGetDiskState(DISK_SAS_ONLINE).offline);
   EXPECT_FALSE(TestGetDiskState(DISK_SAS_ONLINE).readOnly);
   EXPECT_EQ(0, winsim_open_total());
}

/* A request that arrives while the load-time restore waits for late disks waits for it too. */
TEST_F(DiskEitherWay, RequestWaitsForTheWaitingRestore)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   ASSERT_TRUE(winsim_storage_set_disk_arrival(DISK_SAS_OFFLINE, 60000));
   FakePool pool(FakePool::THREAD);
   TestHost host("", &pool.pool);
   HallixDiskStartRestoreTask(&host.ctx);
   /*
    * Whether the pool has started or not, the save goes second and records the restored disks;
    * the late disk's entry is spared. Run first on the main thread, the restore does not wait:
    * the late disk is then left for a later load, named.
    */
   EXPECT_TRUE(HallixDiskSaveDiskStates(TRUE));
   pool.Join();
   EXPECT_EQ(kTestSavedMachine, TestReadStore());
   if (log.Has(G_LOG_LEVEL_WARNING, "HallixDiskRestoreDiskStates: Disk 2:10:100 has not appeared, keeping its saved state\n")) {
      EXPECT_EQ((TestDiskState{ true, true, 1 }), TestGetDiskState(DISK_SAS_OFFLINE));
      EXPECT_EQ((TestDiskState{ false, false, 0 }), TestGetDiskState(DISK_SAS_ONLINE));
   } else {
      TestExpectRestored();
   }
}

/*
 * A disk that cannot be located in the first round keeps every entry back, but the wait goes
 * on: a later round locates every disk and applies them, the late one as it appears.
 */
TEST_F(DiskEitherWay, UnlocatedOtherDiskDoesNotStopTheWait)
{
   ASSERT_TRUE(HallixDiskSaveDiskStates(TRUE));
   TestApplyPolicy();
   ASSERT_TRUE(winsim_storage_set_disk_arrival(DISK_SAS_OFFLINE, 9000));
   ASSERT_TRUE(winsim_fault_arm("CM_Locate_DevNodeW", 1, 0x0D, FALSE));
   log.Clear();
   TestRunLoadTimeRestore();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING,
                       "HallixDiskRestoreDiskStates: Not every disk could be located, restoring none of them now\n"))
      << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO,
                       "HallixDiskRestoreDiskStates: Waiting up to 120 seconds for 4 saved disks to appear\n"))
      << log.Dump();
   TestExpectRestored();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   EXPECT_EQ(0, log.CountContaining("keeping its saved state")) << log.Dump();
}

}  // namespace
