/*
 * standinTest.cpp --
 *
 *    The stand-in DLLs under Wine, reached as the plug-in reaches them: the management interface
 *    through mi.dll, the device tree through cfgmgr32.dll, the driver installer through the
 *    newdev.dll of the system folder. Each is a forwarder to winsim.dll, so what they answer is
 *    the machine that winsim.dll's control API set up and reads back; and that machine is kept
 *    in the state file, across processes and across a restart of the wineserver.
 */

#include <windows.h>

#include <cfgmgr32.h>
#include <mi.h>

#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

#include "standinMachine.h"

namespace {

// Enumeration and method calls must name the same namespace, as both deal with the MSFT_Disk
// instances in it.
const MI_Char kStorageNamespace[] = MI_T("Root\\Microsoft\\Windows\\Storage");
// The tests read, delete and overwrite this file directly, so the path has to be the one
// winsim.dll itself uses.
const wchar_t kStateFile[] = L"C:\\windows\\winsim-machine.json";
/* The SDK's newdev.h value; mingw's newdev.h lacks the flag. */
#ifndef DIIRFLAG_PRE_CONFIGURE_INF
#define DIIRFLAG_PRE_CONFIGURE_INF 0x00000020
#endif

// The backslashes are escaped twice, once for C++ and once for JSON. The four written here become
// two in the machine text, and the JSON parser makes one of them. The macros stand between the raw
// string pieces because nothing is expanded inside a raw string.
#define ADAPTER "PCI\\\\VEN_KVXS&DEV_05A5\\\\4&1A2B3C4D&0&0010"
#define ADAPTER2 "PCI\\\\VEN_KVXS&DEV_05A5\\\\4&1A2B3C4D&0&0018"

/* Two adapters; an online SAS disk, an offline SAS disk that refuses to come online, a SATA disk. */
const char kDisksMachine[] = R"({
  "adapters": [{"instanceId": ")" ADAPTER R"(", "busNumber": 2, "address": 16},
               {"instanceId": ")" ADAPTER2 R"(", "busNumber": 3, "address": 24}],
  "disks": [
    {"adapter": ")" ADAPTER R"(", "address": 0, "busType": 10},
    {"adapter": ")" ADAPTER R"(", "address": 1, "busType": 10, "offline": true, "offlineReason": 1,
     "refuse": {"Online": 41001}},
    {"adapter": ")" ADAPTER2 R"(", "address": 256, "busType": 11, "offline": true, "offlineReason": 1}
  ]
})";

/*
 * The disks, and a storage driver package beside its driver file, which no service loads yet;
 * newdev.dll in the system folder.
 */
const char kDriverMachine[] = R"({
  "installer": {"rebootNeeded": true, "failure": 0},
  "modules": [{"name": "newdev.dll", "exports": ["DiInstallDriverW"]}],
  "files": [
    {"path": "C:\\Drivers\\diskdrv\\diskdrv.sys", "version": "2.1.0.7"},
    {"path": "C:\\Drivers\\diskdrv\\diskdrv.inf", "inf": {"service": "diskdrv", "driverFile": "diskdrv.sys", "storage": true}}
  ],
  "adapters": [{"instanceId": ")" ADAPTER R"(", "busNumber": 2, "address": 16}],
  "disks": [
    {"adapter": ")" ADAPTER R"(", "address": 0, "busType": 10},
    {"adapter": ")" ADAPTER R"(", "address": 1, "busType": 11}
  ]
})";

// This must stay the path of the .inf entry in kDriverMachine, or the installer finds no package.
const wchar_t kInf[] = L"C:\\Drivers\\diskdrv\\diskdrv.inf";
// The driver file appears here at once after a direct installation, and only after the reboot in
// pre-configure mode.
const wchar_t kInstalledDriver[] = L"C:\\windows\\system32\\drivers\\diskdrv.sys";

std::string Narrow(const wchar_t *text)
{
   // wchar_t is 16 bits wide on Windows, so the text can be passed as UTF-16 unchanged. Text that
   // is not valid UTF-16 gives NULL, which becomes an empty string.
   char *utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text), -1, NULL, NULL, NULL);
   std::string result = utf8 != NULL ? utf8 : "";
   g_free(utf8);
   return result;
}

bool ReadWholeFile(const wchar_t *path, std::string *text)
{
   HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
   if (file == INVALID_HANDLE_VALUE) {
      return false;
   }
   // The caller's string is emptied only once the file is open, so a file that cannot be opened
   // leaves it untouched.
   text->clear();
   char buffer[4096];
   DWORD got = 0;
   // At the end of the file ReadFile succeeds with zero bytes, so the count has to be tested as
   // well as the result.
   while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
      text->append(buffer, got);
   }
   CloseHandle(file);
   return true;
}

bool WriteWholeFile(const wchar_t *path, const std::string &text)
{
   HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
   if (file == INVALID_HANDLE_VALUE) {
      return false;
   }
   DWORD written = 0;
   BOOL ok = WriteFile(file, text.data(), (DWORD)text.size(), &written, NULL);
   CloseHandle(file);
   // A short write counts as a failure too, since the tests compare such files as a whole.
   return ok && written == text.size();
}

bool FileExists(const wchar_t *path)
{
   return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

/* A module's full path, lower case. */
std::string ModulePath(HMODULE module)
{
   wchar_t path[MAX_PATH];
   if (GetModuleFileNameW(module, path, MAX_PATH) == 0) {
      return "";
   }
   // Windows keeps whatever case a module was loaded with, so the path is lowered to make it
   // comparable with fixed text.
   char *lower = g_ascii_strdown(Narrow(path).c_str(), -1);
   std::string result = lower;
   g_free(lower);
   return result;
}

/* The name of the module that holds `address`, lower case ("winsim.dll"). */
std::string ModuleOf(const void *address)
{
   HMODULE module = NULL;
   // The first flag has the pointer taken as an address inside a module instead of as a name. The
   // second leaves the reference count alone, so there is no handle to release.
   if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module)) {
      return "";
   }
   std::string name = ModulePath(module);
   // Adding one skips the backslash. When there is none, npos + 1 wraps to 0 and the whole text is
   // returned, which also covers an empty path.
   return name.substr(name.find_last_of('\\') + 1);
}

/* A disk as an MSFT_Disk instance shows it. */
struct MiDisk {
   unsigned number;
   std::string path;
   unsigned busType;
   bool offline;
};

// Holds one application and one session for its lifetime. Callers must check rc before using it.
// It has to be destroyed before the test ends, because the fixture then expects nothing to be open
// in winsim.dll.
class Mi {
public:
   Mi()
   {
      // The session is asked for only when the application opened, so rc keeps the first failure.
      rc = MI_Application_InitializeV1(0, NULL, NULL, &application);
      if (rc == MI_RESULT_OK) {
         rc = MI_Application_NewSession(&application, NULL, NULL, NULL, NULL, NULL, &session);
      }
   }
   ~Mi()
   {
      // The handles start out as null values, so a function table that is still NULL means the
      // open never succeeded. The session closes first because it was made from the application.
      if (session.ft != NULL) {
         MI_Session_Close(&session, NULL, NULL);
      }
      if (application.ft != NULL) {
         MI_Application_Close(&application);
      }
   }

   /* Every MSFT_Disk, or stops at the first failing pull (*failed). */
   std::vector<MiDisk> Disks(bool *failed)
   {
      std::vector<MiDisk> disks;
      *failed = !EachDisk([&](const MI_Instance *disk) {
         // Numbers and strings are copied out while the instance is valid, since it belongs to the
         // enumeration and does not outlast it.
         disks.push_back(MiDisk{ Uint32(disk, MI_T("Number")), String(disk, MI_T("Path")),
                                 Uint16(disk, MI_T("BusType")), Boolean(disk, MI_T("IsOffline")) });
         // Returning false asks EachDisk for the next disk.
         return false;
      });
      return disks;
   }

   /* Invokes `method` on disk `number`: its ReturnValue, or ~0u when the call itself failed. */
   unsigned Invoke(unsigned number, const MI_Char *method)
   {
      // This value also stays when no disk has the number, so a test cannot take a missing disk
      // for a method that answered 0.
      unsigned returnValue = ~0u;
      EachDisk([&](const MI_Instance *disk) {
         if (Uint32(disk, MI_T("Number")) != number) {
            return false;
         }
         MI_Operation operation = MI_OPERATION_NULL;
         // The method runs inside the enumeration because the instance it is called on is borrowed
         // from there and must still be alive.
         MI_Session_Invoke(&session, 0, NULL, kStorageNamespace, NULL, method, disk, NULL, NULL, &operation);
         const MI_Instance *output = NULL;
         MI_Result inner = MI_RESULT_OK;
         // Two results have to be good: that of the pull, and the inner one that tells how the
         // method call itself ended. A method that ran and refused still passes both, and its
         // refusal is in ReturnValue, as with 41001.
         if (MI_Operation_GetInstance(&operation, &output, NULL, &inner, NULL, NULL) == MI_RESULT_OK &&
             inner == MI_RESULT_OK && output != NULL) {
            returnValue = Uint32(output, MI_T("ReturnValue"));
         }
         // The output instance belongs to this operation, so ReturnValue has been read before it
         // closes.
         MI_Operation_Close(&operation);
         // The disk was found, so the enumeration stops here whatever the method answered.
         return true;
      });
      return returnValue;
   }

   MI_Result rc;
   MI_Application application = MI_APPLICATION_NULL;
   MI_Session session = MI_SESSION_NULL;

private:
   /* Pulls every MSFT_Disk into `take` until it returns true; false when a pull failed. */
   template <typename Take> bool EachDisk(Take take)
   {
      MI_Operation operation = MI_OPERATION_NULL;
      MI_Session_EnumerateInstances(&session, 0, NULL, kStorageNamespace, MI_T("MSFT_Disk"), MI_FALSE, NULL,
                                    &operation);
      bool pulled = true;
      MI_Boolean more = MI_TRUE;
      // Each pull updates `more`, which turns false with the last result. Starting from true makes
      // sure of at least one pull, which is also how a failed enumeration is noticed.
      while (more == MI_TRUE) {
         const MI_Instance *disk = NULL;
         MI_Result inner = MI_RESULT_OK;
         if (MI_Operation_GetInstance(&operation, &disk, &more, &inner, NULL, NULL) != MI_RESULT_OK ||
             inner != MI_RESULT_OK) {
            pulled = false;
            break;
         }
         // A pull can succeed without an instance, as when the enumeration has no disks, so the
         // pointer is tested before use.
         if (disk != NULL && take(disk)) {
            // Stopping early at the taker's wish is no failure, so `pulled` stays true.
            break;
         }
      }
      MI_Operation_Close(&operation);
      return pulled;
   }

   static bool Element(const MI_Instance *instance, const MI_Char *name, MI_Value *value)
   {
      MI_Type type;
      MI_Uint32 flags = 0;
      // An element can be present and still hold no value. The null flag tells so, and it is
      // treated like a missing element.
      return MI_Instance_GetElement(instance, name, value, &type, &flags, NULL) == MI_RESULT_OK &&
             (flags & MI_FLAG_NULL) == 0;
   }
   static unsigned Uint32(const MI_Instance *instance, const MI_Char *name)
   {
      MI_Value value;
      // Disk numbers and return values begin at 0, so a missing element is given as ~0u to keep it
      // apart from them.
      return Element(instance, name, &value) ? value.uint32 : ~0u;
   }
   static unsigned Uint16(const MI_Instance *instance, const MI_Char *name)
   {
      MI_Value value;
      // BusType is a 16-bit element, so it must be read through the 16-bit member of the value
      // union.
      return Element(instance, name, &value) ? value.uint16 : ~0u;
   }
   static bool Boolean(const MI_Instance *instance, const MI_Char *name)
   {
      MI_Value value;
      // A missing flag reads as false, so a disk without IsOffline appears online.
      return Element(instance, name, &value) && value.boolean == MI_TRUE;
   }
   static std::string String(const MI_Instance *instance, const MI_Char *name)
   {
      MI_Value value;
      return Element(instance, name, &value) && value.string != NULL ? Narrow(value.string) : "";
   }
};

// This must match the exported DiInstallDriverW in arguments and calling convention, because the
// address from GetProcAddress carries no type to check it against.
typedef BOOL(WINAPI *InstallDriverProc)(HWND, LPCWSTR, DWORD, PBOOL);

/* newdev.dll as the plug-in loads it: from the system folder only. */
class Newdev {
public:
   Newdev()
   {
      // The search flag limits loading to the system folder, so a newdev.dll beside the test
      // program is not picked up.
      module = LoadLibraryExW(L"newdev.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
      // The pointer is NULL both when the library is missing and when it lacks the export, so
      // tests check it before calling. The cast goes through a plain function type because
      // compilers warn about a direct cast between unlike signatures.
      install = module != NULL ? reinterpret_cast<InstallDriverProc>(
                                    reinterpret_cast<void (*)(void)>(GetProcAddress(module, "DiInstallDriverW")))
                               : NULL;
   }
   ~Newdev()
   {
      if (module != NULL) {
         // After this the install pointer may lead nowhere, so it must not be kept beyond the
         // object.
         FreeLibrary(module);
      }
   }
   HMODULE module;
   InstallDriverProc install;
};

class Standins : public ::testing::Test {
protected:
   void LoadMachine(const char *json)
   {
      std::string error;
      // A fatal failure in a helper leaves only the helper, so the test goes on and fails again at
      // its own checks.
      ASSERT_TRUE(StandinLoadMachine(json, &error)) << error;
   }
   void TearDown() override
   {
      // Objects local to the test body are destroyed before this runs, so a count above zero means
      // that some handle was never closed.
      EXPECT_EQ(0, StandinOpenTotal());
   }
};

TEST_F(Standins, EnumerationDeliversTheMachinesDisks)
{
   LoadMachine(kDisksMachine);
   std::vector<StandinDisk> machine = StandinDisks();
   ASSERT_EQ(3u, machine.size());
   {
      Mi mi;
      ASSERT_EQ(MI_RESULT_OK, mi.rc);
      // This starts as true so that the check below proves Disks has set it.
      bool failed = true;
      std::vector<MiDisk> disks = mi.Disks(&failed);
      EXPECT_FALSE(failed);
      ASSERT_EQ(machine.size(), disks.size());
      for (size_t i = 0; i < disks.size(); i++) {
         SCOPED_TRACE(i);
         // Disks are numbered from 0 in machine order, which is what lets the other tests use a
         // number as an index into StandinDisks.
         EXPECT_EQ(i, disks[i].number);
         EXPECT_EQ(machine[i].path, disks[i].path);
         EXPECT_EQ(machine[i].busType, disks[i].busType);
         EXPECT_EQ(machine[i].offline, disks[i].offline);
      }
      EXPECT_GT(StandinOpenTotal(), 0) << "the application and session are winsim.dll's";
   }
   /* The call went through mi.dll to winsim.dll's machine. */
   EXPECT_EQ(1u, StandinCallsOf("MI_Application_InitializeV1"));
   // GetProcAddress follows a forwarded export to its target, so the address lies in winsim.dll
   // although mi.dll was asked.
   EXPECT_EQ("winsim.dll", ModuleOf(reinterpret_cast<const void *>(
                              GetProcAddress(GetModuleHandleW(L"mi.dll"), "MI_Application_InitializeV1"))));
}

TEST_F(Standins, OfflineAndOnlineChangeTheMachineAndItsStateFile)
{
   struct Case {
      unsigned disk;
      const MI_Char *method;
      unsigned returnValue;
      bool offlineAfter;
      unsigned reasonAfter;
   } cases[] = {
      { 0, MI_T("Offline"), 0, true, 1 },
      { 2, MI_T("Online"), 0, false, 0 },
      /* A disk that refuses stays as it was. */
      { 1, MI_T("Online"), 41001, true, 1 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.disk);
      // The machine is loaded again for each case, so a disk changed by one case is back in its
      // first state for the next.
      LoadMachine(kDisksMachine);
      std::vector<StandinDisk> before = StandinDisks();
      {
         Mi mi;
         ASSERT_EQ(MI_RESULT_OK, mi.rc);
         // The refusing disk must return 41001, the number its "refuse" entry gives for Online in
         // kDisksMachine.
         EXPECT_EQ(c.returnValue, mi.Invoke(c.disk, c.method));
      }
      std::vector<StandinDisk> after = StandinDisks();
      ASSERT_EQ(before.size(), after.size());
      for (size_t i = 0; i < after.size(); i++) {
         // Only the disk that was called may change. For disk 2 going online, for example, disks 0
         // and 1 are held to their flags from before.
         bool offline = i == c.disk ? c.offlineAfter : before[i].offline;
         EXPECT_EQ(offline, after[i].offline) << "disk " << i;
         EXPECT_EQ(before[i].path, after[i].path) << "disk " << i;
      }
      EXPECT_EQ(c.reasonAfter, after[c.disk].offlineReason);
      std::string text;
      ASSERT_TRUE(ReadWholeFile(kStateFile, &text));
      std::vector<bool> kept;
      ASSERT_TRUE(StandinStateFileDisksOffline(text, &kept)) << text;
      ASSERT_EQ(after.size(), kept.size());
      for (size_t i = 0; i < after.size(); i++) {
         // The file must agree with the machine in memory, disk by disk and in the same order.
         EXPECT_EQ(after[i].offline, kept[i]) << "disk " << i << " in the state file";
      }
   }
}

/* The state file is written by a call that changes the state, and by no other. */
TEST_F(Standins, StateFileWrittenOnlyWhenTheStateChanges)
{
   LoadMachine(kDisksMachine);
   ASSERT_TRUE(FileExists(kStateFile));
   // Loading the machine has just written the file. It is deleted so that its presence later can
   // only mean a new write.
   ASSERT_TRUE(DeleteFileW(kStateFile));
   {
      Mi mi;
      ASSERT_EQ(MI_RESULT_OK, mi.rc);
      bool failed = true;
      EXPECT_EQ(3u, mi.Disks(&failed).size());
      EXPECT_FALSE(FileExists(kStateFile)) << "an enumeration changes nothing";
      EXPECT_EQ(0u, mi.Invoke(0, MI_T("Offline")));
      EXPECT_TRUE(FileExists(kStateFile)) << "taking a disk offline does";
   }
   // No file under the .new name may be left beside the state file once the call is over.
   EXPECT_FALSE(FileExists(L"C:\\windows\\winsim-machine.json.new"));
}

std::vector<std::string> gWarnings;

void CollectWarning(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
   // The level can carry further flag bits besides the level itself, so the warning bit is masked
   // out instead of compared.
   if ((level & G_LOG_LEVEL_WARNING) != 0) {
      gWarnings.push_back(message);
   }
}

/*
 * A state file that cannot be loaded: the stand-ins start empty with a warning, and the file
 * stays as it is until a call changes the state. (This process's first call reads the file.)
 */
TEST_F(Standins, RefusedStateFileStartsEmptyWithAWarning)
{
   // The disk names an adapter, but the text lists no adapters at all, so the machine must refuse
   // it and name disks[0].
   const std::string refused = R"({"disks": [{"adapter": "PCI\\VEN_NONE\\0", "address": 0, "busType": 10}]})";
   // The file has to be in place before anything calls winsim.dll. If another test in the same
   // process has loaded a machine already, its disks are found instead and this test fails.
   ASSERT_TRUE(WriteWholeFile(kStateFile, refused));
   guint handler = g_log_set_handler(NULL, G_LOG_LEVEL_WARNING, CollectWarning, NULL);
   EXPECT_TRUE(StandinDisks().empty());
   // The handler is removed before the fatal checks, so a failure there cannot leave it installed
   // for later tests.
   g_log_remove_handler(NULL, handler);
   ASSERT_EQ(1u, gWarnings.size());
   EXPECT_NE(std::string::npos, gWarnings[0].find("winsim-machine.json is refused")) << gWarnings[0];
   EXPECT_NE(std::string::npos, gWarnings[0].find("disks[0]")) << gWarnings[0];
   std::string text;
   ASSERT_TRUE(ReadWholeFile(kStateFile, &text));
   // The text is compared byte for byte: even the same content written again in another layout
   // would fail.
   EXPECT_EQ(refused, text);
}

TEST_F(Standins, DeviceTreeThroughCfgmgr32IsTheMachines)
{
   LoadMachine(kDisksMachine);
   std::vector<StandinDisk> machine = StandinDisks();
   ASSERT_EQ(3u, machine.size());
   for (const StandinDisk &disk : machine) {
      SCOPED_TRACE(disk.instanceId);
      // GLib's 16-bit units have the size of wchar_t here, so the converted id can be passed on
      // directly. It is GLib's memory and is freed with g_free after the lookup.
      wchar_t *id = reinterpret_cast<wchar_t *>(g_utf8_to_utf16(disk.instanceId.c_str(), -1, NULL, NULL, NULL));
      DEVINST node = 0, parent = 0;
      EXPECT_EQ(CR_SUCCESS, CM_Locate_DevNodeW(&node, id, CM_LOCATE_DEVNODE_NORMAL));
      g_free(id);
      EXPECT_EQ(CR_SUCCESS, CM_Get_Parent(&parent, node, 0));
      wchar_t *adapter = reinterpret_cast<wchar_t *>(g_utf8_to_utf16(disk.adapter.c_str(), -1, NULL, NULL, NULL));
      DEVINST adapterNode = 0;
      EXPECT_EQ(CR_SUCCESS, CM_Locate_DevNodeW(&adapterNode, adapter, CM_LOCATE_DEVNODE_NORMAL));
      g_free(adapter);
      // The adapter is reached in two ways, as the disk's parent and by its own instance id, and
      // both must give the same node.
      EXPECT_EQ(adapterNode, parent);
   }
   DEVINST node = 0;
   // The function takes a pointer to non-const text, so the literal needs the cast.
   EXPECT_EQ(CR_NO_SUCH_DEVNODE, CM_Locate_DevNodeW(&node, const_cast<wchar_t *>(L"SCSI\\DISK&VEN_NONE\\1"),
                                                    CM_LOCATE_DEVNODE_NORMAL));
   // Each of the 3 disks is looked up once and its adapter once, and the unknown id adds one more:
   // 2 * 3 + 1 = 7.
   EXPECT_EQ(2 * machine.size() + 1, StandinCallsOf("CM_Locate_DevNodeW")) << "the calls are winsim.dll's";
   EXPECT_EQ(machine.size(), StandinCallsOf("CM_Get_Parent"));
   // This export is not called in the test, so its forwarding is checked by its address alone.
   EXPECT_EQ("winsim.dll", ModuleOf(reinterpret_cast<const void *>(
                              GetProcAddress(GetModuleHandleW(L"cfgmgr32.dll"), "CM_Get_DevNode_PropertyW"))));
}

TEST_F(Standins, DriverInstallThroughTheSystemsNewdev)
{
   struct Case {
      const wchar_t *inf;
      DWORD flags;
      BOOL result;
      DWORD error;
      unsigned pending;
      bool driverInstalled;
   } cases[] = {
      /* Pre-configure mode: the package waits for the reboot, its file is not in place yet. */
      { kInf, DIIRFLAG_PRE_CONFIGURE_INF, TRUE, 0, 1, false },
      { kInf, 0, TRUE, 0, 0, true },
      { L"C:\\Drivers\\diskdrv\\absent.inf", DIIRFLAG_PRE_CONFIGURE_INF, FALSE, ERROR_FILE_NOT_FOUND, 0, false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(Narrow(c.inf) + " flags " + std::to_string(c.flags));
      // The installed file lies on disk and outlives both the machine and the process. Without
      // this, a case that expects no driver would find the one from an earlier case or run.
      DeleteFileW(kInstalledDriver);
      LoadMachine(kDriverMachine);
      Newdev newdev;
      ASSERT_NE(nullptr, newdev.module);
      ASSERT_NE(nullptr, newdev.install);
      EXPECT_EQ("winsim.dll", ModuleOf(reinterpret_cast<const void *>(newdev.install)));
      // The library itself is the system folder's newdev.dll, while the function above lies in
      // winsim.dll. Together the two checks show a forwarder in the right place.
      EXPECT_EQ("c:\\windows\\system32\\newdev.dll", ModulePath(newdev.module));
      BOOL reboot = FALSE;
      // The last error is cleared so that an old ERROR_FILE_NOT_FOUND cannot pass for the one
      // expected from the call.
      SetLastError(0);
      EXPECT_EQ(c.result, newdev.install(NULL, c.inf, c.flags, &reboot));
      if (c.result) {
         EXPECT_TRUE(reboot) << "the machine's installer asks for a reboot";
      } else {
         EXPECT_EQ(c.error, GetLastError());
      }
      std::vector<StandinPackage> store = StandinDriverStore();
      // A failed installation must leave the store empty, not with a half-entered package.
      ASSERT_EQ(c.result ? 1u : 0u, store.size());
      if (c.result) {
         EXPECT_EQ("diskdrv", store[0].service);
         // The version is that of the driver file in kDriverMachine. The .inf entry there gives
         // none.
         EXPECT_EQ("2.1.0.7", store[0].version);
         EXPECT_EQ(c.pending == 1, store[0].pending);
      }
      EXPECT_EQ(c.pending, StandinPendingPackages());
      EXPECT_EQ(c.driverInstalled, FileExists(kInstalledDriver));
      std::string text;
      std::vector<std::string> pending;
      ASSERT_TRUE(ReadWholeFile(kStateFile, &text));
      ASSERT_TRUE(StandinStateFilePending(text, &pending)) << text;
      EXPECT_EQ(c.pending, pending.size()) << "the state file holds the pending package";
   }
}

/* What the first half saw, for the second. */
const wchar_t kFirstHalfTable[] = L"C:\\windows\\standin-first-half.txt";

// The two halves run in separate processes, first this one and then the other, and share nothing
// but files. The package is left pending on purpose, so no reboot is made here.
TEST_F(Standins, DISABLED_RebootFirstHalf)
{
   DeleteFileW(kInstalledDriver);
   LoadMachine(kDriverMachine);
   Newdev newdev;
   ASSERT_NE(nullptr, newdev.install);
   BOOL reboot = FALSE;
   ASSERT_TRUE(newdev.install(NULL, kInf, DIIRFLAG_PRE_CONFIGURE_INF, &reboot));
   ASSERT_EQ(1u, StandinPendingPackages());
   // The table is written last, after the installation, so it shows the disks exactly as the
   // second half should find them.
   ASSERT_TRUE(WriteWholeFile(kFirstHalfTable, StandinDiskTable()));
}

/* After the wineserver restart: the state as the first half left it, then the reboot's steps. */
TEST_F(Standins, DISABLED_RebootSecondHalf)
{
   // No machine is loaded here, because that would reset the very state this half has to find.
   std::string before;
   ASSERT_TRUE(ReadWholeFile(kFirstHalfTable, &before));
   EXPECT_EQ(before, StandinDiskTable()) << "the disks are kept";
   std::vector<StandinPackage> store = StandinDriverStore();
   ASSERT_EQ(1u, store.size());
   EXPECT_TRUE(store[0].pending);
   EXPECT_EQ(1u, StandinPendingPackages());
   EXPECT_FALSE(FileExists(kInstalledDriver));
   // This copy is taken before the reboot, because the paths are compared with the new ones
   // afterwards.
   std::vector<StandinDisk> disks = StandinDisks();

   StandinReboot();

   EXPECT_EQ(0u, StandinPendingPackages());
   EXPECT_TRUE(FileExists(kInstalledDriver)) << "the pending package took effect";
   std::vector<StandinDisk> after = StandinDisks();
   ASSERT_EQ(2u, after.size());
   /* The storage driver changed: the SAS disk comes back offline by policy and read-only, anew. */
   EXPECT_TRUE(after[0].offline);
   EXPECT_TRUE(after[0].readOnly);
   EXPECT_EQ(1u, after[0].offlineReason);
   // The disk gets a new path but keeps its address, so the address is what shows that it is still
   // the same disk.
   EXPECT_NE(disks[0].path, after[0].path);
   EXPECT_EQ(disks[0].address, after[0].address);
   EXPECT_EQ(disks[1].path, after[1].path) << "the SATA disk is as it was";
   EXPECT_FALSE(after[1].offline);
   std::string text;
   std::vector<std::string> pending;
   std::vector<bool> offline;
   ASSERT_TRUE(ReadWholeFile(kStateFile, &text));
   ASSERT_TRUE(StandinStateFilePending(text, &pending));
   EXPECT_TRUE(pending.empty());
   ASSERT_TRUE(StandinStateFileDisksOffline(text, &offline));
   // The state file must already show the disks as they are after the reboot, with the first
   // offline and the second online.
   EXPECT_EQ(std::vector<bool>({ true, false }), offline);
   DeleteFileW(kFirstHalfTable);
}

} // namespace
