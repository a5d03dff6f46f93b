/*
 * services.cpp --
 *
 *    The service control manager: OpenSCManagerW, OpenServiceA/W, QueryServiceStatusEx and
 *    CloseServiceHandle. A service's configuration is its registry key under
 *    System\CurrentControlSet\Services (it exists when the key has a "Type" value); the
 *    manager itself holds only the current state of each service. Machine-file section
 *    "services".
 */

#include "handleText.h"
#include "machine.h"
#include "machineSections.h"
#include "serviceTable.h"

#include "jsonread/jsonRead.h"

#include <glib.h>
#include <string.h>

#include <map>
#include <set>

#include "winsim/winsim_drivers.h"

namespace {

// Answers the Win32 service calls and the winsim_ control calls from two stores: the registry,
// read afresh through Exists and ServiceType, and the Manager() object with the run states and
// open handles. Functions outside the anonymous namespace take WINSIM_LOCKED() first; the helpers
// inside it take no lock themselves. A Win32 call first reports its arguments to
// WinsimEnterCallWith, whose non-zero result replaces the call's own checks, and then sets the
// last error or does its work. A program opens the manager, opens a service with that handle,
// queries it and closes both.
#define SERVICES_KEY u"System\\CurrentControlSet\\Services"
/* winerror.h: the RPC server of a remote machine is unavailable. */
#define WINSIM_RPC_S_SERVER_UNAVAILABLE 1722L
// Counted in UTF-16 units without the terminator; a name of exactly 256 is still valid.
#define MAX_SERVICE_NAME 256

// The address of this object is the SC_HANDLE the program gets. Manager().handles owns it until
// CloseServiceHandle or DropHandles deletes it.
struct ScHandle {
   bool manager;                /* the manager, or one service */
   DWORD access;                /* granted rights, generic rights mapped */
   std::u16string name;         /* the service's name as opened */
};

struct ServiceManager {
   // An entry here does not make a service exist; that is decided by the registry alone. Keys must
   // go through WinsimLowerCase, or the same service spelled in another case would have a second
   // state.
   std::map<std::u16string, DWORD> states;   /* by lower-case name; absent = stopped */
   std::set<ScHandle *> handles;
   DWORD imagePathType = REG_EXPAND_SZ;      /* how it writes "ImagePath" (Wine's: REG_SZ) */
};

// The object is built on first use, so it is ready even when another static object's
// initialisation gets here first.
ServiceManager &Manager()
{
   static ServiceManager manager;
   return manager;
}

std::u16string ServiceKey(const std::u16string &name)
{
   // SERVICES_KEY has to stay a macro, since it is joined with the next literal at compile time. A
   // backslash in the name would lead to a deeper key, which ValidServiceName rules out.
   return SERVICES_KEY u"\\" + name;
}

bool ValidServiceName(const std::u16string &name)
{
   return !name.empty() && name.size() <= MAX_SERVICE_NAME && name.find(u'\\') == std::u16string::npos &&
          name.find(u'/') == std::u16string::npos;
}

bool Exists(const std::u16string &name)
{
   // The name is checked before a registry path is made of it. Only the presence of "Type" counts,
   // not its registry type or size.
   return ValidServiceName(name) && WinsimRegGetValue(ServiceKey(name), u"Type", NULL, NULL);
}

DWORD ServiceType(const std::u16string &name)
{
   DWORD type = 0;
   std::vector<BYTE> data;
   DWORD value = 0;
   // Anything but a four-byte REG_DWORD is read as type 0, so a service can exist and still report
   // 0. The same happens when the key has gone since the handle was opened.
   if (WinsimRegGetValue(ServiceKey(name), u"Type", &type, &data) && type == REG_DWORD && data.size() == 4) {
      memcpy(&value, data.data(), 4);
   }
   return value;
}

DWORD State(const std::u16string &name)
{
   // find is used because operator[] would add an entry for every name asked about.
   auto it = Manager().states.find(WinsimLowerCase(name));
   return it == Manager().states.end() ? SERVICE_STOPPED : it->second;
}

std::vector<BYTE> DwordBytes(DWORD value)
{
   std::vector<BYTE> data(4);
   memcpy(data.data(), &value, 4);
   return data;
}

std::vector<BYTE> TextBytes(const std::u16string &text)
{
   // One extra unit, left at zero by the fill, is the terminator stored with the text: "ab" takes
   // 6 bytes.
   std::vector<BYTE> data((text.size() + 1) * sizeof(char16_t), 0);
   memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
   return data;
}

// Also used on a service that exists: its "Type" is overwritten and its state replaced.
void AddService(const std::u16string &name, DWORD type, DWORD state)
{
   WinsimRegSetValue(ServiceKey(name), u"Type", REG_DWORD, DwordBytes(type));
   Manager().states[WinsimLowerCase(name)] = state;
}

/* Generic rights mapped to the specific ones, as the manager's and a service's mappings do. */
DWORD MapAccess(DWORD access, bool manager)
{
   // The generic bits are removed and replaced by specific ones, because later checks test
   // specific rights. GENERIC_READ on a service becomes 0x2008D, which includes
   // SERVICE_QUERY_STATUS; GENERIC_WRITE alone becomes 0x20002, with which QueryServiceStatusEx is
   // denied.
   DWORD mapped = access & ~(DWORD)(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
   if (access & GENERIC_READ) {
      mapped |= manager ? STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS
                        : STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                             SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
   }
   if (access & GENERIC_WRITE) {
      mapped |= manager ? STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG
                        : STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG;
   }
   if (access & GENERIC_EXECUTE) {
      mapped |= manager ? STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK
                        : STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                             SERVICE_USER_DEFINED_CONTROL;
   }
   if (access & GENERIC_ALL) {
      mapped |= manager ? SC_MANAGER_ALL_ACCESS : SERVICE_ALL_ACCESS;
   }
   /* Connecting is granted with every manager handle. */
   return manager ? mapped | SC_MANAGER_CONNECT : mapped;
}

ScHandle *NewHandle(bool manager, DWORD access, const std::u16string &name)
{
   ScHandle *handle = new ScHandle{ manager, MapAccess(access, manager), name };
   Manager().handles.insert(handle);
   // Balanced by WinsimCountClose in CloseServiceHandle.
   WinsimCountOpen(WINSIM_COUNT_SERVICE_HANDLE);
   return handle;
}

ScHandle *Lookup(SC_HANDLE handle)
{
   ScHandle *h = reinterpret_cast<ScHandle *>(handle);
   // The pointer is only compared with the known ones, not followed, so NULL, a closed handle or
   // an arbitrary number gives NULL here.
   return Manager().handles.count(h) == 1 ? h : NULL;
}

/* Handles die with the machine that gave them out. */
void DropHandles(void)
{
   for (ScHandle *handle : Manager().handles) {
      delete handle;
   }
   Manager().handles.clear();
}

/* A handle for the argument text: the manager's database, a service's name, or its number. */
std::string HandleArg(SC_HANDLE handle)
{
   // The text is made before the call checks its handle, so an unknown one must be handled here as
   // well.
   ScHandle *h = Lookup(handle);
   if (h == NULL) {
      return WinsimHandleText(handle);
   }
   return h->manager ? "ServicesActive" : "\"" + WinsimUtf16ToUtf8(h->name.c_str()) + "\"";
}

/* `args` holds the manager and the name as given; the access is added here. */
SC_HANDLE OpenService(SC_HANDLE manager, const std::u16string &name, DWORD access, const char *call,
                      WinsimArgs args)
{
   DWORD fault = WinsimEnterCallWith(call, args.Hex("access", access).Str(), "");
   ScHandle *owner = Lookup(manager);
   // The first condition that holds gives the error, so the order matters: a fault goes before
   // all, and "a/b" is an invalid name, not a missing service. A service handle in place of the
   // manager's is an invalid handle. The manager's rights are not tested, since MapAccess gives
   // connecting to each manager handle.
   DWORD rc = fault != 0              ? fault
              : owner == NULL || !owner->manager ? (DWORD)ERROR_INVALID_HANDLE
              : !ValidServiceName(name) ? (DWORD)ERROR_INVALID_NAME
              : !Exists(name)           ? (DWORD)ERROR_SERVICE_DOES_NOT_EXIST
                                        : 0;
   if (rc != 0) {
      SetLastError(rc);
      return NULL;
   }
   return reinterpret_cast<SC_HANDLE>(NewHandle(false, access, name));
}

/* Machine file. */

void ServicesReset(void)
{
   // The registry keys of the services are not touched here.
   DropHandles();
   Manager().states.clear();
   Manager().imagePathType = REG_EXPAND_SZ;
}

void SetImagePath(const std::string &name, DWORD type, const std::u16string &imagePath)
{
   std::u16string wide = WinsimUtf8ToUtf16(name.c_str());
   // An invalid name is ignored silently. Existence is not required: the value may be written to a
   // key without "Type", which still is no service afterwards.
   if (ValidServiceName(wide)) {
      WinsimRegSetValue(ServiceKey(wide), u"ImagePath", type, TextBytes(imagePath));
   }
}

void ServicesSave(JsonBuilder *builder)
{
   json_builder_set_member_name(builder, "services");
   json_builder_begin_array(builder);
   for (const std::u16string &name : WinsimRegSubkeys(SERVICES_KEY)) {
      // A subkey without "Type" is not a service and gets no entry.
      if (!Exists(name)) {
         continue;
      }
      WinsimSaveServiceEntry(builder, name, State(name));
   }
   json_builder_end_array(builder);
   WinsimSaveServiceManager(builder, Manager().imagePathType);
}

/* "serviceManager": {"imagePathType": "REG_EXPAND_SZ" | "REG_SZ"}. */
bool LoadServiceManager(JsonRead *read, const JsonAt &machine)
{
   // Without the member, imagePathType keeps the value it has.
   return !JsonReadPresent(JsonReadMember(machine, "serviceManager")) ||
          WinsimReadServiceManager(read, machine, &Manager().imagePathType);
}

bool LoadService(JsonRead *read, const JsonAt &entry)
{
   WinsimServiceEntry service;
   if (!WinsimReadServiceEntry(read, entry, &service)) {
      return false;
   }
   const std::u16string &wide = service.name;
   // A negative type means that the entry gives none. If the registry already has the service, its
   // type is kept and only the state is set; otherwise it is created as a kernel driver. A given
   // type always overwrites.
   if (service.type >= 0 || !Exists(wide)) {
      AddService(wide, service.type >= 0 ? (DWORD)service.type : SERVICE_KERNEL_DRIVER, service.state);
   } else {
      Manager().states[WinsimLowerCase(wide)] = service.state;
   }
   if (service.hasImagePath) {
      WinsimRegSetValue(ServiceKey(wide), u"ImagePath", REG_EXPAND_SZ, TextBytes(service.imagePath));
   }
   // Negative means not given; a flag of 0 is written as a value.
   if (service.deleteFlag >= 0) {
      WinsimRegSetValue(ServiceKey(wide), u"DeleteFlag", REG_DWORD, DwordBytes((DWORD)service.deleteFlag));
   }
   return true;
}

bool ServicesLoad(JsonRead *read, const JsonAt &machine)
{
   JsonAt services = JsonReadMember(machine, "services");
   // The manager's settings are read first, and a failure there leaves the services unread.
   // Entries already applied stay when a later one fails.
   return LoadServiceManager(read, machine) &&
          (!JsonReadPresent(services) ||
           JsonReadArray(read, services, [&](const JsonAt &entry) { return LoadService(read, entry); }));
}

/* States survive a reboot with the registry; handles do not. */
void ServicesReboot(void)
{
   DropHandles();
}

const char *const kServicesMembers[] = { "services", "serviceManager", NULL };

WINSIM_COMPONENT(gServicesComponent, "services", kServicesMembers, 22, ServicesReset, ServicesSave, ServicesLoad,
                 ServicesReboot);

} // namespace

bool WinsimServiceExists(const std::string &name)
{
   WINSIM_LOCKED();
   return Exists(WinsimUtf8ToUtf16(name.c_str()));
}

void WinsimServiceEnsure(const std::string &name, DWORD type)
{
   WINSIM_LOCKED();
   std::u16string wide = WinsimUtf8ToUtf16(name.c_str());
   // An existing service keeps its type and state, unlike with winsim_add_service.
   if (ValidServiceName(wide) && !Exists(wide)) {
      AddService(wide, type, SERVICE_STOPPED);
   }
}

/* As the service manager writes it, in the type the machine's manager uses. */
void WinsimServiceSetImagePath(const std::string &name, const std::u16string &imagePath)
{
   WINSIM_LOCKED();
   // This is the one writer that follows imagePathType; LoadService and
   // winsim_set_service_image_path always write REG_EXPAND_SZ.
   SetImagePath(name, Manager().imagePathType, imagePath);
}

/* Win32. */

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Text("machine", lpMachineName).Text("database", lpDatabaseName).Hex("access", dwDesiredAccess);
   DWORD fault = WinsimEnterCallWith("OpenSCManagerW", args.Str(), "");
   // NULL and an empty name both mean this machine; any other text is taken as a remote one.
   bool local = lpMachineName == NULL || lpMachineName[0] == 0;
   bool active = lpDatabaseName == NULL || WinsimEqualNoCase(lpDatabaseName, u"ServicesActive");
   /* Only this machine and its active database exist. */
   DWORD rc = fault != 0 ? fault
              : !local   ? (DWORD)WINSIM_RPC_S_SERVER_UNAVAILABLE
              : !active  ? (DWORD)ERROR_DATABASE_DOES_NOT_EXIST
                         : 0;
   if (rc != 0) {
      SetLastError(rc);
      return NULL;
   }
   return reinterpret_cast<SC_HANDLE>(NewHandle(true, dwDesiredAccess, u""));
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess)
{
   WINSIM_LOCKED();
   // A NULL name becomes empty and so fails as ERROR_INVALID_NAME, while the argument text is
   // still made from the pointer as given.
   return OpenService(hSCManager, lpServiceName != NULL ? WinsimAnsiToUtf16(lpServiceName) : u"",
                      dwDesiredAccess, "OpenServiceA",
                      WinsimArgs().Raw("manager", HandleArg(hSCManager)).Text("service", lpServiceName));
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess)
{
   WINSIM_LOCKED();
   return OpenService(hSCManager, lpServiceName != NULL ? std::u16string(lpServiceName) : u"",
                      dwDesiredAccess, "OpenServiceW",
                      WinsimArgs().Raw("manager", HandleArg(hSCManager)).Text("service", lpServiceName));
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer,
                                 DWORD cbBufSize, LPDWORD pcbBytesNeeded)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Raw("service", HandleArg(hService)).Number("level", (unsigned)InfoLevel).Pointer("buffer", lpBuffer)
      .Number("size", cbBufSize).Pointer("needed", pcbBytesNeeded);
   DWORD fault = WinsimEnterCallWith("QueryServiceStatusEx", args.Str(), "");
   ScHandle *service = Lookup(hService);
   // The null test on service must come before its fields are read. A wrong level is reported even
   // when the handle also lacks the right to query.
   DWORD rc = fault != 0                                  ? fault
              : service == NULL || service->manager       ? (DWORD)ERROR_INVALID_HANDLE
              : InfoLevel != SC_STATUS_PROCESS_INFO        ? (DWORD)ERROR_INVALID_LEVEL
              : !(service->access & SERVICE_QUERY_STATUS)  ? (DWORD)ERROR_ACCESS_DENIED
              : pcbBytesNeeded == NULL                     ? (DWORD)ERROR_INVALID_PARAMETER
                                                           : 0;
   // The needed size is stored before the buffer is looked at, so a first call with size 0 fails
   // with ERROR_INSUFFICIENT_BUFFER but tells how much to allocate. A NULL buffer is an invalid
   // parameter only when the size given would have been enough.
   if (rc == 0) {
      *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
      if (cbBufSize < sizeof(SERVICE_STATUS_PROCESS)) {
         rc = ERROR_INSUFFICIENT_BUFFER;
      } else if (lpBuffer == NULL) {
         rc = ERROR_INVALID_PARAMETER;
      }
   }
   if (rc != 0) {
      SetLastError(rc);
      return FALSE;
   }
   SERVICE_STATUS_PROCESS status;
   // Fields not set below, such as the process id, are reported as 0.
   memset(&status, 0, sizeof status);
   status.dwServiceType = ServiceType(service->name);
   status.dwCurrentState = State(service->name);
   status.dwControlsAccepted = status.dwCurrentState == SERVICE_RUNNING ? 1 /* SERVICE_ACCEPT_STOP */ : 0;
   // Copied as bytes, since the caller's buffer need not be aligned for the structure.
   memcpy(lpBuffer, &status, sizeof status);
   return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject)
{
   WINSIM_LOCKED();
   DWORD fault = WinsimEnterCallWith("CloseServiceHandle", WinsimArgs().Raw("handle", HandleArg(hSCObject)).Str(), "");
   ScHandle *handle = Lookup(hSCObject);
   DWORD rc = fault != 0 ? fault : handle == NULL ? (DWORD)ERROR_INVALID_HANDLE : 0;
   if (rc != 0) {
      SetLastError(rc);
      return FALSE;
   }
   // Once out of the set the handle is unknown to Lookup, so closing it twice gives
   // ERROR_INVALID_HANDLE. Closing the manager leaves its service handles usable, as they hold no
   // reference to it.
   Manager().handles.erase(handle);
   delete handle;
   WinsimCountClose(WINSIM_COUNT_SERVICE_HANDLE);
   return TRUE;
}

/* Control. */

void winsim_add_service(const char *name, DWORD type, DWORD state)
{
   WINSIM_LOCKED();
   std::u16string wide = WinsimUtf8ToUtf16(name);
   if (ValidServiceName(wide)) {
      AddService(wide, type, state);
   }
}

BOOL winsim_set_service_state(const char *name, DWORD state)
{
   WINSIM_LOCKED();
   std::u16string wide = WinsimUtf8ToUtf16(name);
   // No state is stored for a service that does not exist. The state itself is taken as given,
   // without a range check.
   if (!Exists(wide)) {
      return FALSE;
   }
   Manager().states[WinsimLowerCase(wide)] = state;
   return TRUE;
}

DWORD winsim_service_state(const char *name)
{
   WINSIM_LOCKED();
   std::u16string wide = WinsimUtf8ToUtf16(name);
   // 0 is no valid service state, as SERVICE_STOPPED is 1, so it tells a missing service from a
   // stopped one.
   return Exists(wide) ? State(wide) : 0;
}

void winsim_set_service_image_path(const char *name, const char *imagePath)
{
   WINSIM_LOCKED();
   SetImagePath(name, REG_EXPAND_SZ, WinsimUtf8ToUtf16(imagePath));
}

void winsim_set_image_path_type(DWORD type)
{
   WINSIM_LOCKED();
   // Any type other than REG_SZ selects REG_EXPAND_SZ. Values already in the registry keep their
   // type.
   Manager().imagePathType = type == REG_SZ ? REG_SZ : REG_EXPAND_SZ;
}

void winsim_set_service_delete_flag(const char *name, DWORD value)
{
   WINSIM_LOCKED();
   std::u16string wide = WinsimUtf8ToUtf16(name);
   // Only the name is checked, so the flag can also be set on a key without "Type".
   if (ValidServiceName(wide)) {
      WinsimRegSetValue(ServiceKey(wide), u"DeleteFlag", REG_DWORD, DwordBytes(value));
   }
}

BOOL winsim_service_image_path(const char *name, char *out, size_t outSize)
{
   WINSIM_LOCKED();
   std::u16string wide = WinsimUtf8ToUtf16(name);
   DWORD type = 0;
   std::vector<BYTE> data;
   // The service need not exist, only the value. Other value types are refused because the bytes
   // are read as UTF-16 below.
   if (!ValidServiceName(wide) || !WinsimRegGetValue(ServiceKey(wide), u"ImagePath", &type, &data) ||
       (type != REG_SZ && type != REG_EXPAND_SZ)) {
      return FALSE;
   }
   // An odd last byte is dropped by the division. The string brings its own terminator, so data
   // stored without one is read correctly, and c_str() ends the result at the first zero.
   std::u16string text(data.size() / 2, u'\0');
   memcpy(&text[0], data.data(), text.size() * 2);
   // A path that does not fit is cut to outSize - 1 bytes, and the result is still TRUE.
   g_strlcpy(out, WinsimUtf16ToUtf8(text.c_str()).c_str(), outSize);
   return TRUE;
}
