/*
 * hallixDiskStore.cpp --
 *
 *    The registry store of remembered disk states. Under the store key each adapter has a
 *    subkey "0x<bus>:0x<address>", holding one REG_DWORD per disk named "0x<address>": bit 0
 *    offline, bit 1 read-only. The store is whole or absent after every write.
 */

#include <stdlib.h>
#include <string.h>

#include "hallixDisk.h"
#include "hallixLog.h"
#include "kvtools/kvtools.h"

static const WCHAR kToolsKeyPath[] = HALLIX_W("SOFTWARE\\Korvane, Inc.\\Korvane Tools");
static const WCHAR kHallixKeyPath[] = HALLIX_W("SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix");
static const WCHAR kStoreKeyPath[] = HALLIX_W("SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks");
static const WCHAR kHallixKeyName[] = HALLIX_W("Hallix");
static const WCHAR kStoreKeyName[] = HALLIX_W("OnlineDisks");
static const WCHAR kMarkKeyPath[] = HALLIX_W("SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\RebootPending");
static const WCHAR kMarkKeyName[] = HALLIX_W("RebootPending");
static const WCHAR kSealValueName[] = HALLIX_W("SavedAtShutdown");

/* Names are read through buffers of this many characters, terminator included. */
#define HALLIX_STORE_NAME_CHARS 32

#define HALLIX_STORE_OFFLINE_BIT 0x1
#define HALLIX_STORE_READONLY_BIT 0x2

/* The store's writes and reads log under the names of the passes they serve. */
static const char kSaveName[] = "HallixDiskSaveDiskStates";
static const char kRestoreName[] = "HallixDiskRestoreDiskStates";

/* Creates (or opens) one adapter subkey of the store; releases the name it formats. */
static LSTATUS
HallixDiskCreateAdapterKey(HKEY store, const SavedDiskState *entry, HKEY *adapter)
{
   char *name = Str_Asprintf(NULL, "0x%x:0x%x", entry->parentBus, entry->parentAddress);
   if (name == NULL) {
      return ERROR_NOT_ENOUGH_MEMORY;
   }
   LSTATUS rc = RegCreateKeyExA(store, name, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, adapter,
                                NULL);
   free(name);
   return rc;
}

/* Opens an adapter subkey that exists, where creating it failed; releases the name it formats. */
static LSTATUS
HallixDiskOpenAdapterKey(HKEY store, const SavedDiskState *entry, HKEY *adapter)
{
   char *name = Str_Asprintf(NULL, "0x%x:0x%x", entry->parentBus, entry->parentAddress);
   if (name == NULL) {
      return ERROR_NOT_ENOUGH_MEMORY;
   }
   LSTATUS rc = RegOpenKeyExA(store, name, 0, KEY_ALL_ACCESS, adapter);
   free(name);
   return rc;
}

/* Sets one disk value under its adapter subkey; releases the name it formats. */
static LSTATUS
HallixDiskSetDiskValue(HKEY adapter, const SavedDiskState *entry)
{
   /* A REG_DWORD is little-endian: the flags are its first byte. */
   BYTE data[4] = { 0, 0, 0, 0 };
   data[0] = (BYTE)((entry->offline ? HALLIX_STORE_OFFLINE_BIT : 0) |
                    (entry->readOnly ? HALLIX_STORE_READONLY_BIT : 0));

   char *name = Str_Asprintf(NULL, "0x%x", entry->address);
   if (name == NULL) {
      return ERROR_NOT_ENOUGH_MEMORY;
   }
   LSTATUS rc = RegSetValueExA(adapter, name, 0, REG_DWORD, data, sizeof data);
   free(name);
   return rc;
}

/*
 * Whether the disk value of `entry` already holds the entry's flags: a value that could not be
 * written over is still right when the disk is as it says.
 */
static gboolean
HallixDiskValueHolds(HKEY adapter, const SavedDiskState *entry)
{
   char *name = Str_Asprintf(NULL, "0x%x", entry->address);
   if (name == NULL) {
      return FALSE;
   }
   BYTE data[4] = { 0, 0, 0, 0 };
   DWORD size = sizeof data;
   DWORD type = REG_NONE;
   LSTATUS rc = RegQueryValueExA(adapter, name, NULL, &type, data, &size);
   free(name);
   BYTE flags = (BYTE)((entry->offline ? HALLIX_STORE_OFFLINE_BIT : 0) | (entry->readOnly ? HALLIX_STORE_READONLY_BIT : 0));
   return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof data &&
          (data[0] & (HALLIX_STORE_OFFLINE_BIT | HALLIX_STORE_READONLY_BIT)) == flags;
}

/* Longest registry value name, in characters, terminator included; key names are shorter. */
#define HALLIX_STORE_ANY_NAME_CHARS 16384

/*
 * The names of a key's subkeys (values when `values`), in the registry's order, as UTF-16
 * (g_free). Wide calls, so that a name the ANSI code page cannot carry is still deleted.
 */
static LSTATUS
HallixDiskListNames(HKEY key, gboolean values, GPtrArray *names)
{
   WCHAR *name = (WCHAR *)g_malloc(HALLIX_STORE_ANY_NAME_CHARS * sizeof(WCHAR));
   LSTATUS rc = ERROR_SUCCESS;
   for (DWORD index = 0;; index++) {
      DWORD chars = HALLIX_STORE_ANY_NAME_CHARS;
      rc = values ? RegEnumValueW(key, index, name, &chars, NULL, NULL, NULL, NULL)
                  : RegEnumKeyExW(key, index, name, &chars, NULL, NULL, NULL, NULL);
      if (rc == ERROR_NO_MORE_ITEMS) {
         rc = ERROR_SUCCESS;
         break;
      }
      if (rc != ERROR_SUCCESS) {
         break;
      }
      g_ptr_array_add(names, g_memdup2(name, (chars + 1) * sizeof(WCHAR)));
   }
   g_free(name);
   return rc;
}

/* A listed name as UTF-8 for the parsers; NULL when it is not valid UTF-16 (g_free). */
static char *
HallixDiskNarrowName(const WCHAR *name)
{
   return g_utf16_to_utf8((const gunichar2 *)name, -1, NULL, NULL, NULL);
}

/* Hash tables over the list's own entries: by adapter, and by disk location. */
static guint
HallixDiskHashAdapter(gconstpointer key)
{
   const SavedDiskState *entry = (const SavedDiskState *)key;
   return entry->parentBus * 2654435761u ^ entry->parentAddress;
}

static gboolean
HallixDiskSameAdapter(gconstpointer a, gconstpointer b)
{
   const SavedDiskState *x = (const SavedDiskState *)a;
   const SavedDiskState *y = (const SavedDiskState *)b;
   return x->parentBus == y->parentBus && x->parentAddress == y->parentAddress;
}

static guint
HallixDiskHashDisk(gconstpointer key)
{
   const SavedDiskState *entry = (const SavedDiskState *)key;
   return HallixDiskHashAdapter(key) * 31u ^ entry->address;
}

static gboolean
HallixDiskSameDisk(gconstpointer a, gconstpointer b)
{
   return HallixDiskSameAdapter(a, b) &&
          ((const SavedDiskState *)a)->address == ((const SavedDiskState *)b)->address;
}

/* Whether the table holds the adapter or disk at this location. */
static gboolean
HallixDiskTableHolds(GHashTable *table, uint32_t parentBus, uint32_t parentAddress, uint32_t address)
{
   SavedDiskState wanted;
   memset(&wanted, 0, sizeof wanted);
   wanted.parentBus = parentBus;
   wanted.parentAddress = parentAddress;
   wanted.address = address;
   return g_hash_table_contains(table, &wanted);
}

/* The locations that stay in the store: its adapters and its disks; and those found there. */
typedef struct HallixDiskKeepSet {
   GHashTable *adapters;
   GHashTable *disks;
   GHashTable *held;          /* kept disks the store holds a value for */
} HallixDiskKeepSet;

static void
HallixDiskKeepSetAdd(HallixDiskKeepSet *keep, GArray *list)
{
   for (guint i = 0; list != NULL && i < list->len; i++) {
      SavedDiskState *entry = &g_array_index(list, SavedDiskState, i);
      g_hash_table_add(keep->adapters, entry);
      g_hash_table_add(keep->disks, entry);
   }
}

static gboolean HallixDiskParseAdapterName(const char *name, uint32_t *parentBus, uint32_t *parentAddress);
static gboolean HallixDiskParseDiskName(const char *name, uint32_t *address);

/* Deletes every value of `key` (all of them when `keep` is NULL) that names no kept disk. */
static LSTATUS
HallixDiskPruneValues(HKEY key, uint32_t parentBus, uint32_t parentAddress, HallixDiskKeepSet *keep)
{
   GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
   LSTATUS rc = HallixDiskListNames(key, TRUE, names);
   for (guint i = 0; rc == ERROR_SUCCESS && i < names->len; i++) {
      const WCHAR *name = (const WCHAR *)g_ptr_array_index(names, i);
      if (keep != NULL) {
         char *narrow = HallixDiskNarrowName(name);
         uint32_t address = 0;
         SavedDiskState wanted;
         memset(&wanted, 0, sizeof wanted);
         wanted.parentBus = parentBus;
         wanted.parentAddress = parentAddress;
         gpointer kept = NULL;
         if (narrow != NULL && HallixDiskParseDiskName(narrow, &address)) {
            wanted.address = address;
            g_hash_table_lookup_extended(keep->disks, &wanted, &kept, NULL);
         }
         g_free(narrow);
         if (kept != NULL) {
            g_hash_table_add(keep->held, kept);
            continue;
         }
      }
      rc = RegDeleteValueW(key, name);
   }
   g_ptr_array_free(names, TRUE);
   return rc;
}

/* Deletes every subkey of `key`, or, with `keep`, those that name no kept adapter. */
static LSTATUS
HallixDiskPruneSubkeys(HKEY key, const HallixDiskKeepSet *keep, GPtrArray *keptNames)
{
   GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
   LSTATUS rc = HallixDiskListNames(key, FALSE, names);
   for (guint i = 0; rc == ERROR_SUCCESS && i < names->len; i++) {
      const WCHAR *name = (const WCHAR *)g_ptr_array_index(names, i);
      if (keep != NULL) {
         char *narrow = HallixDiskNarrowName(name);
         uint32_t parentBus = 0;
         uint32_t parentAddress = 0;
         if (narrow != NULL && HallixDiskParseAdapterName(narrow, &parentBus, &parentAddress) &&
             HallixDiskTableHolds(keep->adapters, parentBus, parentAddress, 0)) {
            g_ptr_array_add(keptNames, narrow);
            continue;
         }
         g_free(narrow);
      }
      rc = RegDeleteTreeW(key, name);
   }
   g_ptr_array_free(names, TRUE);
   return rc;
}

/*
 * Makes the store hold nothing but the kept locations: no value on the store key, no subkey
 * that is not a kept adapter, and in a kept adapter's subkey no subkey and no value that is not
 * a kept disk. What a kept location holds is left as it is.
 */
static LSTATUS
HallixDiskPruneStore(HKEY store, HallixDiskKeepSet *keep)
{
   LSTATUS rc = HallixDiskPruneValues(store, 0, 0, NULL);
   GPtrArray *adapters = g_ptr_array_new_with_free_func(g_free);
   if (rc == ERROR_SUCCESS) {
      rc = HallixDiskPruneSubkeys(store, keep, adapters);
   }
   for (guint i = 0; rc == ERROR_SUCCESS && i < adapters->len; i++) {
      const char *name = (const char *)g_ptr_array_index(adapters, i);
      uint32_t parentBus = 0;
      uint32_t parentAddress = 0;
      HallixDiskParseAdapterName(name, &parentBus, &parentAddress);
      HKEY adapter = NULL;
      rc = RegOpenKeyExA(store, name, 0, KEY_ALL_ACCESS, &adapter);
      if (rc != ERROR_SUCCESS) {
         break;
      }
      rc = HallixDiskPruneSubkeys(adapter, NULL, NULL);
      if (rc == ERROR_SUCCESS) {
         rc = HallixDiskPruneValues(adapter, parentBus, parentAddress, keep);
      }
      RegCloseKey(adapter);
   }
   g_ptr_array_free(adapters, TRUE);
   return rc;
}

/*
 * Prunes the open store to the entries of `list` and `spared`. *sparedMissing (may be NULL)
 * counts the spared locations for which the store holds nothing.
 */
static LSTATUS
HallixDiskPruneStoreTo(HKEY store, GArray *list, GArray *spared, guint *sparedMissing)
{
   static const char *fn = kSaveName;
   HallixDiskKeepSet keep;
   keep.adapters = g_hash_table_new(HallixDiskHashAdapter, HallixDiskSameAdapter);
   keep.disks = g_hash_table_new(HallixDiskHashDisk, HallixDiskSameDisk);
   keep.held = g_hash_table_new(HallixDiskHashDisk, HallixDiskSameDisk);
   HallixDiskKeepSetAdd(&keep, list);
   HallixDiskKeepSetAdd(&keep, spared);
   LSTATUS rc = HallixDiskPruneStore(store, &keep);
   for (guint i = 0; rc == ERROR_SUCCESS && spared != NULL && i < spared->len; i++) {
      const SavedDiskState *entry = &g_array_index(spared, SavedDiskState, i);
      if (!g_hash_table_contains(keep.held, entry)) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: No saved state for disk %x:%x:%x\n", fn, entry->parentBus,
                   entry->parentAddress, entry->address);
         (*sparedMissing)++;
      }
   }
   g_hash_table_destroy(keep.held);
   g_hash_table_destroy(keep.disks);
   g_hash_table_destroy(keep.adapters);
   return rc;
}

gboolean
HallixDiskWriteOnlineDisksKey(GArray *disks)
{
   return HallixDiskWriteOnlineDisksKeySparing(disks, NULL, NULL, TRUE);
}

/*
 * Writes the entries of `disks` over the store and then removes what it holds beyond the
 * entries written and the `spared` locations, whose entries stay as they are. An entry that
 * cannot be written does not stop the others, and its earlier entry goes with the rest: no
 * entry stays that the disk's state may have moved away from since. The store is never absent
 * while a driver change waits for the reboot. `written` (may be NULL) gets the entries stored.
 * A disk whose entry could not be written is named only when `nameFailed`: a save that tries
 * again names it after its last try.
 */
gboolean
HallixDiskWriteOnlineDisksKeySparing(GArray *disks, GArray *spared, GArray *written, gboolean nameFailed)
{
   static const char *fn = kSaveName;
   HKEY store = NULL;

   LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStoreKeyPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, NULL, &store, NULL);
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot open registry key %S : %ld\n", fn, kStoreKeyPath, (long)rc);
      for (guint i = 0; nameFailed && i < disks->len; i++) {
         HallixDiskNameUnsaved(&g_array_index(disks, SavedDiskState, i));
      }
      return FALSE;
   }

   GArray *stored = g_array_sized_new(FALSE, FALSE, sizeof(SavedDiskState), disks->len);
   GArray *failed = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   for (guint i = 0; i < disks->len; i++) {
      const SavedDiskState *entry = &g_array_index(disks, SavedDiskState, i);
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Got disk state %x:%x:%x readOnly=%d\n", fn, entry->parentBus,
                entry->parentAddress, entry->address, entry->readOnly);

      HKEY adapter = NULL;
      rc = HallixDiskCreateAdapterKey(store, entry, &adapter);
      if (rc != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot open adapter subkey for %x:%x : %ld\n", fn,
                   entry->parentBus, entry->parentAddress, (long)rc);
         /* One that is there already may still take the value, or hold it. */
         if (HallixDiskOpenAdapterKey(store, entry, &adapter) != ERROR_SUCCESS) {
            g_array_append_vals(failed, entry, 1);
            continue;
         }
      }
      rc = HallixDiskSetDiskValue(adapter, entry);
      gboolean holds = rc != ERROR_SUCCESS && HallixDiskValueHolds(adapter, entry);
      RegCloseKey(adapter);
      if (rc != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot set registry value for %x:%x:%x : %ld\n", fn,
                   entry->parentBus, entry->parentAddress, entry->address, (long)rc);
         if (!holds) {
            g_array_append_vals(failed, entry, 1);
            continue;
         }
         HallixLog(G_LOG_LEVEL_INFO, "%s: Disk %x:%x:%x keeps its saved state, which it still has\n", fn,
                   entry->parentBus, entry->parentAddress, entry->address);
      } else {
         HallixLog(G_LOG_LEVEL_INFO, "%s: Added %x:%x:%x to saved disk list\n", fn, entry->parentBus,
                   entry->parentAddress, entry->address);
      }
      g_array_append_vals(stored, entry, 1);
   }
   guint sparedMissing = 0;
   rc = HallixDiskPruneStoreTo(store, stored, spared, &sparedMissing);
   if (rc != ERROR_SUCCESS) {
      /* What stays may be stale: the removal is tried once more. */
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot remove earlier entries : %ld\n", fn, (long)rc);
      sparedMissing = 0;
      rc = HallixDiskPruneStoreTo(store, stored, spared, &sparedMissing);
   }
   RegCloseKey(store);
   if (rc != ERROR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot remove earlier entries : %ld\n", fn, (long)rc);
   }
   for (guint i = 0; nameFailed && rc == ERROR_SUCCESS && i < failed->len; i++) {
      HallixDiskNameUnsaved(&g_array_index(failed, SavedDiskState, i));
   }
   /* A disk that no save has recorded would stay as the SAN policy leaves it. */
   gboolean complete = rc == ERROR_SUCCESS && failed->len == 0 && sparedMissing == 0;
   if (written != NULL) {
      g_array_append_vals(written, stored->data, stored->len);
   }
   g_array_free(failed, TRUE);
   g_array_free(stored, TRUE);
   return complete;
}

/*
 * After a restore: the store keeps just the entries of `kept` (as they are stored), and goes
 * when none is left. A failure leaves more entries than that, never fewer.
 */
gboolean
HallixDiskKeepOnlyOnlineDisks(GArray *kept)
{
   static const char *fn = kRestoreName;
   HKEY store = NULL;

   if (kept->len == 0) {
      return HallixDiskDeleteOnlineDisksKey();
   }
   LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStoreKeyPath, 0, KEY_ALL_ACCESS, &store);
   if (rc == ERROR_SUCCESS) {
      rc = HallixDiskPruneStoreTo(store, kept, NULL, NULL);
      RegCloseKey(store);
   }
   if (rc != ERROR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot remove the restored entries : %ld\n", fn, (long)rc);
      return FALSE;
   }
   HallixLog(G_LOG_LEVEL_INFO, "%s: Keeping %d saved disk states for a later restore\n", fn, (int)kept->len);
   return TRUE;
}

/*
 * Parses an adapter subkey name in the writer's form "0x%x:0x%x". Registry names compare
 * without regard to case, so the form does too.
 */
static gboolean
HallixDiskParseAdapterName(const char *name, uint32_t *parentBus, uint32_t *parentAddress)
{
   int32_t bus = 0;
   int32_t address = 0;
   size_t cursor = 0;
   if (!StrUtil_GetNextIntToken(&bus, &cursor, name, ":") ||
       !StrUtil_GetNextIntToken(&address, &cursor, name, ":")) {
      return FALSE;
   }
   char expected[HALLIX_STORE_NAME_CHARS + 8];
   g_snprintf(expected, sizeof expected, "0x%x:0x%x", (uint32_t)bus, (uint32_t)address);
   if (g_ascii_strcasecmp(expected, name) != 0) {
      return FALSE;
   }
   *parentBus = (uint32_t)bus;
   *parentAddress = (uint32_t)address;
   return TRUE;
}

/* Parses a disk value name in the writer's form "0x%x". */
static gboolean
HallixDiskParseDiskName(const char *name, uint32_t *address)
{
   int32_t value = 0;
   if (!StrUtil_StrToInt(&value, name)) {
      return FALSE;
   }
   char expected[HALLIX_STORE_NAME_CHARS + 8];
   g_snprintf(expected, sizeof expected, "0x%x", (uint32_t)value);
   if (g_ascii_strcasecmp(expected, name) != 0) {
      return FALSE;
   }
   *address = (uint32_t)value;
   return TRUE;
}

/* The number of subkeys (or values) a key holds; what the enumeration must reach. */
static LSTATUS
HallixDiskCountEntries(HKEY key, gboolean values, DWORD *count)
{
   DWORD subkeys = 0;
   DWORD valueCount = 0;
   LSTATUS rc = RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &valueCount, NULL, NULL, NULL, NULL);
   *count = values ? valueCount : subkeys;
   return rc;
}

/*
 * One step of a subkey or value enumeration into the store's buffers (names of 32 characters,
 * data of 4 bytes). ERROR_MORE_DATA is asked again with room for any registry name, so only an
 * entry that really does not fit is reported so.
 */
static LSTATUS
HallixDiskEnumEntry(HKEY key, gboolean values, DWORD index, char *name, BYTE *data, DWORD *dataSize)
{
   DWORD chars = HALLIX_STORE_NAME_CHARS;
   DWORD size = 4;
   LSTATUS rc = values ? RegEnumValueA(key, index, name, &chars, NULL, NULL, data, &size)
                       : RegEnumKeyExA(key, index, name, &chars, NULL, NULL, NULL, NULL);
   if (rc == ERROR_MORE_DATA) {
      char *longName = (char *)g_malloc(HALLIX_STORE_ANY_NAME_CHARS);
      BYTE longData[16];
      chars = HALLIX_STORE_ANY_NAME_CHARS;
      size = sizeof longData;
      rc = values ? RegEnumValueA(key, index, longName, &chars, NULL, NULL, longData, &size)
                  : RegEnumKeyExA(key, index, longName, &chars, NULL, NULL, NULL, NULL);
      if (rc == ERROR_SUCCESS && chars < HALLIX_STORE_NAME_CHARS && (!values || size <= 4)) {
         memcpy(name, longName, chars + 1);
         if (values) {
            memcpy(data, longData, size);
         }
      } else if (rc == ERROR_SUCCESS) {
         rc = ERROR_MORE_DATA;
      }
      g_free(longName);
   }
   if (values) {
      *dataSize = size;
   }
   return rc;
}

/*
 * Whether an enumeration step ends the enumeration: the end, once every entry the key counts
 * was reached. An end before that is an error: the key cannot be read whole.
 */
static gboolean
HallixDiskEnumEnded(LSTATUS *rc, DWORD index, DWORD count)
{
   if (*rc != ERROR_NO_MORE_ITEMS) {
      return FALSE;
   }
   *rc = index >= count ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
   return *rc == ERROR_SUCCESS;
}

/*
 * Whether a failed step only skips its entry: ERROR_MORE_DATA for an index the key counts, an
 * entry too long even for the second buffer. Past the count there is no entry to skip, so
 * ERROR_MORE_DATA there fails the read: a key that keeps asking for room is asked at most twice
 * for each entry it counts, and once past them.
 */
static gboolean
HallixDiskEnumSkipsEntry(LSTATUS rc, DWORD index, DWORD count)
{
   return rc == ERROR_MORE_DATA && index < count;
}

/*
 * Appends the disks of one adapter subkey to `list`. A value that does not fit the buffers, or
 * whose data is not four bytes, is skipped: that disk is left alone. Any other failure is one
 * of the key itself, which no later index escapes: the code is returned.
 */
static LSTATUS
HallixDiskReadAdapterValues(HKEY adapter, uint32_t parentBus, uint32_t parentAddress, GArray *list)
{
   static const char *fn = kRestoreName;

   DWORD count = 0;
   LSTATUS rc = HallixDiskCountEntries(adapter, TRUE, &count);
   for (DWORD index = 0; rc == ERROR_SUCCESS; index++) {
      char name[HALLIX_STORE_NAME_CHARS];
      BYTE data[4] = { 0, 0, 0, 0 };
      DWORD dataSize = 0;
      rc = HallixDiskEnumEntry(adapter, TRUE, index, name, data, &dataSize);
      if (HallixDiskEnumEnded(&rc, index, count)) {
         break;
      }
      if (rc != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot get disk value : %ld\n", fn, (long)rc);
         if (HallixDiskEnumSkipsEntry(rc, index, count)) {
            rc = ERROR_SUCCESS;
         }
         continue;
      }

      SavedDiskState entry;
      entry.parentBus = parentBus;
      entry.parentAddress = parentAddress;
      if (!HallixDiskParseDiskName(name, &entry.address)) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Ignoring disk value <%s> of adapter %x:%x: not a disk address\n",
                   fn, name, parentBus, parentAddress);
         continue;
      }
      if (dataSize != sizeof data) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Ignoring disk value <%s> of adapter %x:%x: %u bytes of data\n", fn,
                   name, parentBus, parentAddress, (unsigned)dataSize);
         continue;
      }
      entry.offline = (data[0] & HALLIX_STORE_OFFLINE_BIT) != 0;
      entry.readOnly = (data[0] & HALLIX_STORE_READONLY_BIT) != 0;
      g_array_append_vals(list, &entry, 1);
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: added <%x:%x:%x> to online disk array, offline=%d, readOnly=%d\n", fn,
                entry.parentBus, entry.parentAddress, entry.address, entry.offline, entry.readOnly);
   }
   return rc;
}

/*
 * Reads the store. 0 with a new list in *disks that the caller owns; ERROR_FILE_NOT_FOUND when
 * there is no store; another code when the store cannot be read whole (its key, a subkey or an
 * enumeration fails, or ends before the entries the key counts), and then no list. Changes
 * nothing.
 */
DWORD
HallixDiskReadOnlineDisksKey(GArray **disks)
{
   static const char *fn = kRestoreName;
   HKEY store = NULL;

   *disks = NULL;
   LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStoreKeyPath, 0, KEY_ALL_ACCESS, &store);
   if (rc == ERROR_FILE_NOT_FOUND) {
      return (DWORD)rc;
   }
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot open registry key %S : %ld\n", fn, kStoreKeyPath, (long)rc);
      return (DWORD)rc;
   }

   GArray *list = g_array_new(FALSE, FALSE, sizeof(SavedDiskState));
   DWORD count = 0;
   rc = HallixDiskCountEntries(store, FALSE, &count);
   for (DWORD index = 0; rc == ERROR_SUCCESS; index++) {
      char name[HALLIX_STORE_NAME_CHARS];
      rc = HallixDiskEnumEntry(store, FALSE, index, name, NULL, NULL);
      if (HallixDiskEnumEnded(&rc, index, count)) {
         break;
      }
      if (rc != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Error getting value at index %u: %ld\n", fn, (unsigned)index, (long)rc);
         /* Only a name too long for the buffer is this subkey's own; anything else repeats. */
         if (HallixDiskEnumSkipsEntry(rc, index, count)) {
            rc = ERROR_SUCCESS;
         }
         continue;
      }

      uint32_t parentBus = 0;
      uint32_t parentAddress = 0;
      if (!HallixDiskParseAdapterName(name, &parentBus, &parentAddress)) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Ignoring adapter key <%s>: not an adapter location\n", fn, name);
         continue;
      }

      HKEY adapter = NULL;
      rc = RegOpenKeyExA(store, name, 0, KEY_ALL_ACCESS, &adapter);
      if (rc != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot open adapter key <%s> : %ld\n", fn, name, (long)rc);
         break;
      }
      rc = HallixDiskReadAdapterValues(adapter, parentBus, parentAddress, list);
      RegCloseKey(adapter);
   }
   RegCloseKey(store);

   if (rc != ERROR_SUCCESS) {
      /* A store read in part is not the store: restoring and erasing it would lose the rest. */
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot read the saved disk states : %ld\n", fn, (long)rc);
      g_array_free(list, TRUE);
      /* ERROR_FILE_NOT_FOUND tells that there is no store; this one is there. */
      return rc == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_DATA : (DWORD)rc;
   }
   *disks = list;
   return ERROR_SUCCESS;
}

/* Deletes the store, then the Hallix key when nothing else is left in it. TRUE when no store is left. */
gboolean
HallixDiskDeleteOnlineDisksKey(void)
{
   static const char fn[] = "HallixDiskDeleteOnlineDisksKey";
   HKEY hallix = NULL;

   HallixLogW(G_LOG_LEVEL_DEBUG, "%s: Deleting online disks key %S\\%S\n", fn, kHallixKeyPath, kStoreKeyName);
   LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHallixKeyPath, 0, KEY_ALL_ACCESS, &hallix);
   if (rc == ERROR_FILE_NOT_FOUND) {
      return TRUE;
   }
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot open registry key %S : %ld\n", fn, kHallixKeyPath, (long)rc);
      return FALSE;
   }

   rc = RegDeleteTreeW(hallix, kStoreKeyName);
   gboolean gone = rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot delete tree %S : %ld\n", fn, kStoreKeyName, (long)rc);
   }

   DWORD subkeys = 0;
   DWORD values = 0;
   rc = RegQueryInfoKeyW(hallix, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL);
   RegCloseKey(hallix);
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Error querying %S : %ld\n", fn, kHallixKeyPath, (long)rc);
      return gone;
   }
   if (gone && subkeys == 0 && values == 0) {
      HallixDiskDeleteHallixKey();
   }
   return gone;
}

/* Removes the empty Hallix key from the guest tools' key. */
void
HallixDiskDeleteHallixKey(void)
{
   static const char fn[] = "HallixDiskDeleteHallixKey";
   HKEY tools = NULL;

   HallixLogW(G_LOG_LEVEL_DEBUG, "%s: Attempting to remove key %S\\%S\n", fn, kToolsKeyPath, kHallixKeyName);
   LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kToolsKeyPath, 0, KEY_ALL_ACCESS, &tools);
   if (rc == ERROR_FILE_NOT_FOUND) {
      return;
   }
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot open registry key %S : %ld\n", fn, kToolsKeyPath, (long)rc);
      return;
   }
   rc = RegDeleteKeyW(tools, kHallixKeyName);
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot delete key %S : %ld\n", fn, kHallixKeyName, (long)rc);
   }
   RegCloseKey(tools);
}

/*
 * The mark of a driver change that waits for the reboot: a volatile key under the Hallix key,
 * which Windows drops at the next boot. The Hallix key itself is created non-volatile, as the
 * store's parent.
 */
gboolean
HallixDiskMarkRebootPending(void)
{
   static const char fn[] = "HallixDiskMarkRebootPending";
   HKEY hallix = NULL;
   HKEY mark = NULL;

   LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHallixKeyPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, NULL, &hallix, NULL);
   if (rc == ERROR_SUCCESS) {
      rc = RegCreateKeyExW(hallix, kMarkKeyName, 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, NULL, &mark,
                           NULL);
      RegCloseKey(hallix);
   }
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot create registry key %S\\%S : %ld\n", fn, kHallixKeyPath,
                 kMarkKeyName, (long)rc);
      return FALSE;
   }
   RegCloseKey(mark);
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: The saved disk states wait for the reboot\n", fn);
   return TRUE;
}

void
HallixDiskUnmarkRebootPending(void)
{
   static const char fn[] = "HallixDiskUnmarkRebootPending";
   HKEY hallix = NULL;
   LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHallixKeyPath, 0, KEY_ALL_ACCESS, &hallix);
   if (rc == ERROR_SUCCESS) {
      rc = RegDeleteKeyW(hallix, kMarkKeyName);
      RegCloseKey(hallix);
   }
   if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot delete key %S : %ld\n", fn, kMarkKeyName, (long)rc);
   }
}

DWORD
HallixDiskQueryRebootPending(void)
{
   HKEY mark = NULL;
   LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMarkKeyPath, 0, KEY_QUERY_VALUE, &mark);
   if (rc == ERROR_SUCCESS) {
      RegCloseKey(mark);
   }
   return (DWORD)rc;
}

/*
 * The seal: a REG_DWORD "SavedAtShutdown" = 1 on the store key, set by a pre-shutdown save that
 * recorded every disk. Only a sealed store may bring a disk online or make it writable at the
 * load-time restore; every save breaks the seal before it writes, the restore before it applies,
 * and every prune of the store removes it.
 */
gboolean
HallixDiskSealStore(void)
{
   static const char *fn = kSaveName;
   HKEY store = NULL;
   LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStoreKeyPath, 0, KEY_ALL_ACCESS, &store);
   if (rc == ERROR_FILE_NOT_FOUND) {
      return TRUE;   /* nothing saved, nothing to vouch for */
   }
   if (rc == ERROR_SUCCESS) {
      BYTE data[4] = { 1, 0, 0, 0 };
      rc = RegSetValueExW(store, kSealValueName, 0, REG_DWORD, data, sizeof data);
      RegCloseKey(store);
   }
   if (rc != ERROR_SUCCESS) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot mark the saved disk states as saved at shutdown : %ld\n", fn,
                (long)rc);
      return FALSE;
   }
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: The saved disk states are the disks at shutdown\n", fn);
   return TRUE;
}

/* Tried twice; TRUE once the store reads unsealed (or is absent). */
gboolean
HallixDiskBreakSeal(const char *fn)
{
   LSTATUS rc = ERROR_SUCCESS;
   for (int attempt = 0; attempt < 2; attempt++) {
      HKEY store = NULL;
      rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStoreKeyPath, 0, KEY_ALL_ACCESS, &store);
      if (rc == ERROR_FILE_NOT_FOUND) {
         return TRUE;
      }
      if (rc == ERROR_SUCCESS) {
         rc = RegDeleteValueW(store, kSealValueName);
         RegCloseKey(store);
      }
      /* An answer of "no such value" is believed only when the seal reads absent too. */
      if ((rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) && !HallixDiskStoreSealed()) {
         return TRUE;
      }
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot clear the mark of the saved disk states : %ld\n", fn, (long)rc);
   }
   return FALSE;
}

gboolean
HallixDiskStoreSealed(void)
{
   HKEY store = NULL;
   LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStoreKeyPath, 0, KEY_QUERY_VALUE, &store);
   if (rc != ERROR_SUCCESS) {
      return FALSE;
   }
   BYTE data[4] = { 0, 0, 0, 0 };
   DWORD size = sizeof data;
   DWORD type = REG_NONE;
   rc = RegQueryValueExW(store, kSealValueName, NULL, &type, data, &size);
   RegCloseKey(store);
   return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof data && data[0] == 1 && data[1] == 0 &&
          data[2] == 0 && data[3] == 0;
}
