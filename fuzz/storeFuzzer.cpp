/*
 * storeFuzzer.cpp --
 *
 *    The restore pass over any store the registry can hold. The input is a list of records:
 *
 *       'K' len name             an adapter subkey of the store (later values go under it)
 *       'V' len name type len data   a value under the last subkey (the store key before any)
 *
 *    with one-byte lengths and a one-byte type. The records are written with the registry
 *    calls, then the pass runs on the disk machine after the SAN policy took its SAS disks
 *    offline and read-only. Afterwards nothing may be open and the store must be gone.
 */

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzzSupport.h"
#include "hallixDisk.h"

#define FUZZ_STORE_KEY "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks"

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
   FuzzQuietLogs();
   return 0;
}

/* Writes the store the input describes; a record the registry refuses is left out. */
static void
FuzzWriteStore(FuzzReader *in)
{
   HKEY store = NULL;
   FuzzRequire(RegCreateKeyExA(HKEY_LOCAL_MACHINE, FUZZ_STORE_KEY, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &store,
                               NULL) == ERROR_SUCCESS,
               "store key");
   HKEY current = NULL;
   while (!in->Empty()) {
      uint8_t kind = in->Byte();
      std::string name = in->Bytes(in->Byte());
      if (kind == 'K') {
         if (current != NULL) {
            RegCloseKey(current);
            current = NULL;
         }
         if (RegCreateKeyExA(store, name.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &current, NULL) !=
             ERROR_SUCCESS) {
            current = NULL;
         }
      } else if (kind == 'V') {
         DWORD type = in->Byte();
         std::string value = in->Bytes(in->Byte());
         RegSetValueExA(current != NULL ? current : store, name.c_str(), 0, type, (const BYTE *)value.data(),
                        (DWORD)value.size());
      }
   }
   if (current != NULL) {
      RegCloseKey(current);
   }
   RegCloseKey(store);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   winsim_reset();
   HallixDiskResetTaskState();
   FuzzBuildDiskMachine();
   for (unsigned disk = 0; disk < winsim_storage_disk_count(); disk++) {
      winsim_storage_set_disk_state((int)disk, TRUE, TRUE, 1);
   }

   FuzzReader in = { data, size };
   FuzzWriteStore(&in);
   FuzzCheckNothingOpen("writing the store");

   HallixDiskRestoreDiskStates(NULL, NULL);
   FuzzCheckNothingOpen("HallixDiskRestoreDiskStates");

   HKEY store = NULL;
   if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, FUZZ_STORE_KEY, 0, KEY_READ, &store) == ERROR_SUCCESS) {
      RegCloseKey(store);
      fprintf(stderr, "the restore pass left the store behind\n");
      abort();
   }
   return 0;
}
