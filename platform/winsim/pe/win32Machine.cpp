/*
 * win32Machine.cpp --
 *
 *    winsim.dll's Win32 back end, machine-wide parts: the lists of what was laid out, the clock
 *    (GetTickCount64 since the boot, the machine file's "uptimeMs") and the Windows version Wine
 *    reports for the machine file's "os" (Wine's setting HKCU\Software\Wine "Version").
 */

#include "machineSections.h"
#include "win32Backend.h"
#include "win32Calls.h"

#include "jsonread/jsonRead.h"

#include <glib.h>

#include <cstring>

#include "winsim/winsim.h"

namespace {

const char16_t *const kListNames[] = { u"Keys", u"Services", u"Files", u"Folders", u"Made Folders" };

std::vector<std::u16string> SplitMulti(const std::vector<uint8_t> &data)
{
   std::u16string text(data.size() / 2, u'\0');
   memcpy(&text[0], data.data(), text.size() * 2);
   std::vector<std::u16string> items;
   size_t start = 0;
   while (start < text.size()) {
      size_t end = text.find(u'\0', start);
      end = end == std::u16string::npos ? text.size() : end;
      if (end > start) {
         items.push_back(text.substr(start, end - start));
      }
      start = end + 1;
   }
   return items;
}

void WriteList(Win32LaidOut list, const std::vector<std::u16string> &items)
{
   std::u16string joined;
   for (const std::u16string &item : items) {
      joined += item + u'\0';
   }
   joined += u'\0';
   std::vector<uint8_t> data(joined.size() * 2);
   memcpy(data.data(), joined.data(), data.size());
   bool created = false;
   uint32_t rc = Win32RegCreate(WIN32_LAID_OUT_KEY, false, u"", &created);
   if (rc == 0) {
      rc = Win32RegWrite(WIN32_LAID_OUT_KEY, kListNames[list], 7 /* REG_MULTI_SZ */, data);
   }
   if (rc != 0) {
      g_warning("winsim: cannot keep the list of what was laid out: %u", rc);
   }
}

/* Clock: the tick count at the boot, in a volatile key that a restart of the machine drops. */
#define BOOT_KEY u"SOFTWARE\\Winsim\\Boot"

/* May lie before the real boot: a machine file's uptime is not bounded by this system's. */
int64_t BootTick(void)
{
   uint32_t type = 0;
   std::vector<uint8_t> data;
   int64_t tick = 0;
   if (Win32RegRead(BOOT_KEY, u"Tick", &type, &data) == 0 && type == REG_QWORD && data.size() == 8) {
      memcpy(&tick, data.data(), 8);
      return tick;
   }
   tick = (int64_t)Win32Ticks();
   bool created = false;
   data.resize(8);
   memcpy(data.data(), &tick, 8);
   if (Win32RegCreate(BOOT_KEY, true, u"", &created) != 0 || Win32RegWrite(BOOT_KEY, u"Tick", REG_QWORD, data) != 0) {
      g_warning("winsim: cannot keep the tick count of the boot");
   }
   return tick;
}

void SetBootTick(int64_t tick)
{
   std::vector<uint8_t> data(8);
   memcpy(data.data(), &tick, 8);
   BootTick();
   Win32RegWrite(BOOT_KEY, u"Tick", REG_QWORD, data);
}

/* A reset or a reboot: the clock starts at 0. */
void ClockReset(void)
{
   SetBootTick((int64_t)Win32Ticks());
}

void ClockSave(JsonBuilder *builder)
{
   WinsimSaveUptime(builder, WinsimClockNow());
}

bool ClockLoad(JsonRead *read, const JsonAt &machine)
{
   ULONGLONG milliseconds = 0;
   if (!WinsimReadUptime(read, machine, &milliseconds)) {
      return false;
   }
   SetBootTick((int64_t)Win32Ticks() - (int64_t)milliseconds);
   return true;
}

const char *const kClockMembers[] = { "uptimeMs", NULL };

WINSIM_COMPONENT(gClockComponent, "clock", kClockMembers, 4, ClockReset, ClockSave, ClockLoad, ClockReset);

/*
 * The Windows versions Wine reports, by its names for them. The build Wine gives is its own;
 * the machine file's build is not compared.
 */
struct WineVersion {
   const char16_t *name;
   DWORD major, minor;
   WORD servicePack;
};

const WineVersion kWineVersions[] = {
   { u"win10", 10, 0, 0 }, { u"win81", 6, 3, 0 }, { u"win8", 6, 2, 0 },
   { u"win7", 6, 1, 1 },   { u"vista", 6, 0, 2 }, { u"winxp64", 5, 2, 2 },
};

/* Nothing to forget: a load writes the version every time. */
void WineVersionReset(void)
{
}

/* machine.cpp's "os" saves the version. */
void WineVersionSave(JsonBuilder *builder)
{
}

/*
 * Reads "os" after machine.cpp's component did (the facts hold it, defaults included) and sets
 * Wine to report it to the programs started from now on; the running one keeps what it was
 * started with, so the version is set before the program starts as well.
 */
bool WineVersionLoad(JsonRead *read, const JsonAt &machine)
{
   const WinsimMachineFacts &facts = WinsimFacts();
   for (const WineVersion &version : kWineVersions) {
      if (version.major == facts.osMajor && version.minor == facts.osMinor &&
          version.servicePack == facts.servicePackMajor) {
         uint32_t rc = Win32UserRegWrite(u"Software\\Wine", u"Version", version.name);
         return rc == 0 || Win32Refuse(read, JsonReadMember(machine, "os"), "setting Wine's Windows version", rc);
      }
   }
   char *text = g_strdup_printf("Windows %u.%u with service pack %u is not a version Wine can report (it reports "
                                "10.0, 6.3, 6.2, 6.1 SP1, 6.0 SP2 and 5.2 SP2)",
                                (unsigned)facts.osMajor, (unsigned)facts.osMinor, (unsigned)facts.servicePackMajor);
   std::string what = text;
   g_free(text);
   return JsonReadFail(read, JsonReadMember(machine, "os"), what);
}

/* Right after machine.cpp's "os" (order 0): a refused version stops the load early. */
WINSIM_COMPONENT(gWineVersionComponent, "wineVersion", NULL, 1, WineVersionReset, WineVersionSave, WineVersionLoad,
                 NULL);

} // namespace

std::vector<std::u16string> Win32LaidOutList(Win32LaidOut list)
{
   WINSIM_LOCKED();
   uint32_t type = 0;
   std::vector<uint8_t> data;
   if (Win32RegRead(WIN32_LAID_OUT_KEY, kListNames[list], &type, &data) != 0 || type != 7 /* REG_MULTI_SZ */) {
      return std::vector<std::u16string>();
   }
   return SplitMulti(data);
}

void Win32LaidOutAdd(Win32LaidOut list, const std::u16string &item)
{
   WINSIM_LOCKED();
   std::vector<std::u16string> items = Win32LaidOutList(list);
   for (const std::u16string &known : items) {
      if (WinsimEqualNoCase(known, item)) {
         return;
      }
   }
   items.push_back(item);
   WriteList(list, items);
}

void Win32LaidOutClear(Win32LaidOut list)
{
   WINSIM_LOCKED();
   WriteList(list, std::vector<std::u16string>());
}

bool Win32Refuse(JsonRead *read, const JsonAt &at, const std::string &what, uint32_t code)
{
   return JsonReadFail(read, at, what + " failed with " + std::to_string(code));
}

ULONGLONG WinsimClockNow(void)
{
   WINSIM_LOCKED();
   int64_t uptime = (int64_t)Win32Ticks() - BootTick();
   return uptime > 0 ? (ULONGLONG)uptime : 0;
}

/* Time that passes between a host's events: the boot moves back. */
void winsim_clock_advance(ULONGLONG milliseconds)
{
   WINSIM_LOCKED();
   SetBootTick(BootTick() - (int64_t)milliseconds);
}
