/*
 * regFileProbe.cpp --
 *
 *    The probe's keys and values, and their writing through the Reg* calls.
 */

#include "regFileProbe.h"

#include <string.h>

// Keeps the probe as a table of raw bytes and replays it into the registry. RegProbeWrite takes
// the rows in order, joins each row's key to kRegProbeKey, creates or opens that key, decodes the
// hex text with Digit and sets the value. The first failing call ends the walk, and the rows
// written before it stay in the registry.
const WCHAR kRegProbeKey[] = PROBE_W(REG_PROBE_KEY);

namespace {

struct ProbeValue {
   const WCHAR *key;          /* below the probe key; empty for the probe key itself */
   // NULL, unlike the empty string, makes the row create its key and set no value.
   const WCHAR *name;         /* empty for the default value */
   DWORD type;
   // Bytes stand in memory order, so the REG_DWORD 78563412 is 0x12345678, and text rows spell out
   // their own UTF-16 terminators.
   const char *hex;           /* the data bytes as hex digit pairs */
   unsigned repeat;           /* the bytes this many times over (0 is once) */
};

const ProbeValue kValues[] = {
   { PROBE_W(""), PROBE_W(""), REG_SZ, "700072006f00620065000000", 0 },
   { PROBE_W(""), PROBE_W("Text"), REG_SZ, "43003a005c006400690072002200710022000000", 0 },
   { PROBE_W(""), PROBE_W("EmptyText"), REG_SZ, "0000", 0 },
   { PROBE_W(""), PROBE_W("Name \"in\" \\marks\\"), REG_DWORD, "01000000", 0 },
   { PROBE_W(""), PROBE_W("Expand"), REG_EXPAND_SZ, "2500530079007300740065006d0052006f006f00740025005c0078000000", 0 },
   { PROBE_W(""), PROBE_W("Multi"), REG_MULTI_SZ, "6f006e0065000000740077006f0000000000", 0 },
   { PROBE_W(""), PROBE_W("Dword"), REG_DWORD, "78563412", 0 },
   { PROBE_W(""), PROBE_W("BigEndian"), REG_DWORD_BIG_ENDIAN, "00000102", 0 },
   { PROBE_W(""), PROBE_W("Qword"), REG_QWORD, "8877665544332211", 0 },
   { PROBE_W(""), PROBE_W("Binary"), REG_BINARY, "00ff107f80", 0 },
   { PROBE_W(""), PROBE_W("NoBytes"), REG_BINARY, "", 0 },
   { PROBE_W(""), PROBE_W("None"), REG_NONE, "0102", 0 },
   { PROBE_W(""), PROBE_W("Resources"), 8 /* REG_RESOURCE_LIST */, "01000000ff", 0 },
   { PROBE_W(""), PROBE_W("OwnType"), 0x100000, "abcd", 0 },
   { PROBE_W(""), PROBE_W("Large"), REG_BINARY, "00112233445566778899aabbccddeeff", 300 },
   { PROBE_W(""), PROBE_W("\u00dcnic\u00f6de \u65e5\u672c"), REG_SZ, "e5652c670000", 0 },
   { PROBE_W("Store\\0x3:0x1c"), PROBE_W("0x0"), REG_DWORD, "03000000", 0 },
   { PROBE_W("Store\\0x3:0x1c"), PROBE_W("0x1"), REG_BINARY, "01", 0 },
   { PROBE_W("Empty Key"), NULL, 0, NULL, 0 },
   { PROBE_W("K\u00e4se [1]"), PROBE_W("v"), REG_SZ, "78000000", 0 },
};

int Digit(char c)
{
   // Only 0-9 and lower-case a-f decode properly: 'c' gives 12, but 'A' would give -22, so the
   // table has to stay in lower case.
   return c <= '9' ? c - '0' : c - 'a' + 10;
}

} // namespace

LSTATUS RegProbeWrite(void)
{
   for (const ProbeValue &value : kValues) {
      // Base key, separator, subkey and terminator must fit. The longest row, Store\0x3:0x1c,
      // takes 25 + 1 + 14 + 1 = 41 units.
      WCHAR path[256];
      size_t at = 0;
      for (const WCHAR *c = kRegProbeKey; *c != 0; c++) {
         path[at++] = *c;
      }
      if (value.key[0] != 0) {
         path[at++] = '\\';
         for (const WCHAR *c = value.key; *c != 0; c++) {
            path[at++] = *c;
         }
      }
      path[at] = 0;
      HKEY key = NULL;
      // An existing key is simply opened, which lets many rows name the same key.
      LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL);
      if (status != ERROR_SUCCESS) {
         return status;
      }
      if (value.name != NULL) {
         // Reused by each row, with size telling how much of it counts. The largest row, Large,
         // needs 16 * 300 = 4800 bytes; a new row must stay within the array.
         static BYTE data[8192];
         size_t once = strlen(value.hex) / 2, size = 0;
         for (unsigned r = 0; r < (value.repeat != 0 ? value.repeat : 1); r++) {
            for (size_t i = 0; i < once; i++) {
               data[size++] = (BYTE)(Digit(value.hex[2 * i]) << 4 | Digit(value.hex[2 * i + 1]));
            }
         }
         status = RegSetValueExW(key, value.name, 0, value.type, data, (DWORD)size);
      }
      // Closing comes before the status check so that a failed RegSetValueExW does not leave the
      // key open.
      RegCloseKey(key);
      if (status != ERROR_SUCCESS) {
         return status;
      }
   }
   return ERROR_SUCCESS;
}
