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

/* A text of the store's (UTF-8) as UTF-16, for the wide registry calls; free. */
static WCHAR *
HallixDiskWideName(const char *name)
{
   return (WCHAR *)Unicode_GetAllocBytes(name, STRING_ENCODING_UTF16_LE);
}

/* The names of a key's subkeys (values when `values`), in the registry's order. */
static LSTATUS
HallixDiskListNames(HKEY key, gboolean values, GPtrArray *names)
{
   for (DWORD index = 0;; index++) {
      char name[256];
      DWORD chars = sizeof name;
      LSTATUS rc = values ? RegEnumValueA(key, index, name, &chars, NULL, NULL, NULL, NULL)
                          : RegEnumKeyExA(key, index, name, &chars, NULL, NULL, NULL, NULL);
      if (rc == ERROR_NO_MORE_ITEMS) {
         return ERROR_SUCCESS;
      }
      if (rc != ERROR_SUCCESS) {
         return rc;
      }
      g_ptr_array_add(names, g_strdup(name));
   }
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

static gboolean HallixDiskParseAdapterName(const char *name, uint32_t *parentBus, uint32_t *parentAddress);
static gboolean HallixDiskParseDiskName(const char *name, uint32_t *address);

/* Deletes the values of one adapter subkey that name no disk of the list. */
static LSTATUS
HallixDiskPruneAdapter(HKEY store, const char *adapterName, uint32_t parentBus, uint32_t parentAddress,
                       GHashTable *disks)
{
   HKEY adapter = NULL;
   LSTATUS rc = RegOpenKeyExA(store, adapterName, 0, KEY_ALL_ACCESS, &adapter);
   if (rc != ERROR_SUCCESS) {
      return rc;
   }
   GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
   rc = HallixDiskListNames(adapter, TRUE, names);
   for (guint i = 0; rc == ERROR_SUCCESS && i < names->len; i++) {
      const char *name = (const char *)g_ptr_array_index(names, i);
      uint32_t address = 0;
      if (HallixDiskParseDiskName(name, &address) && HallixDiskTableHolds(disks, parentBus, parentAddress, address)) {
         continue;
      }
      WCHAR *wide = HallixDiskWideName(name);
      rc = wide != NULL ? RegDeleteValueW(adapter, wide) : ERROR_INVALID_DATA;
      free(wide);
   }
   g_ptr_array_free(names, TRUE);
   RegCloseKey(adapter);
   return rc;
}

/* Deletes what the store holds beyond the list: other adapters' subkeys, other disks' values. */
static LSTATUS
HallixDiskPruneStore(HKEY store, GArray *list)
{
   GHashTable *adapters = g_hash_table_new(HallixDiskHashAdapter, HallixDiskSameAdapter);
   GHashTable *disks = g_hash_table_new(HallixDiskHashDisk, HallixDiskSameDisk);
   for (guint i = 0; i < list->len; i++) {
      SavedDiskState *entry = &g_array_index(list, SavedDiskState, i);
      g_hash_table_add(adapters, entry);
      g_hash_table_add(disks, entry);
   }

   GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
   LSTATUS rc = HallixDiskListNames(store, FALSE, names);
   for (guint i = 0; rc == ERROR_SUCCESS && i < names->len; i++) {
      const char *name = (const char *)g_ptr_array_index(names, i);
      uint32_t parentBus = 0;
      uint32_t parentAddress = 0;
      if (HallixDiskParseAdapterName(name, &parentBus, &parentAddress) &&
          HallixDiskTableHolds(adapters, parentBus, parentAddress, 0)) {
         rc = HallixDiskPruneAdapter(store, name, parentBus, parentAddress, disks);
         continue;
      }
      WCHAR *wide = HallixDiskWideName(name);
      rc = wide != NULL ? RegDeleteTreeW(store, wide) : ERROR_INVALID_DATA;
      free(wide);
   }
   g_ptr_array_free(names, TRUE);
   g_hash_table_destroy(disks);
   g_hash_table_destroy(adapters);
   return rc;
}

/*
 * Replaces the store by the entries of `disks`, which the caller keeps. True when the store
 * holds every entry and nothing else; after a failure no store is left. The entries are
 * written over the old store and what it held beyond them is removed afterwards, so that the
 * store is never absent while a driver change waits for the reboot: at any moment each entry
 * is one that a save recorded.
 */
gboolean
HallixDiskWriteOnlineDisksKey(GArray *disks)
{
   static const char *fn = kSaveName;
   HKEY store = NULL;

   LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStoreKeyPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, NULL, &store, NULL);
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot open registry key %S : %ld\n", fn, kStoreKeyPath, (long)rc);
      HallixDiskDeleteOnlineDisksKey();
      return FALSE;
   }

   gboolean complete = TRUE;
   for (guint i = 0; i < disks->len; i++) {
      const SavedDiskState *entry = &g_array_index(disks, SavedDiskState, i);
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Got disk state %x:%x:%x readOnly=%d\n", fn, entry->parentBus,
                entry->parentAddress, entry->address, entry->readOnly);

      HKEY adapter = NULL;
      rc = HallixDiskCreateAdapterKey(store, entry, &adapter);
      if (rc != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot open adapter subkey for %x:%x : %ld\n", fn,
                   entry->parentBus, entry->parentAddress, (long)rc);
         complete = FALSE;
         break;
      }
      rc = HallixDiskSetDiskValue(adapter, entry);
      RegCloseKey(adapter);
      if (rc != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot set registry value for %x:%x:%x : %ld\n", fn,
                   entry->parentBus, entry->parentAddress, entry->address, (long)rc);
         complete = FALSE;
         break;
      }
      HallixLog(G_LOG_LEVEL_INFO, "%s: Added %x:%x:%x to saved disk list\n", fn, entry->parentBus,
                entry->parentAddress, entry->address);
   }
   if (complete) {
      rc = HallixDiskPruneStore(store, disks);
      if (rc != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot remove earlier entries : %ld\n", fn, (long)rc);
         complete = FALSE;
      }
   }

   RegCloseKey(store);
   if (!complete) {
      HallixDiskDeleteOnlineDisksKey();
   }
   return complete;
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

/*
 * Appends the disks of one adapter subkey to `list`. A value that does not fit the buffers is
 * skipped; any other failure is one of the key itself, which no later index escapes, so it
 * ends this adapter's values.
 */
static void
HallixDiskReadAdapterValues(HKEY adapter, uint32_t parentBus, uint32_t parentAddress, GArray *list)
{
   static const char *fn = kRestoreName;

   for (DWORD index = 0;; index++) {
      char name[HALLIX_STORE_NAME_CHARS];
      DWORD nameChars = HALLIX_STORE_NAME_CHARS;
      BYTE data[4] = { 0, 0, 0, 0 };
      DWORD dataSize = sizeof data;
      LSTATUS rc = RegEnumValueA(adapter, index, name, &nameChars, NULL, NULL, data, &dataSize);
      if (rc == ERROR_NO_MORE_ITEMS) {
         break;
      }
      if (rc != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot get disk value : %ld\n", fn, (long)rc);
         if (rc == ERROR_MORE_DATA) {
            continue;
         }
         break;
      }

      SavedDiskState entry;
      entry.parentBus = parentBus;
      entry.parentAddress = parentAddress;
      if (!HallixDiskParseDiskName(name, &entry.address)) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Ignoring disk value <%s> of adapter %x:%x: not a disk address\n",
                   fn, name, parentBus, parentAddress);
         continue;
      }
      /* A value without data carries no flags. */
      BYTE flags = dataSize > 0 ? data[0] : 0;
      entry.offline = (flags & HALLIX_STORE_OFFLINE_BIT) != 0;
      entry.readOnly = (flags & HALLIX_STORE_READONLY_BIT) != 0;
      g_array_append_vals(list, &entry, 1);
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: added <%x:%x:%x> to online disk array, offline=%d, readOnly=%d\n", fn,
                entry.parentBus, entry.parentAddress, entry.address, entry.offline, entry.readOnly);
   }
}

/*
 * Reads the store. 0 with a new list in *disks that the caller owns; ERROR_FILE_NOT_FOUND when
 * there is no store; another code when the store key cannot be opened. Changes nothing.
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
   for (DWORD index = 0;; index++) {
      char name[HALLIX_STORE_NAME_CHARS];
      DWORD nameChars = HALLIX_STORE_NAME_CHARS;
      rc = RegEnumKeyExA(store, index, name, &nameChars, NULL, NULL, NULL, NULL);
      if (rc == ERROR_NO_MORE_ITEMS) {
         break;
      }
      if (rc != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Error getting value at index %u: %ld\n", fn, index, (long)rc);
         /* Only a name too long for the buffer is this subkey's own; anything else repeats. */
         if (rc == ERROR_MORE_DATA) {
            continue;
         }
         break;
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
      HallixDiskReadAdapterValues(adapter, parentBus, parentAddress, list);
      RegCloseKey(adapter);
   }

   RegCloseKey(store);
   *disks = list;
   return ERROR_SUCCESS;
}

/* Deletes the store, then the Hallix key when nothing else is left in it. */
void
HallixDiskDeleteOnlineDisksKey(void)
{
   static const char fn[] = "HallixDiskDeleteOnlineDisksKey";
   HKEY hallix = NULL;

   HallixLogW(G_LOG_LEVEL_DEBUG, "%s: Deleting online disks key %S\\%S\n", fn, kHallixKeyPath, kStoreKeyName);
   LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHallixKeyPath, 0, KEY_ALL_ACCESS, &hallix);
   if (rc == ERROR_FILE_NOT_FOUND) {
      return;
   }
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot open registry key %S : %ld\n", fn, kHallixKeyPath, (long)rc);
      return;
   }

   rc = RegDeleteTreeW(hallix, kStoreKeyName);
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot delete tree %S : %ld\n", fn, kStoreKeyName, (long)rc);
   }

   DWORD subkeys = 0;
   DWORD values = 0;
   rc = RegQueryInfoKeyW(hallix, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL, NULL, NULL);
   RegCloseKey(hallix);
   if (rc != ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Error querying %S : %ld\n", fn, kHallixKeyPath, (long)rc);
      return;
   }
   if (subkeys != 0 || values != 0) {
      return;
   }
   HallixDiskDeleteHallixKey();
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
