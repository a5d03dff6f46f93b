/*
 * contractWine.cpp --
 *
 *    The contract suite's machine under Wine: a throw-away prefix set to Windows 10, the
 *    mingw-w64 DLLs lying beside the test program, and services made with CreateServiceA.
 *    Below is every place where Wine is known to answer otherwise than Windows.
 */

#include "contract.h"

#include <stdio.h>
#include <string.h>

namespace {

struct KnownDifference {
   const char *id;
   const char *windows;   /* what Windows does, which winsim follows */
   const char *wine;      /* what Wine does instead */
};

const KnownDifference kKnownDifferences[] = {
   { "RegEnumValue.order", "enumerates values in the order they were first set",
     "enumerates them sorted by name" },
   { "RegQueryInfoKeyW.access", "needs KEY_QUERY_VALUE on the handle, else ERROR_ACCESS_DENIED",
     "answers on a handle without it" },
   { "LoadLibraryW.applicationFolderFirst",
     "a plain search loads newdev.dll from the application folder first (it is no KnownDLL)",
     "loads its own built-in newdev.dll" },
   { "CreateService.imagePathType", "writes the service's ImagePath as REG_EXPAND_SZ", "writes REG_SZ" },
};

} // namespace

std::string ContractAppFolder(void)
{
   char path[MAX_PATH];
   DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
   std::string folder(path, length < sizeof path ? length : 0);
   size_t leaf = folder.rfind('\\');
   return leaf == std::string::npos ? folder : folder.substr(0, leaf);
}

void ContractSetUpMachine(void)
{
}

int ContractOpenHandles(void)
{
   /* Wine does not count; the winsim run and AddressSanitizer hold the leak checks. */
   return 0;
}

void ContractTearDownMachine(void)
{
}

bool ContractCreateDriverService(const char *name, const char *imagePath)
{
   SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
   if (manager == NULL) {
      return false;
   }
   SC_HANDLE service = CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, imagePath, NULL, NULL,
                                      NULL, NULL, NULL);
   if (service != NULL) {
      CloseServiceHandle(service);
   }
   CloseServiceHandle(manager);
   return service != NULL;
}

void ContractDeleteService(const char *name)
{
   SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
   SC_HANDLE service = manager != NULL ? OpenServiceA(manager, name, DELETE) : NULL;
   if (service != NULL) {
      DeleteService(service);
      CloseServiceHandle(service);
   }
   if (manager != NULL) {
      CloseServiceHandle(manager);
   }
}

bool ContractKnownDifference(const char *id)
{
   for (const KnownDifference &known : kKnownDifferences) {
      if (strcmp(known.id, id) == 0) {
         ::testing::Test::RecordProperty("wine_difference", id);
         printf("[ wine     ] known difference %s: Windows %s; Wine %s\n", id, known.windows, known.wine);
         return true;
      }
   }
   return false;
}

bool ContractRebootInProcess(void)
{
   /* A Wine reboot is a wineserver restart, which outlives no running program. */
   return false;
}
