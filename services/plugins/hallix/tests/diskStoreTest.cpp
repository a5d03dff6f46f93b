/*
 * diskStoreTest.cpp --
 *
 *    The registry store of remembered disk states: its layout, writes that fail at each
 *    entry, reads of malformed contents, and the delete with the Hallix key.
 */

#include "diskFixture.h"
#include "kvtools/kvtools_control.h"

namespace {

// Holds what a test expects or finds in the store: the key is "adapter subkey\disk value name", as
// in "0x3:0x1c\0x100", and the number is the stored flags, 1 for offline plus 2 for read-only. An
// adapter subkey without values appears as its name and a trailing backslash, with 0. Being a
// sorted map, a comparison of two of them ignores the order in which the registry was walked.
typedef std::map<std::string, DWORD> Store;

// Builds the writer's input from entries written as address, parentBus, parentAddress, offline,
// readOnly. The test that calls it owns the array and frees it with g_array_free(list, TRUE).
GArray *
MakeList(std::initializer_list<SavedDiskState> entries)
{
   GArray *list = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   for (const SavedDiskState &e : entries) {
      // GLib copies the entry into the array, so the temporary initializer list may end with the
      // call.
      g_array_append_vals(list, &e, 1);
   }
   return list;
}

/* address, parentBus, parentAddress, offline, readOnly */
const SavedDiskState kFive[] = {
   { 0x0, 3, 0x1c, 0, 0 }, { 0x100, 3, 0x1c, 1, 0 }, { 0x5, 2, 0x10, 0, 1 },
   { 0x200, 2, 0x10, 1, 1 }, { 0xffffffff, 0xffffffff, 0, 1, 0 },
};

// The five entries cover the four flag pairs, two adapters with two disks each and one adapter
// with the largest bus number. Tests that make the nth write fail depend on this order: entries 1
// and 2 share 3:1c, entries 3 and 4 share 2:10, and entry 5 is alone.
GArray *
MakeFive(void)
{
   GArray *list = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   g_array_append_vals(list, kFive, G_N_ELEMENTS(kFive));
   return list;
}

// For the single tests that need no table; it adds nothing to the shared fixture, and the
// table-driven tests each derive their own class from the same base.
class DiskStore : public DiskTestBase {};

TEST_F(DiskStore, WriteLayout)
{
   /* Two disks on one adapter share a subkey; a repeated disk keeps the later flags. */
   GArray *list = MakeList({ { 0x0, 3, 0x1c, 1, 0 },
                             { 0x100, 3, 0x1c, 1, 1 },
                             { 0x5, 2, 0x10, 0, 1 },
                             { 0x7, 2, 0x10, 0, 0 },
                             { 0x0, 3, 0x1c, 0, 1 } });
   // The call returns true only when the whole list is in and the leftovers are gone, so a
   // repeated disk is not an error.
   EXPECT_TRUE(HallixDiskWriteOnlineDisksKey(list));
   g_array_free(list, TRUE);

   // The stored number is offline + 2 * readOnly: disk 0x100 with 1 and 1 gives 3. Disk 0x0 comes
   // first as offline (1) and last as read-only (2), and the later 2 replaces the 1 instead of
   // being merged into 3.
   EXPECT_EQ((Store{ { "0x3:0x1c\\0x0", 2 }, { "0x3:0x1c\\0x100", 3 }, { "0x2:0x10\\0x5", 2 }, { "0x2:0x10\\0x7", 0 } }),
             TestReadStore());
   // Log lines spell a location as bus:address:disk in bare hex, while the registry names carry 0x
   // and split the disk from the adapter.
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskSaveDiskStates: Got disk state 3:1c:100 readOnly=1\n"));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskSaveDiskStates: Added 3:1c:100 to saved disk list\n"));
   // Five lines for four stored values: the repeated disk is logged each time it is written.
   EXPECT_EQ(5, log.CountContaining("to saved disk list"));
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();

   /* Nothing but the adapter subkeys under the store key: no values of its own. */
   HKEY store = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, TEST_STORE_KEY, 0, KEY_READ, &store));
   DWORD subkeys = 0, values = 0;
   // Only the two counts are asked for; the other outputs of the query may be NULL.
   EXPECT_EQ(ERROR_SUCCESS,
             RegQueryInfoKeyW(store, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL));
   RegCloseKey(store);
   // The five entries name just two adapters, 3:1c and 2:10.
   EXPECT_EQ(2u, subkeys);
   EXPECT_EQ(0u, values);
}

TEST_F(DiskStore, WriteReplacesTheOldStore)
{
   // An earlier store on an adapter that the new list does not name, so its whole subkey has to
   // go.
   TestWriteStoreDword("0x9:0x9", "0x9", 1);
   GArray *list = MakeList({ { 0x1, 2, 0x10, 0, 0 } });
   EXPECT_TRUE(HallixDiskWriteOnlineDisksKey(list));
   g_array_free(list, TRUE);
   EXPECT_EQ((Store{ { "0x2:0x10\\0x1", 0 } }), TestReadStore());
}

/* Written over the old store: what the list does not hold goes, at every level. */
TEST_F(DiskStore, WriteRemovesWhatTheListDoesNotHold)
{
   TestWriteStoreDword("0x2:0x10", "0x1", 3);        /* a disk of the list, other flags */
   TestWriteStoreDword("0x2:0x10", "0x7", 1);        /* a disk gone from the adapter */
   TestWriteStoreDword("0x2:0x10", "cluster", 1);    /* not a disk name */
   TestWriteStoreDword("0x2:0x10\\inner", "0x1", 1); /* a subkey inside an adapter subkey */
   TestWriteStoreDword("0x5:0x5", "0x1", 1);         /* an adapter gone */
   TestWriteStoreDword("", "0x1", 1);                /* a value on the store key itself */
   GArray *list = MakeList({ { 0x1, 2, 0x10, 0, 0 }, { 0x2, 2, 0x10, 1, 0 } });
   EXPECT_TRUE(HallixDiskWriteOnlineDisksKey(list));
   g_array_free(list, TRUE);
   EXPECT_EQ((Store{ { "0x2:0x10\\0x1", 0 }, { "0x2:0x10\\0x2", 1 } }), TestReadStore());
   // The adapter subkey stays because the list still has disks on it, so removing the nested key
   // needs its own step and is checked by its own path.
   EXPECT_FALSE(TestKeyExists(TEST_STORE_KEY "\\0x2:0x10\\inner"));
   HKEY store = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, TEST_STORE_KEY, 0, KEY_READ, &store));
   DWORD subkeys = 0, values = 0;
   EXPECT_EQ(ERROR_SUCCESS,
             RegQueryInfoKeyW(store, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL));
   RegCloseKey(store);
   // Adapter 5:5 is gone and 2:10 is left.
   EXPECT_EQ(1u, subkeys);
   // The stray value written straight on the store key is gone as well.
   EXPECT_EQ(0u, values);
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

/* A spared location keeps what the store held for it; the prune removes only the rest. */
TEST_F(DiskStore, WriteSparesTheLocationsItIsGiven)
{
   TestWriteStoreDword("0x2:0x10", "0x7", 3);        /* spared: its disk could not be read */
   TestWriteStoreDword("0x2:0x10", "0x8", 1);        /* not spared, not in the list */
   TestWriteStoreDword("0x6:0x6", "0x1", 2);         /* spared, on an adapter the list lacks */
   GArray *list = MakeList({ { 0x1, 2, 0x10, 0, 1 } });
   GArray *spared = MakeList({ { 0x7, 2, 0x10, 0, 0 }, { 0x1, 6, 0x6, 0, 0 }, { 0x9, 9, 0x9, 0, 0 } });
   /* The store holds nothing for 9:9:9: it is not whole, though all else was written. */
   EXPECT_FALSE(HallixDiskWriteOnlineDisksKeySparing(list, spared, NULL, TRUE));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskSaveDiskStates: No saved state for disk 9:9:9\n")) << log.Dump();
   EXPECT_EQ(1, log.CountLevel(G_LOG_LEVEL_WARNING));
   EXPECT_EQ((Store{ { "0x2:0x10\\0x1", 2 }, { "0x2:0x10\\0x7", 3 }, { "0x6:0x6\\0x1", 2 } }), TestReadStore());
   EXPECT_FALSE(TestKeyExists(TEST_STORE_KEY "\\0x9:0x9")) << "sparing creates nothing";

   g_array_set_size(spared, 2);
   EXPECT_TRUE(HallixDiskWriteOnlineDisksKeySparing(list, spared, NULL, TRUE));
   g_array_free(list, TRUE);
   g_array_free(spared, TRUE);
   EXPECT_EQ((Store{ { "0x2:0x10\\0x1", 2 }, { "0x2:0x10\\0x7", 3 }, { "0x6:0x6\\0x1", 2 } }), TestReadStore());
}

struct LeftoverCase {
   const char *name;
   const char *call;        /* the removal that fails */
   bool persistent;         /* every time, or once */
   Store after;
};

// Carries the table of failing removals; the case names become part of the test names.
class DiskStoreLeftover : public DiskTestBase, public ::testing::WithParamInterface<LeftoverCase> {};

/*
 * A leftover may be stale, so a removal that fails is tried once more; one that fails again
 * fails the write, and the leftovers stay beside the list's entries.
 */
TEST_P(DiskStoreLeftover, ThatCannotBeRemovedIsTriedOnceMore)
{
   const LeftoverCase &c = GetParam();
   SCOPED_TRACE(c.name);
   TestWriteStoreDword("0x2:0x10", "0x1", 3);
   TestWriteStoreDword("0x2:0x10", "0x7", 1);
   TestWriteStoreDword("0x5:0x5", "0x1", 1);
   TestBreakSeal();
   GArray *list = MakeList({ { 0x1, 2, 0x10, 0, 0 } });
   winsim_fault_arm(c.call, 1, ERROR_ACCESS_DENIED, c.persistent);
   EXPECT_EQ(!c.persistent, (bool)HallixDiskWriteOnlineDisksKey(list));
   winsim_fault_clear();
   g_array_free(list, TRUE);
   EXPECT_EQ(c.persistent ? 2 : 1, log.CountContaining("HallixDiskSaveDiskStates: Cannot remove earlier entries : 5\n"))
      << log.Dump();
   EXPECT_EQ(c.after, TestReadStore());
   EXPECT_EQ(0, winsim_open_total());
}

INSTANTIATE_TEST_SUITE_P(
   Table, DiskStoreLeftover,
   ::testing::Values(LeftoverCase{ "AdapterOnce", "RegDeleteTreeW", false, { { "0x2:0x10\\0x1", 0 } } },
                     LeftoverCase{ "ValueOnce", "RegDeleteValueW", false, { { "0x2:0x10\\0x1", 0 } } },
                     LeftoverCase{ "Adapter", "RegDeleteTreeW", true,
                                   { { "0x2:0x10\\0x1", 0 }, { "0x2:0x10\\0x7", 1 }, { "0x5:0x5\\0x1", 1 } } },
                     LeftoverCase{ "Value", "RegDeleteValueW", true, { { "0x2:0x10\\0x1", 0 }, { "0x2:0x10\\0x7", 1 } } }),
   [](const ::testing::TestParamInfo<LeftoverCase> &info) { return std::string(info.param.name); });

/* Writes a value of one REG_DWORD, named by UTF-16 units, under the store's subkey `adapter`. */
void
WriteStoreDwordW(const std::string &adapter, const std::u16string &value)
{
   // The name has to go through the wide call, since a lone surrogate has no form in narrow text.
   // The subkey path is plain ASCII and is created on the way if it is not there.
   HKEY key = NULL;
   std::string path = std::string(TEST_STORE_KEY) + "\\" + adapter;
   // A failed ASSERT returns from this helper only; the test that called it goes on with the
   // failure recorded.
   ASSERT_EQ(ERROR_SUCCESS,
             RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
   DWORD one = 1;
   // The length is the four bytes of the DWORD, and the name passed must be null-terminated, which
   // c_str() ensures.
   EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, (const WCHAR *)value.c_str(), 0, REG_DWORD, (const BYTE *)&one, 4));
   RegCloseKey(key);
}

// A store to start from, the list to write over it and the result. `fill` is a plain function
// pointer, so the lambdas in the table cannot capture anything.
struct PruneCase {
   const char *name;
   void (*fill)(void);
   std::vector<SavedDiskState> list;
   Store after;
};

// Carries the table of starting stores; no case arms a fault, so each write must succeed without a
// warning.
class DiskStorePrune : public DiskTestBase, public ::testing::WithParamInterface<PruneCase> {};

/* Whatever the store held before, a write leaves the list's entries and nothing else. */
TEST_P(DiskStorePrune, LeavesJustTheList)
{
   const PruneCase &c = GetParam();
   c.fill();
   GArray *list = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   // Copies the case's entries, because the array is freed after the write while the table's
   // vector is kept.
   g_array_append_vals(list, c.list.data(), (guint)c.list.size());
   EXPECT_TRUE(HallixDiskWriteOnlineDisksKey(list));
   g_array_free(list, TRUE);
   // Compares the whole store, so an entry left behind fails the test just as a missing one does.
   EXPECT_EQ(c.after, TestReadStore());
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

// The cases pick names that are hard to tell apart, hard to hold in a buffer or impossible to
// parse. In each one, the prune must keep by exact location and spelling and drop the rest.
INSTANTIATE_TEST_SUITE_P(
   Table, DiskStorePrune,
   ::testing::Values(
      /*
       * GLib's hash tables keep the hashes 0, 1 and 2 as one, so these locations meet in one
       * bucket and only the comparison tells them apart: adapters 0:0, 0:1, 0:2 and
       * 1:9e3779b1 ...
       */
      PruneCase{ "AdaptersInOneBucket",
                 [] {
                    // None of these three adapters is in the list, which holds only 0:0. A lookup
                    // that took an equal hash for an equal adapter would leave them in the store.
                    TestWriteStoreDword("0x0:0x1", "0x5", 1);
                    TestWriteStoreDword("0x0:0x2", "0x0", 1);
                    TestWriteStoreDword("0x1:0x9e3779b1", "0x0", 1);
                 },
                 { { 0x0, 0, 0x0, 0, 0 } }, { { "0x0:0x0\\0x0", 0 } } },
      /* ... and disks 0:0:0, 0:0:1, 0:0:2 and 0:1:1f. */
      PruneCase{ "DisksInOneBucket",
                 [] {
                    // Disks 1 and 2 sit on an adapter that is kept, so they must go as single
                    // values. Disk 1f shares its adapter with the list's disk 5, which must be the
                    // only one left there.
                    TestWriteStoreDword("0x0:0x0", "0x1", 1);
                    TestWriteStoreDword("0x0:0x0", "0x2", 1);
                    TestWriteStoreDword("0x0:0x1", "0x1f", 1);
                 },
                 { { 0x0, 0, 0x0, 0, 0 }, { 0x5, 0, 0x1, 0, 1 } }, { { "0x0:0x0\\0x0", 0 }, { "0x0:0x1\\0x5", 2 } } },
      /* The registry's longest value name, 16383 characters. */
      PruneCase{ "LongestValueName", [] { TestWriteStoreDword("0x2:0x10", std::string(16383, 'v'), 1); },
                 { { 0x1, 2, 0x10, 0, 0 } }, { { "0x2:0x10\\0x1", 0 } } },
      /* Subkeys that name no adapter in the writer's form go, a kept adapter's other spelling too. */
      PruneCase{ "NamesOfNoAdapter",
                 [] {
                    TestWriteStoreDword("cluster", "0x1", 1);
                    // 0x010 is the same number as 0x10, but the writer puts no leading zeros. If
                    // this subkey were kept as adapter 2:10, the store would hold that adapter
                    // twice.
                    TestWriteStoreDword("0x2:0x010", "0x1", 1);
                 },
                 { { 0x1, 2, 0x10, 0, 0 } }, { { "0x2:0x10\\0x1", 0 } } },
      /* Names that are not UTF-16 (a lone surrogate) name no location: they go too. */
      PruneCase{ "NamesNotUtf16",
                 [] {
                    // A single high surrogate with no low one after it, as a value name inside an
                    // adapter that is kept.
                    WriteStoreDwordW("0x2:0x10", std::u16string(1, (char16_t)0xd800));
                    HKEY store = NULL, odd = NULL;
                    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, TEST_STORE_KEY, 0, NULL, 0,
                                                             KEY_ALL_ACCESS, NULL, &store, NULL));
                    // The same for a subkey name, here with a lone low surrogate after "0x". The
                    // final 0 is needed because an array filled unit by unit gets no terminator of
                    // its own.
                    const char16_t name[] = { u'0', u'x', 0xdc00, 0 };
                    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(store, (const WCHAR *)name, 0, NULL, 0, KEY_ALL_ACCESS,
                                                             NULL, &odd, NULL));
                    // Both handles are closed before the write under test begins, so that it meets
                    // the store with no key held open by the test.
                    RegCloseKey(odd);
                    RegCloseKey(store);
                 },
                 { { 0x1, 2, 0x10, 0, 0 } }, { { "0x2:0x10\\0x1", 0 } } }),
   [](const ::testing::TestParamInfo<PruneCase> &info) { return std::string(info.param.name); });

// The entries to keep, the store afterwards and the one log line that tells how it went. A level
// of WARNING also makes the test expect exactly one warning; with INFO it expects none.
struct KeepCase {
   const char *name;
   void (*arm)(void);
   std::vector<SavedDiskState> kept;
   Store after;
   GLogLevelFlags level;
   const char *line;
};

// Carries the table for the step after a restore, which removes what was restored and leaves the
// entries that still wait.
class DiskStoreKeep : public DiskTestBase, public ::testing::WithParamInterface<KeepCase> {};

/* After a restore the store keeps the entries given, as stored; a failure leaves more, never fewer. */
TEST_P(DiskStoreKeep, KeepsTheEntriesGiven)
{
   const KeepCase &c = GetParam();
   TestWriteStoreDword("0x2:0x10", "0x0", 3);
   TestWriteStoreDword("0x2:0x10", "0x100", 1);
   TestWriteStoreDword("0x3:0x1c", "0x0", 2);
   TestBreakSeal();
   c.arm();
   GArray *kept = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   g_array_append_vals(kept, c.kept.data(), (guint)c.kept.size());
   HallixDiskKeepOnlyOnlineDisks(kept);
   winsim_fault_clear();
   g_array_free(kept, TRUE);
   EXPECT_EQ(c.after, TestReadStore());
   EXPECT_TRUE(log.Has(c.level, c.line)) << log.Dump();
   EXPECT_EQ(c.level == G_LOG_LEVEL_WARNING ? 1 : 0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

#define KEEP "HallixDiskRestoreDiskStates: "

// The numbers at the end of the warnings are Windows error codes: 5 is access denied and 2 is not
// found. In ValueCannotBeRemoved the adapter 3:1c has already gone when the value 0x100 refuses,
// so a failure can leave the store partly reduced, but with the kept entry still in it.
INSTANTIATE_TEST_SUITE_P(
   Table, DiskStoreKeep,
   ::testing::Values(
      /* The flags the store holds stay, whatever the kept entry says. */
      KeepCase{ "Kept", [] {}, { { 0x0, 2, 0x10, 0, 0 } }, { { "0x2:0x10\\0x0", 3 } }, G_LOG_LEVEL_INFO,
                KEEP "Keeping 1 saved disk states for a later restore\n" },
      KeepCase{ "StoreCannotBeOpened", [] { winsim_fault_arm("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED, FALSE); },
                { { 0x0, 2, 0x10, 0, 0 } },
                { { "0x2:0x10\\0x0", 3 }, { "0x2:0x10\\0x100", 1 }, { "0x3:0x1c\\0x0", 2 } }, G_LOG_LEVEL_WARNING,
                KEEP "Cannot remove the restored entries : 5\n" },
      KeepCase{ "StoreGone", [] { HallixDiskDeleteOnlineDisksKey(); }, { { 0x0, 2, 0x10, 0, 0 } }, {},
                G_LOG_LEVEL_WARNING, KEEP "Cannot remove the restored entries : 2\n" },
      KeepCase{ "ValueCannotBeRemoved", [] { winsim_fault_arm("RegDeleteValueW", 1, ERROR_ACCESS_DENIED, FALSE); },
                { { 0x0, 2, 0x10, 0, 0 } }, { { "0x2:0x10\\0x0", 3 }, { "0x2:0x10\\0x100", 1 } }, G_LOG_LEVEL_WARNING,
                KEEP "Cannot remove the restored entries : 5\n" }),
   [](const ::testing::TestParamInfo<KeepCase> &info) { return std::string(info.param.name); });

#undef KEEP

TEST_F(DiskStore, WriteThenReadGivesTheList)
{
   GArray *list = MakeFive();
   ASSERT_TRUE(HallixDiskWriteOnlineDisksKey(list));
   // The reader creates the array and hands it over on success, so the test frees two arrays at
   // the end: the list it wrote and the list it read.
   GArray *read = NULL;
   EXPECT_EQ(0u, HallixDiskReadOnlineDisksKey(&read));
   /* Adapter by adapter in the registry's order (subkey names sorted), the disks of one adapter
      together in the order they were written. */
   EXPECT_EQ((std::vector<std::string>{ "2:10:5 off=0 ro=1", "2:10:200 off=1 ro=1", "3:1c:0 off=0 ro=0",
                                        "3:1c:100 off=1 ro=0", "ffffffff:0:ffffffff off=1 ro=0" }),
             TestEntries(read));
   // Checked with the entry whose bus and disk are both ffffffff, which would show up as -1 if a
   // number were formatted as signed.
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG,
                       "HallixDiskRestoreDiskStates: added <ffffffff:0:ffffffff> to online disk array, offline=1, "
                       "readOnly=0\n"))
      << log.Dump();
   g_array_free(list, TRUE);
   g_array_free(read, TRUE);
}

/* The store's own names: two per entry, the adapter's then the disk's. */
#define TEST_ASPRINTF "Str_Asprintf"

struct WriteFailure {
   const char *name;
   const char *operation;  /* a winsim operation, or TEST_ASPRINTF */
   unsigned nth;           /* the call that fails; entry nth for the per-entry calls */
   const char *warning;
   int failing;            /* the index of the entry that cannot be written */
   bool opened = false;    /* its adapter subkey is there: it is opened and written all the same */
};

// Carries the table of failing writes; each case starts from the same earlier store and writes the
// same five entries.
class DiskStoreWriteFailures : public DiskTestBase, public ::testing::WithParamInterface<WriteFailure> {};

/*
 * A write that fails at one entry writes every other and removes the earlier entry of the one
 * it could not write, naming that disk: the disk may have changed since that entry was made.
 * Only a store key that cannot be opened leaves the store as it was.
 */
TEST_P(DiskStoreWriteFailures, RemoveWhatIsNotWritten)
{
   const WriteFailure &c = GetParam();
   TestWriteStoreDword("0x9:0x9", "0x9", 1);   /* an earlier store */
   TestWriteStoreDword("0x3:0x1c", "0x0", 3);  /* an earlier entry of the first disk */
   GArray *list = MakeFive();
   bool formatFails = std::string(c.operation) == TEST_ASPRINTF;
   bool storeKeyFails = std::string(c.operation) == "RegCreateKeyExW";
   if (formatFails) {
      kvtools_fault_asprintf(c.nth);
   } else {
      winsim_fault_arm(c.operation, c.nth, ERROR_ACCESS_DENIED, FALSE);
   }
   EXPECT_EQ(c.opened, (bool)HallixDiskWriteOnlineDisksKey(list));
   g_array_free(list, TRUE);
   winsim_fault_clear();
   kvtools_fault_asprintf(0);

   Store expected{ { "0x9:0x9\\0x9", 1 }, { "0x3:0x1c\\0x0", 3 } };
   if (!storeKeyFails) {
      expected.clear();
      for (int i = 0; i < (int)G_N_ELEMENTS(kFive); i++) {
         const SavedDiskState &e = kFive[i];
         char name[64];
         g_snprintf(name, sizeof name, "0x%x:0x%x\\0x%x", e.parentBus, e.parentAddress, e.address);
         if (i != c.failing || c.opened) {
            expected[name] = (e.offline ? 1u : 0u) | (e.readOnly ? 2u : 0u);
         }
      }
   }
   EXPECT_EQ(expected, TestReadStore());
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, c.warning)) << log.Dump();
   auto expectNamed = [&](const SavedDiskState &e) {
      char unsaved[128];
      g_snprintf(unsaved, sizeof unsaved,
                 "HallixDiskSaveDiskStates: Disk %x:%x:%x could not be saved and has no saved state\n", e.parentBus,
                 e.parentAddress, e.address);
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, unsaved)) << log.Dump();
   };
   if (storeKeyFails) {
      /* No store to write to: not one disk is saved, and each is named. */
      for (const SavedDiskState &e : kFive) {
         expectNamed(e);
      }
   } else if (!c.opened) {
      expectNamed(kFive[c.failing]);
   }
   EXPECT_EQ(storeKeyFails ? 1 + (int)G_N_ELEMENTS(kFive) : c.opened ? 1 : 2, log.CountLevel(G_LOG_LEVEL_WARNING))
      << log.Dump();
   EXPECT_EQ(0, log.CountContaining("Deleting online disks key")) << log.Dump();
   EXPECT_EQ(storeKeyFails ? 0 : c.opened ? 5 : 4, log.CountContaining("to saved disk list"));
   /* The entries after the failing one are written all the same. */
   EXPECT_EQ(storeKeyFails ? 0 : 5, log.CountContaining("Got disk state"));
}

INSTANTIATE_TEST_SUITE_P(
   Table, DiskStoreWriteFailures,
   ::testing::Values(
      WriteFailure{ "StoreKey", "RegCreateKeyExW", 1,
                    "HallixDiskSaveDiskStates: Cannot open registry key SOFTWARE\\Korvane, Inc.\\Korvane "
                    "Tools\\Hallix\\OnlineDisks : 5\n",
                    0 },
      /* The first adapter's subkey holds an earlier entry: it is opened instead. */
      WriteFailure{ "Adapter1", "RegCreateKeyExA", 1, "HallixDiskSaveDiskStates: Cannot open adapter subkey for 3:1c : 5\n", 0,
                    true },
      WriteFailure{ "Adapter3", "RegCreateKeyExA", 3, "HallixDiskSaveDiskStates: Cannot open adapter subkey for 2:10 : 5\n", 2 },
      WriteFailure{ "Adapter5", "RegCreateKeyExA", 5,
                    "HallixDiskSaveDiskStates: Cannot open adapter subkey for ffffffff:0 : 5\n", 4 },
      WriteFailure{ "Value1", "RegSetValueExA", 1, "HallixDiskSaveDiskStates: Cannot set registry value for 3:1c:0 : 5\n", 0 },
      WriteFailure{ "Value3", "RegSetValueExA", 3, "HallixDiskSaveDiskStates: Cannot set registry value for 2:10:5 : 5\n", 2 },
      WriteFailure{ "Value4", "RegSetValueExA", 4, "HallixDiskSaveDiskStates: Cannot set registry value for 2:10:200 : 5\n", 3 },
      WriteFailure{ "Value5", "RegSetValueExA", 5,
                    "HallixDiskSaveDiskStates: Cannot set registry value for ffffffff:0:ffffffff : 5\n", 4 },
      /* Out of memory formatting a name: the store's own ERROR_NOT_ENOUGH_MEMORY. */
      WriteFailure{ "AdapterName1", TEST_ASPRINTF, 1, "HallixDiskSaveDiskStates: Cannot open adapter subkey for 3:1c : 8\n", 0,
                    true },
      WriteFailure{ "ValueName3", TEST_ASPRINTF, 6, "HallixDiskSaveDiskStates: Cannot set registry value for 2:10:5 : 8\n", 2 }),
   [](const ::testing::TestParamInfo<WriteFailure> &info) { return std::string(info.param.name); });

/*
 * A value that cannot be written over stays when it already holds the entry's flags: the disk
 * is as it says. One that holds other flags goes with the disk named.
 */
TEST_F(DiskStore, AValueThatCannotBeWrittenOverStaysWhenItHoldsTheState)
{
   TestWriteStoreDword("0x2:0x10", "0x5", 2);
   TestWriteStoreDword("0x2:0x10", "0x200", 0);
   GArray *list = MakeList({ { 0x5, 2, 0x10, 0, 1 } });
   winsim_fault_arm("RegSetValueExA", 1, ERROR_ACCESS_DENIED, FALSE);
   EXPECT_TRUE(HallixDiskWriteOnlineDisksKey(list));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_INFO, "HallixDiskSaveDiskStates: Disk 2:10:5 keeps its saved state, which it still "
                                         "has\n"))
      << log.Dump();
   EXPECT_EQ((Store{ { "0x2:0x10\\0x5", 2 } }), TestReadStore());

   g_array_index(list, SavedDiskState, 0).offline = 1;
   winsim_fault_arm("RegSetValueExA", 1, ERROR_ACCESS_DENIED, FALSE);
   EXPECT_FALSE(HallixDiskWriteOnlineDisksKey(list));
   g_array_free(list, TRUE);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskSaveDiskStates: Disk 2:10:5 could not be saved and has no saved "
                                            "state\n"))
      << log.Dump();
   EXPECT_EQ(Store{}, TestReadStore());
   EXPECT_EQ(0, winsim_open_total());
}

/* ---- Reading malformed stores ------------------------------------------------------------- */

TEST_F(DiskStore, NoStoreIsSilent)
{
   // A pointer that is not NULL and is not used: the reader must overwrite it with NULL even when
   // it finds no store.
   GArray *list = (GArray *)0x1;
   EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, HallixDiskReadOnlineDisksKey(&list));
   EXPECT_EQ(nullptr, list);
   // A machine with nothing remembered is the normal case, so the reader reports it by its result
   // and leaves the log empty.
   EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

TEST_F(DiskStore, StoreKeyThatCannotBeOpenedStays)
{
   TestWriteStoreDword("0x2:0x10", "0x1", 0);
   // Makes the opening of the store key fail. Unlike a missing store this deserves a warning,
   // because there may be states that could not be reached.
   winsim_fault_arm("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED, FALSE);
   GArray *list = NULL;
   EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, HallixDiskReadOnlineDisksKey(&list));
   EXPECT_EQ(nullptr, list);
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskRestoreDiskStates: Cannot open registry key "
                                            "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks : 5\n"))
      << log.Dump();
   // Being unable to read the store is no reason to remove it; a later pass can still use it.
   EXPECT_EQ((Store{ { "0x2:0x10\\0x1", 0 } }), TestReadStore());
}

// A store to fill, the entries expected in reading order and the warnings in the order they are
// logged. Most cases leave `result` out, and it is then 0: bad entries were skipped and the rest
// came back.
struct ReadCase {
   const char *name;
   void (*fill)(void);
   std::vector<std::string> entries;
   std::vector<std::string> warnings;
   DWORD result = 0;      /* not 0: the store cannot be read whole, and no list comes back */
};

// Carries the table of store contents; some cases also arm a fault at the end of their fill.
class DiskStoreRead : public DiskTestBase, public ::testing::WithParamInterface<ReadCase> {};

// Separates two outcomes: an entry that makes no sense costs only itself and a warning, while a
// failure to read the registry costs the whole list.
TEST_P(DiskStoreRead, Contents)
{
   const ReadCase &c = GetParam();
   c.fill();
   winsim_calls_reset();
   GArray *list = NULL;
   EXPECT_EQ(c.result, HallixDiskReadOnlineDisksKey(&list));
   winsim_fault_clear();
   // A list comes back exactly when the result is 0, even an empty one for an empty store, so a
   // caller can tell "nothing stored" from "not read".
   EXPECT_EQ(c.result == 0, list != nullptr);
   // Also runs for the failing cases, where the list is NULL and the expected entries are empty.
   EXPECT_EQ(c.entries, TestEntries(list));
   if (list != NULL) {
      g_array_free(list, TRUE);
   }
   // Collects the texts instead of counting them, so that a missing, extra or misplaced warning
   // fails the comparison.
   std::vector<std::string> warnings;
   for (const LogLine &line : log.Lines()) {
      if (line.level == G_LOG_LEVEL_WARNING) {
         warnings.push_back(line.text);
      }
   }
   EXPECT_EQ(c.warnings, warnings) << log.Dump();
   /* A read changes nothing: the store is still there. */
   EXPECT_TRUE(TestKeyExists(TEST_STORE_KEY));
}

// The start shared by the reader's warnings, joined to the literal after it by the compiler.
#define R "HallixDiskRestoreDiskStates: "

INSTANTIATE_TEST_SUITE_P(
   Table, DiskStoreRead,
   ::testing::Values(
      ReadCase{ "EmptyStore", [] { TestWriteStoreValue("", "", REG_NONE, NULL, 0); }, {}, {} },
      ReadCase{ "AdapterWithoutValues", [] { TestWriteStoreValue("0x2:0x10", "", REG_NONE, NULL, 0); }, {}, {} },
      ReadCase{ "FlagBits",
                [] {
                   TestWriteStoreDword("0x2:0x10", "0x1", 7);
                   TestWriteStoreDword("0x2:0x10", "0x2", 2);
                   TestWriteStoreDword("0x2:0x10", "0x3", 0xfffffff8);
                },
                { "2:10:1 off=1 ro=1", "2:10:2 off=0 ro=1", "2:10:3 off=0 ro=0" }, {} },
      ReadCase{ "LongAdapterName",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   TestWriteStoreDword(std::string(32, 'a'), "0x1", 1);
                   TestWriteStoreDword("0x2:0x2", "0x2", 2);
                },
                { "1:1:1 off=1 ro=0", "2:2:2 off=0 ro=1" }, { R "Error getting value at index 2: 234\n" } },
      /* The writer's longest names, 21 and 10 characters. */
      ReadCase{ "LongestWriterNames", [] { TestWriteStoreDword("0xffffffff:0xffffffff", "0xffffffff", 3); },
                { "ffffffff:ffffffff:ffffffff off=1 ro=1" }, {} },
      ReadCase{ "LongValueName",
                [] {
                   TestWriteStoreDword("0x1:0x1", std::string(32, 'v'), 1);
                   TestWriteStoreDword("0x1:0x1", "0x4", 1);
                },
                { "1:1:4 off=1 ro=0" }, { R "Cannot get disk value : 234\n" } },
      ReadCase{ "LongData",
                [] {
                   const BYTE data[8] = { 1, 0, 0, 0, 0, 0, 0, 0 };
                   TestWriteStoreValue("0x1:0x1", "0x1", REG_BINARY, data, sizeof data);
                   TestWriteStoreDword("0x1:0x1", "0x2", 3);
                },
                { "1:1:2 off=1 ro=1" }, { R "Cannot get disk value : 234\n" } },
      /* Data just over the buffers of the first and the second ask: neither is written past its end. */
      ReadCase{ "DataOfFiveAndSeventeenBytes",
                [] {
                   const BYTE data[17] = { 1 };
                   TestWriteStoreValue("0x1:0x1", "0x1", REG_BINARY, data, 5);
                   TestWriteStoreValue("0x1:0x1", "0x2", REG_BINARY, data, 17);
                   TestWriteStoreDword("0x1:0x1", "0x3", 2);
                },
                { "1:1:3 off=0 ro=1" }, { R "Cannot get disk value : 234\n", R "Cannot get disk value : 234\n" } },
      /* Four bytes of another type read like a REG_DWORD; data of another length tells nothing. */
      ReadCase{ "OtherTypeFourBytes",
                [] {
                   const BYTE data[4] = { 2, 1, 0, 0 };
                   TestWriteStoreValue("0x1:0x1", "0x1", REG_BINARY, data, sizeof data);
                },
                { "1:1:1 off=0 ro=1" }, {} },
      ReadCase{ "OtherTypeShort",
                [] {
                   const BYTE data[2] = { 2, 1 };
                   TestWriteStoreValue("0x1:0x1", "0x1", REG_BINARY, data, sizeof data);
                   TestWriteStoreDword("0x1:0x1", "0x2", 1);
                },
                { "1:1:2 off=1 ro=0" }, { R "Ignoring disk value <0x1> of adapter 1:1: 2 bytes of data\n" } },
      ReadCase{ "NoData", [] { TestWriteStoreValue("0x1:0x1", "0x1", REG_BINARY, NULL, 0); }, {},
                { R "Ignoring disk value <0x1> of adapter 1:1: 0 bytes of data\n" } },
      ReadCase{ "UnparsableAdapterNames",
                [] {
                   TestWriteStoreDword("cluster", "0x1", 1);
                   TestWriteStoreDword("0x3", "0x1", 1);
                   TestWriteStoreDword("3:4", "0x1", 1);
                   TestWriteStoreDword("0x3:0x4:0x5", "0x1", 1);
                   TestWriteStoreDword("0x3:0x4", "0x1", 1);
                },
                { "3:4:1 off=1 ro=0" },
                { R "Ignoring adapter key <0x3>: not an adapter location\n",
                  R "Ignoring adapter key <0x3:0x4:0x5>: not an adapter location\n",
                  R "Ignoring adapter key <3:4>: not an adapter location\n",
                  R "Ignoring adapter key <cluster>: not an adapter location\n" } },
      ReadCase{ "UnparsableDiskNames",
                [] {
                   TestWriteStoreDword("0x3:0x4", "disk", 1);
                   TestWriteStoreDword("0x3:0x4", "", 1);
                   TestWriteStoreDword("0x3:0x4", "0x01", 1);
                   TestWriteStoreDword("0x3:0x4", "0xA", 2);
                },
                { "3:4:a off=0 ro=1" },
                { R "Ignoring disk value <disk> of adapter 3:4: not a disk address\n",
                  R "Ignoring disk value <> of adapter 3:4: not a disk address\n",
                  R "Ignoring disk value <0x01> of adapter 3:4: not a disk address\n" } },
      /* A store that cannot be read whole is not read at all: a restore would erase the rest. */
      ReadCase{ "AdapterCannotOpen",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   TestWriteStoreDword("0x2:0x2", "0x2", 1);
                   TestWriteStoreDword("0x3:0x3", "0x3", 1);
                   winsim_fault_arm("RegOpenKeyExA", 2, ERROR_ACCESS_DENIED, FALSE);
                },
                {}, { R "Cannot open adapter key <0x2:0x2> : 5\n", R "Cannot read the saved disk states : 5\n" },
                ERROR_ACCESS_DENIED },
      /* A failure of the key itself repeats at every index: the reading fails, it does not spin. */
      ReadCase{ "SubkeyEnumerationFails",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   winsim_fault_arm("RegEnumKeyExA", 1, ERROR_KEY_DELETED, TRUE);
                },
                {}, { R "Error getting value at index 0: 1018\n", R "Cannot read the saved disk states : 1018\n" },
                ERROR_KEY_DELETED },
      ReadCase{ "SubkeyEnumerationFailsLater",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   TestWriteStoreDword("0x2:0x2", "0x2", 1);
                   winsim_fault_arm("RegEnumKeyExA", 2, ERROR_KEY_DELETED, FALSE);
                },
                {}, { R "Error getting value at index 1: 1018\n", R "Cannot read the saved disk states : 1018\n" },
                ERROR_KEY_DELETED },
      /* An enumeration that ends before the entries the key counts has not read them all. */
      ReadCase{ "SubkeyEnumerationEndsEarly",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   TestWriteStoreDword("0x2:0x2", "0x2", 1);
                   winsim_fault_arm("RegEnumKeyExA", 2, ERROR_NO_MORE_ITEMS, FALSE);
                },
                {}, { R "Error getting value at index 1: 259\n", R "Cannot read the saved disk states : 259\n" },
                ERROR_NO_MORE_ITEMS },
      ReadCase{ "ValueEnumerationEndsEarly",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   TestWriteStoreDword("0x1:0x1", "0x2", 1);
                   winsim_fault_arm("RegEnumValueA", 1, ERROR_NO_MORE_ITEMS, FALSE);
                },
                {}, { R "Cannot get disk value : 259\n", R "Cannot read the saved disk states : 259\n" },
                ERROR_NO_MORE_ITEMS },
      /* A name said not to fit is asked again with room for any name: only a long one is skipped. */
      ReadCase{ "MoreDataForNamesThatFit",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   TestWriteStoreDword("0x1:0x1", "0x2", 2);
                   winsim_fault_arm("RegEnumKeyExA", 1, ERROR_MORE_DATA, FALSE);
                   winsim_fault_arm("RegEnumValueA", 2, ERROR_MORE_DATA, FALSE);
                },
                { "1:1:1 off=1 ro=0", "1:1:2 off=0 ro=1" }, {} },
      /* A name asked again ends where it ends, whatever a longer name before it left in the buffer. */
      ReadCase{ "MoreDataAfterALongerName",
                [] {
                   TestWriteStoreDword("0x10:0x1", "0x1", 1);
                   TestWriteStoreDword("0x1:0x1", "0x2", 2);
                   winsim_fault_arm("RegEnumKeyExA", 2, ERROR_MORE_DATA, FALSE);
                },
                { "10:1:1 off=1 ro=0", "1:1:2 off=0 ro=1" }, {} },
      /*
       * A key that keeps asking for room skips each entry it counts, then fails the read at the
       * index past them: it is not enumerated for ever.
       */
      ReadCase{ "ValueEnumerationKeepsAskingForRoom",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   TestWriteStoreDword("0x1:0x1", "0x2", 1);
                   TestWriteStoreDword("0x2:0x2", "0x2", 1);
                   winsim_fault_arm("RegEnumValueA", 1, ERROR_MORE_DATA, TRUE);
                },
                {},
                { R "Cannot get disk value : 234\n", R "Cannot get disk value : 234\n", R "Cannot get disk value : 234\n",
                  R "Cannot read the saved disk states : 234\n" },
                ERROR_MORE_DATA },
      ReadCase{ "ValueEnumerationAsksForRoomPastTheCount",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   winsim_fault_arm("RegEnumValueA", 2, ERROR_MORE_DATA, TRUE);
                },
                {}, { R "Cannot get disk value : 234\n", R "Cannot read the saved disk states : 234\n" },
                ERROR_MORE_DATA },
      ReadCase{ "SubkeyEnumerationKeepsAskingForRoom",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   TestWriteStoreDword("0x2:0x2", "0x2", 1);
                   winsim_fault_arm("RegEnumKeyExA", 1, ERROR_MORE_DATA, TRUE);
                },
                {},
                { R "Error getting value at index 0: 234\n", R "Error getting value at index 1: 234\n",
                  R "Error getting value at index 2: 234\n", R "Cannot read the saved disk states : 234\n" },
                ERROR_MORE_DATA },
      ReadCase{ "ValueEnumerationFails",
                [] {
                   TestWriteStoreDword("0x1:0x1", "0x1", 1);
                   TestWriteStoreDword("0x2:0x2", "0x2", 1);
                   winsim_fault_arm("RegEnumValueA", 1, ERROR_KEY_DELETED, TRUE);
                },
                {}, { R "Cannot get disk value : 1018\n", R "Cannot read the saved disk states : 1018\n" },
                ERROR_KEY_DELETED }),
   [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

/* ---- Delete --------------------------------------------------------------------------------- */

#define DELETE_LINE "HallixDiskDeleteOnlineDisksKey: Deleting online disks key SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks\n"
#define ATTEMPT_LINE "HallixDiskDeleteHallixKey: Attempting to remove key SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\n"

TEST_F(DiskStore, DeleteWithoutHallixKeyLogsOnlyItsFirstLine)
{
   HallixDiskDeleteOnlineDisksKey();
   std::vector<LogLine> lines = log.Lines();
   // ASSERT rather than EXPECT, because the next lines use the first element and would be out of
   // range on an empty log.
   ASSERT_EQ(1u, lines.size()) << log.Dump();
   EXPECT_EQ(G_LOG_LEVEL_DEBUG, lines[0].level);
   EXPECT_EQ(DELETE_LINE, lines[0].text);
}

TEST_F(DiskStore, DeleteRemovesStoreAndEmptyHallixKey)
{
   TestWriteStoreDword("0x1:0x1", "0x1", 1);
   TestWriteStoreDword("0x2:0x2", "0x2", 1);
   HallixDiskDeleteOnlineDisksKey();
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
   // The cleanup goes up one level and stops: the key above Hallix is shared with others and has
   // to stay even if nothing else is in it.
   EXPECT_TRUE(TestKeyExists(TEST_TOOLS_KEY));
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, ATTEMPT_LINE)) << log.Dump();
   EXPECT_EQ(0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
}

TEST_F(DiskStore, DeleteWithoutStoreWarnsThenRemovesHallixKey)
{
   HKEY key = NULL;
   // Makes a Hallix key with no store in it, the state in which the tree delete finds nothing.
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, TEST_HALLIX_KEY, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
   RegCloseKey(key);
   HallixDiskDeleteOnlineDisksKey();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskDeleteOnlineDisksKey: Cannot delete tree OnlineDisks : 2\n"))
      << log.Dump();
   // The failed tree delete does not end the work; the Hallix key is still examined and, being
   // empty, removed.
   EXPECT_FALSE(TestKeyExists(TEST_HALLIX_KEY));
}

// Runs the same delete with a foreign value and then with a foreign subkey, since a key is empty
// only when it has neither.
TEST_F(DiskStore, DeleteKeepsHallixKeyThatHoldsMore)
{
   const char *others[] = { "value", "subkey" };
   for (const char *other : others) {
      // Each round starts from an empty registry; otherwise the value of the first round would
      // also protect the key in the second.
      winsim_reset();
      log.Clear();
      TestWriteStoreDword("0x1:0x1", "0x1", 1);
      HKEY key = NULL;
      ASSERT_EQ(ERROR_SUCCESS,
                RegCreateKeyExA(HKEY_LOCAL_MACHINE, TEST_HALLIX_KEY, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
      if (std::string(other) == "value") {
         DWORD one = 1;
         ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Other", 0, REG_DWORD, (const BYTE *)&one, sizeof one));
      } else {
         HKEY sub = NULL;
         ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(key, "Other", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &sub, NULL));
         RegCloseKey(sub);
      }
      RegCloseKey(key);

      HallixDiskDeleteOnlineDisksKey();
      EXPECT_FALSE(TestKeyExists(TEST_STORE_KEY)) << other;
      EXPECT_TRUE(TestKeyExists(TEST_HALLIX_KEY)) << other;
      // The key is examined before it is deleted, so the attempt is not made at all, rather than
      // made and refused.
      EXPECT_EQ(0, log.CountContaining("Attempting to remove key")) << other;
   }
}

// The call that fails, its warning and which of the two keys are still there afterwards.
struct DeleteFailure {
   const char *name;
   const char *operation;
   unsigned nth;
   const char *warning;
   bool storeLeft;
   bool hallixLeft;
};

// Carries the table of failures, one for each registry call that the delete makes on its way.
class DiskStoreDeleteFailures : public DiskTestBase, public ::testing::WithParamInterface<DeleteFailure> {};

TEST_P(DiskStoreDeleteFailures, LoggedAndSkipped)
{
   const DeleteFailure &c = GetParam();
   TestWriteStoreDword("0x1:0x1", "0x1", 1);
   // The count matters where one function is called twice: the first RegOpenKeyExW opens the
   // Hallix key and the second opens the key above it.
   winsim_fault_arm(c.operation, c.nth, ERROR_ACCESS_DENIED, FALSE);
   HallixDiskDeleteOnlineDisksKey();
   winsim_fault_clear();
   // One failure gives one warning: the steps after it are left out or end quietly and add no
   // messages of their own.
   EXPECT_EQ(1, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
   EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, c.warning)) << log.Dump();
   EXPECT_EQ(c.storeLeft, TestKeyExists(TEST_STORE_KEY));
   EXPECT_EQ(c.hallixLeft, TestKeyExists(TEST_HALLIX_KEY));
   // Whatever fails, the key above Hallix is not touched.
   EXPECT_TRUE(TestKeyExists(TEST_TOOLS_KEY));
}

// The cases follow the order of the calls, so what is left shrinks down the table: up to
// DeleteTree both keys stay, and from Query on the store has gone and only the empty Hallix key
// remains.
INSTANTIATE_TEST_SUITE_P(
   Table, DiskStoreDeleteFailures,
   ::testing::Values(
      DeleteFailure{ "OpenHallix", "RegOpenKeyExW", 1,
                     "HallixDiskDeleteOnlineDisksKey: Cannot open registry key SOFTWARE\\Korvane, Inc.\\Korvane "
                     "Tools\\Hallix : 5\n",
                     true, true },
      /* The tree stays, so the Hallix key is not empty and stays too. */
      DeleteFailure{ "DeleteTree", "RegDeleteTreeW", 1, "HallixDiskDeleteOnlineDisksKey: Cannot delete tree OnlineDisks : 5\n",
                     true, true },
      DeleteFailure{ "Query", "RegQueryInfoKeyW", 1,
                     "HallixDiskDeleteOnlineDisksKey: Error querying SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix : 5\n",
                     false, true },
      DeleteFailure{ "OpenTools", "RegOpenKeyExW", 2,
                     "HallixDiskDeleteHallixKey: Cannot open registry key SOFTWARE\\Korvane, Inc.\\Korvane Tools : 5\n",
                     false, true },
      DeleteFailure{ "DeleteHallix", "RegDeleteKeyW", 1, "HallixDiskDeleteHallixKey: Cannot delete key Hallix : 5\n", false,
                     true }),
   [](const ::testing::TestParamInfo<DeleteFailure> &info) { return std::string(info.param.name); });

/* ---- The mark of a pending reboot ----------------------------------------------------------- */

#define TEST_MARK_KEY TEST_HALLIX_KEY "\\RebootPending"

// The state to prepare, with or without a fault, the warning it should bring and whether the mark
// outlives the call.
struct UnmarkCase {
   const char *name;
   void (*arm)(void);
   const char *warning;     /* NULL: none */
   bool markLeft;
};

// Carries the table for removing the mark; the cases that have no mark must end just like a
// successful removal.
class DiskStoreUnmark : public DiskTestBase, public ::testing::WithParamInterface<UnmarkCase> {};

/* The mark goes; only a failure other than "not there" is worth a warning. */
TEST_P(DiskStoreUnmark, RemovesTheMark)
{
   const UnmarkCase &c = GetParam();
   // Prepares the registry and then arms the fault, so the call that fails belongs to the unmark.
   c.arm();
   HallixDiskUnmarkRebootPending();
   winsim_fault_clear();
   EXPECT_EQ(c.markLeft, TestKeyExists(TEST_MARK_KEY));
   if (c.warning != NULL) {
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, c.warning)) << log.Dump();
   }
   EXPECT_EQ(c.warning != NULL ? 1 : 0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
   // The query answers with an error code: ERROR_SUCCESS means that the mark is there and
   // ERROR_FILE_NOT_FOUND that it is not. The fault is already cleared, so this is the plain state
   // of the registry.
   EXPECT_EQ(c.markLeft ? (DWORD)ERROR_SUCCESS : (DWORD)ERROR_FILE_NOT_FOUND, HallixDiskQueryRebootPending());
}

// Making the mark can create two keys, Hallix and the mark below it. `failing` names the one that
// is refused, and `hallixLeft` tells whether the upper one was made by then.
struct MarkCase {
   const char *name;
   const char *failing;     /* the RegCreateKeyExW that fails, by its key; NULL: none */
   bool hallixLeft;
};

// Carries the table for making the mark; each case begins without a Hallix key.
class DiskStoreMark : public DiskTestBase, public ::testing::WithParamInterface<MarkCase> {};

/* The mark lives until the reboot; a mark that cannot be made is a warning and false. */
TEST_P(DiskStoreMark, LastsUntilTheReboot)
{
   const MarkCase &c = GetParam();
   if (c.failing != NULL) {
      // Both keys are created by the same function, so the fault is aimed at a key path and not at
      // a call count alone.
      winsim_fault_arm_target("RegCreateKeyExW", c.failing, 1, ERROR_ACCESS_DENIED, FALSE);
   }
   // The cast turns the returned integer into a bool, so that a true result other than 1 would
   // still compare equal.
   EXPECT_EQ(c.failing == NULL, (bool)HallixDiskMarkRebootPending());
   winsim_fault_clear();
   EXPECT_EQ(c.failing == NULL, TestKeyExists(TEST_MARK_KEY));
   EXPECT_EQ(c.hallixLeft, TestKeyExists(TEST_HALLIX_KEY));
   if (c.failing != NULL) {
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_WARNING, "HallixDiskMarkRebootPending: Cannot create registry key "
                                               "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\RebootPending : 5\n"))
         << log.Dump();
   } else {
      EXPECT_TRUE(log.Has(G_LOG_LEVEL_DEBUG, "HallixDiskMarkRebootPending: The saved disk states wait for the reboot\n"))
         << log.Dump();
   }
   EXPECT_EQ(c.failing != NULL ? 1 : 0, log.CountLevel(G_LOG_LEVEL_WARNING)) << log.Dump();
   // The simulated restart drops the volatile keys. The mark must be one of them, so that it
   // vanishes by itself once the reboot it announces has happened.
   winsim_reboot();
   EXPECT_FALSE(TestKeyExists(TEST_MARK_KEY));
   // The Hallix key must survive because the saved states are stored below it and are needed after
   // the restart.
   EXPECT_EQ(c.hallixLeft, TestKeyExists(TEST_HALLIX_KEY)) << "the Hallix key is not volatile";
}

// HallixKeyFails ends with neither key. MarkFails leaves the Hallix key it had just made, so a
// failed mark is not rolled back. The warning names the mark's full path in both.
INSTANTIATE_TEST_SUITE_P(Table, DiskStoreMark,
                         ::testing::Values(MarkCase{ "Made", NULL, true },
                                           MarkCase{ "HallixKeyFails", TEST_HALLIX_KEY, false },
                                           MarkCase{ "MarkFails", TEST_MARK_KEY, true }),
                         [](const ::testing::TestParamInfo<MarkCase> &info) { return std::string(info.param.name); });

// One text for two failures: being refused at the Hallix key and being refused at the mark itself
// both mean that the mark could not be deleted.
#define UNMARK_WARNING "HallixDiskUnmarkRebootPending: Cannot delete key RebootPending : 5\n"

// NoMark has a Hallix key with a store in it but no mark, and NoHallixKey has nothing at all. Both
// count as done, with no warning.
INSTANTIATE_TEST_SUITE_P(
   Table, DiskStoreUnmark,
   ::testing::Values(UnmarkCase{ "Marked", [] { ASSERT_TRUE(HallixDiskMarkRebootPending()); }, NULL, false },
                     UnmarkCase{ "NoMark", [] { TestWriteStoreDword("0x1:0x1", "0x1", 1); }, NULL, false },
                     UnmarkCase{ "NoHallixKey", [] {}, NULL, false },
                     UnmarkCase{ "HallixKeyDenied",
                                 [] {
                                    // The mark has to exist before the fault is armed, or the test
                                    // could not show that it outlives the refused call. A failed
                                    // ASSERT here leaves only the lambda.
                                    ASSERT_TRUE(HallixDiskMarkRebootPending());
                                    winsim_fault_arm("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED, FALSE);
                                 },
                                 UNMARK_WARNING, true },
                     UnmarkCase{ "DeleteDenied",
                                 [] {
                                    ASSERT_TRUE(HallixDiskMarkRebootPending());
                                    // Here the Hallix key opens normally and the deletion is what
                                    // is refused, so the mark is still found by the query
                                    // afterwards.
                                    winsim_fault_arm("RegDeleteKeyW", 1, ERROR_ACCESS_DENIED, FALSE);
                                 },
                                 UNMARK_WARNING, true }),
   [](const ::testing::TestParamInfo<UnmarkCase> &info) { return std::string(info.param.name); });

}  // namespace
