/*
 * servicesTest.cpp --
 *
 *    The service control manager: opening, status queries and their buffer rule, access
 *    rights, handle lifetimes, faults, and the "services" section of the machine file.
 */

#include <string.h>

#include "driversFixture.h"

namespace {

class Services : public DriversMachine {};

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

TEST_F(Services, QueryGivesEveryStateAndTheTypeForAnyCaseOfTheName)
{
   for (DWORD state = SERVICE_STOPPED; state <= SERVICE_PAUSED; state++) {
      winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, state);
      Opened h;
      h.manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
      ASSERT_NE(h.manager, nullptr);
      h.service = OpenServiceA(h.manager, "DiskDrv", GENERIC_READ);
      ASSERT_NE(h.service, nullptr);
      SERVICE_STATUS_PROCESS status;
      DWORD needed = 0;
      ASSERT_TRUE(QueryServiceStatusEx(h.service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof status, &needed));
      EXPECT_EQ(status.dwCurrentState, state);
      EXPECT_EQ(status.dwServiceType, (DWORD)SERVICE_KERNEL_DRIVER);
      EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
      EXPECT_EQ(winsim_open_counts().serviceHandles, 2);
   }
}

TEST_F(Services, OpenServiceRefusesWhatWindowsRefuses)
{
   /* A key without "Type" is no service. */
   Load(R"({"registry": [{"key": "System\\CurrentControlSet\\Services\\bare", "values": []}]})");
   winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   Opened h;
   h.manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   ASSERT_NE(h.manager, nullptr);
   SC_HANDLE service = OpenServiceW(h.manager, u"diskdrv", GENERIC_READ);
   ASSERT_NE(service, nullptr);

   struct Case {
      SC_HANDLE manager;
      const char *name;
      DWORD error;
   } cases[] = {
      { h.manager, "nosuch", ERROR_SERVICE_DOES_NOT_EXIST },
      { h.manager, "bare", ERROR_SERVICE_DOES_NOT_EXIST },
      { h.manager, "disk\\drv", ERROR_INVALID_NAME },
      { h.manager, "", ERROR_INVALID_NAME },
      { service, "diskdrv", ERROR_INVALID_HANDLE },   /* a service handle is no manager */
      { NULL, "diskdrv", ERROR_INVALID_HANDLE },
   };
   for (const Case &c : cases) {
      SetLastError(0);
      EXPECT_EQ(OpenServiceA(c.manager, c.name, GENERIC_READ), nullptr) << c.name;
      EXPECT_EQ(GetLastError(), c.error) << c.name;
   }
   EXPECT_TRUE(CloseServiceHandle(service));
}

TEST_F(Services, OpenSCManagerKnowsOnlyThisMachineAndItsActiveDatabase)
{
   struct Case {
      const char16_t *machine;
      const char16_t *database;
      DWORD error;   /* 0: opens */
   } cases[] = {
      { NULL, NULL, 0 },
      { u"", u"ServicesActive", 0 },
      { u"OTHERHOST", NULL, 1722 },   /* RPC_S_SERVER_UNAVAILABLE */
      { NULL, u"ServicesFailed", ERROR_DATABASE_DOES_NOT_EXIST },
   };
   for (const Case &c : cases) {
      SetLastError(0);
      SC_HANDLE manager = OpenSCManagerW(c.machine, c.database, GENERIC_READ);
      if (c.error == 0) {
         ASSERT_NE(manager, nullptr);
         EXPECT_TRUE(CloseServiceHandle(manager));
      } else {
         EXPECT_EQ(manager, nullptr);
         EXPECT_EQ(GetLastError(), c.error);
      }
   }
}

TEST_F(Services, QueryChecksBufferLevelAndAccess)
{
   winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   Opened h;
   h.manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   h.service = OpenServiceA(h.manager, "diskdrv", GENERIC_READ);
   SC_HANDLE configOnly = OpenServiceA(h.manager, "diskdrv", SERVICE_QUERY_CONFIG);
   ASSERT_NE(configOnly, nullptr);
   BYTE buffer[64];
   memset(buffer, 0xAB, sizeof buffer);

   struct Case {
      SC_HANDLE handle;
      SC_STATUS_TYPE level;
      DWORD size;
      DWORD error;
      DWORD needed;   /* what pcbBytesNeeded holds after the call */
   } cases[] = {
      { h.service, SC_STATUS_PROCESS_INFO, 35, ERROR_INSUFFICIENT_BUFFER, 36 },
      { h.service, SC_STATUS_PROCESS_INFO, 0, ERROR_INSUFFICIENT_BUFFER, 36 },
      { h.service, (SC_STATUS_TYPE)1, 64, ERROR_INVALID_LEVEL, 0 },
      { configOnly, SC_STATUS_PROCESS_INFO, 64, ERROR_ACCESS_DENIED, 0 },
      { h.manager, SC_STATUS_PROCESS_INFO, 64, ERROR_INVALID_HANDLE, 0 },
   };
   for (const Case &c : cases) {
      DWORD needed = 0;
      SetLastError(0);
      EXPECT_FALSE(QueryServiceStatusEx(c.handle, c.level, buffer, c.size, &needed));
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(needed, c.needed);
      EXPECT_EQ(buffer[0], 0xAB) << "a failed query leaves the buffer alone";
   }
   EXPECT_TRUE(CloseServiceHandle(configOnly));
}

TEST_F(Services, HandlesCloseOnceAndDieWithAReboot)
{
   winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   ASSERT_TRUE(CloseServiceHandle(manager));
   SetLastError(0);
   EXPECT_FALSE(CloseServiceHandle(manager));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

   manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   EXPECT_EQ(winsim_open_counts().serviceHandles, 1);
   winsim_reboot();
   EXPECT_EQ(winsim_open_total(), 0);
   EXPECT_FALSE(CloseServiceHandle(manager));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
   EXPECT_EQ(winsim_service_state("diskdrv"), (DWORD)SERVICE_RUNNING) << "states outlive the reboot";
}

/* Opens, queries and closes; the last error of the first call that failed, or 0. */
DWORD OpenQueryClose(void)
{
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
         rc = rc != 0 ? rc : GetLastError();
         CloseServiceHandle(service);   /* the fault was armed once */
      }
   }
   if (!CloseServiceHandle(manager)) {
      rc = rc != 0 ? rc : GetLastError();
      CloseServiceHandle(manager);
   }
   return rc;
}

TEST_F(Services, EveryCallCanBeFailedByFaultInjection)
{
   winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   ASSERT_EQ(OpenQueryClose(), 0u);
   const char *calls[] = { "OpenSCManagerW", "OpenServiceA", "QueryServiceStatusEx", "CloseServiceHandle" };
   for (const char *call : calls) {
      winsim_fault_clear();
      winsim_fault_arm(call, 1, ERROR_SERVICE_DATABASE_LOCKED, FALSE);
      EXPECT_EQ(OpenQueryClose(), (DWORD)ERROR_SERVICE_DATABASE_LOCKED) << call;
      EXPECT_EQ(winsim_open_total(), 0) << call;
   }
}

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
   EXPECT_EQ(RegQueryValueExW(key, u"ImagePath", NULL, &type, NULL, &size), ERROR_SUCCESS);
   EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
   RegCloseKey(key);

   RoundTrip();
   EXPECT_EQ(winsim_service_state("diskdrv"), (DWORD)SERVICE_RUNNING);
   EXPECT_EQ(winsim_service_state("netdrv"), (DWORD)SERVICE_PAUSED);
   char image[MAX_PATH];
   ASSERT_TRUE(winsim_service_image_path("diskdrv", image, sizeof image));
   EXPECT_STREQ(image, "\\SystemRoot\\System32\\drivers\\diskdrv.sys");
}

TEST_F(Services, MalformedServicesAreRefusedNamingThePlace)
{
   ExpectRefusals({
      { R"({"services": [{"name": "a", "state": 8}]})", "services[0].state: expected an integer 1-7" },
      { R"({"services": [{"name": "a", "state": 0}]})", "services[0].state: expected an integer 1-7" },
      { R"({"services": [{"name": "a"}, {"name": "b\\c"}]})", "services[1].name: expected a service name without '\\' or '/'" },
      { R"({"services": [{"state": 1}]})", "services[0].name: missing" },
      { R"({"services": {}})", "services: expected an array" },
   });
}

} // namespace
