/*
 * clock.cpp --
 *
 *    The machine's clock: milliseconds since the boot, for GetTickCount64, and the events a
 *    thread waits on. Nobody waits inside a simulated machine, so Sleep and a wait that times out
 *    move the clock on at once; what depends on time (a disk that arrives some seconds after the
 *    boot) reads WinsimClockNow. A held clock moves only when a test moves it, and the waits
 *    then block until it does. A restart keeps the clock (the machine file's "uptimeMs"), a
 *    reboot starts it again at 0.
 *
 *    The clock and the events have a lock of their own, taken inside the machine lock or alone,
 *    so that a blocked thread holds no machine lock.
 */

#include "machine.h"
#include "machineSections.h"

#include "jsonread/jsonRead.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>

namespace {

struct Event {
   bool manualReset = false;
   bool signalled = false;
};

/* A thread blocked in Sleep or WaitForSingleObject on a held clock. */
struct Sleeper {
   ULONGLONG until = 0;       /* the clock's value that ends it; INFINITE waits have none */
   bool timed = true;
   uintptr_t event = 0;       /* 0 for Sleep */
   bool woken = false;
   bool byEvent = false;
};

struct Clock {
   std::mutex lock;
   std::condition_variable changed;
   ULONGLONG uptime = 0;
   bool held = false;
   std::map<uintptr_t, Event> events;
   uintptr_t nextEvent = 0x5000;
   std::list<Sleeper *> sleepers;
   unsigned blocked = 0;      /* sleepers not woken yet */
};

Clock &TheClock()
{
   static Clock *clock = new Clock();
   return *clock;
}

/* Wakes the sleepers the clock or a set event has ended; under the clock's lock. */
void WakeDue(Clock &c)
{
   for (Sleeper *s : c.sleepers) {
      if (s->woken) {
         continue;
      }
      auto event = s->event != 0 ? c.events.find(s->event) : c.events.end();
      if (event != c.events.end() && event->second.signalled) {
         s->woken = true;
         s->byEvent = true;
         if (!event->second.manualReset) {
            event->second.signalled = false;
         }
      } else if (s->timed && c.uptime >= s->until) {
         s->woken = true;
      } else {
         continue;
      }
      c.blocked--;
   }
   c.changed.notify_all();
}

/* Blocks until the sleeper is woken; true when its event woke it. */
bool Block(Clock &c, std::unique_lock<std::mutex> &guard, Sleeper *s)
{
   c.sleepers.push_back(s);
   c.blocked++;
   c.changed.notify_all();
   c.changed.wait(guard, [s] { return s->woken; });
   c.sleepers.remove(s);
   return s->byEvent;
}

void ClockReset(void)
{
   Clock &c = TheClock();
   std::lock_guard<std::mutex> guard(c.lock);
   c.uptime = 0;
   c.held = false;
   c.events.clear();
   /* A thread still blocked goes on, as if its time had come. */
   for (Sleeper *s : c.sleepers) {
      s->woken = true;
   }
   c.blocked = 0;
   c.changed.notify_all();
}

void ClockReboot(void)
{
   Clock &c = TheClock();
   std::lock_guard<std::mutex> guard(c.lock);
   c.uptime = 0;
   c.events.clear();
}

void ClockSave(JsonBuilder *builder)
{
   WinsimSaveUptime(builder, WinsimClockNow());
}

bool ClockLoad(JsonRead *read, const JsonAt &machine)
{
   ULONGLONG uptime = 0;
   if (!WinsimReadUptime(read, machine, &uptime)) {
      return false;
   }
   Clock &c = TheClock();
   std::lock_guard<std::mutex> guard(c.lock);
   c.uptime = uptime;
   return true;
}

const char *const kClockMembers[] = { "uptimeMs", NULL };

WINSIM_COMPONENT(gClockComponent, "clock", kClockMembers, 4, ClockReset, ClockSave, ClockLoad, ClockReboot);

}  // namespace

ULONGLONG WinsimClockNow(void)
{
   Clock &c = TheClock();
   std::lock_guard<std::mutex> guard(c.lock);
   return c.uptime;
}

WINSIM_API void WINAPI Sleep(DWORD dwMilliseconds)
{
   {
      WINSIM_LOCKED();
      WinsimEnterCallWith("Sleep", WinsimArgs().Number("dwMilliseconds", dwMilliseconds).Str(), "");
   }
   Clock &c = TheClock();
   std::unique_lock<std::mutex> guard(c.lock);
   if (!c.held) {
      c.uptime += dwMilliseconds;
      WakeDue(c);
      return;
   }
   Sleeper s;
   s.until = c.uptime + dwMilliseconds;
   s.timed = dwMilliseconds != INFINITE;
   if (s.timed && c.uptime >= s.until) {
      return;
   }
   Block(c, guard, &s);
}

WINSIM_API ULONGLONG WINAPI GetTickCount64(void)
{
   WinsimEnterCall("GetTickCount64");
   return WinsimClockNow();
}

WINSIM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                      LPCWSTR lpName)
{
   WINSIM_LOCKED();
   DWORD code = WinsimEnterCallWith("CreateEventW", WinsimArgs()
                                                       .Pointer("lpEventAttributes", lpEventAttributes)
                                                       .Number("bManualReset", bManualReset)
                                                       .Number("bInitialState", bInitialState)
                                                       .Text("lpName", (const char16_t *)lpName)
                                                       .Str(),
                                    "");
   if (code == 0 && lpName != NULL) {
      code = ERROR_INVALID_PARAMETER;   /* named events are not simulated */
   }
   if (code != 0) {
      SetLastError(code);
      return NULL;
   }
   Clock &c = TheClock();
   std::lock_guard<std::mutex> guard(c.lock);
   uintptr_t handle = c.nextEvent;
   c.nextEvent += 4;
   Event &event = c.events[handle];
   event.manualReset = bManualReset != FALSE;
   event.signalled = bInitialState != FALSE;
   WinsimCountOpen(WINSIM_COUNT_EVENT);
   return (HANDLE)handle;
}

WINSIM_API BOOL WINAPI SetEvent(HANDLE hEvent)
{
   WINSIM_LOCKED();
   DWORD code = WinsimEnterCallWith("SetEvent", WinsimArgs().Pointer("hEvent", hEvent).Str(), "");
   Clock &c = TheClock();
   std::lock_guard<std::mutex> guard(c.lock);
   auto event = c.events.find((uintptr_t)hEvent);
   if (code == 0 && event == c.events.end()) {
      code = ERROR_INVALID_HANDLE;
   }
   if (code != 0) {
      SetLastError(code);
      return FALSE;
   }
   event->second.signalled = true;
   WakeDue(c);
   return TRUE;
}

WINSIM_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
   {
      WINSIM_LOCKED();
      DWORD code = WinsimEnterCallWith(
         "WaitForSingleObject",
         WinsimArgs().Pointer("hHandle", hHandle).Number("dwMilliseconds", dwMilliseconds).Str(), "");
      if (code != 0) {
         SetLastError(code);
         return WAIT_FAILED;
      }
   }
   Clock &c = TheClock();
   std::unique_lock<std::mutex> guard(c.lock);
   auto event = c.events.find((uintptr_t)hHandle);
   if (event == c.events.end()) {
      guard.unlock();
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
   }
   if (event->second.signalled) {
      if (!event->second.manualReset) {
         event->second.signalled = false;
      }
      return WAIT_OBJECT_0;
   }
   if (dwMilliseconds == 0) {
      return WAIT_TIMEOUT;
   }
   if (!c.held && dwMilliseconds != INFINITE) {
      c.uptime += dwMilliseconds;
      WakeDue(c);
      return WAIT_TIMEOUT;
   }
   Sleeper s;
   s.until = c.uptime + dwMilliseconds;
   s.timed = dwMilliseconds != INFINITE;
   s.event = (uintptr_t)hHandle;
   return Block(c, guard, &s) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

WINSIM_API BOOL WINAPI CloseHandle(HANDLE hObject)
{
   WINSIM_LOCKED();
   DWORD code = WinsimEnterCallWith("CloseHandle", WinsimArgs().Pointer("hObject", hObject).Str(), "");
   Clock &c = TheClock();
   std::lock_guard<std::mutex> guard(c.lock);
   auto event = c.events.find((uintptr_t)hObject);
   if (code == 0 && event == c.events.end()) {
      code = ERROR_INVALID_HANDLE;
   }
   if (code != 0) {
      SetLastError(code);
      return FALSE;
   }
   c.events.erase(event);
   WinsimCountClose(WINSIM_COUNT_EVENT);
   return TRUE;
}

WINSIM_API void winsim_clock_advance(ULONGLONG milliseconds)
{
   WINSIM_LOCKED();
   Clock &c = TheClock();
   std::lock_guard<std::mutex> guard(c.lock);
   c.uptime += milliseconds;
   WakeDue(c);
}

WINSIM_API void winsim_clock_hold(BOOL hold)
{
   Clock &c = TheClock();
   std::lock_guard<std::mutex> guard(c.lock);
   c.held = hold != FALSE;
}

WINSIM_API BOOL winsim_clock_wait_for_sleepers(unsigned count, unsigned realTimeoutMs)
{
   Clock &c = TheClock();
   std::unique_lock<std::mutex> guard(c.lock);
   bool reached =
      c.changed.wait_for(guard, std::chrono::milliseconds(realTimeoutMs), [&c, count] { return c.blocked >= count; });
   return reached ? TRUE : FALSE;
}
