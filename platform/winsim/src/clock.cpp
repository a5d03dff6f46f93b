/*
 * clock.cpp --
 *
 *    The machine's clock: milliseconds since the boot, for GetTickCount64. Nobody waits inside
 *    a simulated machine, so Sleep moves the clock on at once; what depends on time (a disk that
 *    arrives some seconds after the boot) reads WinsimClockNow. A restart keeps the clock (the
 *    machine file's "uptimeMs"), a reboot starts it again at 0.
 */

#include "machine.h"
#include "machineSections.h"

#include "jsonread/jsonRead.h"

namespace {

ULONGLONG gUptime = 0;

void ClockReset(void)
{
   gUptime = 0;
}

void ClockSave(JsonBuilder *builder)
{
   WinsimSaveUptime(builder, gUptime);
}

bool ClockLoad(JsonRead *read, const JsonAt &machine)
{
   return WinsimReadUptime(read, machine, &gUptime);
}

const char *const kClockMembers[] = { "uptimeMs", NULL };

WINSIM_COMPONENT(gClockComponent, "clock", kClockMembers, 4, ClockReset, ClockSave, ClockLoad, ClockReset);

}  // namespace

ULONGLONG WinsimClockNow(void)
{
   WINSIM_LOCKED();
   return gUptime;
}

WINSIM_API void WINAPI Sleep(DWORD dwMilliseconds)
{
   WinsimEnterCallWith("Sleep", WinsimArgs().Number("dwMilliseconds", dwMilliseconds).Str(), "");
   WINSIM_LOCKED();
   gUptime += dwMilliseconds;
}

WINSIM_API ULONGLONG WINAPI GetTickCount64(void)
{
   WinsimEnterCall("GetTickCount64");
   return WinsimClockNow();
}

WINSIM_API void winsim_clock_advance(ULONGLONG milliseconds)
{
   WINSIM_LOCKED();
   gUptime += milliseconds;
}
