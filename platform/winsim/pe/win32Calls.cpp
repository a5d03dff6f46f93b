/*
 * win32Calls.cpp --
 *
 *    The real Win32 calls behind winsim.dll's Windows parts, built against the Windows headers
 *    (and nothing of winsim's). See win32Calls.h.
 */

#include <windows.h>
#include <winver.h>

#include "win32Calls.h"

namespace {

// WCHAR and char16_t are both 16 bits wide on Windows, so nothing is converted or copied. The
// pointer lives as long as `text`; for a temporary, as in Wide(path.substr(0, end)), that is the
// end of the full expression, which covers the call it is passed to.
const WCHAR *Wide(const std::u16string &text)
{
   return reinterpret_cast<const WCHAR *>(text.c_str());
}

// Takes the length from the caller because the registry and path calls report one without the
// terminator; characters past it in the buffer are left out.
std::u16string Text(const WCHAR *text, size_t length)
{
   return std::u16string(reinterpret_cast<const char16_t *>(text), length);
}

std::u16string Text(const WCHAR *text)
{
   return Text(text, wcslen(text));
}

/* An open key, closed at the end of its scope. */
struct Key {
   // NULL means nothing was opened, so a Key whose open failed closes nothing. The handle has one
   // owner: a copy of the struct would close it a second time.
   HKEY handle = NULL;
   ~Key()
   {
      if (handle != NULL) {
         RegCloseKey(handle);
      }
   }
};

/* An open service manager or service handle. */
struct Service {
   // Callers declare the manager before the service, and C++ destroys locals in reverse order, so
   // the service handle is closed first.
   SC_HANDLE handle = NULL;
   ~Service()
   {
      if (handle != NULL) {
         CloseServiceHandle(handle);
      }
   }
};

// Returns the registry's own code (0 is success) and leaves the handle in `key`, which closes it.
// The key is never created here.
uint32_t OpenKey(HKEY root, const std::u16string &path, REGSAM access, Key *key)
{
   return (uint32_t)RegOpenKeyExW(root, Wide(path), 0, access, &key->handle);
}

/* The manager, and the service when `name` is not empty. */
uint32_t OpenService(const std::u16string &name, DWORD access, Service *manager, Service *service)
{
   // The manager is opened with full access whatever `access` asks for the service, so even a
   // plain query needs the rights of an administrator.
   manager->handle = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
   if (manager->handle == NULL) {
      return (uint32_t)GetLastError();
   }
   // With an empty name the caller wants only the manager, as Win32ServiceCreate does before the
   // service exists.
   if (name.empty()) {
      return 0;
   }
   service->handle = OpenServiceW(manager->handle, Wide(name), access);
   return service->handle == NULL ? (uint32_t)GetLastError() : 0;
}

/* Polls the service until it reaches `state` or the time is up. */
uint32_t WaitForState(SC_HANDLE service, DWORD state, uint32_t waitMs)
{
   // The 64-bit tick count does not wrap in practice, so the deadline can be compared directly.
   ULONGLONG deadline = GetTickCount64() + waitMs;
   for (;;) {
      SERVICE_STATUS_PROCESS status;
      DWORD needed = 0;
      if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof status, &needed)) {
         return (uint32_t)GetLastError();
      }
      if (status.dwCurrentState == state) {
         return 0;
      }
      // The time is checked after the state, so a wait of 0 ms still queries once and succeeds
      // when the service is already there. With 50 ms the queries come at about 0, 20, 40 and 60
      // ms, and the last one gives the timeout.
      if (GetTickCount64() >= deadline) {
         return ERROR_SERVICE_REQUEST_TIMEOUT;
      }
      Sleep(20);
   }
}

// CreateFileW reports failure as INVALID_HANDLE_VALUE and not NULL, so that is the empty state
// here, unlike in Key and Service.
struct Handle {
   HANDLE handle = INVALID_HANDLE_VALUE;
   ~Handle()
   {
      if (handle != INVALID_HANDLE_VALUE) {
         CloseHandle(handle);
      }
   }
};

} // namespace

/* Registry. */

bool Win32RegExists(const std::u16string &path)
{
   // Any failure to open counts as absent, also a key that is there but refuses KEY_READ.
   Key key;
   return OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) == 0;
}

// Creates the key in two steps so that volatility and class reach only the last key: for
// "SOFTWARE\A\B" the first call makes or opens "SOFTWARE\A" as an ordinary key, the second makes
// "B" below it with the given options. A path without a backslash goes directly below
// HKEY_LOCAL_MACHINE.
uint32_t Win32RegCreate(const std::u16string &path, bool isVolatile, const std::u16string &keyClass, bool *created)
{
   size_t slash = path.rfind(u'\\');
   Key parent, key;
   uint32_t rc = 0;
   HKEY above = HKEY_LOCAL_MACHINE;
   std::u16string leaf = path;
   if (slash != std::u16string::npos) {
      DWORD disposition = 0;
      rc = (uint32_t)RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(path.substr(0, slash)), 0, NULL,
                                     REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &parent.handle, &disposition);
      if (rc != 0) {
         return rc;
      }
      above = parent.handle;
      leaf = path.substr(slash + 1);
   }
   DWORD disposition = 0;
   // RegCreateKeyExW opens a key that exists already and ignores the class and options then; the
   // disposition is what tells the two cases apart for *created.
   rc = (uint32_t)RegCreateKeyExW(above, Wide(leaf), 0,
                                  keyClass.empty() ? NULL : const_cast<WCHAR *>(Wide(keyClass)),
                                  isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                                  &key.handle, &disposition);
   *created = rc == 0 && disposition == REG_CREATED_NEW_KEY;
   return rc;
}

uint32_t Win32RegRead(const std::u16string &path, const std::u16string &name, uint32_t *type,
                      std::vector<uint8_t> *data)
{
   // The caller's vector serves as the buffer: whatever size it comes with is tried first, and it
   // is cut to the value's true size on success.
   Key key;
   uint32_t rc = OpenKey(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE, &key);
   if (rc != 0) {
      return rc;
   }
   for (;;) {
      DWORD valueType = 0, size = (DWORD)data->size();
      rc = (uint32_t)RegQueryValueExW(key.handle, Wide(name), NULL, &valueType, data->empty() ? NULL : data->data(),
                                      &size);
      // With an empty vector the first query passes NULL and only learns the size. A 10-byte value
      // gives rc 0 and size 10, the vector grows to 10, and the second pass reads it.
      // ERROR_MORE_DATA covers a value that has grown in between. A value without data gives size
      // 0 and ends at the first pass.
      if (rc == ERROR_MORE_DATA || (rc == 0 && data->empty() && size > 0)) {
         data->resize(size);
         continue;
      }
      if (rc == 0) {
         data->resize(size);
         *type = valueType;
      }
      return rc;
   }
}

uint32_t Win32RegWrite(const std::u16string &path, const std::u16string &name, uint32_t type,
                       const std::vector<uint8_t> &data)
{
   Key key;
   // Opens only: the key must have been made before, with Win32RegCreate.
   uint32_t rc = OpenKey(HKEY_LOCAL_MACHINE, path, KEY_SET_VALUE, &key);
   if (rc != 0) {
      return rc;
   }
   // The bytes are stored as they are, without a terminator added for text types, so what
   // Win32RegRead gave can be written back unchanged.
   return (uint32_t)RegSetValueExW(key.handle, Wide(name), 0, type, data.empty() ? NULL : data.data(),
                                   (DWORD)data.size());
}

uint32_t Win32RegReadKey(const std::u16string &path, Win32Key *out)
{
   Key key;
   // KEY_CREATE_SUB_KEY is there for the volatility probe at the end; the enumerations need only
   // KEY_READ.
   uint32_t rc = OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_CREATE_SUB_KEY, &key);
   if (rc != 0) {
      return rc;
   }
   WCHAR keyClass[256];
   DWORD classChars = 256, maxSubkey = 0, maxValueName = 0, maxData = 0;
   rc = (uint32_t)RegQueryInfoKeyW(key.handle, keyClass, &classChars, NULL, NULL, &maxSubkey, NULL, NULL,
                                   &maxValueName, &maxData, NULL, NULL);
   if (rc != 0) {
      return rc;
   }
   *out = Win32Key();
   out->keyClass = Text(keyClass, classChars);
   // One buffer serves both value names and subkey names. The maxima are reported without
   // terminators, so the extra 2 leaves room for one after the longest name of either kind.
   std::vector<WCHAR> name(maxValueName + maxSubkey + 2);
   // The extra byte keeps the buffer from being empty when no value has data, so data() points to
   // real storage.
   std::vector<BYTE> data(maxData + 1);
   for (DWORD i = 0;; i++) {
      // The enumeration overwrites both sizes with those of the value it found, so they are set
      // back to the full buffers on each pass.
      DWORD nameChars = (DWORD)name.size(), size = (DWORD)data.size(), type = 0;
      rc = (uint32_t)RegEnumValueW(key.handle, i, name.data(), &nameChars, NULL, &type, data.data(), &size);
      if (rc == ERROR_NO_MORE_ITEMS) {
         break;
      }
      if (rc != 0) {
         return rc;
      }
      Win32Value value;
      value.name = Text(name.data(), nameChars);
      value.type = type;
      value.data.assign(data.begin(), data.begin() + size);
      // The default value is listed too, with an empty name.
      out->values.push_back(value);
   }
   // Subkeys are listed by name only and not entered; a caller that wants the whole tree calls
   // again with each path.
   for (DWORD i = 0;; i++) {
      DWORD nameChars = (DWORD)name.size();
      rc = (uint32_t)RegEnumKeyExW(key.handle, i, name.data(), &nameChars, NULL, NULL, NULL, NULL);
      if (rc == ERROR_NO_MORE_ITEMS) {
         break;
      }
      if (rc != 0) {
         return rc;
      }
      out->subkeys.push_back(Text(name.data(), nameChars));
   }
   /* Below a volatile key only volatile keys can be made. */
   HKEY probe = NULL;
   // The probe runs after the subkeys were listed, so its own key never shows up among them.
   DWORD disposition = 0;
   rc = (uint32_t)RegCreateKeyExW(key.handle, L"winsim volatility probe", 0, NULL, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, NULL, &probe, &disposition);
   // Only this one code means volatile. Any other failure, such as a refused access, leaves
   // isVolatile false and does not fail the read.
   out->isVolatile = rc == ERROR_CHILD_MUST_BE_VOLATILE;
   if (rc == 0) {
      RegCloseKey(probe);
      // A key of this name that was there before is only opened and stays; just the one made here
      // is deleted.
      if (disposition == REG_CREATED_NEW_KEY) {
         RegDeleteKeyW(key.handle, L"winsim volatility probe");
      }
   }
   return 0;
}

uint32_t Win32RegDeleteValue(const std::u16string &path, const std::u16string &name)
{
   Key key;
   uint32_t rc = OpenKey(HKEY_LOCAL_MACHINE, path, KEY_SET_VALUE, &key);
   if (rc == 0) {
      rc = (uint32_t)RegDeleteValueW(key.handle, Wide(name));
   }
   // A missing key and a missing value both give ERROR_FILE_NOT_FOUND, and both mean that the
   // value is gone, which is what was asked.
   return rc == ERROR_FILE_NOT_FOUND ? 0 : rc;
}

uint32_t Win32RegDeleteTree(const std::u16string &path)
{
   LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(path));
   if (rc == ERROR_FILE_NOT_FOUND) {
      return 0;
   }
   // The second call is for the key itself, in case emptying the tree left it in place. When it
   // went with the tree, the result is ERROR_FILE_NOT_FOUND, which counts as success below.
   if (rc == 0) {
      rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(path));
   }
   return rc == ERROR_FILE_NOT_FOUND ? 0 : (uint32_t)rc;
}

uint32_t Win32UserRegWrite(const std::u16string &path, const std::u16string &name, const std::u16string &text)
{
   Key key;
   // Unlike Win32RegWrite this works in the current user's registry and makes the missing keys on
   // the way.
   uint32_t rc = (uint32_t)RegCreateKeyExW(HKEY_CURRENT_USER, Wide(path), 0, NULL, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE, NULL, &key.handle, NULL);
   if (rc != 0) {
      return rc;
   }
   // The size of a REG_SZ is in bytes and counts the terminator: "abc" is (3 + 1) * 2 = 8 bytes.
   return (uint32_t)RegSetValueExW(key.handle, Wide(name), 0, REG_SZ, (const BYTE *)Wide(text),
                                   (DWORD)((text.size() + 1) * sizeof(WCHAR)));
}

/* Service manager. */

bool Win32ServiceExists(const std::u16string &name)
{
   // As with Win32RegExists, a service that cannot be opened for any reason counts as absent.
   Service manager, service;
   return OpenService(name, SERVICE_QUERY_STATUS, &manager, &service) == 0;
}

uint32_t Win32ServiceCreate(const std::u16string &name, uint32_t type, const std::u16string &imagePath,
                            bool *created)
{
   Service manager, service;
   *created = false;
   uint32_t rc = OpenService(std::u16string(), 0, &manager, &service);
   if (rc != 0) {
      return rc;
   }
   // The name doubles as the display name, and the service starts on demand only;
   // Win32ServiceConfigure sets another start type afterwards.
   service.handle = CreateServiceW(manager.handle, Wide(name), Wide(name), SERVICE_ALL_ACCESS, type,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, Wide(imagePath), NULL, NULL, NULL,
                                   NULL, NULL);
   if (service.handle == NULL) {
      rc = (uint32_t)GetLastError();
      // An existing service is a success with *created false, and its type and image path stay as
      // they were.
      return rc == ERROR_SERVICE_EXISTS ? 0 : rc;
   }
   *created = true;
   return 0;
}

uint32_t Win32ServiceDelete(const std::u16string &name)
{
   Service manager, service;
   // A service that does not exist is already deleted as far as the caller is concerned.
   uint32_t rc = OpenService(name, SERVICE_ALL_ACCESS, &manager, &service);
   if (rc == ERROR_SERVICE_DOES_NOT_EXIST) {
      return 0;
   }
   if (rc != 0) {
      return rc;
   }
   SERVICE_STATUS status;
   // DeleteService only marks the service; it disappears once it has stopped and its last handle
   // is closed. Hence the stop first, with up to 5 seconds for it. Neither a refused stop nor a
   // timeout prevents the deletion.
   if (ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
      WaitForState(service.handle, SERVICE_STOPPED, 5000);
   }
   // A service marked by an earlier deletion counts as deleted.
   return DeleteService(service.handle) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE
             ? 0
             : (uint32_t)GetLastError();
}

uint32_t Win32ServiceConfigure(const std::u16string &name, uint32_t type, uint32_t startType,
                               const std::u16string &imagePath)
{
   Service manager, service;
   uint32_t rc = OpenService(name, SERVICE_CHANGE_CONFIG, &manager, &service);
   if (rc != 0) {
      return rc;
   }
   // An empty image path is passed as NULL, which leaves the configured one; the error control is
   // kept by SERVICE_NO_CHANGE. A running service goes on with its old configuration until its
   // next start.
   return ChangeServiceConfigW(service.handle, type, startType, SERVICE_NO_CHANGE,
                               imagePath.empty() ? NULL : Wide(imagePath), NULL, NULL, NULL, NULL, NULL, NULL)
             ? 0
             : (uint32_t)GetLastError();
}

uint32_t Win32ServiceState(const std::u16string &name, uint32_t *state)
{
   Service manager, service;
   uint32_t rc = OpenService(name, SERVICE_QUERY_STATUS, &manager, &service);
   if (rc != 0) {
      return rc;
   }
   SERVICE_STATUS_PROCESS status;
   DWORD needed = 0;
   if (!QueryServiceStatusEx(service.handle, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof status, &needed)) {
      return (uint32_t)GetLastError();
   }
   *state = status.dwCurrentState;
   return 0;
}

uint32_t Win32ServiceStart(const std::u16string &name, uint32_t waitMs)
{
   Service manager, service;
   // SERVICE_QUERY_STATUS is needed as well, since WaitForState queries through the same handle.
   uint32_t rc = OpenService(name, SERVICE_START | SERVICE_QUERY_STATUS, &manager, &service);
   if (rc != 0) {
      return rc;
   }
   // A running service is no error: the wait below then succeeds at its first query.
   if (!StartServiceW(service.handle, 0, NULL) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
      return (uint32_t)GetLastError();
   }
   // StartServiceW returns while the service may still be starting, so success is reported only
   // once it is seen running.
   return WaitForState(service.handle, SERVICE_RUNNING, waitMs);
}

uint32_t Win32ServiceStop(const std::u16string &name, uint32_t waitMs)
{
   Service manager, service;
   uint32_t rc = OpenService(name, SERVICE_STOP | SERVICE_QUERY_STATUS, &manager, &service);
   if (rc != 0) {
      return rc;
   }
   SERVICE_STATUS status;
   // A service that is not active is as good as stopped; the wait confirms it at once.
   if (!ControlService(service.handle, SERVICE_CONTROL_STOP, &status) &&
       GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
      return (uint32_t)GetLastError();
   }
   return WaitForState(service.handle, SERVICE_STOPPED, waitMs);
}

/* Files. */

std::u16string Win32WindowsFolder(void)
{
   WCHAR path[MAX_PATH];
   UINT length = GetWindowsDirectoryW(path, MAX_PATH);
   // On success the length leaves out the terminator and is below MAX_PATH; a buffer that is too
   // small gives the size needed instead, which falls to the fixed path.
   return length > 0 && length < MAX_PATH ? Text(path, length) : std::u16string(u"C:\\windows");
}

std::u16string Win32SystemFolder(void)
{
   WCHAR path[MAX_PATH];
   UINT length = GetSystemDirectoryW(path, MAX_PATH);
   return length > 0 && length < MAX_PATH ? Text(path, length) : Win32WindowsFolder() + u"\\system32";
}

std::u16string Win32ProgramFolder(void)
{
   std::vector<WCHAR> path(MAX_PATH);
   for (;;) {
      DWORD length = GetModuleFileNameW(NULL, path.data(), (DWORD)path.size());
      if (length == 0) {
         return std::u16string();
      }
      // A truncated path comes back with the length equal to the buffer size, so only a smaller
      // length is complete. Otherwise the buffer doubles (260, 520, ...), as the call does not say
      // how much it needs.
      if (length < path.size()) {
         std::u16string full = Text(path.data(), length);
         size_t slash = full.rfind(u'\\');
         // The folder comes without a trailing backslash: "C:\app\x.exe" gives "C:\app".
         return slash == std::u16string::npos ? full : full.substr(0, slash);
      }
      path.resize(path.size() * 2);
   }
}

uint32_t Win32FullPath(const std::u16string &path, std::u16string *full)
{
   std::vector<WCHAR> buffer(MAX_PATH);
   for (;;) {
      DWORD length = GetFullPathNameW(Wide(path), (DWORD)buffer.size(), buffer.data(), NULL);
      if (length == 0) {
         return (uint32_t)GetLastError();
      }
      // GetFullPathNameW returns the length without terminator when the path fits, and the size
      // needed with terminator when not. A 300-character result gives 301 at first, the buffer
      // grows to 302, and the next pass returns 300.
      if (length < buffer.size()) {
         *full = Text(buffer.data(), length);
         return 0;
      }
      buffer.resize(length + 1);
   }
}

uint32_t Win32Attributes(const std::u16string &path, bool *isFolder)
{
   DWORD attributes = GetFileAttributesW(Wide(path));
   // A path that does not exist ends here with the system's code, so success also tells that the
   // path is there.
   if (attributes == INVALID_FILE_ATTRIBUTES) {
      return (uint32_t)GetLastError();
   }
   *isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
   return 0;
}

uint32_t Win32MakeFolders(const std::u16string &path)
{
   /* Past the drive ("C:\\"), each separator ends a folder that must exist. */
   for (size_t at = 3; at <= path.size();) {
      size_t end = path.find(u'\\', at);
      end = end == std::u16string::npos ? path.size() : end;
      // Creates from the top down, since CreateDirectoryW makes one level only. For "C:\a\b" the
      // passes make "C:\a" (end 4) and "C:\a\b" (end 6), and at = 7 ends the loop. Folders made
      // before a failure stay.
      if (!CreateDirectoryW(Wide(path.substr(0, end)), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
         return (uint32_t)GetLastError();
      }
      at = end + 1;
   }
   return 0;
}

uint32_t Win32WriteFile(const std::u16string &path, const std::string &bytes)
{
   size_t slash = path.rfind(u'\\');
   // A separator at index 2 is the drive's own, as in "C:\x.txt": the file lies in the root and no
   // folder has to be made.
   if (slash != std::u16string::npos && slash > 2) {
      uint32_t rc = Win32MakeFolders(path.substr(0, slash));
      if (rc != 0) {
         return rc;
      }
   }
   Handle file;
   file.handle = CreateFileW(Wide(path), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
   if (file.handle == INVALID_HANDLE_VALUE) {
      return (uint32_t)GetLastError();
   }
   DWORD written = 0;
   if (!WriteFile(file.handle, bytes.data(), (DWORD)bytes.size(), &written, NULL)) {
      return (uint32_t)GetLastError();
   }
   return written == bytes.size() ? 0 : ERROR_WRITE_FAULT;
}

uint32_t Win32ReadFile(const std::u16string &path, size_t limit, std::string *bytes)
{
   Handle file;
   // All sharing is allowed so that a file another process holds open can still be read, as far as
   // that process shares it.
   file.handle = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
   if (file.handle == INVALID_HANDLE_VALUE) {
      return (uint32_t)GetLastError();
   }
   LARGE_INTEGER size;
   if (!GetFileSizeEx(file.handle, &size)) {
      return (uint32_t)GetLastError();
   }
   // Checked before the buffer is allocated, so a huge file costs no memory.
   if ((ULONGLONG)size.QuadPart > limit) {
      return ERROR_FILE_TOO_LARGE;
   }
   bytes->assign((size_t)size.QuadPart, '\0');
   DWORD read = 0;
   if (!bytes->empty() && !ReadFile(file.handle, &(*bytes)[0], (DWORD)bytes->size(), &read, NULL)) {
      return (uint32_t)GetLastError();
   }
   // Cuts the text to what was really read, should the file have become shorter since its size was
   // taken.
   bytes->resize(read);
   return 0;
}

uint32_t Win32DeleteFile(const std::u16string &path)
{
   // Only a missing file counts as deleted; a missing folder on the way gives ERROR_PATH_NOT_FOUND
   // to the caller.
   return DeleteFileW(Wide(path)) || GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : (uint32_t)GetLastError();
}

uint32_t Win32RemoveFolder(const std::u16string &path)
{
   // RemoveDirectoryW removes empty folders only, so the contents must be deleted first.
   return RemoveDirectoryW(Wide(path)) ? 0 : (uint32_t)GetLastError();
}

uint32_t Win32MoveFile(const std::u16string &from, const std::u16string &to, bool *delayed)
{
   *delayed = false;
   if (MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING)) {
      return 0;
   }
   DWORD rc = GetLastError();
   // These two codes are what a target in use gives, and only they are worth a second try at the
   // next reboot. Others, such as a missing source, are returned at once.
   if (rc != ERROR_ACCESS_DENIED && rc != ERROR_SHARING_VIOLATION) {
      return (uint32_t)rc;
   }
   *delayed = MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
   return *delayed ? 0 : (uint32_t)GetLastError();
}

uint32_t Win32ListFolder(const std::u16string &path, std::vector<std::u16string> *names)
{
   WIN32_FIND_DATAW found;
   HANDLE find = FindFirstFileW(Wide(path + u"\\*"), &found);
   names->clear();
   if (find == INVALID_HANDLE_VALUE) {
      return (uint32_t)GetLastError();
   }
   do {
      std::u16string name = Text(found.cFileName);
      // FindFirstFileW also delivers the folder itself and its parent; left in, they would send a
      // recursive caller round in circles.
      if (name != u"." && name != u"..") {
         names->push_back(name);
      }
   } while (FindNextFileW(find, &found));
   FindClose(find);
   return 0;
}

/* Version resources. */

uint32_t Win32SetVersionResource(const std::u16string &path, const std::vector<uint8_t> &block)
{
   // FALSE keeps the file's other resources.
   HANDLE update = BeginUpdateResourceW(Wide(path), FALSE);
   if (update == NULL) {
      return (uint32_t)GetLastError();
   }
   if (!UpdateResourceW(update, MAKEINTRESOURCEW(16) /* RT_VERSION */, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                        const_cast<uint8_t *>(block.data()), (DWORD)block.size())) {
      // The code is saved first because EndUpdateResourceW can overwrite it; its TRUE discards the
      // pending change.
      DWORD rc = GetLastError();
      EndUpdateResourceW(update, TRUE);
      return (uint32_t)rc;
   }
   // The file is written only here, so this call's result decides the success.
   return EndUpdateResourceW(update, FALSE) ? 0 : (uint32_t)GetLastError();
}

uint32_t Win32FileVersion(const std::u16string &path, uint32_t *versionMS, uint32_t *versionLS,
                          uint32_t *fixedInfoSize)
{
   DWORD ignored = 0;
   DWORD size = GetFileVersionInfoSizeW(Wide(path), &ignored);
   if (size == 0) {
      return (uint32_t)GetLastError();
   }
   std::vector<BYTE> block(size);
   if (!GetFileVersionInfoW(Wide(path), 0, size, block.data())) {
      return (uint32_t)GetLastError();
   }
   VS_FIXEDFILEINFO *info = NULL;
   UINT infoSize = 0;
   // The query "\" gives the fixed part of the version block. `info` points into `block`, so its
   // fields are copied out before the function returns.
   if (!VerQueryValueW(block.data(), L"\\", (LPVOID *)&info, &infoSize)) {
      return ERROR_RESOURCE_TYPE_NOT_FOUND;
   }
   *fixedInfoSize = infoSize;
   *versionMS = infoSize >= 12 ? info->dwFileVersionMS : 0;
   *versionLS = infoSize >= 16 ? info->dwFileVersionLS : 0;
   return 0;
}

// Tells which exports of a system library really lead into this module. GetProcAddress follows
// forwarders, so for a forwarded export it gives the address in the final DLL, and the module
// owning that address is compared with our own.
uint32_t Win32SystemLibraryExports(const std::u16string &name, const std::vector<std::string> &names,
                                   std::vector<std::string> *ours)
{
   HMODULE self = NULL;
   // This function's own address identifies our module whatever its file is called. The reference
   // count is left alone, so no FreeLibrary is owed for it.
   GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                      reinterpret_cast<LPCWSTR>(&Win32SystemLibraryExports), &self);
   HMODULE module = LoadLibraryExW(Wide(name), NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
   if (module == NULL) {
      return (uint32_t)GetLastError();
   }
   ours->clear();
   for (const std::string &exportName : names) {
      FARPROC proc = GetProcAddress(module, exportName.c_str());
      HMODULE owner = NULL;
      // A name the library does not export, or one that leads to another module, is left out
      // without an error.
      if (proc != NULL &&
          GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(proc), &owner) &&
          owner == self) {
         ours->push_back(exportName);
      }
   }
   FreeLibrary(module);
   return 0;
}

void Win32RunningVersion(uint32_t *major, uint32_t *minor, uint32_t *build)
{
   typedef LONG(WINAPI * RtlGetVersionProc)(RTL_OSVERSIONINFOW *);
   RTL_OSVERSIONINFOW info = {};
   // RtlGetVersion requires the structure's size to be set before the call.
   info.dwOSVersionInfoSize = sizeof info;
   // Looked up at run time, and asked because it gives the real version whatever the program's
   // manifest declares. If it is not found, the three numbers stay 0.
   RtlGetVersionProc proc = reinterpret_cast<RtlGetVersionProc>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
   if (proc != NULL) {
      proc(&info);
   }
   *major = info.dwMajorVersion;
   *minor = info.dwMinorVersion;
   *build = info.dwBuildNumber;
}

uint64_t Win32Ticks(void)
{
   // Milliseconds since the system started; the 32-bit count would wrap after about 49.7 days.
   return GetTickCount64();
}
