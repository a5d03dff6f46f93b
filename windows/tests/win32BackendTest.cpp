/*
 * win32BackendTest.cpp --
 *
 *    winsim.dll's Win32 back end under Wine: a machine file laid out with the real registry,
 *    service manager and files, checked with the real calls (RegGetValueW, QueryServiceStatusEx,
 *    GetFileVersionInfoW, LoadLibraryExW) and read back with winsim_save_machine_json against
 *    what winsim on Linux saves for the same file; refusals that leave the machine as it was; a
 *    reset; and a reboot (a wineserver restart) that drops volatile keys and replaces a running
 *    driver's image.
 */

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refusalText.h"
#include "win32BackendMachine.h"

namespace {

/* Z: is the Unix root under Wine. */
const std::string kSasGuest = "Z:" WIN32_BACKEND_SCENARIOS "/machines/sasGuest.json";
/*
 * What winsim on Linux saves for sasGuest.json, in the members the Win32 back end keeps too
 * (the Windows parts and the installer's): winsim_save_machine_json of libwinsim.so after
 * winsim_load_machine_file, members os, registry, windowsFolder, files, modules, services,
 * installer, driverStore and pendingPackages.
 */
const std::string kSasGuestWinsimSave = "Z:" WIN32_BACKEND_TESTS "/sasGuestWinsimSave.json";

std::string Utf8(const std::wstring &text)
{
   int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, NULL, 0, NULL, NULL);
   std::string out(size > 0 ? size - 1 : 0, '\0');
   if (size > 1) {
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, NULL, NULL);
   }
   return out;
}

bool KeyExists(const wchar_t *path)
{
   HKEY key = NULL;
   if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return false;
   }
   RegCloseKey(key);
   return true;
}

/* The version GetFileVersionInfoW and VerQueryValueW give: "a.b.c.d", or "error N". */
std::string FileVersion(const wchar_t *path, UINT *fixedSize = NULL)
{
   DWORD ignored = 0, size = GetFileVersionInfoSizeW(path, &ignored);
   if (size == 0) {
      return "error " + std::to_string(GetLastError());
   }
   std::vector<BYTE> block(size);
   VS_FIXEDFILEINFO *info = NULL;
   UINT infoSize = 0;
   if (!GetFileVersionInfoW(path, 0, size, block.data()) || !VerQueryValueW(block.data(), L"\\", (LPVOID *)&info, &infoSize)) {
      return "error " + std::to_string(GetLastError());
   }
   if (fixedSize != NULL) {
      *fixedSize = infoSize;
   }
   return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
          std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

/* dwCurrentState of the service, or 0 with *error set. */
DWORD ServiceState(const wchar_t *name, DWORD *error)
{
   DWORD state = 0;
   *error = 0;
   SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
   SC_HANDLE service = manager != NULL ? OpenServiceW(manager, name, SERVICE_QUERY_STATUS) : NULL;
   SERVICE_STATUS_PROCESS status;
   DWORD needed = 0;
   if (service != NULL && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof status, &needed)) {
      state = status.dwCurrentState;
   } else {
      *error = GetLastError();
   }
   if (service != NULL) {
      CloseServiceHandle(service);
   }
   if (manager != NULL) {
      CloseServiceHandle(manager);
   }
   return state;
}

/* Whether newdev.dll loads from the system folder with DiInstallDriverW leading into winsim.dll. */
DWORD NewdevStandIn(bool *intoWinsim)
{
   *intoWinsim = false;
   HMODULE newdev = LoadLibraryExW(L"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
   if (newdev == NULL) {
      return GetLastError();
   }
   FARPROC proc = GetProcAddress(newdev, "DiInstallDriverW");
   HMODULE owner = NULL;
   *intoWinsim = proc != NULL &&
                 GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    (LPCWSTR)(void *)proc, &owner) &&
                 owner == GetModuleHandleW(L"winsim.dll");
   FreeLibrary(newdev);
   return 0;
}

void LoadSasGuest(void)
{
   std::string error;
   ASSERT_TRUE(MachineLoad(ReadText(kSasGuest), &error)) << error;
}

std::string Lines(const std::vector<std::string> &lines)
{
   std::string text;
   for (const std::string &line : lines) {
      text += line + "\n";
   }
   return text;
}

} // namespace

/* The machine file's sections as the real calls see them. */
TEST(Win32Backend, SasGuestLaidOutOnTheRealSystem)
{
   LoadSasGuest();
   struct RegCase {
      const wchar_t *key, *name;
      DWORD type;
      std::wstring text;   /* REG_SZ / REG_EXPAND_SZ */
      DWORD number;        /* REG_DWORD */
   } regCases[] = {
      { L"SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix", L"Enabled", REG_DWORD, L"", 1 },
      { L"SOFTWARE\\Korvane, Inc.\\Korvane Drivers", L"diskdrv.installPath", REG_SZ, L"C:\\Drivers\\diskdrv\\diskdrv.sys", 0 },
      { L"System\\CurrentControlSet\\Services\\diskdrv", L"Type", REG_DWORD, L"", 1 },
      /* As the machine file gives it, not as Wine's service manager writes it (REG_SZ). */
      { L"System\\CurrentControlSet\\Services\\diskdrv", L"ImagePath", REG_EXPAND_SZ,
        L"\\SystemRoot\\System32\\drivers\\diskdrv.sys", 0 },
   };
   for (const RegCase &c : regCases) {
      SCOPED_TRACE(Utf8(c.key) + " " + Utf8(c.name));
      BYTE data[1024];
      DWORD type = 0, size = sizeof data;
      ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, c.key, c.name, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size));
      EXPECT_EQ(c.type, type);
      if (type == REG_DWORD) {
         EXPECT_EQ(c.number, *(DWORD *)data);
      } else {
         EXPECT_EQ(c.text, std::wstring((const wchar_t *)data));
      }
   }

   struct FileCase {
      const wchar_t *path;
      const char *version;
   } fileCases[] = {
      { L"C:\\Drivers\\diskdrv\\diskdrv.sys", "2.0.0.0" },
      { L"C:\\windows\\system32\\drivers\\diskdrv.sys", "1.9.0.0" },
      /* An INF is a text: no version resource. */
      { L"C:\\Drivers\\diskdrv\\diskdrv.inf", "error 1812" },
   };
   for (const FileCase &c : fileCases) {
      SCOPED_TRACE(Utf8(c.path));
      UINT fixedSize = 0;
      EXPECT_EQ(c.version, FileVersion(c.path, &fixedSize));
      EXPECT_EQ(strcmp(c.version, "error 1812") == 0 ? 0u : sizeof(VS_FIXEDFILEINFO), fixedSize);
   }

   DWORD error = 0;
   EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(L"diskdrv", &error)) << error;
   bool intoWinsim = false;
   EXPECT_EQ(0u, NewdevStandIn(&intoWinsim));
   EXPECT_TRUE(intoWinsim);
   EXPECT_EQ(0, MachineOpenTotal());
}

/*
 * A running service whose image path Wine cannot start a driver on (no such file; a relative
 * path) runs all the same, and its key names the machine file's image. Such a service stays
 * (Wine cannot stop a driver): the test runs in a prefix of its own.
 */
TEST(Win32BackendAlone, DISABLED_RunningServiceWhoseImageCannotRun)
{
   struct Case {
      const char *service;
      const char *imagePath;     /* as JSON */
      std::wstring expected;
   } cases[] = {
      { "absentdrv", R"(\\SystemRoot\\System32\\drivers\\absentdrv.sys)", L"\\SystemRoot\\System32\\drivers\\absentdrv.sys" },
      { "relativedrv", R"(drivers\\relativedrv.sys)", L"drivers\\relativedrv.sys" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.service);
      std::string error;
      ASSERT_TRUE(MachineLoad(std::string(R"({"files": [{"path": "C:\\Windows\\drivers\\)") + c.service +
                                 R"(.sys", "version": "1.0.0.0"}], "services": [{"name": ")" + c.service +
                                 R"(", "type": 1, "state": 4, "imagePath": ")" + c.imagePath + R"("}]})",
                              &error)) << error;
      std::wstring service(c.service, c.service + strlen(c.service));
      DWORD serviceError = 0;
      EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(service.c_str(), &serviceError)) << serviceError;
      wchar_t data[MAX_PATH];
      DWORD type = 0, size = sizeof data;
      ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, (L"System\\CurrentControlSet\\Services\\" + service).c_str(),
                                            L"ImagePath", RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size));
      EXPECT_EQ((DWORD)REG_EXPAND_SZ, type);
      EXPECT_EQ(c.expected, data);
   }
}

/* What winsim on Linux saves for the same file, but for what Wine adds (see MachineDifferences). */
TEST(Win32Backend, SasGuestSavesAsWinsimDoes)
{
   LoadSasGuest();
   std::string winsim = ReadText(kSasGuestWinsimSave);
   ASSERT_FALSE(winsim.empty()) << kSasGuestWinsimSave;
   std::vector<std::string> differences = MachineDifferences(winsim, MachineSave());
   EXPECT_TRUE(differences.empty()) << Lines(differences);
}

/* A restart of the service saves the machine and loads the save: the same machine. */
TEST(Win32Backend, SaveLoadsBackToTheSameMachine)
{
   LoadSasGuest();
   std::string first = MachineSave(), error;
   ASSERT_TRUE(MachineLoadOver(first, &error)) << error;
   std::string second = MachineSave();
   for (const char *member : { "registry", "folders", "files", "modules", "services", "installer" }) {
      EXPECT_EQ(SavedMember(first, member), SavedMember(second, member)) << member;
   }
   DWORD stateError = 0;
   EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(L"diskdrv", &stateError)) << stateError;
}

/*
 * What cannot be laid out is refused with its place, and the machine is the one before: also
 * what the refused file laid out before the refusal (a key, a file, a service) is gone.
 */
TEST(Win32Backend, RefusedMachineLeavesTheMachineAsItWas)
{
   const std::string refusedKey = R"({"key": "SOFTWARE\\Korvane, Inc.\\Refused", "values": [{"name": "Mark", "type": "REG_DWORD", "data": 3}]})";
   struct Case {
      const char *name;
      std::string machine;
      const char *error;
   } cases[] = {
      { "a Windows version Wine has no name for",
        R"({"os": {"major": 6, "minor": 1, "build": 7600, "servicePackMajor": 0}, "registry": [)" + refusedKey + "]}",
        "os: Windows 6.1 with service pack 0 is not a version Wine can report (it reports 10.0, 6.3, 6.2, 6.1 SP1, "
        "6.0 SP2 and 5.2 SP2)" },
      { "another Windows folder", R"({"registry": [)" + refusedKey + R"(], "windowsFolder": "D:\\Windows"})",
        "windowsFolder: this system's folder is C:\\windows; the Win32 back end cannot lay out another" },
      { "a file after one written",
        R"({"registry": [)" + refusedKey +
           R"(], "files": [{"path": "C:\\Drivers\\refused\\refused.sys", "version": "1.0.0.0"}, {"path": "refused.sys"}]})",
        "files[1].path: expected a full file path" },
      { "a file name with a character no file name may hold",
        R"({"registry": [)" + refusedKey + R"(], "files": [{"path": "C:\\Drivers\\refused\\bad|name.sys"}]})",
        "files[0].path: expected a full file path" },
      { "an INF with a version",
        R"({"files": [{"path": "C:\\Drivers\\refused\\refused.inf", "version": "1.0.0.0", "inf": {"service": "refuseddrv", "driverFile": "refused.sys"}}]})",
        "files[0].version: an INF package is a text: it has no version resource" },
      { "a module other than the stand-in", R"({"registry": [)" + refusedKey + R"(], "modules": [{"name": "other.dll"}]})",
        "modules[0]: the Win32 back end lays out one module: newdev.dll in the system folder, exporting DiInstallDriverW" },
      { "a pending service state",
        R"({"registry": [)" + refusedKey + R"(], "services": [{"name": "refuseddrv", "type": 1, "state": 2}]})",
        "services[0].state: only 1 (stopped) and 4 (running) can be laid out on a real service manager" },
      { "registry files", R"({"registryFiles": ["Z:\\nowhere.reg"]})",
        "registryFiles: registry files are not read on the Win32 back end; list the keys in \"registry\"" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      LoadSasGuest();
      std::string before = MachineSave(), error;
      EXPECT_FALSE(MachineLoadOver(c.machine, &error));
      EXPECT_EQ(c.error, RefusalText(error));
      std::string after = MachineSave();
      for (const char *member : { "registry", "files", "modules", "services" }) {
         EXPECT_EQ(SavedMember(before, member), SavedMember(after, member)) << member;
      }
      EXPECT_FALSE(KeyExists(L"SOFTWARE\\Korvane, Inc.\\Refused"));
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\Drivers\\refused"));
      DWORD serviceError = 0;
      ServiceState(L"refuseddrv", &serviceError);
      EXPECT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, serviceError);
      EXPECT_EQ(L"win10", [] {
         wchar_t version[32] = L"";
         DWORD size = sizeof version;
         RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine", L"Version", RRF_RT_REG_SZ, NULL, version, &size);
         return std::wstring(version);
      }());
   }
}

/*
 * A reset takes away what a machine file laid out: keys, files and the folders made for them,
 * folders, a stopped service; the stand-in newdev.dll that the file left out is back.
 */
TEST(Win32Backend, ResetTakesAwayWhatWasLaidOut)
{
   std::string error;
   ASSERT_TRUE(MachineLoad(R"({
      "registry": [{"key": "SOFTWARE\\Korvane, Inc.\\Reset", "volatile": true, "values": [{"name": "Mark", "type": "REG_DWORD", "data": 1}]},
                   {"key": "SOFTWARE\\Winsim Reset Test\\Deep\\Key", "class": "Reset", "values": []}],
      "folders": ["C:\\Drivers\\resetfolder\\inner"],
      "files": [{"path": "C:/Drivers/reset/other/../deep/./reset.sys", "version": "3.1.4.1", "fixedInfoSize": 40},
                {"path": "C:\\Drivers\\reset\\reset.inf", "inf": {"service": "resetdrv", "driverFile": "reset.sys"}}],
      "services": [{"name": "resetdrv", "type": 1, "state": 1}]
   })", &error)) << error;
   UINT fixedSize = 0;
   EXPECT_EQ("3.1.4.1", FileVersion(L"C:\\Drivers\\reset\\deep\\reset.sys", &fixedSize));
   EXPECT_EQ(40u, fixedSize);
   std::string save = MachineSave(), values;
   bool isVolatile = false;
   ASSERT_TRUE(SavedKey(save, "SOFTWARE\\Korvane, Inc.\\Reset", &isVolatile, &values)) << save;
   EXPECT_TRUE(isVolatile);
   EXPECT_EQ(R"([{"name":"Mark","type":"REG_DWORD","data":1}])", values);
   EXPECT_EQ(R"(["C:\\Drivers\\resetfolder\\inner"])", SavedMember(save, "folders"));
   /* The path as it resolves; a running driver's image, laid out before, may be listed too. */
   std::string files = SavedMember(save, "files");
   for (const char *file : { R"({"path":"C:\\Drivers\\reset\\deep\\reset.sys","version":"3.1.4.1","fixedInfoSize":40})",
                             R"({"path":"C:\\Drivers\\reset\\reset.inf","inf":{"service":"resetdrv","driverFile":"reset.sys","storage":false}})" }) {
      EXPECT_NE(std::string::npos, files.find(file)) << files;
   }
   EXPECT_EQ("[]", SavedMember(save, "modules"));
   bool intoWinsim = false;
   EXPECT_EQ((DWORD)ERROR_MOD_NOT_FOUND, NewdevStandIn(&intoWinsim));

   MachineReset();
   EXPECT_FALSE(KeyExists(L"SOFTWARE\\Korvane, Inc.\\Reset"));
   EXPECT_FALSE(KeyExists(L"SOFTWARE\\Winsim Reset Test\\Deep"));
   for (const wchar_t *path : { L"C:\\Drivers\\reset", L"C:\\Drivers\\resetfolder" }) {
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path)) << Utf8(path);
   }
   DWORD serviceError = 0;
   ServiceState(L"resetdrv", &serviceError);
   EXPECT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, serviceError);
   EXPECT_EQ(0u, NewdevStandIn(&intoWinsim));
   EXPECT_TRUE(intoWinsim);
   EXPECT_EQ(R"([{"name":"newdev.dll","folder":"C:\\windows\\system32","exports":["DiInstallDriverW"]}])",
             SavedMember(MachineSave(), "modules"));
}

/*
 * The driver installer's new service gets its image path from the service manager, in the type
 * the machine's manager writes: Windows' REG_EXPAND_SZ unless the file says REG_SZ (Wine's own
 * manager writes REG_SZ either way).
 */
TEST(Win32Backend, InstallerImagePathInTheMachinesType)
{
   struct Case {
      const char *manager;
      DWORD type;
      const char *saved;
   } cases[] = {
      { "", REG_EXPAND_SZ, "" },
      { R"("serviceManager": {"imagePathType": "REG_EXPAND_SZ"},)", REG_EXPAND_SZ, "" },
      { R"("serviceManager": {"imagePathType": "REG_SZ"},)", REG_SZ, R"({"imagePathType":"REG_SZ"})" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.manager);
      std::string error;
      ASSERT_TRUE(MachineLoad(std::string("{") + c.manager + R"(
         "files": [{"path": "C:\\Drivers\\typedrv\\typedrv.inf", "inf": {"service": "typedrv", "driverFile": "typedrv.sys"}},
                   {"path": "C:\\Drivers\\typedrv\\typedrv.sys", "version": "1.2.3.4"}]})", &error)) << error;
      DWORD serviceError = 0;
      ServiceState(L"typedrv", &serviceError);
      ASSERT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, serviceError);
      ASSERT_TRUE(MachineStagePackage("C:\\Drivers\\typedrv\\typedrv.inf"));
      EXPECT_EQ((DWORD)SERVICE_STOPPED, ServiceState(L"typedrv", &serviceError)) << serviceError;
      wchar_t data[MAX_PATH];
      DWORD type = 0, size = sizeof data;
      ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\typedrv", L"ImagePath",
                                            RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size));
      EXPECT_EQ(c.type, type);
      EXPECT_EQ(std::wstring(L"\\SystemRoot\\System32\\drivers\\typedrv.sys"), data);
      EXPECT_EQ(c.saved, SavedMember(MachineSave(), "serviceManager"));
      MachineReset();
      ServiceState(L"typedrv", &serviceError);
      EXPECT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, serviceError);
   }
}

/*
 * A reboot in two processes around a restart of the wineserver. The first lays out a volatile
 * and an ordinary key and a running driver, stages a newer package of it and reboots the
 * machine: the package's image cannot replace the running one before the boot.
 */
namespace {

const char kRebootMachine[] = R"({
  "registry": [{"key": "SOFTWARE\\Korvane, Inc.\\Reboot\\Volatile", "volatile": true, "values": [{"name": "Mark", "type": "REG_DWORD", "data": 7}]},
               {"key": "SOFTWARE\\Korvane, Inc.\\Reboot\\Kept", "values": [{"name": "Mark", "type": "REG_SZ", "data": "kept"}]}],
  "files": [{"path": "C:\\Drivers\\rebootdrv\\rebootdrv.sys", "version": "2.0.0.0"},
            {"path": "C:\\Drivers\\rebootdrv\\rebootdrv.inf", "inf": {"service": "rebootdrv", "driverFile": "rebootdrv.sys", "storage": true}},
            {"path": "C:\\Windows\\System32\\drivers\\rebootdrv.sys", "version": "1.9.0.0"}],
  "services": [{"name": "rebootdrv", "type": 1, "state": 4, "imagePath": "\\SystemRoot\\System32\\drivers\\rebootdrv.sys"}],
  "modules": [{"name": "newdev.dll", "exports": ["DiInstallDriverW"]}]
})";
const unsigned long long kHourMs = 3600ull * 1000;

unsigned long long Uptime(const std::string &save)
{
   std::string text = SavedMember(save, "uptimeMs");
   return text.empty() ? 0 : std::stoull(text);
}

} // namespace

TEST(Win32BackendReboot, DISABLED_FirstHalf)
{
   std::string error, values;
   ASSERT_TRUE(MachineLoad(kRebootMachine, &error)) << error;
   bool isVolatile = false;
   std::string save = MachineSave();
   ASSERT_TRUE(SavedKey(save, "SOFTWARE\\Korvane, Inc.\\Reboot\\Volatile", &isVolatile, &values));
   EXPECT_TRUE(isVolatile);
   ASSERT_TRUE(SavedKey(save, "SOFTWARE\\Korvane, Inc.\\Reboot\\Kept", &isVolatile, &values));
   EXPECT_FALSE(isVolatile);
   MachineClockAdvance(kHourMs);
   EXPECT_GE(Uptime(MachineSave()), kHourMs);

   ASSERT_TRUE(MachineStagePackage("C:\\Drivers\\rebootdrv\\rebootdrv.inf"));
   EXPECT_EQ(R"(["oem1.inf"])", SavedMember(MachineSave(), "pendingPackages"));
   MachineReboot();
   EXPECT_EQ("[]", SavedMember(MachineSave(), "pendingPackages"));
   /* The running driver keeps its image until the boot. */
   EXPECT_EQ("1.9.0.0", FileVersion(L"C:\\windows\\system32\\drivers\\rebootdrv.sys"));
   EXPECT_LT(Uptime(MachineSave()), kHourMs);
}

TEST(Win32BackendReboot, DISABLED_SecondHalf)
{
   EXPECT_FALSE(KeyExists(L"SOFTWARE\\Korvane, Inc.\\Reboot\\Volatile"));
   EXPECT_TRUE(KeyExists(L"SOFTWARE\\Korvane, Inc.\\Reboot\\Kept"));
   EXPECT_EQ("2.0.0.0", FileVersion(L"C:\\windows\\system32\\drivers\\rebootdrv.sys"));
   /* The package's image path, as Windows' service manager writes it. */
   DWORD type = 0;
   EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\rebootdrv", L"ImagePath",
                                         RRF_RT_ANY | RRF_NOEXPAND, &type, NULL, NULL));
   EXPECT_EQ((DWORD)REG_EXPAND_SZ, type);
   DWORD error = 0;
   EXPECT_EQ((DWORD)SERVICE_RUNNING, ServiceState(L"rebootdrv", &error)) << error;

   std::string save = MachineSave(), values;
   bool isVolatile = false;
   EXPECT_FALSE(SavedKey(save, "SOFTWARE\\Korvane, Inc.\\Reboot\\Volatile", &isVolatile, &values));
   ASSERT_TRUE(SavedKey(save, "SOFTWARE\\Korvane, Inc.\\Reboot\\Kept", &isVolatile, &values));
   EXPECT_EQ(R"([{"name":"Mark","type":"REG_SZ","data":"kept"}])", values);
   EXPECT_NE(std::string::npos, SavedMember(save, "files").find(
                R"({"path":"C:\\Windows\\System32\\drivers\\rebootdrv.sys","version":"2.0.0.0"})"));
   EXPECT_EQ(R"([{"name":"rebootdrv","state":4}])", SavedMember(save, "services"));
   EXPECT_LT(Uptime(save), kHourMs);
   EXPECT_EQ(0, MachineOpenTotal());
}
