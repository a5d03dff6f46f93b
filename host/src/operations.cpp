/*
 * operations.cpp --
 *
 *    One row per operation. The sweeps' count run reports a call whose name is missing here,
 *    so the table follows winsim's call log.
 */

#include "operations.h"

namespace {

// Answers two questions about a simulated call by its name: whether winsim counts it, and which
// codes a sweep fails it with. Both public functions go through Find, which searches one constant
// table for an exact, case-sensitive name. The table does not change once it is built, so a row
// found in it stays valid while the program runs.
struct OperationRow {
   const char *name;
   // Each number belongs to its call's own set of codes: 5 in a registry row is a Win32 access
   // denied, while 1 in a management row is an MI_Result. An empty list is a valid row, for a
   // known call with no failure to inject.
   std::vector<DWORD> codes;
};

const DWORD kMiFailed = 1;        /* MI_RESULT_FAILED */
const DWORD kGenFailure = 31;     /* ERROR_GEN_FAILURE */

const std::vector<OperationRow> &Table()
{
   // Built on the first call, so code that runs during static initialization elsewhere can already
   // use it.
   static const std::vector<OperationRow> table = {
      /* registry: not found, access denied, more data, no more items */
      { "RegOpenKeyExW", { 2, 5 } },
      { "RegOpenKeyExA", { 2, 5 } },
      { "RegCreateKeyExW", { 5 } },
      { "RegCreateKeyExA", { 5 } },
      { "RegCloseKey", { 6 } },
      { "RegQueryValueExW", { 2, 5, 234 } },
      { "RegQueryValueExA", { 2, 5, 234 } },
      { "RegSetValueExW", { 5 } },
      { "RegSetValueExA", { 5 } },
      { "RegEnumKeyExW", { 234, 259, 5 } },
      { "RegEnumKeyExA", { 234, 259, 5 } },
      { "RegEnumValueW", { 234, 259, 5 } },
      { "RegEnumValueA", { 234, 259, 5 } },
      { "RegQueryInfoKeyW", { 5 } },
      { "RegDeleteTreeW", { 2, 5 } },
      { "RegDeleteKeyW", { 2, 5 } },
      { "RegDeleteValueW", { 2, 5 } },
      /* services */
      { "OpenSCManagerW", { 5 } },
      { "OpenServiceW", { 1060, 5 } },
      { "OpenServiceA", { 1060, 5 } },
      { "QueryServiceStatusEx", { 6 } },
      { "CloseServiceHandle", { 6 } },
      /* files, versions, folders */
      { "GetFileAttributesW", { 2 } },
      { "GetFileAttributesA", { 2 } },
      { "GetFileVersionInfoSizeW", { 1813 } },
      { "GetFileVersionInfoW", { 1813 } },
      { "VerQueryValueW", { 1813 } },
      { "SHGetFolderPathA", { 0x80004005u } },
      { "SHGetFolderPathW", { 0x80004005u } },
      { "VerifyVersionInfoW", { 1150 } },
      { "VerSetConditionMask", {} },
      { "GetTickCount64", {} },
      { "Sleep", {} },
      /* modules and the driver installer */
      { "LoadLibraryW", { 126 } },
      { "LoadLibraryExW", { 126 } },
      { "GetProcAddress", { 127 } },
      { "FreeLibrary", { 6 } },
      { "DiInstallDriverW", { 0xE000020Bu, 5 } },
      /* the process heap */
      { "HeapAlloc", { kGenFailure } },
      { "HeapFree", { kGenFailure } },
      /* the management interface */
      { "MI_Application_InitializeV1", { kMiFailed } },
      { "MI_Application_NewSession", { 1, 2 } },
      { "MI_Application_NewInstance", { kMiFailed } },
      { "MI_Application_NewParameterSet", { kMiFailed } },
      { "MI_Application_Close", { kMiFailed } },
      { "MI_Session_EnumerateInstances", { kMiFailed } },
      { "MI_Session_Invoke", { kMiFailed } },
      { "MI_Session_Close", { kMiFailed } },
      { "MI_Operation_GetInstance", { 1, 2 } },
      { "MI_Operation_Close", { kMiFailed } },
      { "MI_Instance_GetElement", { 12 } },
      { "MI_Instance_AddElement", { kMiFailed } },
      { "MI_Instance_Delete", { kMiFailed } },
      /* the device tree */
      { "CM_Locate_DevNodeW", { 0x0D } },
      { "CM_Get_Parent", { 0x0D } },
      { "CM_Get_DevNode_PropertyW", { 0x25 } },
      /* the host's RPC send to the hypervisor */
      { "RpcChannel_Send", { 1 } },
   };
   return table;
}

const OperationRow *Find(const std::string &operation)
{
   // The first match wins, so a second row with the same name would not be reached; add codes to
   // the existing row instead.
   for (const OperationRow &row : Table()) {
      if (operation == row.name) {
         return &row;
      }
   }
   return NULL;
}

} // namespace

bool OperationKnown(const std::string &operation)
{
   // A row without codes still counts: "Sleep" is known here, although OperationFaultCodes gives
   // an empty list for it.
   return Find(operation) != NULL;
}

std::vector<DWORD> OperationFaultCodes(const std::string &operation)
{
   const OperationRow *row = Find(operation);
   // The caller gets its own copy, in table order: "RegOpenKeyExW" gives 2, then 5. An empty
   // result alone does not tell an unknown name from a call that cannot fail; OperationKnown does.
   return row != NULL ? row->codes : std::vector<DWORD>();
}
