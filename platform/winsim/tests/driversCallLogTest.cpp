/*
 * driversCallLogTest.cpp --
 *
 *    The call log of the driver side: each file, version, module, installer, service and
 *    version-check call records its arguments in the short text form, so a scenario can tell
 *    which DLL folders were searched, which flags and paths were passed.
 */

#include <functional>
#include <string>
#include <vector>

#include "driversFixture.h"

namespace {

// Checks the text that the driver-side calls leave in the call log. The fixture builds a machine
// with a module, a driver file, its INF and a running service. Each table row pairs an operation
// with a lambda that calls it and the exact argument text expected. The test clears the log, runs
// the lambda and looks up the newest entry of that operation, so a row may make other calls before
// and after the one it is about.
typedef BOOL (WINAPI *InstallProc)(HWND, LPCWSTR, DWORD, PBOOL);

// The inherited TearDown expects nothing left open, so each row has to close the handles and
// modules it opens.
class DriversCallLog : public DriversMachine {
protected:
   void SetUp() override
   {
      // Must come first: it resets the machine and would wipe out what is added below.
      DriversMachine::SetUp();
      // The list of exported names ends with NULL.
      static const char *const exports[] = { "DiInstallDriverW", NULL };
      // Added under its bare name, the module appears in the expected texts as
      // C:\Windows\System32\newdev.dll.
      ASSERT_TRUE(winsim_add_module("newdev.dll", NULL, exports));
      ASSERT_TRUE(winsim_add_file("C:\\Drivers\\diskdrv\\diskdrv.sys", "2.0.0.0"));
      ASSERT_TRUE(winsim_add_inf("C:\\Drivers\\diskdrv\\diskdrv.inf", "diskdrv", "diskdrv.sys", TRUE));
      winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   }

   /* The argument text of the last call of `operation`, or "(not called)". */
   static std::string LastArgs(const char *operation)
   {
      // Entries are numbered from 1, so the loop ends when k reaches 0 and the unsigned counter
      // never wraps. An empty log skips the loop at once.
      for (unsigned k = winsim_calls_total(); k >= 1; k--) {
         // Searching from the newest entry steps over clean-up. In the OpenServiceW row two
         // CloseServiceHandle entries come after the one wanted.
         if (strcmp(winsim_call_name(k), operation) == 0) {
            return winsim_call_args(k);
         }
      }
      return "(not called)";
   }
};

// `call` returns nothing because the row is about the log and not the result; a call that fails is
// recorded as well.
struct DriverCall {
   const char *operation;
   std::function<void()> call;
   const char *args;
};

// Output pointers are logged as "buffer" or NULL, flags and access masks in hex, sizes in decimal.
// A module asked for by bare name also lists the folders searched, while one with a full path does
// not, as the two LoadLibraryW rows show.
const DriverCall kDriverCalls[] = {
   { "GetFileAttributesA", [] { GetFileAttributesA("C:\\Drivers\\diskdrv\\diskdrv.inf"); },
     "path=\"C:\\Drivers\\diskdrv\\diskdrv.inf\"" },
   { "GetFileAttributesW", [] { GetFileAttributesW(u"C:\\Drivers\\diskdrv\\diskdrv.inf"); },
     "path=\"C:\\Drivers\\diskdrv\\diskdrv.inf\"" },
   { "SHGetFolderPathW", [] { WCHAR path[MAX_PATH]; SHGetFolderPathW(NULL, CSIDL_WINDOWS, NULL, 0, path); },
     "hwnd=NULL, csidl=0x24, token=NULL, flags=0x0, path=buffer" },
   { "SHGetFolderPathA", [] { SHGetFolderPathA(NULL, CSIDL_SYSTEM, NULL, 0, NULL); },
     "hwnd=NULL, csidl=0x25, token=NULL, flags=0x0, path=NULL" },
   { "GetFileVersionInfoSizeW", [] { GetFileVersionInfoSizeW(u"C:\\Drivers\\diskdrv\\diskdrv.sys", NULL); },
     "file=\"C:\\Drivers\\diskdrv\\diskdrv.sys\", handle=NULL" },
   { "GetFileVersionInfoW",
     [] { BYTE block[256]; GetFileVersionInfoW(u"C:\\Drivers\\diskdrv\\diskdrv.sys", 0, sizeof block, block); },
     "file=\"C:\\Drivers\\diskdrv\\diskdrv.sys\", handle=0, size=256, data=buffer" },
   { "VerQueryValueW",
     [] { BYTE block[256] = { 0 }; LPVOID value; UINT length; VerQueryValueW(block, u"\\", &value, &length); },
     "block=buffer, subBlock=\"\\\", buffer=buffer, length=buffer" },
   /* The folders a bare name is searched in. */
   { "LoadLibraryExW",
     [] { FreeLibrary(LoadLibraryExW(u"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32)); },
     "name=\"newdev.dll\", file=NULL, flags=0x800, search=\"C:\\Windows\\System32\"" },
   { "LoadLibraryW", [] { FreeLibrary(LoadLibraryW(u"newdev.dll")); },
     "name=\"newdev.dll\", search=\"C:\\Program Files\\Korvane\\Korvane Tools;C:\\Windows\\System32;"
     "C:\\Windows\"" },
   { "LoadLibraryW", [] { LoadLibraryW(u"C:\\Drivers\\none.dll"); }, "name=\"C:\\Drivers\\none.dll\"" },
   { "GetProcAddress",
     [] {
        // The module is loaded by bare name, but its handle is logged as the full path it was
        // found at.
        HMODULE module = LoadLibraryExW(u"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
        GetProcAddress(module, "DiInstallDriverW");
        FreeLibrary(module);
     },
     "module=\"C:\\Windows\\System32\\newdev.dll\", proc=\"DiInstallDriverW\"" },
   { "GetProcAddress", [] { GetProcAddress(NULL, (LPCSTR)1); }, "module=NULL, ordinal=1" },
   { "FreeLibrary", [] { FreeLibrary(LoadLibraryExW(u"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32)); },
     "module=\"C:\\Windows\\System32\\newdev.dll\"" },
   { "DiInstallDriverW",
     [] {
        HMODULE module = LoadLibraryExW(u"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // The address is cast by way of void (*)(void), the general function pointer type, which
        // avoids a compiler warning about unlike function types.
        InstallProc install = reinterpret_cast<InstallProc>(
           reinterpret_cast<void (*)(void)>(GetProcAddress(module, "DiInstallDriverW")));
        BOOL reboot = FALSE;
        // Called through the pointer, the installer must still appear in the log under its own
        // name, with the flags as passed.
        install(NULL, u"C:\\Drivers\\diskdrv\\diskdrv.inf", 0x22, &reboot);
        FreeLibrary(module);
     },
     "hwnd=NULL, inf=\"C:\\Drivers\\diskdrv\\diskdrv.inf\", flags=0x22, needReboot=buffer" },
   { "OpenSCManagerW", [] { CloseServiceHandle(OpenSCManagerW(NULL, NULL, GENERIC_READ)); },
     "machine=NULL, database=NULL, access=0x80000000" },
   { "OpenServiceW",
     [] {
        SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
        // The service was added as "diskdrv". The log keeps the caller's spelling, "DiskDrv". The
        // manager handle is logged as ServicesActive although the database was given as NULL.
        CloseServiceHandle(OpenServiceW(manager, u"DiskDrv", GENERIC_READ));
        CloseServiceHandle(manager);
     },
     "manager=ServicesActive, service=\"DiskDrv\", access=0x80000000" },
   { "OpenServiceA",
     [] {
        SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
        // The NULL name is logged without quotes, which tells it from a service named "NULL". No
        // handle comes of this call, so there is none to close.
        OpenServiceA(manager, NULL, GENERIC_READ);
        CloseServiceHandle(manager);
     },
     "manager=ServicesActive, service=NULL, access=0x80000000" },
   { "QueryServiceStatusEx",
     [] {
        SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
        SC_HANDLE service = OpenServiceW(manager, u"diskdrv", GENERIC_READ);
        SERVICE_STATUS_PROCESS status;
        DWORD needed;
        // The logged size of 36 is the structure's nine DWORDs of 4 bytes, and the level is logged
        // as the number 0.
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof status, &needed);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
     },
     "service=\"diskdrv\", level=0, buffer=buffer, size=36, needed=buffer" },
   { "CloseServiceHandle", [] { CloseServiceHandle(NULL); }, "handle=NULL" },
   { "VerSetConditionMask", [] { VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL); },
     "conditionMask=0x0, typeMask=0x2, condition=3" },
   { "VerifyVersionInfoW",
     [] {
        // The empty braces zero the minor version, build and service pack, which gives "10.0.0
        // sp0" once the major version is set.
        OSVERSIONINFOEXW version = {};
        version.dwOSVersionInfoSize = sizeof version;
        version.dwMajorVersion = 10;
        // The condition mask has three bits for each version field. The major version is the
        // second field, so condition 3 is shifted by 3: 3 << 3 = 0x18.
        VerifyVersionInfoW(&version, VER_MAJORVERSION, VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL));
     },
     "version=10.0.0 sp0, typeMask=0x2, conditionMask=0x18" },
};

class DriverCalls : public DriversCallLog, public ::testing::WithParamInterface<DriverCall> {};

TEST_P(DriverCalls, EachCallRecordsItsArguments)
{
   const DriverCall &c = GetParam();
   SCOPED_TRACE(c.args);
   // Drops what was logged before, so a match can come only from the row's own lambda. If that
   // never makes the call, the result is "(not called)".
   winsim_calls_reset();
   c.call();
   EXPECT_EQ(LastArgs(c.operation), c.args);
}

/* Named by the operation and the case's place in the table: several cases share an operation. */
INSTANTIATE_TEST_SUITE_P(CallLog, DriverCalls, ::testing::ValuesIn(kDriverCalls),
                         [](const ::testing::TestParamInfo<DriverCall> &info) {
                            // Test names must be unique, so the index goes in: the two
                            // LoadLibraryW rows become LoadLibraryW_8 and LoadLibraryW_9.
                            return std::string(info.param.operation) + "_" + std::to_string(info.index);
                         });

} // namespace
