/*
 * hallixDriver.cpp --
 *
 *    Driver pre-configuration: discovery of the shipped driver file, its INF package and the
 *    driver image in use; the driver service's state; file versions; and installation of the
 *    package in pre-configure mode through newdev.dll's DiInstallDriverW.
 */

#include <stdlib.h>
#include <string.h>

#include "hallixDisk.h"
#include "hallixDriver.h"
#include "hallixLog.h"
#include "kvtools/kvtools.h"

/* The services key prefix, as a UTF-16 text for the "%S" messages. */
static const WCHAR kServicesKeyPrefixW[] = HALLIX_W("System\\CurrentControlSet\\Services\\");
static const WCHAR kNewdevDllW[] = HALLIX_W("newdev.dll");
static const char kInstallProcName[] = "DiInstallDriverW";
static const char kImagePathValue[] = "ImagePath";
static const char kDeleteFlagValue[] = "DeleteFlag";

/* Size of the fixed version information, VS_FIXEDFILEINFO. */
#define HALLIX_FIXED_INFO_SIZE 52
/* Returned when a version call fails without a last error. */
#define HALLIX_VERSION_UNKNOWN_ERROR ERROR_GEN_FAILURE

typedef BOOL (WINAPI *HallixDiInstallDriverProc)(HWND hwndParent, LPCWSTR infPath, DWORD flags,
                                                 PBOOL needReboot);

/* Replaces an owned text of the record, releasing the one it held. */
static void
HallixSetText(char **field, char *text)
{
   g_free(*field);
   *field = text;
}

/*
 * Reads a text value of the driver's registry into a buffer of HALLIX_REG_TEXT_SIZE, cut at
 * the buffer's end even when the stored data lacks its NUL.
 */
static DWORD
HallixReadRegistryText(const char *keyPath, const char *valueName, DWORD type,
                       char text[HALLIX_REG_TEXT_SIZE])
{
   DWORD size = HALLIX_REG_TEXT_SIZE;
   text[0] = '\0';
   DWORD rc = HallixReadRegistryValue(HKEY_LOCAL_MACHINE, keyPath, valueName, type, text, &size);
   if (rc == ERROR_SUCCESS) {
      text[size < HALLIX_REG_TEXT_SIZE ? size : HALLIX_REG_TEXT_SIZE - 1] = '\0';
   }
   return rc;
}

/*
 * The INF lies beside the driver file and has its name: the file name's extension (never a
 * dot in a folder name) becomes ".inf", and a name without one gets ".inf" appended.
 */
static char *
HallixInfPathFor(const char *installPath)
{
   const char *name = installPath;
   for (const char *p = installPath; *p != '\0'; p++) {
      if (*p == '\\' || *p == '/') {
         name = p + 1;
      }
   }
   const char *dot = strrchr(name, '.');
   size_t keep = dot != NULL ? (size_t)(dot - installPath) : strlen(installPath);
   char *infPath = (char *)g_malloc(keep + sizeof ".inf");
   memcpy(infPath, installPath, keep);
   memcpy(infPath + keep, ".inf", sizeof ".inf");
   return infPath;
}

/*
 * Finds the shipped driver file, derives its INF package and finds the driver image in use.
 * FALSE when the shipped file cannot be located; infPath and imagePath then keep their texts.
 */
gboolean
HallixGetDriverInfoFiles(DriverRecord *driver)
{
   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", "HallixGetDriverInfoFiles");
   if (!HallixGetDriverInstallPath(driver)) {
      return FALSE;
   }
   HallixSetText(&driver->infPath, HallixInfPathFor(driver->installPath));
   HallixGetDriverImagePath(driver);
   return TRUE;
}

/* Reads the shipped driver file's path, "<service>.installPath", into installPath. */
gboolean
HallixGetDriverInstallPath(DriverRecord *driver)
{
   static const char fn[] = "HallixGetDriverInstallPath";
   char text[HALLIX_REG_TEXT_SIZE];

   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", fn);
   char *valueName = g_strdup_printf("%s.%s", driver->serviceName, "installPath");
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: querying service key %s value %s\n", fn, HALLIX_DRIVERS_KEY, valueName);
   DWORD rc = HallixReadRegistryText(HALLIX_DRIVERS_KEY, valueName, REG_SZ, text);
   if (rc != ERROR_SUCCESS) {
      if (rc == ERROR_FILE_NOT_FOUND) {
         HallixLog(G_LOG_LEVEL_INFO, "%s: %s %s not found\n", fn, HALLIX_DRIVERS_KEY, valueName);
      } else {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to query registry HKLM\\%s\\%s : %ld\n", fn,
                   HALLIX_DRIVERS_KEY, valueName, (long)(LONG)rc);
      }
      g_free(valueName);
      HallixSetText(&driver->installPath, NULL);
      return FALSE;
   }
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: install path HKLM\\%s\\%s = %s\n", fn, HALLIX_DRIVERS_KEY, valueName, text);
   HallixSetText(&driver->installPath, g_strdup(text));
   g_free(valueName);
   return TRUE;
}

/* Lower-cases the letters A to Z in place. */
static void
HallixLowerAscii(char *text)
{
   for (; *text != '\0'; text++) {
      if (*text >= 'A' && *text <= 'Z') {
         *text = (char)(*text - 'A' + 'a');
      }
   }
}

/* A UTF-16 copy of a UTF-8 text for the wide calls, released with free; NULL when not UTF-8. */
static WCHAR *
HallixUtf16(const char *text)
{
   return (WCHAR *)Unicode_GetAllocBytes(text, STRING_ENCODING_UTF16_LE);
}

/*
 * The Windows folder as UTF-8 (g_free), read wide: the ANSI form gives it in the ANSI code
 * page, which is not the UTF-8 the version calls are given. S_OK or the failure.
 */
static HRESULT
HallixWindowsFolder(char **folder)
{
   WCHAR wide[MAX_PATH];
   HRESULT hr = SHGetFolderPathW(NULL, CSIDL_WINDOWS, NULL, 0, wide);
   *folder = SUCCEEDED(hr) ? g_utf16_to_utf8((const gunichar2 *)wide, -1, NULL, NULL, NULL) : NULL;
   return *folder == NULL && SUCCEEDED(hr) ? HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION) : hr;
}

/* Sets imagePath to the Windows folder followed by `tail`. 0, or the code after the warning. */
static DWORD
HallixImageUnderWindows(const char *fn, DriverRecord *driver, const char *tail)
{
   char *windowsFolder = NULL;
   HRESULT hr = HallixWindowsFolder(&windowsFolder);
   if (FAILED(hr)) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to get Windows path 0x%x\n", fn, (unsigned)hr);
      return (DWORD)hr;
   }
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: Driver %s\\%s\n", fn, windowsFolder, tail);
   HallixSetText(&driver->imagePath, g_strdup_printf("%s\\%s", windowsFolder, tail));
   g_free(windowsFolder);
   return ERROR_SUCCESS;
}

/*
 * Sets imagePath to a lower-cased full path. One inside the Windows folder is named from that
 * folder, as every other image under it is; the folder is not needed otherwise.
 */
static DWORD
HallixImageAtFullPath(const char *fn, DriverRecord *driver, const char *path)
{
   char *windowsFolder = NULL;
   if (SUCCEEDED(HallixWindowsFolder(&windowsFolder))) {
      HallixLowerAscii(windowsFolder);
      size_t length = strlen(windowsFolder);
      gboolean inside = strncmp(path, windowsFolder, length) == 0 && path[length] == '\\';
      g_free(windowsFolder);
      if (inside) {
         return HallixImageUnderWindows(fn, driver, path + length + 1);
      }
   }
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: Driver %s\n", fn, path);
   HallixSetText(&driver->imagePath, g_strdup(path));
   return ERROR_SUCCESS;
}

/* "x:\" at the start of a lower-cased path. */
static gboolean
HallixIsDrivePath(const char *path)
{
   return path[0] >= 'a' && path[0] <= 'z' && path[1] == ':' && path[2] == '\\';
}

/* The warning of an "ImagePath" that names no file the version check can read; returns `rc`. */
static DWORD
HallixImagePathFailed(const char *fn, const DriverRecord *driver, DWORD rc)
{
   HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to read %s of driver service %s : %ld\n", fn, kImagePathValue,
             driver->serviceName, (long)(LONG)rc);
   return rc;
}

/*
 * Resolves a lower-cased "ImagePath" by its form, as the kernel does: \SystemRoot\,
 * %SystemRoot%\, %windir%\ and a relative path lie under the Windows folder; \??\x:\... and
 * x:\... are full paths, wherever they lie. Any other rooted path names no file the version
 * calls can reach.
 */
static DWORD
HallixResolveImagePath(const char *fn, DriverRecord *driver, const char *value)
{
   static const char *const windowsForms[] = { "\\systemroot\\", "%systemroot%\\", "%windir%\\" };

   for (const char *form : windowsForms) {
      if (strncmp(value, form, strlen(form)) == 0) {
         return HallixImageUnderWindows(fn, driver, value + strlen(form));
      }
   }
   const char *path = strncmp(value, "\\??\\", 4) == 0 ? value + 4 : value;
   if (HallixIsDrivePath(path)) {
      return HallixImageAtFullPath(fn, driver, path);
   }
   if (value[0] == '\\' || value[0] == '/' || value[0] == '\0' || value[1] == ':') {
      return HallixImagePathFailed(fn, driver, ERROR_BAD_PATHNAME);
   }
   return HallixImageUnderWindows(fn, driver, value);
}

/*
 * The image of a service without "ImagePath": the kernel loads System32\drivers\<service>.sys.
 * A service without a registry key has no image in use: 0 with imagePath absent.
 */
static DWORD
HallixDefaultImagePath(const char *fn, DriverRecord *driver, const char *keyPath)
{
   HKEY key = NULL;
   DWORD rc = (DWORD)Win32U_RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key);
   if (rc == ERROR_FILE_NOT_FOUND) {
      HallixLogW(G_LOG_LEVEL_DEBUG, "%s: No driver service HKLM\\%S%s\\%s : %ld\n", fn, kServicesKeyPrefixW,
                 driver->serviceName, kImagePathValue, (long)(LONG)rc);
      return ERROR_SUCCESS;
   }
   if (rc != ERROR_SUCCESS) {
      return HallixImagePathFailed(fn, driver, rc);
   }
   RegCloseKey(key);
   char *tail = g_strdup_printf("system32\\drivers\\%s.sys", driver->serviceName);
   HallixLowerAscii(tail);
   rc = HallixImageUnderWindows(fn, driver, tail);
   g_free(tail);
   return rc;
}

/*
 * Reads the driver service's "ImagePath" and turns it into the full path of the file the
 * kernel loads, in imagePath. imageError tells why imagePath is absent: 0 when the service has
 * no registry key (no image in use), else the code after a warning.
 */
void
HallixGetDriverImagePath(DriverRecord *driver)
{
   static const char fn[] = "HallixGetDriverImagePath";
   char value[HALLIX_REG_TEXT_SIZE];

   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", fn);
   HallixSetText(&driver->imagePath, NULL);
   char *keyPath = g_strdup_printf("%s%s", HALLIX_SERVICES_KEY_PREFIX, driver->serviceName);
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: querying service key %s value %s\n", fn, keyPath, kImagePathValue);
   DWORD rc = HallixReadRegistryText(keyPath, kImagePathValue, REG_EXPAND_SZ, value);
   if (rc == ERROR_FILE_NOT_FOUND) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: %s %s not found\n", fn, driver->serviceName, kImagePathValue);
      rc = HallixDefaultImagePath(fn, driver, keyPath);
   } else if (rc == ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_DEBUG, "%s: driver service HKLM\\%S%s\\%s = %s\n", fn, kServicesKeyPrefixW,
                 driver->serviceName, kImagePathValue, value);
      HallixLowerAscii(value);
      rc = HallixResolveImagePath(fn, driver, value);
   } else {
      HallixImagePathFailed(fn, driver, rc);
   }
   g_free(keyPath);
   driver->imageError = rc;
}

/* Maps the service's dwCurrentState; 3 after a warning for a state that is neither. */
static int32_t
HallixMapServiceState(const char *fn, DWORD currentState)
{
   switch (currentState) {
   case SERVICE_STOPPED:
   case SERVICE_STOP_PENDING:
      return DRIVER_STATE_STOPPED;
   case SERVICE_START_PENDING:
   case SERVICE_RUNNING:
      return DRIVER_STATE_RUNNING;
   default:
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed QueryServiceStatusEx unexpected: %u\n", fn, (unsigned)currentState);
      return DRIVER_STATE_QUERY_FAILED;
   }
}

/*
 * Classifies the driver: INF absent, service not openable, status unreadable, running, stopped,
 * deleted. With state 2, serviceError keeps why.
 */
int32_t
HallixGetDriverState(DriverRecord *driver)
{
   static const char fn[] = "HallixGetDriverState";
   int32_t state;
   SC_HANDLE service = NULL;

   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", fn);
   driver->serviceError = ERROR_SUCCESS;
   WCHAR *infPath = driver->infPath != NULL ? HallixUtf16(driver->infPath) : NULL;
   DWORD attributes = infPath != NULL ? GetFileAttributesW(infPath) : INVALID_FILE_ATTRIBUTES;
   if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD error = driver->infPath == NULL ? (DWORD)ERROR_FILE_NOT_FOUND
                    : infPath == NULL       ? (DWORD)ERROR_INVALID_PARAMETER
                                            : GetLastError();
      free(infPath);
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed %s not found on the system %u\n", fn, driver->serviceName,
                (unsigned)error);
      return DRIVER_STATE_NOT_FOUND;
   }
   free(infPath);

   SC_HANDLE manager = OpenSCManagerW(NULL, NULL, GENERIC_READ);
   if (manager == NULL) {
      DWORD error = GetLastError();
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Failed OpenSCManager %u\n", fn, (unsigned)error);
      driver->serviceError = error;
      return DRIVER_STATE_NO_SERVICE;
   }

   WCHAR *serviceName = HallixUtf16(driver->serviceName);
   service = serviceName != NULL ? OpenServiceW(manager, serviceName, GENERIC_READ) : NULL;
   if (service == NULL) {
      DWORD error = serviceName != NULL ? GetLastError() : (DWORD)ERROR_INVALID_PARAMETER;
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Failed OpenService %s %u\n", fn, driver->serviceName, (unsigned)error);
      driver->serviceError = error;
      state = DRIVER_STATE_NO_SERVICE;
   } else {
      SERVICE_STATUS_PROCESS status;
      DWORD needed = 0;
      if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status, sizeof status, &needed)) {
         DWORD error = GetLastError();
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed QueryServiceStatusEx error: %u\n", fn, (unsigned)error);
         state = DRIVER_STATE_QUERY_FAILED;
      } else {
         HallixLog(G_LOG_LEVEL_DEBUG, "%s: QueryServiceStatusEx: driver service: %u\n", fn,
                   (unsigned)status.dwCurrentState);
         state = HallixMapServiceState(fn, status.dwCurrentState);
         if (state != DRIVER_STATE_QUERY_FAILED && HallixDriverIsDeleted(driver)) {
            state = DRIVER_STATE_DELETE_PENDING;
         }
      }
      CloseServiceHandle(service);
   }
   free(serviceName);
   CloseServiceHandle(manager);
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: Exiting driver state %d\n", fn, state);
   return state;
}

/* The service's "DeleteFlag" is 1: it is marked for deletion. */
gboolean
HallixDriverIsDeleted(DriverRecord *driver)
{
   static const char fn[] = "HallixDriverIsDeleted";
   DWORD value = 0;
   DWORD size = sizeof value;

   HallixLog(G_LOG_LEVEL_DEBUG, "Entering %s.\n", fn);
   char *keyPath = g_strdup_printf("%s%s", HALLIX_SERVICES_KEY_PREFIX, driver->serviceName);
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: querying service key %s value %s\n", fn, keyPath, kDeleteFlagValue);
   DWORD rc = HallixReadRegistryValue(HKEY_LOCAL_MACHINE, keyPath, kDeleteFlagValue, REG_DWORD, &value, &size);
   g_free(keyPath);
   if (rc == ERROR_SUCCESS) {
      HallixLogW(G_LOG_LEVEL_DEBUG, "%s: (\\%S%s\\%s) = %u\n", fn, kServicesKeyPrefixW, driver->serviceName,
                 kDeleteFlagValue, (unsigned)value);
      return value == 1;
   }
   if (rc == ERROR_FILE_NOT_FOUND) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: %s %s not found\n", fn, driver->serviceName, kDeleteFlagValue);
   } else {
      HallixLogW(G_LOG_LEVEL_INFO, "%s: Failed with query value \\%S%s\\%s : %ld\n", fn, kServicesKeyPrefixW,
                 driver->serviceName, kDeleteFlagValue, (long)(LONG)rc);
   }
   return FALSE;
}

/* The last error of a version call that just failed; never 0. */
static DWORD
HallixVersionError(void)
{
   DWORD error = GetLastError();
   return error != ERROR_SUCCESS ? error : (DWORD)HALLIX_VERSION_UNKNOWN_ERROR;
}

/*
 * Reads the file version from the file's version resource. 0 with `version` filled, or a
 * Win32 error code with `version` untouched.
 */
DWORD
HallixGetFileVersion(const char *path, FileVersion *version)
{
   static const char fn[] = "HallixGetFileVersion";
   char *widePath = NULL;
   size_t wideSize = 0;
   void *block = NULL;
   VS_FIXEDFILEINFO *info = NULL;
   UINT infoSize = 0;
   DWORD handle = 0;
   DWORD rc;

   if (!CodeSet_Utf8ToUtf16le(path, strlen(path), &widePath, &wideSize)) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Could not convert file %s to UTF-16\n", fn, path);
      return ERROR_INVALID_PARAMETER;
   }
   LPCWSTR wide = (LPCWSTR)widePath;

   /* Cleared first, so a failure that reports nothing is told from one that does. */
   SetLastError(ERROR_SUCCESS);
   DWORD blockSize = GetFileVersionInfoSizeW(wide, &handle);
   if (blockSize == 0) {
      rc = HallixVersionError();
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to get info size from %s %u", fn, path, (unsigned)rc);
      goto done;
   }

   /* The process heap, so a failed allocation is a platform failure like the calls around it. */
   block = HeapAlloc(GetProcessHeap(), 0, blockSize);
   if (block == NULL) {
      rc = ERROR_NOT_ENOUGH_MEMORY;
      HallixLog(G_LOG_LEVEL_WARNING, "%s: malloc failed for %s %u", fn, path, (unsigned)rc);
      goto done;
   }

   SetLastError(ERROR_SUCCESS);
   if (!GetFileVersionInfoW(wide, 0, blockSize, block)) {
      rc = HallixVersionError();
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to get version info from %s %u", fn, path, (unsigned)rc);
      goto done;
   }

   SetLastError(ERROR_SUCCESS);
   if (!VerQueryValueW(block, HALLIX_W("\\"), (LPVOID *)&info, &infoSize)) {
      rc = HallixVersionError();
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to get fixed file info from %s %u", fn, path, (unsigned)rc);
      goto done;
   }

   if (infoSize < HALLIX_FIXED_INFO_SIZE) {
      rc = ERROR_INVALID_DATA;
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Fixed file info from %s is too small: size %u: %d %u", fn, path,
                infoSize, HALLIX_FIXED_INFO_SIZE, (unsigned)rc);
      goto done;
   }

   version->major = HIWORD(info->dwFileVersionMS);
   version->minor = LOWORD(info->dwFileVersionMS);
   version->build = HIWORD(info->dwFileVersionLS);
   version->revision = LOWORD(info->dwFileVersionLS);
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: file version %s: %u.%u.%u.%u\n", fn, path, version->major, version->minor,
             version->build, version->revision);
   rc = ERROR_SUCCESS;

done:
   if (block != NULL) {
      HeapFree(GetProcessHeap(), 0, block);
   }
   free(widePath);
   return rc;
}

/* -1 when `first` is older than `second`, 1 when newer, 0 when the same. */
int
HallixCompareFileVersion(const FileVersion *first, const FileVersion *second)
{
   const uint32_t a[] = { first->major, first->minor, first->build, first->revision };
   const uint32_t b[] = { second->major, second->minor, second->build, second->revision };
   int result = 0;

   for (size_t i = 0; i < G_N_ELEMENTS(a) && result == 0; i++) {
      if (a[i] != b[i]) {
         result = a[i] < b[i] ? -1 : 1;
      }
   }
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: compare file versions : %s\n", "HallixCompareFileVersion",
             result < 0 ? "older" : result > 0 ? "newer" : "same");
   return result;
}

/* Clears the library binding of the record. */
static void
HallixClearBinding(DriverRecord *driver)
{
   driver->newdevLibrary = NULL;
   driver->installDriverProc = NULL;
   driver->newdevExtra = NULL;
}

/*
 * Binds newdevLibrary and installDriverProc, or leaves both absent with the failing call's
 * last error still set. The library comes from the system folder only: a DLL of that name
 * in the application's folder or on the PATH must not run inside this service.
 */
void
HallixApiGetDllInfo(PluginState *state)
{
   static const char fn[] = "HallixApiGetDllInfo";
   DriverRecord *driver = &state->driver;

   driver->installDriverProc = NULL;
   driver->newdevExtra = NULL;
   driver->newdevLibrary = LoadLibraryExW(kNewdevDllW, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
   if (driver->newdevLibrary == NULL) {
      DWORD error = GetLastError();
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Failed load %S : %u", fn, kNewdevDllW, (unsigned)error);
      SetLastError(error);
      return;
   }
   driver->installDriverProc = GetProcAddress(driver->newdevLibrary, kInstallProcName);
   if (driver->installDriverProc == NULL) {
      DWORD error = GetLastError();
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: Failed to get %S DLL %s : %u", fn, kNewdevDllW, kInstallProcName,
                 (unsigned)error);
      FreeLibrary(driver->newdevLibrary);
      HallixClearBinding(driver);
      SetLastError(error);
   }
}

/*
 * Installs the INF package in pre-configure mode. TRUE only when this call installed it; the
 * driver is then DRIVER_STATE_CONFIGURED.
 */
gboolean
HallixInstallDriver(PluginState *state)
{
   static const char fn[] = "HallixInstallDriver";
   DriverRecord *driver = &state->driver;
   gboolean result = FALSE;

   HallixLog(G_LOG_LEVEL_DEBUG, "%s: Entering (%d)", fn, HALLIX_INSTALL_FLAGS);
   if (driver->state == DRIVER_STATE_CONFIGURED) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: already done %s( %s )", fn, kInstallProcName, driver->infPath);
      return FALSE;
   }
   WCHAR *infPath = (WCHAR *)Unicode_GetAllocBytes(driver->infPath, STRING_ENCODING_UTF16_LE);
   if (infPath == NULL) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed INF conversion to UTF16", fn);
      return FALSE;
   }
   HallixLogW(G_LOG_LEVEL_DEBUG, "%s: %s not configured get %S proc %s", fn, driver->serviceName, kNewdevDllW,
              kInstallProcName);

   HallixApiGetDllInfo(state);
   if (driver->installDriverProc == NULL) {
      DWORD error = GetLastError();
      HallixLogW(G_LOG_LEVEL_WARNING, "%s: %S library %u", fn, kNewdevDllW, (unsigned)error);
   } else {
      /* Through void (*)(void), the type that converts to any function type. */
      HallixDiInstallDriverProc install = reinterpret_cast<HallixDiInstallDriverProc>(
         reinterpret_cast<void (*)(void)>(driver->installDriverProc));
      BOOL needReboot = FALSE;
      HallixLogW(G_LOG_LEVEL_DEBUG, "%s: %s( %S 0x%x )", fn, kInstallProcName, infPath, HALLIX_INSTALL_FLAGS);
      if (!install(NULL, infPath, HALLIX_INSTALL_FLAGS, &needReboot)) {
         DWORD error = GetLastError();
         HallixLog(G_LOG_LEVEL_DEBUG, "%s: DLL %s %u", fn, kInstallProcName, (unsigned)error);
      } else {
         HallixLog(G_LOG_LEVEL_DEBUG, "%s: %s installed need reboot %s", fn, kInstallProcName,
                   needReboot ? "yes" : "no");
         driver->rebootNeeded = needReboot ? 1 : 0;
         driver->state = DRIVER_STATE_CONFIGURED;
         driver->packageInstalled = 1;
         g_strlcpy(driver->installedService, driver->serviceName, sizeof driver->installedService);
         result = TRUE;
      }
   }

   if (driver->newdevLibrary != NULL) {
      FreeLibrary(driver->newdevLibrary);
   }
   HallixClearBinding(driver);
   free(infPath);
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: exit %d", fn, result ? 1 : 0);
   return result;
}

/* Characters that end a word of the option value: the C locale's white space. */
static gboolean
HallixIsOptionSpace(char c)
{
   return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/*
 * Copies the next word of `*cursor` into `field` of `capacity` bytes and moves the cursor past
 * it. FALSE when there is no word or it does not fit with its NUL.
 */
static gboolean
HallixTakeOptionWord(const char **cursor, char *field, size_t capacity)
{
   const char *p = *cursor;
   while (HallixIsOptionSpace(*p)) {
      p++;
   }
   const char *start = p;
   while (*p != '\0' && !HallixIsOptionSpace(*p)) {
      p++;
   }
   size_t length = (size_t)(p - start);
   if (length == 0 || length >= capacity) {
      return FALSE;
   }
   memcpy(field, start, length);
   field[length] = '\0';
   *cursor = p;
   return TRUE;
}

/*
 * Splits the option value into `words`. Valid: three words that fit their fields, and a service
 * name that cannot steer a registry path (no backslash or slash).
 */
gboolean
HallixGetOptionArguments(const char *value, HallixOptionWords *words)
{
   const char *cursor = value;
   return HallixTakeOptionWord(&cursor, words->serviceName, sizeof words->serviceName) &&
          HallixTakeOptionWord(&cursor, words->secondArgument, sizeof words->secondArgument) &&
          HallixTakeOptionWord(&cursor, words->thirdArgument, sizeof words->thirdArgument) &&
          strpbrk(words->serviceName, "\\/") == NULL;
}

static void
HallixStoreOptionWords(const HallixOptionWords *words, DriverRecord *driver)
{
   memcpy(driver->serviceName, words->serviceName, sizeof words->serviceName);
   memcpy(driver->secondArgument, words->secondArgument, sizeof words->secondArgument);
   memcpy(driver->thirdArgument, words->thirdArgument, sizeof words->thirdArgument);
}

/* The option value names the accepted service followed by a space. */
static gboolean
HallixIsRepeatedRequest(const char *value, const char *serviceName)
{
   size_t n = strlen(serviceName);
   return g_ascii_strncasecmp(value, serviceName, n) == 0 && value[n] == ' ';
}

/*
 * The state belongs to the driver it was found for. A request for another driver than the one
 * whose package this load installed starts afresh; a request for that one again finds it done,
 * unless a verification found it failing before the other request came.
 */
static void
HallixFollowInstalledDriver(DriverRecord *driver, const char *previousService)
{
   if (driver->installedService[0] == '\0') {
      return;
   }
   gboolean wasInstalled = g_ascii_strcasecmp(previousService, driver->installedService) == 0;
   gboolean isInstalled = g_ascii_strcasecmp(driver->serviceName, driver->installedService) == 0;
   if (wasInstalled && !isInstalled) {
      if (driver->state != DRIVER_STATE_CONFIGURED) {
         driver->installedService[0] = '\0';
      }
      driver->state = DRIVER_STATE_NOT_FOUND;
   } else if (!wasInstalled && isInstalled) {
      driver->state = DRIVER_STATE_CONFIGURED;
   }
}

/* The state test found that the service does not exist, not just that it could not be opened. */
static gboolean
HallixServiceIsAbsent(const DriverRecord *driver, int32_t found)
{
   return found == DRIVER_STATE_NO_SERVICE && driver->serviceError == ERROR_SERVICE_DOES_NOT_EXIST;
}

/*
 * A driver whose service did not exist before its package was installed in pre-configure mode
 * may have it registered only at the reboot that applies the package: no such service then is
 * what the installation leaves, not a lost pre-configuration. A service that cannot be opened
 * for another reason (access denied, the manager refused) tells nothing and does not count.
 */
gboolean
HallixDriverStillConfigured(const DriverRecord *driver, int32_t found)
{
   if (found == DRIVER_STATE_RUNNING || found == DRIVER_STATE_STOPPED || found == DRIVER_STATE_CONFIGURED) {
      return TRUE;
   }
   if (HallixServiceIsAbsent(driver, found) && driver->serviceAtReboot) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: %s has no service until the reboot that installs it\n",
                "HallixDriverStillConfigured", driver->serviceName);
      return TRUE;
   }
   return FALSE;
}

/*
 * A request for the driver whose package this load installed: nothing is installed again, and
 * the package waits for the reboot with the mark and the store. The store is brought up to date.
 */
static void
HallixKeepInstalledPackage(const DriverRecord *driver)
{
   static const char fn[] = "HallixServerSetOption";

   HallixLog(G_LOG_LEVEL_INFO, "%s: %s is pre-configured already, its package waits for the reboot.\n", fn,
             driver->serviceName);
   if (!HallixDiskSaveDiskStates(FALSE)) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to save disk states, the package of %s still waits.\n", fn,
                driver->serviceName);
   }
}

/* "tcs_set_option": the "enableHallix" request and the whole pre-configuration it starts. */
gboolean
HallixServerSetOption(gpointer src, HostContext *ctx, const gchar *option, const gchar *value,
                      gpointer data)
{
   static const char fn[] = "HallixServerSetOption";
   PluginState *state = (PluginState *)data;
   DriverRecord *driver = &state->driver;

   if (option == NULL || strcmp(option, HALLIX_OPTION_NAME) != 0) {
      return FALSE;
   }
   if (value == NULL) {
      value = "";
   }
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: Tools set option %s=%s.\n", fn, HALLIX_OPTION_NAME, value);

   if (strcmp(value, "disabled") == 0) {
      HallixLog(G_LOG_LEVEL_DEBUG, "%s: Tools set option %s is disabled.\n", fn, HALLIX_OPTION_NAME);
      state->optionActive = 0;
      return TRUE;
   }
   HallixLog(G_LOG_LEVEL_INFO, "%s: OS Config requested.\n", fn);

   /* A malformed value is refused whatever came before: it is never a repeat of a request. */
   HallixOptionWords words;
   if (!HallixGetOptionArguments(value, &words)) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed invalid options %s\n", "HallixGetOptionArguments", value);
      state->optionActive = 0;
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed invalid args %s.\n", fn, value);
      return FALSE;
   }

   if (state->optionActive == 1) {
      if (HallixIsRepeatedRequest(value, driver->serviceName)) {
         HallixLog(G_LOG_LEVEL_INFO, "%s: Tools set option already applied %s=%s.\n", fn, HALLIX_OPTION_NAME,
                   value);
         return TRUE;
      }
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Tools set option %s replaced by %s=%s.\n", fn, driver->serviceName,
                HALLIX_OPTION_NAME, value);
      HallixReleaseDriverTexts(driver);
   }

   char previousService[HALLIX_SERVICE_NAME_SIZE];
   memcpy(previousService, driver->serviceName, sizeof previousService);
   HallixStoreOptionWords(&words, driver);
   HallixLog(G_LOG_LEVEL_DEBUG, "%s: Args: %s %s %s\n", "HallixGetOptionArguments", driver->serviceName,
             driver->secondArgument, driver->thirdArgument);
   HallixFollowInstalledDriver(driver, previousService);
   state->optionActive = 1;

   if (!HallixFeatureEnabled(state)) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: Failed feature is not enabled for %s.\n", fn, driver->serviceName);
      return TRUE;
   }
   if (!HallixGetDriverInfoFiles(driver)) {
      HallixLog(G_LOG_LEVEL_INFO, "%s: Cannot check Tools install of %s.\n", fn, driver->serviceName);
      return TRUE;
   }
   int32_t found = HallixGetDriverState(driver);
   gboolean serviceAbsent = HallixServiceIsAbsent(driver, found);
   if (found == DRIVER_STATE_NOT_FOUND || found == DRIVER_STATE_DELETE_PENDING) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed driver %s state %d cannot be configured.\n", fn,
                driver->serviceName, found);
      return TRUE;
   }
   if (driver->imagePath == NULL && driver->imageError != ERROR_SUCCESS) {
      /* The image in use is unknown: it may be newer than the shipped driver. */
      return TRUE;
   }
   if (driver->imagePath != NULL) {
      if (HallixGetFileVersion(driver->imagePath, &driver->imageVersion) != ERROR_SUCCESS) {
         return TRUE;
      }
      if (HallixGetFileVersion(driver->installPath, &driver->installVersion) != ERROR_SUCCESS) {
         HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to get Tools Common Files version %s state: %d.\n", fn,
                   driver->installPath, found);
         return TRUE;
      }
      if (HallixCompareFileVersion(&driver->imageVersion, &driver->installVersion) == 1) {
         HallixLog(G_LOG_LEVEL_INFO, "%s: Using newer WU version %s, state %d, configure not possible\n", fn,
                   driver->imagePath, found);
         return TRUE;
      }
   }

   if (driver->state == DRIVER_STATE_CONFIGURED) {
      HallixKeepInstalledPackage(driver);
      return TRUE;
   }

   /*
    * A storage driver change brings every SAS disk up offline and read-only: without the states
    * of all of them saved, the package is not installed.
    */
   if (!HallixDiskSaveDiskStates(FALSE)) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to save disk states, %s is not pre-configured.\n", fn,
                driver->serviceName);
      HallixDiskForgetUnneededStore();
      return TRUE;
   }
   /*
    * The boot is marked before the package is installed, so that no moment exists in which a
    * package waits and a restarted service would restore and erase the store it waits with.
    * Without knowing whether a mark is there, nothing is installed: a failed installation could
    * not tell its own mark from that of a package installed earlier, which must stay.
    */
   DWORD markRead = HallixDiskQueryRebootPending();
   if (markRead != ERROR_SUCCESS && markRead != ERROR_FILE_NOT_FOUND) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Cannot tell whether a driver change waits for the reboot : %ld, %s is "
                "not pre-configured.\n", fn, (long)(LONG)markRead, driver->serviceName);
      HallixDiskForgetUnneededStore();
      return TRUE;
   }
   gboolean markedBefore = markRead == ERROR_SUCCESS;
   if (!markedBefore && !HallixDiskMarkRebootPending()) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to mark the pending reboot, %s is not pre-configured.\n", fn,
                driver->serviceName);
      HallixDiskForgetUnneededStore();
      return TRUE;
   }
   if (!HallixInstallDriver(state)) {
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed to preconfigure %s.\n", fn, driver->serviceName);
      if (!markedBefore) {
         HallixDiskUnmarkRebootPending();
      }
      HallixDiskForgetUnneededStore();
      return TRUE;
   }
   driver->serviceAtReboot = serviceAbsent;
   /* The store stays until the reboot that installs the package: see the disk module. */
   HallixDiskRestoreDiskStatesKeepStore();

   int32_t verified = HallixGetDriverState(driver);
   if (!HallixDriverStillConfigured(driver, verified)) {
      driver->state = verified;
      HallixLog(G_LOG_LEVEL_WARNING, "%s: Failed verifying pre-configure %s state %d.\n", fn,
                driver->serviceName, verified);
   }
   return TRUE;
}
