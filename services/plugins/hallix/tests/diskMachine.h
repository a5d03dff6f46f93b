/*
 * diskMachine.h --
 *
 *    The small disk machine that the disk tests, the benchmarks and the fuzzers share: two
 *    SAS adapters, SAS disks online, offline, read-only and both, and one SATA disk. Plain
 *    code, no test framework.
 */

#ifndef HALLIX_TESTS_DISK_MACHINE_H
#define HALLIX_TESTS_DISK_MACHINE_H

#include "winsim/winsim_storage.h"

#define TEST_ADAPTER0 "PCI\\VEN_KVX&DEV_05A5\\4&1A2B3C4D&0&0010"
#define TEST_ADAPTER1 "PCI\\VEN_KVX&DEV_05A5\\4&1A2B3C4D&0&00E0"

/* The disks of the small machine, by index. */
enum TestDisk {
   DISK_SAS_ONLINE = 0,      /* adapter 0 (bus 2, 0x10), address 0x0, online, writable */
   DISK_SAS_OFFLINE = 1,     /* adapter 0, address 0x100, offline (reason 1), writable */
   DISK_SAS_READONLY = 2,    /* adapter 1 (bus 3, 0x1c), address 0x0, online, read-only */
   DISK_SATA = 3,            /* adapter 1, address 0x200, SATA, online, writable */
   DISK_SAS_OFFLINE_RO = 4,  /* adapter 1, address 0x300, offline (reason 1), read-only */
   TEST_DISK_COUNT = 5
};

/* Adds the small machine's adapters and disks; false when any of them could not be added. */
static inline bool
TestAddDiskMachine(void)
{
   if (!winsim_storage_add_adapter(TEST_ADAPTER0, 2, 0x10) || !winsim_storage_add_adapter(TEST_ADAPTER1, 3, 0x1c)) {
      return false;
   }
   const WinsimDiskSpec disks[TEST_DISK_COUNT] = {
      { TEST_ADAPTER0, 0x0, WINSIM_BUS_TYPE_SAS, FALSE, FALSE, 0, NULL },
      { TEST_ADAPTER0, 0x100, WINSIM_BUS_TYPE_SAS, TRUE, FALSE, 1, NULL },
      { TEST_ADAPTER1, 0x0, WINSIM_BUS_TYPE_SAS, FALSE, TRUE, 0, NULL },
      { TEST_ADAPTER1, 0x200, WINSIM_BUS_TYPE_SATA, FALSE, FALSE, 0, NULL },
      { TEST_ADAPTER1, 0x300, WINSIM_BUS_TYPE_SAS, TRUE, TRUE, 1, NULL },
   };
   for (int i = 0; i < TEST_DISK_COUNT; i++) {
      if (winsim_storage_add_disk(&disks[i]) != i) {
         return false;
      }
   }
   return true;
}

#endif /* HALLIX_TESTS_DISK_MACHINE_H */
