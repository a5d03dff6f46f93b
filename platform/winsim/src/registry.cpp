/*
 * registry.cpp --
 *
 *    The registry of the simulated machine: HKEY_LOCAL_MACHINE as a tree of keys with typed
 *    values and the Reg* calls with Windows' codes and buffer rules and real key handles. Its
 *    machine-file section is registryFile.cpp.
 *
 *    Choices where Windows leaves room or where this machine is smaller than Windows:
 *    - Only HKEY_LOCAL_MACHINE holds content. Every call on another predefined root answers
 *      ERROR_FILE_NOT_FOUND (RegCloseKey on it succeeds); the machine has no such hive.
 *    - Direct subkeys of HKEY_LOCAL_MACHINE may be created (Windows has only hive roots there).
 *    - A forms convert names and string data with the machine's ANSI code page (ansi.cpp).
 *    - There is one registry view: KEY_WOW64_32KEY/KEY_WOW64_64KEY are accepted and ignored.
 *    - The caller is an administrator: opening a key grants whatever access it asks for.
 */

#include <algorithm>

#include "registryTree.h"

#include <glib.h>

#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

namespace {

constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericBits = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
constexpr uintptr_t kFirstHandle = 0x1000;

/* An open key: the node it refers to and the access granted when it was opened. */
struct OpenKey {
   std::shared_ptr<RegNode> node;
   REGSAM access;
};

struct Registry {
   std::shared_ptr<RegNode> root = std::make_shared<RegNode>();
   std::map<uintptr_t, OpenKey> handles;
   /* Handle values are never reused, so a closed handle stays recognisably invalid. */
   uintptr_t nextHandle = kFirstHandle;
};

Registry &Reg()
{
   static Registry registry;
   return registry;
}

/* Text and data conversion. */

size_t WideLength(const WCHAR *text)
{
   size_t n = 0;
   while (text[n] != 0) {
      n++;
   }
   return n;
}

std::u16string WideText(LPCWSTR text)
{
   return text == NULL ? std::u16string() : std::u16string(text, WideLength(text));
}

bool IsStringType(DWORD type)
{
   return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

/* The data an A call sees: string types converted to the ANSI code page. */
std::vector<BYTE> DataForAnsi(const RegValue &value)
{
   if (!IsStringType(value.type)) {
      return value.data;
   }
   std::u16string wide(value.data.size() / 2, u'\0');
   if (!wide.empty()) {
      memcpy(&wide[0], value.data.data(), wide.size() * 2);
   }
   std::string ansi = WinsimUtf16ToAnsi(wide);
   return std::vector<BYTE>(ansi.begin(), ansi.end());
}

/* The name a caller gets back, in its own character width. */
void ToCaller(const std::u16string &name, std::u16string *out)
{
   *out = name;
}

void ToCaller(const std::u16string &name, std::string *out)
{
   *out = WinsimUtf16ToAnsi(name);
}

/* Handles. */

bool IsPredefined(HKEY key)
{
   uintptr_t value = (uintptr_t)key;
   return value >= (uintptr_t)HKEY_CLASSES_ROOT && value < (uintptr_t)HKEY_CLASSES_ROOT + 0x100;
}

REGSAM GrantedAccess(REGSAM desired)
{
   if (desired & kMaximumAllowed) {
      return KEY_ALL_ACCESS;
   }
   REGSAM granted = desired & ~(kGenericBits | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
   if (desired & GENERIC_READ) {
      granted |= KEY_READ;
   }
   if (desired & GENERIC_WRITE) {
      granted |= KEY_WRITE;
   }
   if (desired & GENERIC_EXECUTE) {
      granted |= KEY_EXECUTE;
   }
   if (desired & GENERIC_ALL) {
      granted |= KEY_ALL_ACCESS;
   }
   return granted;
}

/*
 * The key a handle refers to, checked for the access every bit of `needed` asks for.
 * HKEY_LOCAL_MACHINE grants everything.
 */
LSTATUS Resolve(HKEY key, REGSAM needed, std::shared_ptr<RegNode> *node)
{
   Registry &reg = Reg();
   if (key == HKEY_LOCAL_MACHINE) {
      *node = reg.root;
      return ERROR_SUCCESS;
   }
   if (IsPredefined(key)) {
      return ERROR_FILE_NOT_FOUND;
   }
   auto it = reg.handles.find((uintptr_t)key);
   if (key == NULL || it == reg.handles.end()) {
      return ERROR_INVALID_HANDLE;
   }
   if (it->second.node->deleted) {
      return ERROR_KEY_DELETED;
   }
   if ((it->second.access & needed) != needed) {
      return ERROR_ACCESS_DENIED;
   }
   *node = it->second.node;
   return ERROR_SUCCESS;
}

HKEY NewHandle(const std::shared_ptr<RegNode> &node, REGSAM desired)
{
   Registry &reg = Reg();
   uintptr_t value = reg.nextHandle;
   reg.nextHandle += 4;
   reg.handles[value] = OpenKey{ node, GrantedAccess(desired) };
   WinsimCountOpen(WINSIM_COUNT_REGISTRY_KEY);
   return (HKEY)value;
}

/* The UTF-8 path of the key a handle stands for ("" for HKEY_LOCAL_MACHINE); false for none. */
bool HandlePath(HKEY key, std::string *path)
{
   Registry &reg = Reg();
   if (key == HKEY_LOCAL_MACHINE) {
      path->clear();
      return true;
   }
   auto it = reg.handles.find((uintptr_t)key);
   if (key == NULL || IsPredefined(key) || it == reg.handles.end() || it->second.node->deleted) {
      return false;
   }
   *path = RegUtf8(RegKeyPath(*it->second.node));
   return true;
}

/* A handle in a call's argument text: NULL, the key it stands for, or its number. */
std::string HandleArg(HKEY key)
{
   if (key == NULL) {
      return "NULL";
   }
   std::string path;
   if (HandlePath(key, &path)) {
      return path.empty() ? "HKEY_LOCAL_MACHINE" : "HKEY_LOCAL_MACHINE\\" + path;
   }
   char number[24];
   g_snprintf(number, sizeof number, "0x%lx", (unsigned long)(uintptr_t)key);
   return number;
}

/*
 * The key a call works on, relative to HKEY_LOCAL_MACHINE: the handle's key joined with the
 * subkey path (without its trailing backslash); "" when the handle stands for no key.
 */
std::string KeyTarget(HKEY key, const std::u16string &subKey = std::u16string())
{
   std::string path;
   if (!HandlePath(key, &path)) {
      return std::string();
   }
   size_t length = subKey.size() - (!subKey.empty() && subKey.back() == u'\\' ? 1 : 0);
   if (length == 0) {
      return path;
   }
   std::string sub = RegUtf8(subKey.substr(0, length));
   return path.empty() ? sub : path + "\\" + sub;
}

/* A call's arguments, starting with the handle. */
WinsimArgs KeyArgs(HKEY key)
{
   WinsimArgs args;
   args.Raw("key", HandleArg(key));
   return args;
}


/* The fault gate every call passes first; a failed open or create hands back no key. */
LSTATUS Gate(const char *operation, const WinsimArgs &args, const std::string &target, PHKEY phkResult = NULL)
{
   DWORD fault = WinsimEnterCallWith(operation, args.Str(), target);
   if (fault != 0 && phkResult != NULL) {
      *phkResult = NULL;
   }
   return (LSTATUS)fault;
}

/*
 * The start of every call on a key: the fault gate, then ERROR_INVALID_PARAMETER when the
 * arguments are not valid, then the key of the handle with the access needed.
 */
LSTATUS EnterKeyCall(const char *operation, const WinsimArgs &args, bool argumentsValid, HKEY key,
                     REGSAM needed, std::shared_ptr<RegNode> *node)
{
   LSTATUS status = Gate(operation, args, KeyTarget(key));
   if (status == ERROR_SUCCESS && !argumentsValid) {
      status = ERROR_INVALID_PARAMETER;
   }
   return status == ERROR_SUCCESS ? Resolve(key, needed, node) : status;
}

/*
 * The key a handle and a subkey path name: *target is NULL when the path names no key, and
 * *parts holds the path's components.
 */
LSTATUS Lookup(HKEY key, REGSAM needed, const std::u16string &subKey, std::shared_ptr<RegNode> *node,
               std::vector<std::u16string> *parts, std::shared_ptr<RegNode> *target)
{
   LSTATUS status = Resolve(key, needed, node);
   if (status == ERROR_SUCCESS) {
      status = RegSplitPath(subKey, parts);
   }
   *target = status == ERROR_SUCCESS ? RegWalk(*node, *parts) : NULL;
   return status;
}

/*
 * The start of an open or create: the fault gate, the arguments (a NULL result pointer is
 * ERROR_INVALID_PARAMETER; assumed for create, where Windows does not document it), *phkResult
 * cleared, then the lookup of the path.
 */
LSTATUS EnterPathCall(const char *operation, const WinsimArgs &args, bool argumentsValid, HKEY key,
                      const std::u16string &subKey, PHKEY phkResult, std::shared_ptr<RegNode> *node,
                      std::vector<std::u16string> *parts, std::shared_ptr<RegNode> *target)
{
   if (LSTATUS fault = Gate(operation, args, KeyTarget(key, subKey), phkResult)) {
      return fault;
   }
   if (phkResult == NULL || !argumentsValid) {
      return ERROR_INVALID_PARAMETER;
   }
   *phkResult = NULL;
   return Lookup(key, 0, subKey, node, parts, target);
}

/* Copies a name with its terminator when it fits: cch in characters, as the enumerations use it. */
template <typename C>
LSTATUS PutName(const std::basic_string<C> &name, C *buffer, LPDWORD cch)
{
   if (name.size() + 1 > *cch) {
      return ERROR_MORE_DATA;
   }
   memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(C));
   *cch = (DWORD)name.size();
   return ERROR_SUCCESS;
}

/*
 * The data rules shared by RegQueryValueEx and RegEnumValue: the type is reported, a NULL
 * buffer asks for the size, a short buffer gets ERROR_MORE_DATA with the size needed and is
 * left untouched.
 */
LSTATUS PutData(DWORD type, const std::vector<BYTE> &data, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
   if (lpType != NULL) {
      *lpType = type;
   }
   if (lpcbData == NULL) {
      return ERROR_SUCCESS;
   }
   DWORD capacity = *lpcbData;
   *lpcbData = (DWORD)data.size();
   if (lpData == NULL) {
      return ERROR_SUCCESS;
   }
   if (data.size() > capacity) {
      return ERROR_MORE_DATA;
   }
   if (!data.empty()) {
      memcpy(lpData, data.data(), data.size());
   }
   return ERROR_SUCCESS;
}

/* The calls, once for both character widths. */

LSTATUS OpenKeyCommon(const char *operation, const WinsimArgs &args, HKEY hKey, const std::u16string &subKey,
                      REGSAM samDesired, PHKEY phkResult)
{
   WINSIM_LOCKED();
   std::shared_ptr<RegNode> node, target;
   std::vector<std::u16string> parts;
   LSTATUS status = EnterPathCall(operation, args, true, hKey, subKey, phkResult, &node, &parts, &target);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if (subKey.empty() && IsPredefined(hKey)) {
      /* Windows hands the predefined handle itself back. */
      *phkResult = hKey;
      return ERROR_SUCCESS;
   }
   if (target == NULL) {
      return ERROR_FILE_NOT_FOUND;
   }
   *phkResult = NewHandle(target, samDesired);
   return ERROR_SUCCESS;
}

/* How many keys of `parts` below `node` are not there yet. */
size_t MissingLevels(const RegNode &node, const std::vector<std::u16string> &parts)
{
   const RegNode *at = &node;
   size_t found = 0;
   while (found < parts.size() && (at = RegFindSubkey(*at, parts[found])) != NULL) {
      found++;
   }
   return parts.size() - found;
}

LSTATUS CreateKeyCommon(const char *operation, const WinsimArgs &args, HKEY hKey, const std::u16string &subKey,
                        DWORD Reserved, const std::u16string &keyClass, DWORD dwOptions, REGSAM samDesired,
                        PHKEY phkResult, LPDWORD lpdwDisposition)
{
   WINSIM_LOCKED();
   std::shared_ptr<RegNode> node, target;
   std::vector<std::u16string> parts;
   LSTATUS status =
      EnterPathCall(operation, args, Reserved == 0, hKey, subKey, phkResult, &node, &parts, &target);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   bool created = false;
   if (target == NULL) {
      /*
       * Windows checks creation against the parent key's security descriptor, not the access
       * the handle was opened with, so a KEY_READ handle creates subkeys too; this machine's
       * keys carry no security descriptors and deny nobody. One call makes at most 32 levels,
       * as documented; more is ERROR_INVALID_PARAMETER (assumed: the code is not documented).
       */
      if (MissingLevels(*node, parts) > kRegMaxLevelsPerCreate) {
         return ERROR_INVALID_PARAMETER;
      }
      status = RegCreatePath(node, parts, (dwOptions & REG_OPTION_VOLATILE) != 0, &target, &created);
      if (status != ERROR_SUCCESS) {
         return status;
      }
      target->keyClass = keyClass;
   }
   *phkResult = NewHandle(target, samDesired);
   if (lpdwDisposition != NULL) {
      *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
   }
   return ERROR_SUCCESS;
}

LSTATUS QueryValueCommon(const char *operation, const WinsimArgs &args, HKEY hKey, const std::u16string &name,
                         LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData, bool ansi)
{
   WINSIM_LOCKED();
   std::shared_ptr<RegNode> node;
   bool valid = lpReserved == NULL && (lpData == NULL || lpcbData != NULL);
   LSTATUS status = EnterKeyCall(operation, args, valid, hKey, KEY_QUERY_VALUE, &node);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   RegValue *value = RegFindValue(*node, name);
   if (value == NULL) {
      return ERROR_FILE_NOT_FOUND;
   }
   return PutData(value->type, ansi ? DataForAnsi(*value) : value->data, lpType, lpData, lpcbData);
}

/* The A form stores strings as UTF-16: the exact bytes given, converted from the ANSI code page. */
LSTATUS SetValueCommon(const char *operation, const WinsimArgs &args, HKEY hKey, const std::u16string &name,
                       DWORD dwType, const BYTE *lpData, DWORD cbData, bool ansi)
{
   WINSIM_LOCKED();
   if (LSTATUS fault = Gate(operation, args, KeyTarget(hKey))) {
      return fault;
   }
   if (lpData == NULL && cbData != 0) {
      return ERROR_NOACCESS;
   }
   std::vector<BYTE> data(lpData, lpData + (lpData != NULL ? cbData : 0));
   if (ansi && IsStringType(dwType)) {
      data = RegWideBytes(WinsimAnsiBytesToUtf16(reinterpret_cast<const char *>(data.data()), data.size()));
   }
   std::shared_ptr<RegNode> node;
   LSTATUS status = Resolve(hKey, KEY_SET_VALUE, &node);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if (name.size() > kRegMaxValueNameChars) {
      return ERROR_INVALID_PARAMETER;
   }
   RegStoreValue(*node, name, dwType, data);
   return ERROR_SUCCESS;
}

/*
 * RegEnumKeyEx: a name that does not fit gives ERROR_MORE_DATA and leaves the buffer and
 * *lpcchName as they were (so does the class); the size to use comes from RegQueryInfoKey.
 */
template <typename C>
LSTATUS EnumKeyCommon(const char *operation, HKEY hKey, DWORD dwIndex, C *lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, C *lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
   WINSIM_LOCKED();
   std::shared_ptr<RegNode> node;
   bool valid = lpName != NULL && lpcchName != NULL && lpReserved == NULL && (lpClass == NULL || lpcchClass != NULL);
   WinsimArgs args = KeyArgs(hKey).Number("index", dwIndex).Size("nameSize", lpcchName);
   LSTATUS status = EnterKeyCall(operation, args, valid, hKey, KEY_ENUMERATE_SUB_KEYS, &node);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if (dwIndex >= node->subkeys.size()) {
      return ERROR_NO_MORE_ITEMS;
   }
   const RegNode &subkey = node->subkeys.at(dwIndex);
   std::basic_string<C> name, keyClass;
   ToCaller(subkey.name, &name);
   ToCaller(subkey.keyClass, &keyClass);
   if (name.size() + 1 > *lpcchName || (lpClass != NULL && keyClass.size() + 1 > *lpcchClass)) {
      return ERROR_MORE_DATA;
   }
   PutName(name, lpName, lpcchName);
   if (lpClass != NULL) {
      PutName(keyClass, lpClass, lpcchClass);
   }
   if (lpftLastWriteTime != NULL) {
      *lpftLastWriteTime = subkey.lastWrite;
   }
   return ERROR_SUCCESS;
}

/*
 * RegEnumValue: the name in characters, the data in bytes. When either does not fit the
 * result is ERROR_MORE_DATA: *lpcchValueName stays as it was, *lpType and *lpcbData (the size
 * needed) are set, and neither buffer is written.
 */
template <typename C>
LSTATUS EnumValueCommon(const char *operation, HKEY hKey, DWORD dwIndex, C *lpValueName, LPDWORD lpcchValueName,
                        LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData, bool ansi)
{
   WINSIM_LOCKED();
   std::shared_ptr<RegNode> node;
   bool valid = lpValueName != NULL && lpcchValueName != NULL && lpReserved == NULL &&
                (lpData == NULL || lpcbData != NULL);
   WinsimArgs args = KeyArgs(hKey).Number("index", dwIndex).Size("nameSize", lpcchValueName)
                        .Pointer("data", lpData).Size("dataSize", lpcbData);
   LSTATUS status = EnterKeyCall(operation, args, valid, hKey, KEY_QUERY_VALUE, &node);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if (dwIndex >= node->values.size()) {
      return ERROR_NO_MORE_ITEMS;
   }
   const RegValue &value = node->values.at(dwIndex);
   std::basic_string<C> name;
   ToCaller(value.name, &name);
   std::vector<BYTE> data = ansi ? DataForAnsi(value) : value.data;
   if (name.size() + 1 > *lpcchValueName) {
      PutData(value.type, data, lpType, NULL, lpcbData);
      return ERROR_MORE_DATA;
   }
   status = PutData(value.type, data, lpType, lpData, lpcbData);
   if (status == ERROR_SUCCESS) {
      PutName(name, lpValueName, lpcchValueName);
   }
   return status;
}

/* Component. */

void RegistryReset(void)
{
   Registry &reg = Reg();
   reg.handles.clear();
   RegRemoveTree(*reg.root);
   reg.root = std::make_shared<RegNode>();
}

/* Removes every volatile key, walking the rest with a stack. */
void DropVolatile(RegNode &root)
{
   std::vector<RegNode *> pending(1, &root);
   std::vector<RegNode *> gone;
   while (!pending.empty()) {
      RegNode *node = pending.back();
      pending.pop_back();
      gone.clear();
      for (RegNode &subkey : node->subkeys) {
         (subkey.isVolatile ? gone : pending).push_back(&subkey);
      }
      for (RegNode *subkey : gone) {
         RegRemoveTree(*subkey);
      }
   }
}

/* The registry persists across a reboot except its volatile keys; every handle is gone. */
void RegistryReboot(void)
{
   Reg().handles.clear();
   DropVolatile(*Reg().root);
}

WINSIM_COMPONENT(gRegistryComponent, "registry", kRegistryMembers, 10, RegistryReset, RegistrySave, RegistryLoad, RegistryReboot);

std::shared_ptr<RegNode> InternalKey(const std::u16string &path)
{
   std::vector<std::u16string> parts;
   if (RegSplitPath(path, &parts) != ERROR_SUCCESS) {
      return NULL;
   }
   return RegWalk(Reg().root, parts);
}

std::shared_ptr<RegNode> InternalCreate(const std::u16string &path)
{
   std::vector<std::u16string> parts;
   std::shared_ptr<RegNode> key;
   bool created = false;
   if (RegSplitPath(path, &parts) != ERROR_SUCCESS ||
       RegCreatePath(Reg().root, parts, false, &key, &created) != ERROR_SUCCESS) {
      g_critical("winsim: cannot create registry key '%s'", RegUtf8(path).c_str());
      return NULL;
   }
   return key;
}

} // namespace

std::shared_ptr<RegNode> RegRoot(void)
{
   return Reg().root;
}

/* The registry as the other components see it. */

bool WinsimRegKeyExists(const std::u16string &path)
{
   WINSIM_LOCKED();
   return InternalKey(path) != NULL;
}

bool WinsimRegGetValue(const std::u16string &path, const std::u16string &name, DWORD *type,
                       std::vector<BYTE> *data)
{
   WINSIM_LOCKED();
   std::shared_ptr<RegNode> key = InternalKey(path);
   RegValue *value = key != NULL ? RegFindValue(*key, name) : NULL;
   if (value == NULL) {
      return false;
   }
   if (type != NULL) {
      *type = value->type;
   }
   if (data != NULL) {
      *data = value->data;
   }
   return true;
}

void WinsimRegSetValue(const std::u16string &path, const std::u16string &name, DWORD type,
                       const std::vector<BYTE> &data)
{
   WINSIM_LOCKED();
   std::shared_ptr<RegNode> key = InternalCreate(path);
   if (key == NULL) {
      return;
   }
   RegStoreValue(*key, name, type, data);
}

void WinsimRegCreateKey(const std::u16string &path)
{
   WINSIM_LOCKED();
   InternalCreate(path);
}

std::vector<std::u16string> WinsimRegSubkeys(const std::u16string &path)
{
   WINSIM_LOCKED();
   std::vector<std::u16string> names;
   std::shared_ptr<RegNode> key = InternalKey(path);
   if (key != NULL) {
      for (const RegNode &subkey : key->subkeys) {
         names.push_back(subkey.name);
      }
   }
   return names;
}

/* Win32 calls. Registry calls return their code and leave the last error alone. */

/*
 * The argument texts of the calls, for both character widths. They read the handle table, so
 * the calls that build them take the machine lock first.
 */

template <typename C>
WinsimArgs OpenArgs(HKEY hKey, const C *subKey, DWORD options, REGSAM sam)
{
   return KeyArgs(hKey).Text("subKey", subKey).Hex("options", options).Hex("sam", sam);
}

template <typename C>
WinsimArgs CreateArgs(HKEY hKey, const C *subKey, const C *keyClass, DWORD options, REGSAM sam)
{
   return KeyArgs(hKey).Text("subKey", subKey).Text("class", keyClass).Hex("options", options).Hex("sam", sam);
}

template <typename C>
WinsimArgs QueryArgs(HKEY hKey, const C *name, const BYTE *data, const DWORD *size)
{
   return KeyArgs(hKey).Text("value", name).Pointer("data", data).Size("dataSize", size);
}

template <typename C>
WinsimArgs SetArgs(HKEY hKey, const C *name, DWORD reserved, DWORD type, DWORD size)
{
   WinsimArgs args = KeyArgs(hKey).Text("value", name).Number("reserved", reserved);
   const char *typeName = RegTypeName(type);
   return (typeName != NULL ? args.Raw("type", typeName) : args.Number("type", type)).Number("dataSize", size);
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
   WINSIM_LOCKED();
   return OpenKeyCommon("RegOpenKeyExW", OpenArgs(hKey, lpSubKey, ulOptions, samDesired), hKey,
                        WideText(lpSubKey), samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
   WINSIM_LOCKED();
   return OpenKeyCommon("RegOpenKeyExA", OpenArgs(hKey, lpSubKey, ulOptions, samDesired), hKey,
                        WinsimAnsiToUtf16(lpSubKey), samDesired, phkResult);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                               PHKEY phkResult, LPDWORD lpdwDisposition)
{
   WINSIM_LOCKED();
   return CreateKeyCommon("RegCreateKeyExW", CreateArgs<WCHAR>(hKey, lpSubKey, lpClass, dwOptions, samDesired),
                          hKey, WideText(lpSubKey), Reserved, WideText(lpClass), dwOptions, samDesired, phkResult,
                          lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                               PHKEY phkResult, LPDWORD lpdwDisposition)
{
   WINSIM_LOCKED();
   return CreateKeyCommon("RegCreateKeyExA", CreateArgs<char>(hKey, lpSubKey, lpClass, dwOptions, samDesired),
                          hKey, WinsimAnsiToUtf16(lpSubKey), Reserved, WinsimAnsiToUtf16(lpClass), dwOptions, samDesired, phkResult,
                          lpdwDisposition);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData)
{
   WINSIM_LOCKED();
   return QueryValueCommon("RegQueryValueExW", QueryArgs(hKey, lpValueName, lpData, lpcbData), hKey,
                           WideText(lpValueName), lpReserved, lpType, lpData, lpcbData, false);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData)
{
   WINSIM_LOCKED();
   return QueryValueCommon("RegQueryValueExA", QueryArgs(hKey, lpValueName, lpData, lpcbData), hKey,
                           WinsimAnsiToUtf16(lpValueName), lpReserved, lpType, lpData, lpcbData, true);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                              DWORD cbData)
{
   WINSIM_LOCKED();
   return SetValueCommon("RegSetValueExW", SetArgs(hKey, lpValueName, Reserved, dwType, cbData), hKey,
                         WideText(lpValueName), dwType, lpData, cbData, false);
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                              DWORD cbData)
{
   WINSIM_LOCKED();
   return SetValueCommon("RegSetValueExA", SetArgs(hKey, lpValueName, Reserved, dwType, cbData), hKey,
                         WinsimAnsiToUtf16(lpValueName), dwType, lpData, cbData, true);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
   return EnumKeyCommon("RegEnumKeyExW", hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                        lpftLastWriteTime);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
   return EnumKeyCommon("RegEnumKeyExA", hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                        lpftLastWriteTime);
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
   return EnumValueCommon("RegEnumValueW", hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData,
                          lpcbData, false);
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
   return EnumValueCommon("RegEnumValueA", hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData,
                          lpcbData, true);
}

/*
 * Lengths of names are in characters without the terminator, the longest data in bytes. No
 * security descriptors are kept: *lpcbSecurityDescriptor is 0. A class that does not fit gives
 * ERROR_MORE_DATA with its length in *lpcchClass; the other counts are filled all the same.
 */
LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
   WINSIM_LOCKED();
   std::shared_ptr<RegNode> node;
   bool valid = lpReserved == NULL && (lpClass == NULL || lpcchClass != NULL);
   LSTATUS status = EnterKeyCall("RegQueryInfoKeyW", KeyArgs(hKey), valid, hKey, KEY_QUERY_VALUE, &node);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   /* The longest names and data are found only when asked for: a count takes no walk. */
   DWORD maxSubKey = 0, maxClass = 0, maxValueName = 0, maxValue = 0;
   if (lpcbMaxSubKeyLen != NULL || lpcbMaxClassLen != NULL) {
      for (const RegNode &subkey : node->subkeys) {
         maxSubKey = MAX(maxSubKey, (DWORD)subkey.name.size());
         maxClass = MAX(maxClass, (DWORD)subkey.keyClass.size());
      }
   }
   if (lpcbMaxValueNameLen != NULL || lpcbMaxValueLen != NULL) {
      for (const RegValue &value : node->values) {
         maxValueName = MAX(maxValueName, (DWORD)value.name.size());
         maxValue = MAX(maxValue, (DWORD)value.data.size());
      }
   }
   const DWORD counts[] = { (DWORD)node->subkeys.size(), maxSubKey, maxClass, (DWORD)node->values.size(),
                            maxValueName, maxValue, 0 };
   LPDWORD outs[] = { lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
                      lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor };
   for (size_t i = 0; i < G_N_ELEMENTS(outs); i++) {
      if (outs[i] != NULL) {
         *outs[i] = counts[i];
      }
   }
   if (lpftLastWriteTime != NULL) {
      *lpftLastWriteTime = node->lastWrite;
   }
   if (lpClass != NULL) {
      if (PutName(node->keyClass, lpClass, lpcchClass) != ERROR_SUCCESS) {
         *lpcchClass = (DWORD)node->keyClass.size();
         return ERROR_MORE_DATA;
      }
   } else if (lpcchClass != NULL) {
      *lpcchClass = (DWORD)node->keyClass.size();
   }
   return ERROR_SUCCESS;
}

/*
 * Deletes the subkeys and values of the key (lpSubKey NULL), or the subkey and all below it.
 * The handle needs DELETE, KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE, as documented. As on
 * Windows the subkeys go first: deleting the values then also needs KEY_SET_VALUE, and
 * without it the call fails with the subkeys already gone.
 */
LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
   WINSIM_LOCKED();
   if (LSTATUS fault = Gate("RegDeleteTreeW", KeyArgs(hKey).Text("subKey", lpSubKey),
                            KeyTarget(hKey, WideText(lpSubKey)))) {
      return fault;
   }
   std::shared_ptr<RegNode> node, target;
   std::vector<std::u16string> parts;
   LSTATUS status = Lookup(hKey, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, WideText(lpSubKey), &node,
                           &parts, &target);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if (target == NULL) {
      return ERROR_FILE_NOT_FOUND;
   }
   if (lpSubKey != NULL) {
      if (target->parent == NULL) {
         return ERROR_ACCESS_DENIED;   /* the root of the hive */
      }
      RegRemoveTree(*target);
      return ERROR_SUCCESS;
   }
   while (!target->subkeys.empty()) {
      RegRemoveTree(target->subkeys.at(target->subkeys.size() - 1));
   }
   if (!target->values.empty()) {
      status = Resolve(hKey, KEY_SET_VALUE, &node);
      if (status != ERROR_SUCCESS) {
         return status;
      }
      RegClearValues(*target);
   }
   target->lastWrite = RegNow();
   return ERROR_SUCCESS;
}

/* Deletes a key without subkeys; a key with subkeys is ERROR_ACCESS_DENIED, as on Windows. */
LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
   WINSIM_LOCKED();
   if (LSTATUS fault = Gate("RegDeleteKeyW", KeyArgs(hKey).Text("subKey", lpSubKey),
                            KeyTarget(hKey, WideText(lpSubKey)))) {
      return fault;
   }
   if (lpSubKey == NULL) {
      return ERROR_INVALID_PARAMETER;
   }
   std::shared_ptr<RegNode> node, target;
   std::vector<std::u16string> parts;
   LSTATUS status = Lookup(hKey, 0, WideText(lpSubKey), &node, &parts, &target);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if (target == NULL) {
      return ERROR_FILE_NOT_FOUND;
   }
   if (target->parent == NULL || !target->subkeys.empty()) {
      return ERROR_ACCESS_DENIED;
   }
   RegRemoveTree(*target);
   return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
   WINSIM_LOCKED();
   std::shared_ptr<RegNode> node;
   LSTATUS status =
      EnterKeyCall("RegDeleteValueW", KeyArgs(hKey).Text("value", lpValueName), true, hKey, KEY_SET_VALUE, &node);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   return RegRemoveValue(*node, WideText(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

/*
 * Closes a handle; predefined roots need no closing. A handle of a deleted key still closes.
 * An injected fault is returned, but the handle is gone all the same: a caller could do nothing
 * about a handle that refused to close.
 */
LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
   WINSIM_LOCKED();
   DWORD fault = WinsimEnterCallWith("RegCloseKey", KeyArgs(hKey).Str(), KeyTarget(hKey));
   if (IsPredefined(hKey)) {
      return fault;
   }
   Registry &reg = Reg();
   auto it = reg.handles.find((uintptr_t)hKey);
   if (hKey == NULL || it == reg.handles.end()) {
      return fault != 0 ? fault : ERROR_INVALID_HANDLE;
   }
   reg.handles.erase(it);
   WinsimCountClose(WINSIM_COUNT_REGISTRY_KEY);
   return fault;
}
