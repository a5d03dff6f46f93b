/*
 * servicesContract.cpp --
 *
 *    The service manager calls of the driver state check (OpenServiceA/W among them), on a
 *    stopped kernel-driver service made for the test, and the registry key that describes it.
 */

#include "contract.h"

#include <string.h>

#include <string>

namespace {

// These tests open a kernel-driver service through the ANSI and wide service manager calls and
// check the states, sizes and error codes that come back. The ServicesContract fixture creates the
// service and opens the service manager before each test, then closes that handle and deletes the
// service afterwards. Each test opens its own service handle through the shared manager handle and
// closes it itself. The last test skips service handles and reads the service's registry key
// directly.
const char kService[] = "HallixContractDrv";
const char kImagePath[] = "\\SystemRoot\\System32\\drivers\\hallixcontractdrv.sys";

class ServicesContract : public ContractTest {
protected:
   // The service must exist before a test can open it. A failed ASSERT here skips the test body,
   // but GoogleTest still calls TearDown.
   void SetUp() override
   {
      ContractTest::SetUp();
      ASSERT_TRUE(ContractCreateDriverService(kService, kImagePath));
      // Read access is enough, because creating and deleting the service go through helpers that
      // do not take this handle.
      manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
      ASSERT_NE(nullptr, manager) << GetLastError();
   }

   void TearDown() override
   {
      // The handle is still NULL when SetUp stopped early, and closing NULL would add a second
      // failure to the report.
      if (manager != NULL) {
         EXPECT_TRUE(CloseServiceHandle(manager));
      }
      ContractDeleteService(kService);
      ContractTest::TearDown();
   }

   SC_HANDLE manager = NULL;
};

TEST_F(ServicesContract, AStoppedDriverReportsItsStateAndType)
{
   SC_HANDLE service = OpenServiceA(manager, kService, GENERIC_READ);
   ASSERT_NE(nullptr, service) << GetLastError();
   SERVICE_STATUS_PROCESS status;
   // The 0xEE fill makes the zero process id below meaningful: had the call left the field alone,
   // it would read 0xEEEEEEEE.
   memset(&status, 0xEE, sizeof status);
   DWORD needed = 0;
   ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&status),
                                    sizeof status, &needed));
   // Nine DWORD fields of 4 bytes give 36, the same size the short-buffer test expects to be told.
   EXPECT_EQ(36u, sizeof status);
   EXPECT_EQ((DWORD)SERVICE_STOPPED, status.dwCurrentState);
   EXPECT_EQ((DWORD)SERVICE_KERNEL_DRIVER, status.dwServiceType);
   EXPECT_EQ(0u, status.dwProcessId);
   EXPECT_TRUE(CloseServiceHandle(service));
}

TEST_F(ServicesContract, AShortBufferGivesInsufficientBufferAndTheSizeNeeded)
{
   SC_HANDLE service = OpenServiceA(manager, kService, GENERIC_READ);
   ASSERT_NE(nullptr, service);
   BYTE buffer[64];
   DWORD needed = 0;
   SetLastError(0);
   // The buffer really has 64 bytes, but the call is told 35, one less than the 36 it needs. The
   // refusal must therefore come from the size argument, and nothing can be written past the
   // array.
   EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, 35, &needed));
   EXPECT_EQ((DWORD)ERROR_INSUFFICIENT_BUFFER, GetLastError());
   EXPECT_EQ(36u, needed);
   EXPECT_TRUE(CloseServiceHandle(service));
}

TEST_F(ServicesContract, NamesIgnoreCaseAndAMissingServiceIsReported)
{
   SC_HANDLE service = OpenServiceA(manager, "hallixcontractdrv", GENERIC_READ);
   EXPECT_NE(nullptr, service);
   if (service != NULL) {
      CloseServiceHandle(service);
   }
   // Clearing the last error first shows that the code read afterwards was set by this call and is
   // not a leftover.
   SetLastError(0);
   EXPECT_EQ(nullptr, OpenServiceA(manager, "HallixContractAbsent", GENERIC_READ));
   EXPECT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
}

struct SpellingCase {
   const char *name;
   const char *service;
};

// Deriving from ServicesContract gives each table row the same setup and cleanup, so every
// spelling is tried on a freshly created service.
class ServicesSpellingContract : public ServicesContract, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(ServicesSpellingContract, TheWideOpenFindsTheSameServices)
{
   const SpellingCase &c = GetParam();
   SCOPED_TRACE(c.service);
   SC_HANDLE service = OpenServiceW(manager, ContractUtf16(c.service).c_str(), GENERIC_READ);
   ASSERT_NE(nullptr, service) << GetLastError();
   SERVICE_STATUS_PROCESS status;
   DWORD needed = 0;
   EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&status),
                                    sizeof status, &needed));
   EXPECT_EQ((DWORD)SERVICE_STOPPED, status.dwCurrentState);
   EXPECT_TRUE(CloseServiceHandle(service));
}

// The lambda turns the first member of each row into the test's suffix, so these names must stay
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ServicesSpellingContract,
                         ::testing::Values(SpellingCase{ "AsRegistered", "HallixContractDrv" },
                                           SpellingCase{ "LowerCase", "hallixcontractdrv" },
                                           SpellingCase{ "UpperCase", "HALLIXCONTRACTDRV" }),
                         [](const ::testing::TestParamInfo<SpellingCase> &info) { return std::string(info.param.name); });

TEST_F(ServicesContract, TheWideOpenReportsAMissingService)
{
   SetLastError(0);
   EXPECT_EQ(nullptr, OpenServiceW(manager, ContractUtf16("HallixContractAbsent").c_str(), GENERIC_READ));
   EXPECT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
}

TEST_F(ServicesContract, QueryingNeedsTheStatusRight)
{
   // SERVICE_QUERY_CONFIG does not include the right to query status. Opening succeeds and the
   // query is what fails, since rights are fixed when the handle is opened.
   SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_QUERY_CONFIG);
   ASSERT_NE(nullptr, service);
   SERVICE_STATUS_PROCESS status;
   DWORD needed = 0;
   SetLastError(0);
   EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&status),
                                     sizeof status, &needed));
   EXPECT_EQ((DWORD)ERROR_ACCESS_DENIED, GetLastError());
   EXPECT_TRUE(CloseServiceHandle(service));

   SetLastError(0);
   EXPECT_FALSE(CloseServiceHandle(NULL));
   EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
}

/* The driver discovery reads "ImagePath" from the service's key; the service manager wrote it. */
TEST_F(ServicesContract, TheServiceKeyHoldsTypeAndImagePath)
{
   HKEY key = NULL;
   // The key path spells out the service name again, so it must change together with kService.
   ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\HallixContractDrv",
                                          0, KEY_QUERY_VALUE, &key));
   DWORD type = 0, data = 0, size = sizeof data;
   EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Type", NULL, &type, reinterpret_cast<BYTE *>(&data), &size));
   EXPECT_EQ((DWORD)REG_DWORD, type);
   EXPECT_EQ((DWORD)SERVICE_KERNEL_DRIVER, data);
   WCHAR path[MAX_PATH];
   // The size argument goes in as capacity and comes out as bytes stored. After the DWORD read it
   // holds 4, which would be too small for the path.
   size = sizeof path;
   EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, CONTRACT_W("ImagePath"), NULL, &type, reinterpret_cast<BYTE *>(path), &size));
   // The expected type depends on the platform's known differences, while the path text below must
   // match in either case.
   EXPECT_EQ(ContractKnownDifference("CreateService.imagePathType") ? (DWORD)REG_SZ : (DWORD)REG_EXPAND_SZ, type);
   EXPECT_EQ(kImagePath, ContractUtf8(path));
   RegCloseKey(key);
}

} // namespace
