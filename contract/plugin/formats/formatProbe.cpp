/*
 * formatProbe.cpp --
 *
 *    HallixLogW lines compiled as the plug-in is under Wine's headers. With no probe named the
 *    lines are right and compile; each HALLIX_FORMAT_PROBE_<name> makes one argument wrong for
 *    its conversion, which the compiler must refuse (checkFormats.cmake builds them all).
 */

#include "hallixPlatform.h"
#include "hallixLog.h"

void
HallixFormatProbe(const char *fn, const WCHAR *path, const char *narrow, DWORD error)
{
#if defined(HALLIX_FORMAT_PROBE_narrowText)
   HallixLogW(G_LOG_LEVEL_WARNING, "%s: Failed load %S : %u", fn, narrow, (unsigned)error);
#elif defined(HALLIX_FORMAT_PROBE_wideText)
   HallixLogW(G_LOG_LEVEL_WARNING, "%s: Failed load %S : %u", path, path, (unsigned)error);
#elif defined(HALLIX_FORMAT_PROBE_dwordForLong)
   HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot open registry key %S : %ld\n", fn, path, error);
#elif defined(HALLIX_FORMAT_PROBE_missingValue)
   HallixLogW(G_LOG_LEVEL_INFO, "%s: Disk %S failed : %u\n", fn, path);
#elif defined(HALLIX_FORMAT_PROBE_formatterNarrowText)
   g_free(HallixFormatW("%s: Bringing disk %S\n", fn, narrow));
#else
   HallixLogW(G_LOG_LEVEL_WARNING, "%s: Failed load %S : %u", fn, path, (unsigned)error);
   HallixLogW(G_LOG_LEVEL_WARNING, "%s: Cannot open registry key %S : %ld\n", fn, path, (long)error);
   HallixLogW(G_LOG_LEVEL_INFO, "%s: Disk %S failed : %u\n", fn, path, (unsigned)error);
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: %s\n", fn, narrow);
   g_free(HallixFormatW("%s: Bringing disk %S\n", fn, path));
#endif
}
