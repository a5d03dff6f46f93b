/*
 * regFileProbe.h --
 *
 *    The keys and values the .reg round trips against Wine's regedit and reg.exe start from:
 *    every value type, sizes from none to several kilobytes, names that need escapes. The same
 *    source writes them under Wine (regfile_probe.exe) and into winsim (regfile_check), each
 *    through the platform's own RegCreateKeyExW and RegSetValueExW.
 */

#ifndef REG_FILE_PROBE_H
#define REG_FILE_PROBE_H

#if defined(_WIN32)
#include <windows.h>
#define PROBE_W_(s) L##s
#else
#include "winsim/win32.h"
#define PROBE_W_(s) u##s
#endif
#define PROBE_W(s) PROBE_W_(s)

/* Below HKEY_LOCAL_MACHINE, as a path and as regedit names it. */
#define REG_PROBE_KEY "SOFTWARE\\Zentrix\\RegProbe"
extern const WCHAR kRegProbeKey[];

/* Writes every key and value of the probe; ERROR_SUCCESS, or the first call's failure. */
LSTATUS RegProbeWrite(void);

#endif /* REG_FILE_PROBE_H */
