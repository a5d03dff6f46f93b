/*
 * diskLookupTest.cpp --
 *
 *    How the restore pass finds a disk's remembered entry: by location, whatever order the
 *    store hands the entries over in, and the first of several entries for one location.
 */

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskFixture.h"

namespace {

class DiskLookup : public DiskTestBase {};

/* The flags stored for disk i of the populated machine. */
bool StoredOffline(unsigned i) { return i % 2 == 1; }
bool StoredReadOnly(unsigned i) { return (i / 2) % 2 == 1; }

TEST_F(DiskLookup, EveryDiskFindsItsEntryInAnyOrder)
{
   const unsigned adapters = 3, perAdapter = 6, disks = adapters * perAdapter;
   ASSERT_TRUE(winsim_storage_populate(adapters, perAdapter, WINSIM_BUS_TYPE_SAS));
   unsigned count = 0;
   WinsimDiskInfo *table = winsim_storage_list_disks(&count);
   ASSERT_EQ(disks, count);
   /* Written last disk first, so the store's order is the machine's reversed. */
   GArray *list = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   for (unsigned k = 0; k < count; k++) {
      unsigned i = count - 1 - k;
      SavedDiskState entry = { table[i].address, table[i].parentBus, table[i].parentAddress,
                               (uint8_t)StoredOffline(i), (uint8_t)StoredReadOnly(i) };
      g_array_append_vals(list, &entry, 1);
   }
   winsim_storage_free_disks(table, count);
   ASSERT_TRUE(HallixDiskWriteOnlineDisksKey(list));
   TestSealStore();
   g_array_free(list, TRUE);
   for (unsigned i = 0; i < disks; i++) {
      ASSERT_TRUE(winsim_storage_set_disk_state((int)i, TRUE, TRUE, WINSIM_OFFLINE_REASON_POLICY));
   }

   HallixDiskRestoreDiskStates(NULL, NULL);

   for (unsigned i = 0; i < disks; i++) {
      TestDiskState expected = { StoredOffline(i), StoredReadOnly(i),
                                 (WORD)(StoredOffline(i) ? WINSIM_OFFLINE_REASON_POLICY : 0) };
      EXPECT_EQ(expected, TestGetDiskState((int)i)) << "disk " << i;
   }
   EXPECT_EQ(0, log.CountContaining("Disk not found in saved list")) << log.Dump();
   EXPECT_FALSE(TestKeyExists(TEST_STORE_KEY));
}

/* The order the restore pass sorts the store's list into. */
gint ByLocation(gconstpointer a, gconstpointer b)
{
   const SavedDiskState *x = (const SavedDiskState *)a, *y = (const SavedDiskState *)b;
   if (x->parentBus != y->parentBus) {
      return x->parentBus < y->parentBus ? -1 : 1;
   }
   if (x->parentAddress != y->parentAddress) {
      return x->parentAddress < y->parentAddress ? -1 : 1;
   }
   return x->address < y->address ? -1 : x->address > y->address ? 1 : 0;
}

struct DuplicateCase {
   const char *name;
   std::vector<SavedDiskState> entries;
   TestDiskState after;
};

class DiskLookupDuplicates : public DiskLookup, public ::testing::WithParamInterface<DuplicateCase> {};

/*
 * The store never names one location twice (it reads only the writer's spellings), but a list
 * may: of several entries for one disk the first in list order decides, whichever flags it
 * carries and wherever the search lands among them.
 */
TEST_P(DiskLookupDuplicates, FirstEntryOfALocationWins)
{
   const DuplicateCase &c = GetParam();
   SCOPED_TRACE(c.name);
   TestBuildMachine();
   ASSERT_TRUE(winsim_storage_set_disk_state(DISK_SAS_ONLINE, TRUE, TRUE, WINSIM_OFFLINE_REASON_POLICY));
   GArray *list = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   g_array_append_vals(list, c.entries.data(), (guint)c.entries.size());
   g_array_sort(list, ByLocation);
   HallixDiskRestoreWalk walk;
   walk.saved = list;
   walk.outcomes = g_array_new(FALSE, TRUE, sizeof(guint8));
   g_array_set_size(walk.outcomes, list->len);
   walk.unidentified = FALSE;
   walk.located = NULL;
   walk.unsealed = FALSE;
   walk.unsealedKept = NULL;
   EXPECT_TRUE(HallixDiskIterate(HallixDiskRestoreDisk, &walk));
   g_array_free(walk.outcomes, TRUE);
   g_array_free(list, TRUE);
   EXPECT_EQ(c.after, TestGetDiskState(DISK_SAS_ONLINE));
   EXPECT_EQ((TestDiskState{ true, false, 1 }), TestGetDiskState(DISK_SAS_OFFLINE));
}

const SavedDiskState kOnline = { 0x0, 2, 0x10, 0, 0 };      /* DISK_SAS_ONLINE, online and writable */
const SavedDiskState kOffline = { 0x0, 2, 0x10, 1, 1 };     /* the same disk, offline and read-only */
const SavedDiskState kOther = { 0x100, 2, 0x10, 1, 0 };     /* DISK_SAS_OFFLINE as it is */

INSTANTIATE_TEST_SUITE_P(
   Table, DiskLookupDuplicates,
   ::testing::Values(
      DuplicateCase{ "OnlineFirst", { kOnline, kOffline, kOffline, kOther }, { false, false, 0 } },
      DuplicateCase{ "OfflineFirst", { kOffline, kOnline, kOnline, kOther }, { true, true, 1 } },
      DuplicateCase{ "OtherBetween", { kOther, kOnline, kOther, kOffline, kOffline }, { false, false, 0 } }),
   [](const ::testing::TestParamInfo<DuplicateCase> &info) { return std::string(info.param.name); });

} // namespace
