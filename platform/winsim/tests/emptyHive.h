/*
 * emptyHive.h --
 *
 *    The smallest hive file there is, for tests that make hives with hivexregedit --merge,
 *    which merges only into a hive that exists.
 */

#ifndef WINSIM_TESTS_EMPTY_HIVE_H
#define WINSIM_TESTS_EMPTY_HIVE_H

#include <glib.h>

#include <cstring>
#include <string>

namespace emptyhive {

inline void Put32(std::string *bytes, size_t at, guint32 value)
{
   for (int i = 0; i < 4; i++) {
      (*bytes)[at + i] = (char)(value >> (8 * i));
   }
}

/* A base block, one bin holding the root key "ROOT", its security cell and the free rest. */
inline std::string EmptyHive()
{
   std::string hive(0x2000, '\0');
   memcpy(&hive[0], "regf", 4);
   Put32(&hive, 0x04, 1);         /* both sequence numbers alike: written completely */
   Put32(&hive, 0x08, 1);
   Put32(&hive, 0x14, 1);         /* format version 1.3 */
   Put32(&hive, 0x18, 3);
   Put32(&hive, 0x20, 1);
   Put32(&hive, 0x24, 0x20);      /* the root key's cell, from the first bin */
   Put32(&hive, 0x28, 0x1000);    /* the bins' size */
   Put32(&hive, 0x2C, 1);
   guint32 sum = 0;
   for (size_t at = 0; at < 0x1FC; at += 4) {
      sum ^= (guint32)(guchar)hive[at] | (guint32)(guchar)hive[at + 1] << 8 | (guint32)(guchar)hive[at + 2] << 16 |
             (guint32)(guchar)hive[at + 3] << 24;
   }
   Put32(&hive, 0x1FC, sum);

   const size_t bin = 0x1000, root = bin + 0x20, sk = root + 88, rest = sk + 48;
   memcpy(&hive[bin], "hbin", 4);
   Put32(&hive, bin + 0x08, 0x1000);
   Put32(&hive, root, (guint32)-88);
   memcpy(&hive[root + 4], "nk", 2);
   hive[root + 6] = 0x2C;          /* the hive's entry, not to be deleted, ASCII name */
   Put32(&hive, root + 0x20, 0xFFFFFFFF);
   Put32(&hive, root + 0x24, 0xFFFFFFFF);
   Put32(&hive, root + 0x2C, 0xFFFFFFFF);
   Put32(&hive, root + 0x30, (guint32)(sk - bin));
   Put32(&hive, root + 0x34, 0xFFFFFFFF);
   hive[root + 0x4C] = 4;
   memcpy(&hive[root + 0x50], "ROOT", 4);
   Put32(&hive, sk, (guint32)-48);
   memcpy(&hive[sk + 4], "sk", 2);
   Put32(&hive, sk + 0x08, (guint32)(sk - bin));
   Put32(&hive, sk + 0x0C, (guint32)(sk - bin));
   Put32(&hive, sk + 0x10, 1);
   Put32(&hive, sk + 0x14, 20);
   hive[sk + 0x18] = 1;            /* a self-relative descriptor with no ACL */
   hive[sk + 0x1A] = 0x04;
   hive[sk + 0x1B] = (char)0x80;
   Put32(&hive, rest, (guint32)(bin + 0x1000 - rest));
   return hive;
}

} // namespace emptyhive

#endif /* WINSIM_TESTS_EMPTY_HIVE_H */
