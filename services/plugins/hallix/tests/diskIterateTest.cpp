/*
 * diskIterateTest.cpp --
 *
 *    The walk over MSFT_Disk instances (its failure points, the drain after a callback said
 *    stop) and the typed getters.
 */

#include <functional>

#include "diskFixture.h"

namespace {

#define W HALLIX_W

// Carried through HallixDiskIterate as the callback's user data. WalkCallback raises calls after
// onDisk has returned, so inside onDisk it is still the zero-based position of the current disk: 0
// for the first, 1 for the second.
struct Walk {
   int calls = 0;
   // With -1 no call matches, as calls counts up from 0, and the walk runs to its end.
   int stopAt = -1;                     /* the callback returns false on this call (from 0) */
   std::vector<uint32_t> numbers;       /* "Number" of each disk handed over */
   std::function<void(MI_Instance *)> onDisk;
};

// Reads "Number" through the getter on each disk it is handed, so a test that makes that element
// unreadable fails here, before its own checks in onDisk run.
uint8_t
WalkCallback(MI_Application *application, MI_Session *session, MI_Instance *disk, void *userData)
{
   Walk *walk = static_cast<Walk *>(userData);
   EXPECT_NE(nullptr, disk);
   EXPECT_NE(nullptr, application->ft);
   EXPECT_NE(nullptr, session->ft);
   // Starts TRUE because the getters only ever clear the flag; a success leaves it as it was.
   uint8_t ok = TRUE;
   walk->numbers.push_back(HallixDiskMiGetUint32(disk, W("Number"), &ok));
   EXPECT_TRUE(ok);
   if (walk->onDisk) {
      walk->onDisk(disk);
   }
   // The old count is compared, then raised. With stopAt 1 the first call compares 0 and goes on,
   // the second compares 1 and returns false, and calls ends at 2: the stopping call is counted
   // too.
   return walk->calls++ != walk->stopAt;
}

class DiskIterate : public DiskMachineTest {};

TEST_F(DiskIterate, HandsOverEveryDiskInOrder)
{
   Walk walk;
   EXPECT_TRUE(HallixDiskIterate(WalkCallback, &walk));
   EXPECT_EQ((std::vector<uint32_t>{ 0, 1, 2, 3, 4 }), walk.numbers);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "Entering HallixDiskIterate\n"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskIterate: Processing disk 0\n"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskIterate: Processing disk 4\n"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "Exiting HallixDiskIterate. Processed 5 disks.\n"));
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

// Lets a table row add one closing line to a run of equal ones. The vector is taken by value, so
// the push changes a copy. Being no template, it also accepts a plain literal as the right
// operand.
std::vector<std::string> operator+(std::vector<std::string> lines, const std::string &last)
{
   lines.push_back(last);
   return lines;
}

// One row of the walk table. arm is stored as a function, so the fault is set when the test runs
// and not when the table is built.
struct IterateCase {
   const char *name;
   std::function<void()> arm;
   int stopAt;
   // False when the application or session cannot open, or when the callback said stop. A failing
   // pull alone still gives true, so this value does not tell a whole walk from one cut short.
   bool result;
   // Includes the call that returned false, which the exit line leaves out: stopping at the second
   // disk makes 2 callbacks but "Processed 1 disks".
   int callbacks;
   std::vector<std::string> warnings;    /* every warning, in order */
   const char *exitLine;                 /* NULL: the walk never got that far */
};

class DiskIterateFailures : public DiskMachineTest, public ::testing::WithParamInterface<IterateCase> {};

TEST_P(DiskIterateFailures, EndsAsExpected)
{
   const IterateCase &c = GetParam();
   c.arm();
   Walk walk;
   walk.stopAt = c.stopAt;
   EXPECT_EQ(c.result, (bool)HallixDiskIterate(WalkCallback, &walk));
   EXPECT_EQ(c.callbacks, walk.calls);

   std::vector<std::string> warnings;
   // Only the warnings are gathered, and the whole list is compared, so an extra, missing or
   // reordered warning fails the row.
   for (const LogLine &line : log.Lines()) {
      if (line.level == G_LOG_LEVEL_WARNING) {
         warnings.push_back(line.text);
      }
   }
   EXPECT_EQ(c.warnings, warnings) << log.Dump();
   if (c.exitLine != NULL) {
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, c.exitLine)) << log.Dump();
   } else {
      // A walk that could not open its application or session returns before the exit line, so no
      // such line may appear with any count.
      EXPECT_EQ(0, log.CountContaining("Exiting HallixDiskIterate")) << log.Dump();
   }
}

// Pulls are numbered from 1 but stopAt from 0, so with stopAt 0 the drain begins at pull 2. An
// empty pull costs no disk: with pull 2 empty, all five still arrive. The limit is on empty pulls
// in a row: empty from pull 2 on, the walk gives up after pulls 2 to 17, with one disk handed
// over, while fifteen empty pulls stay under it and the other four disks follow. The row names
// become test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
   Table, DiskIterateFailures,
   ::testing::Values(
      IterateCase{ "AppCannotOpen", [] { winsim_fault_arm("MI_Application_InitializeV1", 1, MI_RESULT_FAILED, FALSE); },
                   -1, false, 0, { "HallixDiskIterate: Error initializing MI app : 1\n" }, NULL },
      IterateCase{ "SessionCannotOpen",
                   [] { winsim_fault_arm("MI_Application_NewSession", 1, MI_RESULT_ACCESS_DENIED, FALSE); }, -1, false,
                   0, { "HallixDiskIterate: Error initializing MI session : 2\n" }, NULL },
      IterateCase{ "FirstPullFails", [] { winsim_storage_fault_pull(1, MI_RESULT_FAILED, NULL, FALSE); }, -1, true, 0,
                   { "HallixDiskIterate: Error getting disk : result=0 innerResult=1\n" },
                   "Exiting HallixDiskIterate. Processed 0 disks.\n" },
      IterateCase{ "ThirdPullFails", [] { winsim_storage_fault_pull(3, MI_RESULT_NOT_FOUND, NULL, FALSE); }, -1, true,
                   2, { "HallixDiskIterate: Error getting disk : result=0 innerResult=6\n" },
                   "Exiting HallixDiskIterate. Processed 2 disks.\n" },
      IterateCase{ "PullWithoutInstance", [] { winsim_storage_fault_pull(2, MI_RESULT_OK, NULL, FALSE); }, -1, true, 5,
                   { "HallixDiskIterate: Disk instance is null.\n" },
                   "Exiting HallixDiskIterate. Processed 5 disks.\n" },
      /* The third disk is still pulled, but neither handed over nor logged. */
      IterateCase{ "CallbackStopsAtSecond", [] {}, 1, false, 2, {},
                   "Exiting HallixDiskIterate. Processed 1 disks.\n" },
      /* After a stop the empty pull is dropped without a message. */
      IterateCase{ "EmptyPullAfterStop", [] { winsim_storage_fault_pull(3, MI_RESULT_OK, NULL, FALSE); }, 0, false, 1,
                   {}, "Exiting HallixDiskIterate. Processed 0 disks.\n" },
      /* A provider that keeps announcing more results without a disk is pulled sixteen times. */
      IterateCase{ "EveryPullWithoutInstance", [] { winsim_storage_fault_empty_pulls(2, 0, FALSE); }, -1, true, 1,
                   std::vector<std::string>(16, "HallixDiskIterate: Disk instance is null.\n") +
                      "HallixDiskIterate: Error getting disk : 16 pulls in a row brought no disk\n",
                   "Exiting HallixDiskIterate. Processed 1 disks.\n" },
      IterateCase{ "FifteenPullsWithoutInstance", [] { winsim_storage_fault_empty_pulls(2, 15, FALSE); }, -1, true, 5,
                   std::vector<std::string>(15, "HallixDiskIterate: Disk instance is null.\n"),
                   "Exiting HallixDiskIterate. Processed 5 disks.\n" },
      /* While draining too: the empty pulls are dropped without a message, but counted. */
      IterateCase{ "EveryPullWithoutInstanceWhileDraining", [] { winsim_storage_fault_empty_pulls(3, 0, FALSE); }, 0,
                   false, 1, { "HallixDiskIterate: Error getting disk : 16 pulls in a row brought no disk\n" },
                   "Exiting HallixDiskIterate. Processed 0 disks.\n" },
      /* The drain ends at a failing pull, whose warning still shows. */
      IterateCase{ "PullFailsWhileDraining", [] { winsim_storage_fault_pull(4, MI_RESULT_FAILED, NULL, FALSE); }, 0,
                   false, 1, { "HallixDiskIterate: Error getting disk : result=0 innerResult=1\n" },
                   "Exiting HallixDiskIterate. Processed 0 disks.\n" }),
   [](const ::testing::TestParamInfo<IterateCase> &info) { return std::string(info.param.name); });

TEST_F(DiskIterate, StopDrainsTheRestWithoutHandingItOver)
{
   Walk walk;
   walk.stopAt = 1;
   EXPECT_FALSE(HallixDiskIterate(WalkCallback, &walk));
   // Disk 1 is in the list because the callback records a disk before it answers stop.
   EXPECT_EQ((std::vector<uint32_t>{ 0, 1 }), walk.numbers);
   EXPECT_FALSE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskIterate: Processing disk 2\n"));
   /* Drained to the end: every pull of the enumeration was made (5 disks and the last, empty one). */
   EXPECT_EQ(6u, winsim_calls_of("MI_Operation_GetInstance"));
}

/* ---- Getters -------------------------------------------------------------------------------- */

enum Getter { GET_BOOLEAN, GET_STRING, GET_UINT16, GET_UINT32 };

// One getter call on one element of DISK_SAS_OFFLINE. mistypedAs matters only with
// WINSIM_ELEMENT_MISTYPED; the other rows pass MI_BOOLEAN as a filler.
struct GetterCase {
   const char *name;
   Getter getter;
   const char *element;
   WinsimElementFault fault;
   MI_Type mistypedAs;
   bool success;
   const char *warning;      /* NULL: none */
   // A failed read is expected to return 0 or NULL as well as clear the flag. A null number also
   // gives 0 but with success true, so only the flag tells the two apart.
   uint32_t number;          /* expected number, or 1 for a string that must be present */
};

class DiskGetters : public DiskMachineTest, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(DiskGetters, ReadOrFail)
{
   const GetterCase &c = GetParam();
   // Set before the walk, since the instance is read while the walk hands it over. No row may put
   // a fault on "Number", which WalkCallback reads first and expects to succeed.
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_OFFLINE, c.element, c.fault, c.mistypedAs));
   /* The faulty disk is the second one delivered. */
   Walk walk;
   walk.stopAt = 1;
   bool read = false;
   walk.onDisk = [&](MI_Instance *disk) {
      // The count is raised only after this function returns, so 1 means the second disk,
      // DISK_SAS_OFFLINE.
      if (walk.calls != 1) {
         return;
      }
      read = true;
      // Drops what the walk has logged so far, so the warning counts below belong to the getter
      // alone.
      log.Clear();
      // Held in a local so that the wide text outlives the getter call that gets a pointer into
      // it.
      std::u16string element = TestWide(c.element);
      uint8_t ok = TRUE;
      switch (c.getter) {
      case GET_BOOLEAN:
         EXPECT_EQ(c.number, HallixDiskMiGetBoolean(disk, element.c_str(), &ok));
         break;
      case GET_STRING: {
         const MI_Char *text = HallixDiskMiGetString(disk, element.c_str(), &ok);
         // Only the presence of the text is checked, so the row need not know the disk's path.
         EXPECT_EQ(c.number != 0, text != NULL);
         break;
      }
      case GET_UINT16:
         EXPECT_EQ(c.number, HallixDiskMiGetUint16(disk, element.c_str(), &ok));
         break;
      case GET_UINT32:
         EXPECT_EQ(c.number, HallixDiskMiGetUint32(disk, element.c_str(), &ok));
         break;
      }
      EXPECT_EQ(c.success, (bool)ok);
      if (c.warning != NULL) {
         EXPECT_EQ(1, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
         EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, c.warning)) << log.Dump();
      } else {
         EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
      }
   };
   // The result is not checked: the callback stops at the second disk, so false is the normal
   // answer here.
   HallixDiskIterate(WalkCallback, &walk);
   // Without this, a walk that never reached the second disk would pass with no getter called.
   EXPECT_TRUE(read);
}

// The good values are those of disk 1 in the small machine: offline, SAS (10), number 1. The null
// rows use elements that are not 0 on that disk, IsOffline 1 and BusType 10, so a getter that
// ignored the null mark would be caught.
INSTANTIATE_TEST_SUITE_P(
   Table, DiskGetters,
   ::testing::Values(
      GetterCase{ "Boolean", GET_BOOLEAN, "IsOffline", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN, true, NULL, 1 },
      GetterCase{ "String", GET_STRING, "Path", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN, true, NULL, 1 },
      GetterCase{ "Uint16", GET_UINT16, "BusType", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN, true, NULL, 10 },
      GetterCase{ "Uint32", GET_UINT32, "Number", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN, true, NULL, 1 },
      /* BusType is 16 bits: the 32-bit getter refuses it and names type 3. */
      GetterCase{ "Uint16ReadAsUint32", GET_UINT32, "BusType", WINSIM_ELEMENT_NORMAL, MI_BOOLEAN, false,
                  "HallixDiskMiGetUint32: Unexpected field type BusType: 3\n", 0 },
      GetterCase{ "BooleanMistyped", GET_BOOLEAN, "IsReadOnly", WINSIM_ELEMENT_MISTYPED, MI_UINT32, false,
                  "HallixDiskMiGetBoolean: Unexpected field type IsReadOnly: 5\n", 0 },
      GetterCase{ "StringMistyped", GET_STRING, "Path", WINSIM_ELEMENT_MISTYPED, MI_UINT16, false,
                  "HallixDiskMiGetString: Unexpected field type Path: 3\n", 0 },
      GetterCase{ "Missing", GET_BOOLEAN, "IsOffline", WINSIM_ELEMENT_MISSING, MI_BOOLEAN, false,
                  "HallixDiskMiGetBoolean: Error getting field IsOffline: 12\n", 0 },
      GetterCase{ "MissingUint16", GET_UINT16, "OfflineReason", WINSIM_ELEMENT_MISSING, MI_BOOLEAN, false,
                  "HallixDiskMiGetUint16: Error getting field OfflineReason: 12\n", 0 },
      /* A null text holds nothing to read: a failed read, so no missing path goes on. */
      GetterCase{ "NullString", GET_STRING, "Path", WINSIM_ELEMENT_NULL, MI_BOOLEAN, false,
                  "HallixDiskMiGetString: Field Path has no value\n", 0 },
      /* A null number or boolean reads as 0, whatever the instance holds behind it. */
      GetterCase{ "NullBoolean", GET_BOOLEAN, "IsOffline", WINSIM_ELEMENT_NULL, MI_BOOLEAN, true, NULL, 0 },
      GetterCase{ "NullUint16", GET_UINT16, "BusType", WINSIM_ELEMENT_NULL, MI_BOOLEAN, true, NULL, 0 }),
   [](const ::testing::TestParamInfo<GetterCase> &info) { return std::string(info.param.name); });

// A zeroed instance has no function table to call through, and the second call passes no instance
// at all. Both must end as an ordinary failed read with code 4, not a crash.
TEST_F(DiskIterate, GetterOnEmptyInstanceFailsWith4)
{
   MI_Instance empty;
   memset(&empty, 0, sizeof empty);
   uint8_t ok = TRUE;
   EXPECT_EQ(nullptr, HallixDiskMiGetString(&empty, W("Path"), &ok));
   EXPECT_FALSE(ok);
   // The flag is already clear from the call above, so this checks the returned 0 and, further
   // down, the warning.
   EXPECT_EQ(0u, HallixDiskMiGetUint32(NULL, W("Number"), &ok));
   EXPECT_EQ(2, log.Count(G_LOG_LEVEL_WARNING, "HallixDiskMiGetString: Error getting field Path: 4\n") +
                   log.Count(G_LOG_LEVEL_WARNING, "HallixDiskMiGetUint32: Error getting field Number: 4\n"))
      << log.Dump();
}

// This rule lets a caller read several fields with one flag and test it once at the end: a later
// success cannot hide an earlier failure.
TEST_F(DiskIterate, GettersNeverSetTheFlag)
{
   ASSERT_TRUE(winsim_storage_set_element_fault(DISK_SAS_ONLINE, "IsOffline", WINSIM_ELEMENT_MISSING, MI_BOOLEAN));
   Walk walk;
   // The faulty disk, DISK_SAS_ONLINE, is the first one delivered, so the walk can stop there.
   walk.stopAt = 0;
   walk.onDisk = [&](MI_Instance *disk) {
      uint8_t ok = TRUE;
      HallixDiskMiGetBoolean(disk, W("IsOffline"), &ok);
      // The value is still read correctly with the flag already clear: a getter does not skip its
      // work because an earlier one failed.
      EXPECT_EQ(10, HallixDiskMiGetUint16(disk, W("BusType"), &ok));
      EXPECT_FALSE(ok) << "a good read after a failed one leaves the flag clear";
   };
   HallixDiskIterate(WalkCallback, &walk);
   // Shows that the checks inside onDisk did run, and for one disk only.
   EXPECT_EQ(1, walk.calls);
}

}  // namespace
