/*
 * servicesTest.cpp --
 *
 *    The service control manager: opening, status queries and their buffer rule, access
 *    rights, handle lifetimes, faults, and the "services" section of the machine file.
 */

#include <string.h>

#include "caseName.h"
#include "driversFixture.h"

namespace {

// Drives the simulated service control manager through the Win32 service calls and checks return
// values, last errors and handle counts. The usual path is a service added to the machine, a
// manager handle, a service handle opened through it, then a status query or a call that must be
// refused. Tables of cases feed the TEST_P bodies, and a row's name goes into the trace so that a
// failure tells its case. The later tests load "services" sections of the machine file and read
// the outcome back through the registry and the simulator's own state functions.
class Services : public DriversMachine {};

// Closes the service before the manager it was opened through. The destructor also runs when an
// ASSERT leaves the test body early, and a member still NULL is skipped, so a half-opened pair is
// cleaned up too.
struct Opened {
   SC_HANDLE manager = NULL;
   SC_HANDLE service = NULL;
   ~Opened()
   {
      if (service != NULL) {
         CloseServiceHandle(service);
      }
      if (manager != NULL) {
         CloseServiceHandle(manager);
      }
   }
};

// The rows go through the seven values, 1 to 7, that Windows defines for dwCurrentState.
struct StateCase {
   const char *name;
   DWORD state;
};

class ServiceStates : public Services, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ServiceStates, QueryGivesTheStateAndTheTypeForAnyCaseOfTheName)
{
   const StateCase &c = GetParam();
   SCOPED_TRACE(c.name);
   // Added as "diskdrv" but opened below as "DiskDrv", so the open succeeds only if the lookup
   // ignores case.
   winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, c.state);
   Opened h;
   h.manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   ASSERT_NE(h.manager, nullptr);
   h.service = OpenServiceA(h.manager, "DiskDrv", GENERIC_READ);
   ASSERT_NE(h.service, nullptr);
   SERVICE_STATUS_PROCESS status;
   DWORD needed = 0;
   // The size passed is exactly that of the structure, the smallest that may succeed; one byte
   // less is a row of QueryRefusals.
   ASSERT_TRUE(QueryServiceStatusEx(h.service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof status, &needed));
   EXPECT_EQ(status.dwCurrentState, c.state);
   EXPECT_EQ(status.dwServiceType, (DWORD)SERVICE_KERNEL_DRIVER);
   // The needed size is reported on success as well, not just when the buffer is too small.
   EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
   // Manager and service handles share one counter: one of each makes 2.
   EXPECT_EQ(winsim_open_counts().serviceHandles, 2);
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceStates,
                         ::testing::Values(StateCase{ "Stopped", SERVICE_STOPPED },
                                           StateCase{ "StartPending", SERVICE_START_PENDING },
                                           StateCase{ "StopPending", SERVICE_STOP_PENDING },
                                           StateCase{ "Running", SERVICE_RUNNING },
                                           StateCase{ "ContinuePending", SERVICE_CONTINUE_PENDING },
                                           StateCase{ "PausePending", SERVICE_PAUSE_PENDING },
                                           StateCase{ "Paused", SERVICE_PAUSED }),
                         CaseName<StateCase>);

/* Which handle a call is given. */
enum HandleKind { HANDLE_MANAGER, HANDLE_SERVICE, HANDLE_CONFIG_ONLY, HANDLE_NONE };

// HANDLE_MANAGER and HANDLE_SERVICE pick a live handle to pass as the manager; the test turns the
// other kinds into NULL.
struct OpenRefusal {
   const char *name;
   HandleKind manager;
   const char *service;
   DWORD error;
};

class OpenServiceRefusals : public Services, public ::testing::WithParamInterface<OpenRefusal> {};

TEST_P(OpenServiceRefusals, RefuseWhatWindowsRefuses)
{
   const OpenRefusal &c = GetParam();
   SCOPED_TRACE(c.name);
   /* A key without "Type" is no service. */
   Load(R"({"registry": [{"key": "System\\CurrentControlSet\\Services\\bare", "values": []}]})");
   winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   Opened h;
   h.manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   ASSERT_NE(h.manager, nullptr);
   // A good open comes first. It proves that the service can be opened, so the refusal below is
   // due to the row's arguments, and it supplies the live handle of the wrong kind for the
   // "ServiceHandle" row.
   h.service = OpenServiceW(h.manager, u"diskdrv", GENERIC_READ);
   ASSERT_NE(h.service, nullptr);
   SC_HANDLE manager = c.manager == HANDLE_MANAGER ? h.manager : c.manager == HANDLE_SERVICE ? h.service : NULL;
   // Cleared so that the code read afterwards must come from the refused call and not from an
   // earlier one.
   SetLastError(0);
   EXPECT_EQ(OpenServiceA(manager, c.service, GENERIC_READ), nullptr);
   EXPECT_EQ(GetLastError(), c.error);
   EXPECT_EQ(winsim_open_counts().serviceHandles, 2) << "a refused open opens nothing";
}

// A name that is well formed but has no service behind it gives ERROR_SERVICE_DOES_NOT_EXIST,
// while an empty name or one with a backslash is refused as a name. The two handle rows use the
// existing "diskdrv", so nothing but the handle can be the reason.
INSTANTIATE_TEST_SUITE_P(
   Services, OpenServiceRefusals,
   ::testing::Values(OpenRefusal{ "NoSuchService", HANDLE_MANAGER, "nosuch", ERROR_SERVICE_DOES_NOT_EXIST },
                     OpenRefusal{ "KeyWithoutType", HANDLE_MANAGER, "bare", ERROR_SERVICE_DOES_NOT_EXIST },
                     OpenRefusal{ "Backslash", HANDLE_MANAGER, "disk\\drv", ERROR_INVALID_NAME },
                     OpenRefusal{ "EmptyName", HANDLE_MANAGER, "", ERROR_INVALID_NAME },
                     /* a service handle is no manager */
                     OpenRefusal{ "ServiceHandle", HANDLE_SERVICE, "diskdrv", ERROR_INVALID_HANDLE },
                     OpenRefusal{ "NoHandle", HANDLE_NONE, "diskdrv", ERROR_INVALID_HANDLE }),
   CaseName<OpenRefusal>);

struct ManagerCase {
   const char *name;
   const char16_t *machine;
   const char16_t *database;
   DWORD error;   /* 0: opens */
};

class ManagerOpens : public Services, public ::testing::WithParamInterface<ManagerCase> {};

TEST_P(ManagerOpens, KnowOnlyThisMachineAndItsActiveDatabase)
{
   const ManagerCase &c = GetParam();
   SCOPED_TRACE(c.name);
   SetLastError(0);
   // The machine and database names vary by row while the access stays the same, so a refusal can
   // only come from the names.
   SC_HANDLE manager = OpenSCManagerW(c.machine, c.database, GENERIC_READ);
   if (c.error == 0) {
      ASSERT_NE(manager, nullptr);
      EXPECT_TRUE(CloseServiceHandle(manager));
   } else {
      EXPECT_EQ(manager, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
   }
}

// NULL and an empty string both mean this machine, and NULL and "ServicesActive" both mean the
// active database. The two refusals change one argument each and leave the other NULL.
INSTANTIATE_TEST_SUITE_P(
   Services, ManagerOpens,
   ::testing::Values(ManagerCase{ "ThisMachine", NULL, NULL, 0 },
                     ManagerCase{ "EmptyNameActiveDatabase", u"", u"ServicesActive", 0 },
                     ManagerCase{ "OtherMachine", u"OTHERHOST", NULL, 1722 },   /* RPC_S_SERVER_UNAVAILABLE */
                     ManagerCase{ "OtherDatabase", NULL, u"ServicesFailed", ERROR_DATABASE_DOES_NOT_EXIST }),
   CaseName<ManagerCase>);

// The size is what the call is told, not what is allocated: the test's buffer has 64 bytes in each
// row.
struct QueryRefusal {
   const char *name;
   HandleKind handle;
   SC_STATUS_TYPE level;
   DWORD size;
   DWORD error;
   DWORD needed;   /* what pcbBytesNeeded holds after the call */
};

class QueryRefusals : public Services, public ::testing::WithParamInterface<QueryRefusal> {};

TEST_P(QueryRefusals, CheckBufferLevelAndAccess)
{
   const QueryRefusal &c = GetParam();
   SCOPED_TRACE(c.name);
   winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   Opened h;
   h.manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   h.service = OpenServiceA(h.manager, "diskdrv", GENERIC_READ);
   // SERVICE_QUERY_CONFIG does not include the right to query the status, which GENERIC_READ on a
   // service does. This handle is not held by Opened, so the test closes it itself at the end.
   SC_HANDLE configOnly = OpenServiceA(h.manager, "diskdrv", SERVICE_QUERY_CONFIG);
   ASSERT_NE(configOnly, nullptr);
   BYTE buffer[64];
   // The pattern makes a write visible: a status for this service would begin with dwServiceType
   // 1, so the first byte would turn from 0xAB to 0x01.
   memset(buffer, 0xAB, sizeof buffer);
   // Kinds other than the two tested here fall through to the manager handle.
   SC_HANDLE handle = c.handle == HANDLE_SERVICE ? h.service : c.handle == HANDLE_CONFIG_ONLY ? configOnly : h.manager;
   DWORD needed = 0;
   SetLastError(0);
   EXPECT_FALSE(QueryServiceStatusEx(handle, c.level, buffer, c.size, &needed));
   EXPECT_EQ(GetLastError(), c.error);
   EXPECT_EQ(needed, c.needed);
   EXPECT_EQ(buffer[0], 0xAB) << "a failed query leaves the buffer alone";
   EXPECT_TRUE(CloseServiceHandle(configOnly));
}

// SERVICE_STATUS_PROCESS is nine DWORDs, 36 bytes, so 35 is one short and both short rows report
// 36. The other rows pass 64, more than enough, so that the size cannot be what fails them, and
// they expect the needed size to stay 0.
INSTANTIATE_TEST_SUITE_P(
   Services, QueryRefusals,
   ::testing::Values(
      QueryRefusal{ "BufferOneShort", HANDLE_SERVICE, SC_STATUS_PROCESS_INFO, 35, ERROR_INSUFFICIENT_BUFFER, 36 },
      QueryRefusal{ "NoBuffer", HANDLE_SERVICE, SC_STATUS_PROCESS_INFO, 0, ERROR_INSUFFICIENT_BUFFER, 36 },
      QueryRefusal{ "UnknownLevel", HANDLE_SERVICE, (SC_STATUS_TYPE)1, 64, ERROR_INVALID_LEVEL, 0 },
      QueryRefusal{ "NoQueryStatusRight", HANDLE_CONFIG_ONLY, SC_STATUS_PROCESS_INFO, 64, ERROR_ACCESS_DENIED, 0 },
      QueryRefusal{ "ManagerHandle", HANDLE_MANAGER, SC_STATUS_PROCESS_INFO, 64, ERROR_INVALID_HANDLE, 0 }),
   CaseName<QueryRefusal>);

TEST_F(Services, HandlesCloseOnceAndDieWithAReboot)
{
   winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   ASSERT_TRUE(CloseServiceHandle(manager));
   SetLastError(0);
   // The handle value is stale after the first close, and a second close must report that through
   // the last error.
   EXPECT_FALSE(CloseServiceHandle(manager));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

   manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   EXPECT_EQ(winsim_open_counts().serviceHandles, 1);
   winsim_reboot();
   // Nothing was closed by the test here: the reboot itself drops the open handle, bringing the
   // total from 1 to 0.
   EXPECT_EQ(winsim_open_total(), 0);
   EXPECT_FALSE(CloseServiceHandle(manager));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
   EXPECT_EQ(winsim_service_state("diskdrv"), (DWORD)SERVICE_RUNNING) << "states outlive the reboot";
}

/* Opens, queries and closes; the last error of the first call that failed, or 0. */
DWORD OpenQueryClose(void)
{
   // Without a manager nothing is open yet, so an early return leaks nothing. After this point the
   // function runs on to the closes even when a call fails.
   SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   if (manager == NULL) {
      return GetLastError();
   }
   DWORD rc = 0;
   SC_HANDLE service = OpenServiceA(manager, "diskdrv", GENERIC_READ);
   SERVICE_STATUS_PROCESS status;
   DWORD needed;
   if (service == NULL) {
      rc = GetLastError();
   } else {
      if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof status, &needed)) {
         rc = GetLastError();
      }
      if (!CloseServiceHandle(service)) {
         // An error from an earlier call is kept; the close's own error counts only when nothing
         // failed before it.
         rc = rc != 0 ? rc : GetLastError();
         CloseServiceHandle(service);   /* the fault was armed once */
      }
   }
   if (!CloseServiceHandle(manager)) {
      rc = rc != 0 ? rc : GetLastError();
      // A failed close leaves the handle open, so it is tried again here too; otherwise the
      // caller's count of open objects would not return to 0.
      CloseServiceHandle(manager);
   }
   return rc;
}

// The name is passed to winsim_fault_arm as the call to fail, so it must be spelled exactly like
// the API function.
struct FailedCall {
   const char *name;
};

class ServiceFaults : public Services, public ::testing::WithParamInterface<FailedCall> {};

TEST_P(ServiceFaults, EveryCallCanBeFailedByFaultInjection)
{
   const char *call = GetParam().name;
   SCOPED_TRACE(call);
   winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   // A run without a fault must give 0 first, which shows that the error of the second run comes
   // from the armed fault.
   ASSERT_EQ(OpenQueryClose(), 0u);
   // Arms the next call of that function. For "CloseServiceHandle" this is the close of the
   // service: it fails, the retry succeeds, and the manager then closes normally.
   ASSERT_TRUE(winsim_fault_arm(call, 1, ERROR_SERVICE_DATABASE_LOCKED, FALSE));
   EXPECT_EQ(OpenQueryClose(), (DWORD)ERROR_SERVICE_DATABASE_LOCKED);
   EXPECT_EQ(winsim_open_total(), 0);
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceFaults,
                         ::testing::Values(FailedCall{ "OpenSCManagerW" }, FailedCall{ "OpenServiceA" },
                                           FailedCall{ "QueryServiceStatusEx" }, FailedCall{ "CloseServiceHandle" }),
                         CaseName<FailedCall>);

// Checks both places a service ends up in: the registry values written from the file, and the
// state, which is asked of the simulator. The second service gives just a name and a state, so the
// remaining members are optional.
TEST_F(Services, MachineFileWritesTheRegistryAndKeepsTheStates)
{
   Load(R"({"services": [{"name": "diskdrv", "type": 1, "state": 4,
                          "imagePath": "\\SystemRoot\\System32\\drivers\\diskdrv.sys", "deleteFlag": 1},
                         {"name": "netdrv", "state": 7}]})");
   HKEY key = NULL;
   ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\diskdrv", 0, KEY_QUERY_VALUE,
                           &key),
             ERROR_SUCCESS);
   DWORD type = 0, flag = 0, size = sizeof flag;
   EXPECT_EQ(RegQueryValueExW(key, u"DeleteFlag", NULL, &type, (LPBYTE)&flag, &size), ERROR_SUCCESS);
   EXPECT_EQ(type, (DWORD)REG_DWORD);
   EXPECT_EQ(flag, 1u);
   // With no data buffer the call returns the type and size alone, which is enough to see that the
   // path is stored as an expandable string.
   EXPECT_EQ(RegQueryValueExW(key, u"ImagePath", NULL, &type, NULL, &size), ERROR_SUCCESS);
   EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
   RegCloseKey(key);

   RoundTrip();
   // State 4 in the file is SERVICE_RUNNING and 7 is SERVICE_PAUSED; both are read after the round
   // trip.
   EXPECT_EQ(winsim_service_state("diskdrv"), (DWORD)SERVICE_RUNNING);
   EXPECT_EQ(winsim_service_state("netdrv"), (DWORD)SERVICE_PAUSED);
   char image[MAX_PATH];
   ASSERT_TRUE(winsim_service_image_path("diskdrv", image, sizeof image));
   EXPECT_STREQ(image, "\\SystemRoot\\System32\\drivers\\diskdrv.sys");
}

/* A name of the longest a registry key name can be loads. */
TEST_F(Services, ANameOfAKeyNamesLengthLoads)
{
   Load("{\"services\": [{\"name\": \"" + std::string(255, 's') + "\"}]}");
   // The file gives no state, so this also shows that a service is stopped by default.
   EXPECT_EQ(winsim_service_state(std::string(255, 's').c_str()), (DWORD)SERVICE_STOPPED);
}

// Must stay above kServiceRefusals: the table calls c_str() on these strings while it is
// initialized, and objects in one source file are initialized in the order of their definition.
const std::string kName256 = "{\"services\": [{\"name\": \"" + std::string(256, 's') + "\"}]}";
const std::string kName300 = "{\"services\": [{\"name\": \"" + std::string(300, 's') + "\"}]}";

// The message gives the path to the faulty member with a zero-based index: in "NameWithBackslash"
// the first entry is good, so the error names services[1].
const MachineRefusal kServiceRefusals[] = {
   { "StateAboveTheLast", R"({"services": [{"name": "a", "state": 8}]})", "services[0].state: expected an integer 1-7" },
   { "StateZero", R"({"services": [{"name": "a", "state": 0}]})", "services[0].state: expected an integer 1-7" },
   { "NameWithBackslash", R"({"services": [{"name": "a"}, {"name": "b\\c"}]})",
     "services[1].name: expected a service name without '\\' or '/'" },
   { "NoName", R"({"services": [{"state": 1}]})", "services[0].name: missing" },
   { "NotAnArray", R"({"services": {}})", "services: expected an array" },
   /* Longer than a registry key name can be. */
   { "NameOf256", kName256.c_str(), "services[0].name: expected a service name of at most 255 characters" },
   { "NameOf300", kName300.c_str(), "services[0].name: expected a service name of at most 255 characters" },
};

class ServiceRefusals : public Services, public ::testing::WithParamInterface<MachineRefusal> {};

TEST_P(ServiceRefusals, NameThePlaceAndLeaveTheMachine)
{
   SCOPED_TRACE(GetParam().name);
   ExpectRefused(GetParam().json, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceRefusals, ::testing::ValuesIn(kServiceRefusals), CaseName<MachineRefusal>);

} // namespace
