/*
 * diskPathFuzzer.cpp --
 *
 *    A disk's "Path" (the input as UTF-16LE code units, an odd last byte dropped) into
 *    HallixDiskGetDiskLocation on the disk machine's device tree. The text is held in a buffer
 *    of exactly its length and terminator, so a read past the terminator is caught.
 */

#include <stddef.h>
#include <stdint.h>

#include "fuzzSupport.h"
#include "hallixDisk.h"

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
   FuzzQuietLogs();
   winsim_reset();
   FuzzBuildDiskMachine();
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   size_t units = size / 2;
   WCHAR *path = g_new(WCHAR, units + 1);
   for (size_t i = 0; i < units; i++) {
      path[i] = (WCHAR)(data[2 * i] | (data[2 * i + 1] << 8));
   }
   path[units] = 0;

   DiskLocation location;
   memset(&location, 0, sizeof location);
   HallixDiskGetDiskLocation(path, &location);
   g_free(path);
   FuzzCheckNothingOpen("HallixDiskGetDiskLocation");
   /* The machine lives across inputs; its call log would grow without end. */
   winsim_calls_reset();
   return 0;
}
