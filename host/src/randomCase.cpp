/*
 * randomCase.cpp --
 *
 *    Drawing random cases and writing them as scenarios. Every number comes from the case's
 *    RandomSource, in a fixed order, so a seed and a run number give the same case anywhere.
 */

#include "randomCase.h"

#include <algorithm>

#include "winsim/winsim.h"

namespace {

uint64_t SplitMix(uint64_t *state)
{
   uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
   z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
   return z ^ (z >> 31);
}

uint64_t Rotl(uint64_t x, int k)
{
   return (x << k) | (x >> (64 - k));
}

const char kStore[] = "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\OnlineDisks";
const char kMark[] = "SOFTWARE\\Korvane, Inc.\\Korvane Tools\\Hallix\\RebootPending";
const char kDiskClass[] = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

/* A JSON string literal. */
std::string Quote(const std::string &text)
{
   std::string out = "\"";
   for (unsigned char c : text) {
      switch (c) {
      case '"':
         out += "\\\"";
         break;
      case '\\':
         out += "\\\\";
         break;
      case '\n':
         out += "\\n";
         break;
      case '\t':
         out += "\\t";
         break;
      default:
         if (c < 0x20) {
            char escaped[8];
            g_snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
         } else {
            out += (char)c;
         }
      }
   }
   return out + "\"";
}

std::string Bool(bool value)
{
   return value ? "true" : "false";
}

std::string AdapterId(unsigned adapter)
{
   char id[96];
   g_snprintf(id, sizeof id, "PCI\\VEN_KVXS&DEV_05A5&SUBSYS_05A5D15C&REV_02\\4&1A2B3C4D&0&%04X", 0x10 + 8 * adapter);
   return id;
}

std::string DiskPath(const RandomDisk &disk)
{
   char path[160];
   g_snprintf(path, sizeof path, "\\\\?\\scsi#disk&ven_kvx&prod_virtual_disk#5&%08x&%u&%06x#%s",
              0x3c2d1e00u + disk.adapter, disk.pathTag, disk.address, kDiskClass);
   return path;
}

std::vector<DWORD> CodesOf(const char *operation)
{
   unsigned count = winsim_operation_fault_codes(operation, NULL, 0);
   std::vector<DWORD> codes(count);
   winsim_operation_fault_codes(operation, codes.data(), count);
   /* Not found from opening a key that exists is another machine's answer. */
   if (g_str_has_prefix(operation, "RegOpenKeyEx")) {
      codes.erase(std::remove(codes.begin(), codes.end(), (DWORD)ERROR_FILE_NOT_FOUND), codes.end());
   }
   return codes;
}

bool IsManagementCall(const std::string &operation)
{
   return operation == "MI_Session_Invoke" || operation == "MI_Instance_GetElement" ||
          operation == "MI_Operation_GetInstance";
}

/* A fault event on an operation of the machine's table, aimed or not, once or persistent. */
std::string DrawFaultEvent(RandomSource &rng, const RandomCase &c)
{
   std::vector<std::string> operations;
   for (unsigned k = 0; winsim_operation_name(k) != NULL; k++) {
      if (!CodesOf(winsim_operation_name(k)).empty()) {
         operations.push_back(winsim_operation_name(k));
      }
   }
   std::string operation = operations[rng.Below((unsigned)operations.size())];
   std::vector<DWORD> codes = CodesOf(operation.c_str());
   DWORD code = codes[rng.Below((unsigned)codes.size())];
   unsigned nth = 1 + rng.Below(3);
   /* An answer that asks again, given for ever, is one Windows never gives. */
   bool persistent = rng.Chance(20) && code != ERROR_MORE_DATA;
   std::string target;
   if (IsManagementCall(operation) && rng.Chance(40) && !c.machine.disks.empty()) {
      target = "disk:" + std::to_string(rng.Below((unsigned)c.machine.disks.size()));
   } else if (g_str_has_prefix(operation.c_str(), "Reg") && rng.Chance(40)) {
      switch (rng.Below(3)) {
      case 0:
         target = kStore;
         break;
      case 1:
         target = kMark;
         break;
      default: {
         char sub[32];
         unsigned adapter = rng.Below(c.machine.adapters);
         g_snprintf(sub, sizeof sub, "\\0x%x:0x%x", 2 + adapter, 0x10 + 8 * adapter);
         target = std::string(kStore) + sub;
      }
      }
   }
   std::string text = "{\"event\": \"fault\", \"operation\": " + Quote(operation) +
                      ", \"nth\": " + std::to_string(nth) + ", \"code\": " + std::to_string(code);
   if (persistent) {
      text += ", \"persistent\": true";
   }
   if (!target.empty()) {
      text += ", \"target\": " + Quote(target);
   }
   return text + "}";
}

RandomMachine DrawMachine(RandomSource &rng)
{
   RandomMachine m;
   unsigned os = rng.Below(100);
   if (os < 10) {
      m.osBuild = 22631;
   } else if (os < 15) {
      m.osMajor = 6;
      m.osMinor = 3;
      m.osBuild = 9600;
   }
   unsigned policy = rng.Below(100);
   m.policy = policy < 92 ? 1 : policy < 96 ? 0 : -1;
   m.serviceExists = rng.Chance(92);
   unsigned image = rng.Below(100);
   m.imageVersion = image < 70 ? "1.9.0.0" : image < 85 ? "2.0.0.0" : "2.1.0.0";
   m.rebootNeeded = rng.Chance(85);
   unsigned installer = rng.Below(100);
   m.installerFailure = installer < 88 ? 0 : installer < 94 ? 5 : 0xE000020Bu;
   m.setAttributesRefused = rng.Chance(20);
   unsigned reason = rng.Below(100);
   m.onlineOfflineReason = reason < 70 ? "null" : reason < 90 ? "0" : "kept";
   m.serviceAtReboot = rng.Chance(10);
   m.imagePathText = rng.Chance(15);
   m.clusteredOnlineAllowed = rng.Chance(30);
   unsigned late = rng.Below(100);
   m.lateSasArrivalMs = late < 80 ? 0 : late < 95 ? 9000 : 130000;
   m.adapters = 1 + rng.Below(3);
   unsigned count = 1 + rng.Below(8);
   std::vector<unsigned> nextAddress(m.adapters, 0);
   for (unsigned i = 0; i < count; i++) {
      RandomDisk d;
      d.adapter = rng.Below(m.adapters);
      bool twin = i > 0 && rng.Chance(6);
      if (twin) {
         RandomDisk &other = m.disks[rng.Below(i)];
         d.adapter = other.adapter;
         d.address = other.address;
         other.ownPath = true;
         d.ownPath = true;
      } else {
         d.address = nextAddress[d.adapter]++;
      }
      d.pathTag = i;
      unsigned bus = rng.Below(100);
      d.busType = bus < 75 ? 10 : bus < 90 ? 11 : 8;
      d.offline = rng.Chance(30);
      unsigned why = rng.Below(100);
      d.offlineReason = why < 60 ? 1 : 2 + why % 6;
      d.readOnly = rng.Chance(30);
      d.clustered = d.busType == 10 && rng.Chance(5);
      m.disks.push_back(d);
   }
   return m;
}

std::string SetOptionEvent(const std::string &value)
{
   return "{\"event\": \"setOption\", \"name\": \"enableHallix\", \"value\": " + Quote(value) + "}";
}

std::string PoolEvent(const char *kind, RandomSource &rng, std::string *pool)
{
   std::string text = std::string("{\"event\": \"") + kind + "\"";
   if (rng.Chance(50)) {
      static const char *const kOffers[] = { "run", "run", "run", "hold", "refuse", "null" };
      *pool = kOffers[rng.Below(6)];
      text += ", \"threadPool\": " + Quote(*pool);
   }
   return text + "}";
}

} // namespace

RandomSource::RandomSource(uint64_t seed, uint64_t stream)
{
   uint64_t state = seed ^ (stream * 0xD1B54A32D192ED03ull);
   for (uint64_t &word : s) {
      word = SplitMix(&state);
   }
}

uint64_t RandomSource::Next()
{
   uint64_t result = Rotl(s[1] * 5, 7) * 9;
   uint64_t t = s[1] << 17;
   s[2] ^= s[0];
   s[3] ^= s[1];
   s[1] ^= s[2];
   s[0] ^= s[3];
   s[2] ^= t;
   s[3] = Rotl(s[3], 45);
   return result;
}

unsigned RandomSource::Below(unsigned n)
{
   /* Lemire's multiply-shift; the slight bias does not matter here. */
   return (unsigned)(((Next() >> 32) * (uint64_t)n) >> 32);
}

bool RandomSource::Chance(unsigned percent)
{
   return Below(100) < percent;
}

RandomCase RandomCaseDraw(uint64_t seed, unsigned run)
{
   RandomSource rng(seed, run);
   RandomCase c;
   c.seed = seed;
   c.run = run;
   c.machine = DrawMachine(rng);
   if (rng.Chance(5)) {
      c.config = "[hallix]\ndisabled=true\n";
   }
   static const char *const kPools[] = { "run", "run", "run", "hold", "refuse", "null" };
   c.pool = kPools[rng.Below(6)];
   std::string pool = c.pool;

   unsigned count = 3 + rng.Below(13);
   c.events.push_back("{\"event\": \"load\"}");
   while (c.events.size() < count) {
      unsigned pick = rng.Below(100);
      if (pick < 22) {
         static const char *const kValues[] = { "diskdrv a b", "diskdrv a b", "diskdrv a b", "diskdrv a b",
                                                "DISKDRV a b", "diskdrv\ta b", "otherdrv a b", "disabled",
                                                "diskdrv a", "diskdrv a b c" };
         c.events.push_back(SetOptionEvent(kValues[rng.Below(10)]));
      } else if (pick < 35) {
         c.events.push_back("{\"event\": \"serviceControl\", \"code\": 15}");
      } else if (pick < 46) {
         if (rng.Chance(70)) {
            c.events.push_back("{\"event\": \"serviceControl\", \"code\": 15}");
         }
         c.events.push_back(PoolEvent("reboot", rng, &pool));
      } else if (pick < 53) {
         c.events.push_back(PoolEvent("restart", rng, &pool));
      } else if (pick < 58) {
         c.events.push_back(std::string("{\"event\": \"reload\", \"config\": ") +
                            Quote(rng.Chance(50) ? "[hallix]\ndisabled=true\n" : "[hallix]\ndisabled=false\n") + "}");
      } else if (pick < 78) {
         unsigned disk = rng.Below((unsigned)c.machine.disks.size());
         unsigned what = rng.Below(3);
         std::string text = "{\"event\": \"setDisk\", \"index\": " + std::to_string(disk);
         if (what != 1) {
            text += ", \"offline\": " + Bool(rng.Chance(50));
         }
         if (what != 0) {
            text += ", \"readOnly\": " + Bool(rng.Chance(50));
         }
         c.events.push_back(text + "}");
      } else if (pick < 86) {
         if (pool == "hold") {
            c.events.push_back("{\"event\": \"runPool\"}");
         }
      } else if (pick < 90) {
         c.events.push_back("{\"event\": \"capabilities\", \"set\": true}");
      } else if (pick < 94) {
         c.events.push_back(rng.Chance(50) ? "{\"event\": \"hypervisor\", \"answer\": \"fail\"}"
                                           : "{\"event\": \"hypervisor\", \"answer\": \"reply\", \"text\": \"no\"}");
      } else {
         static const unsigned kCodes[] = { 1, 4, 15, 0x40 };
         c.events.push_back("{\"event\": \"serviceControl\", \"code\": " + std::to_string(kCodes[rng.Below(4)]) + "}");
      }
   }

   unsigned faultDraw = rng.Below(100);
   unsigned faults = faultDraw < 35 ? 0 : faultDraw < 65 ? 1 : faultDraw < 85 ? 2 : 3;
   unsigned callFaults = 0;
   for (unsigned f = 0; f < faults; f++) {
      if (rng.Chance(50)) {
         callFaults++;
         continue;
      }
      std::string fault = DrawFaultEvent(rng, c);
      size_t at = 1 + rng.Below((unsigned)c.events.size());
      c.events.insert(c.events.begin() + at, fault);
   }
   c.callFaults.resize(callFaults);
   c.powerLossCall = rng.Chance(20) ? 1 : 0;   /* the call is drawn with the call faults */
   return c;
}

void RandomCaseDrawCallFaults(RandomCase *c, const std::vector<std::string> &calls)
{
   RandomSource rng(c->seed, (uint64_t)c->run | (1ull << 40));
   if (calls.empty()) {
      c->callFaults.clear();
      c->powerLossCall = 0;
      return;
   }
   std::vector<RandomCallFault> drawn;
   for (RandomCallFault &fault : c->callFaults) {
      fault.call = 1 + rng.Below((unsigned)calls.size());
      fault.operation = calls[fault.call - 1];
      std::vector<DWORD> codes = CodesOf(fault.operation.c_str());
      if (codes.empty()) {
         continue;   /* a call that cannot fail */
      }
      fault.code = codes[rng.Below((unsigned)codes.size())];
      drawn.push_back(fault);
   }
   c->callFaults = drawn;
   if (c->powerLossCall != 0) {
      c->powerLossCall = 1 + rng.Below((unsigned)calls.size());
      c->powerLossOperation = calls[c->powerLossCall - 1];
   }
}

unsigned RandomCaseFaults(const RandomCase &c)
{
   unsigned faults = (unsigned)c.callFaults.size();
   for (const std::string &event : c.events) {
      faults += event.find("\"event\": \"fault\"") != std::string::npos ? 1 : 0;
   }
   return faults;
}

std::string RandomCaseScenario(const RandomCase &c, bool bare, const std::string &description)
{
   const RandomMachine &m = c.machine;
   std::string t = "{\n  \"name\": " + Quote("random." + std::to_string(c.seed) + "." + std::to_string(c.run)) + ",\n";
   t += "  \"description\": " +
        Quote(description.empty() ? "random run " + std::to_string(c.run) + " of seed " + std::to_string(c.seed)
                                  : description) +
        ",\n";
   t += "  \"machine\": {\n";
   t += "    \"os\": {\"major\": " + std::to_string(m.osMajor) + ", \"minor\": " + std::to_string(m.osMinor) +
        ", \"build\": " + std::to_string(m.osBuild) + ", \"servicePackMajor\": 0},\n";
   t += "    \"registry\": [\n";
   if (m.policy >= 0) {
      t += "      {\"key\": \"SOFTWARE\\\\Policies\\\\Korvane, Inc.\\\\Korvane Tools\\\\Hallix\", \"values\": "
           "[{\"name\": \"Enabled\", \"type\": \"REG_DWORD\", \"data\": " +
           std::to_string(m.policy) + "}]},\n";
   }
   t += "      {\"key\": \"SOFTWARE\\\\Korvane, Inc.\\\\Korvane Drivers\", \"values\": [{\"name\": "
        "\"diskdrv.installPath\", \"type\": \"REG_SZ\", \"data\": "
        "\"C:\\\\Drivers\\\\diskdrv\\\\diskdrv.sys\"}]}\n    ],\n";
   t += "    \"files\": [\n      {\"path\": \"C:\\\\Drivers\\\\diskdrv\\\\diskdrv.sys\", \"version\": \"2.0.0.0\"},\n"
        "      {\"path\": \"C:\\\\Drivers\\\\diskdrv\\\\diskdrv.inf\", \"inf\": {\"service\": \"diskdrv\", "
        "\"driverFile\": \"diskdrv.sys\", \"storage\": true}}";
   if (m.serviceExists) {
      t += ",\n      {\"path\": \"C:\\\\Windows\\\\System32\\\\drivers\\\\diskdrv.sys\", \"version\": " +
           Quote(m.imageVersion) + "}";
   }
   t += "\n    ],\n";
   if (m.serviceExists) {
      t += "    \"services\": [{\"name\": \"diskdrv\", \"type\": 1, \"state\": 4, \"imagePath\": "
           "\"\\\\SystemRoot\\\\System32\\\\drivers\\\\diskdrv.sys\"}],\n";
   }
   t += "    \"modules\": [{\"name\": \"newdev.dll\", \"exports\": [\"DiInstallDriverW\"]}],\n";
   t += "    \"installer\": {\"rebootNeeded\": " + Bool(m.rebootNeeded) + ", \"failure\": " +
        std::to_string(m.installerFailure) + (m.serviceAtReboot ? ", \"preConfigureService\": \"atReboot\"" : "") +
        "},\n";
   if (m.imagePathText) {
      t += "    \"serviceManager\": {\"imagePathType\": \"REG_SZ\"},\n";
   }
   t += "    \"adapters\": [\n";
   for (unsigned a = 0; a < m.adapters; a++) {
      t += "      {\"instanceId\": " + Quote(AdapterId(a)) + ", \"busNumber\": " + std::to_string(2 + a) +
           ", \"address\": " + std::to_string(0x10 + 8 * a) + "}" + (a + 1 < m.adapters ? ",\n" : "\n");
   }
   t += "    ],\n    \"disks\": [\n";
   for (size_t i = 0; i < m.disks.size(); i++) {
      const RandomDisk &d = m.disks[i];
      t += "      {\"adapter\": " + Quote(AdapterId(d.adapter)) + ", \"address\": " + std::to_string(d.address) +
           ", \"busType\": " + std::to_string(d.busType);
      if (d.offline) {
         t += ", \"offline\": true, \"offlineReason\": " + std::to_string(d.offlineReason);
      }
      if (d.readOnly) {
         t += ", \"readOnly\": true";
      }
      if (d.clustered) {
         t += ", \"clustered\": true";
      }
      if (d.ownPath) {
         t += ", \"path\": " + Quote(DiskPath(d));
      }
      t += std::string("}") + (i + 1 < m.disks.size() ? ",\n" : "\n");
   }
   t += "    ],\n    \"storage\": {\"setAttributesOffline\": " +
        Quote(m.setAttributesRefused ? "refused" : "allowed") + ", \"onlineOfflineReason\": " +
        (m.onlineOfflineReason == "0" ? "0" : Quote(m.onlineOfflineReason)) + ", \"clusteredOnline\": " +
        Quote(m.clusteredOnlineAllowed ? "allowed" : "refused") + ", \"lateSasArrivalMs\": " +
        std::to_string(m.lateSasArrivalMs) + "}\n  },\n";
   t += "  \"host\": {\"config\": " + Quote(c.config) + ", \"threadPool\": " + Quote(c.pool) + "},\n";
   t += "  \"events\": [\n";
   std::vector<std::string> events;
   for (const RandomCallFault &fault : bare ? std::vector<RandomCallFault>() : c.callFaults) {
      events.push_back("{\"event\": \"fault\", \"call\": " + std::to_string(fault.call) + ", \"operation\": " +
                       Quote(fault.operation) + ", \"code\": " + std::to_string(fault.code) + "}");
   }
   if (!bare && c.powerLossCall != 0) {
      events.push_back("{\"event\": \"powerLoss\", \"call\": " + std::to_string(c.powerLossCall) + ", \"note\": " +
                       Quote("call " + std::to_string(c.powerLossCall) + " was " + c.powerLossOperation +
                             " in the run without call faults") + "}");
   }
   events.insert(events.end(), c.events.begin(), c.events.end());
   for (size_t i = 0; i < events.size(); i++) {
      t += "    " + events[i] + (i + 1 < events.size() ? ",\n" : "\n");
   }
   t += "  ]\n}\n";
   return t;
}
