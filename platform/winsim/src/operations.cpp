/*
 * operations.cpp --
 *
 *    One row per operation the call gate counts. The gate refuses a name missing here, so the
 *    table follows the calls the machine carries out, and the host's RPC send.
 */

#include "operations.h"

#include "winsim/winsim.h"

#include "jsonread/jsonRead.h"

#include <glib.h>

#include <string.h>

#include <string>

namespace {

const DWORD kMiFailed = 1;        /* MI_RESULT_FAILED */
const DWORD kGenFailure = 31;     /* ERROR_GEN_FAILURE */

/*
 * The codes: the one the call most often fails with on Windows, and for the registry and
 * management calls every code the plug-in tells apart.
 */
const std::vector<WinsimOperation> &Table()
{
   static const std::vector<WinsimOperation> table = {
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
      { "GetFileVersionInfoSizeW", { 1813 }, true },
      { "GetFileVersionInfoW", { 1813 }, true },
      { "VerQueryValueW", { 1813 }, true },
      { "SHGetFolderPathA", { 0x80004005u } },
      { "SHGetFolderPathW", { 0x80004005u } },
      { "VerifyVersionInfoW", { 1150 } },
      { "VerSetConditionMask", {} },
      { "GetTickCount64", {} },
      { "Sleep", {} },
      { "CreateEventW", { 8 } },
      { "SetEvent", { 6 } },
      { "WaitForSingleObject", { 6 } },
      { "CloseHandle", { 6 } },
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
      /* the host's RPC send to the hypervisor, which passes the gate through winsim_enter_call */
      { "RpcChannel_Send", { 1 } },
   };
   return table;
}

} // namespace

const WinsimOperation *WinsimFindOperation(const char *name)
{
   if (name == NULL) {
      return NULL;
   }
   for (const WinsimOperation &row : Table()) {
      if (strcmp(name, row.name) == 0) {
         return &row;
      }
   }
   return NULL;
}

const char *winsim_operation_name(unsigned k)
{
   return k < Table().size() ? Table()[k].name : NULL;
}

BOOL winsim_operation_known(const char *operation)
{
   return WinsimFindOperation(operation) != NULL;
}

unsigned winsim_operation_fault_codes(const char *operation, DWORD *codes, unsigned max)
{
   const WinsimOperation *row = WinsimFindOperation(operation);
   if (row == NULL) {
      return 0;
   }
   for (unsigned i = 0; i < max && i < row->faultCodes.size(); i++) {
      codes[i] = row->faultCodes[i];
   }
   return (unsigned)row->faultCodes.size();
}

char *winsim_operation_suggest(const char *operation)
{
   if (operation == NULL || WinsimFindOperation(operation) != NULL) {
      return NULL;
   }
   std::vector<const char *> names;
   for (const WinsimOperation &row : Table()) {
      names.push_back(row.name);
   }
   std::vector<std::string> near = JsonReadNearest(operation, names);
   if (near.empty()) {
      return NULL;
   }
   /* The two nearest: a misspelt name is mostly one letter or its W/A twin away. */
   std::string text = near[0];
   if (near.size() > 1) {
      text += " or " + near[1];
   }
   return g_strdup(text.c_str());
}
