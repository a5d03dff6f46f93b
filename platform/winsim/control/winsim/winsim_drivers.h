/*
 * winsim/winsim_drivers.h --
 *
 *    Control of the machine's driver side, for the host stand-in and the tests: the service
 *    manager's services, files (with or without a version resource, INF packages), the Windows
 *    and application folders, loadable modules, the driver installer's outcome, the driver
 *    store and the packages waiting for a reboot. The plug-in never includes this.
 *    Texts are UTF-8; paths are compared without regard to case, as on Windows.
 *
 * Machine-file sections (members of the top-level object):
 *
 *   "windowsFolder": "C:\\Windows"             (default; System32 and System32\drivers exist)
 *   "applicationFolder": "C:\\Program Files\\Korvane\\Korvane Tools"
 *                                             (the host process's folder, first in the plain
 *                                              DLL search; default as shown)
 *   "folders": ["C:\\Drivers"]                (folders with no file in them; every folder that
 *                                              holds a file exists anyway)
 *   "files": [
 *     {"path": "C:\\Drivers\\diskdrv\\diskdrv.sys", "version": "1.9.9.9"},
 *     {"path": "C:\\Drivers\\old.sys", "version": "1.0.0.0", "fixedInfoSize": 40},
 *     {"path": "C:\\Drivers\\readme.txt"},                  (no "version": no resource)
 *     {"path": "C:\\Drivers\\diskdrv\\diskdrv.inf",
 *      "inf": {"service": "diskdrv", "driverFile": "diskdrv.sys", "storage": true}}
 *   ]
 *     "version" a.b.c.d gives the file a version resource; "fixedInfoSize" (0-51) makes its
 *     VS_FIXEDFILEINFO shorter than Windows' 52 bytes; "noVersionResource": true is the same
 *     as leaving "version" out. "inf" makes the file an INF package that installs the driver
 *     file "driverFile" (lying beside the INF) for the service "service".
 *   "services": [{"name": "diskdrv", "type": 1, "state": 4,
 *                 "imagePath": "\\SystemRoot\\System32\\drivers\\diskdrv.sys", "deleteFlag": 1}]
 *     A service exists for the service manager exactly when the registry key
 *     System\CurrentControlSet\Services\<name> exists with a "Type" value; "type" and the
 *     optional "imagePath" (REG_EXPAND_SZ) and "deleteFlag" (REG_DWORD) are written there, so
 *     registry and service manager always agree. "state" is dwCurrentState 1-7 (default 1).
 *     Saving writes only "name" and "state"; the rest is saved with the registry.
 *   "modules": [{"name": "newdev.dll", "folder": "C:\\Windows\\System32",
 *                "exports": ["DiInstallDriverW"]}]
 *     "folder" defaults to the system folder. Exports are names the machine implements:
 *     "DiInstallDriverW".
 *   "installer": {"rebootNeeded": true, "failure": 0}
 *     What DiInstallDriverW reports: a restart needed or not, or failure with that code.
 *   "driverStore": [{"inf": "C:\\Drivers\\diskdrv\\diskdrv.inf", "publishedName": "oem1.inf",
 *                    "service": "diskdrv", "driverFile": "diskdrv.sys", "storage": true,
 *                    "version": "2.0.0.0"}]        ("version" absent: no version resource)
 *   "pendingPackages": ["oem1.inf"]    (published names installed in pre-configure mode)
 *
 * Reboot: each pending package takes effect: the service's "ImagePath" becomes
 * \SystemRoot\System32\drivers\<driverFile> (the service is created as a kernel driver when it
 * did not exist), that file gets the shipped file's version, the package leaves the pending
 * list, and a storage package marks the storage driver as changed (the storage provider then
 * applies the SAN policy to SAS disks in the same reboot).
 */

#ifndef WINSIM_WINSIM_DRIVERS_H
#define WINSIM_WINSIM_DRIVERS_H

#include "winsim/win32.h"

/*
 * The ANSI code page the A calls (GetFileAttributesA, OpenServiceA, SHGetFolderPathA) convert
 * their texts with: 1252 (the default, an English Windows) or 65001 (UTF-8); any other value
 * changes nothing.
 */
WINSIM_API void winsim_set_ansi_code_page(UINT codePage);

/* Folders. The system folder is always <windowsFolder>\System32. */
WINSIM_API void winsim_set_windows_folder(const char *path);
/* The same in UTF-16, taken as it is: a name NTFS may hold that is no valid UTF-16 (a lone
   surrogate) too. */
WINSIM_API void winsim_set_windows_folder_w(const WCHAR *path);
WINSIM_API void winsim_set_application_folder(const char *path);
WINSIM_API void winsim_add_folder(const char *path);

/*
 * Files. `version` is "a.b.c.d" for a file with a version resource, or NULL for a file
 * without one. Adding a file that exists replaces it. FALSE for a malformed path or version.
 */
WINSIM_API BOOL winsim_add_file(const char *path, const char *version);
/* A file whose VS_FIXEDFILEINFO is only `fixedInfoSize` bytes (below 52). */
WINSIM_API BOOL winsim_add_file_short_info(const char *path, const char *version, DWORD fixedInfoSize);
/*
 * What a successful GetFileVersionInfoSizeW or GetFileVersionInfoW of the file leaves in the
 * last error: `code`, or with 0 (a new file's default) the last error as it was. Windows
 * promises nothing of the last error after a success. FALSE for a file that is not there.
 */
WINSIM_API BOOL winsim_file_set_version_success_error(const char *path, DWORD code);
/* An INF package installing `driverFile` (beside the INF) for `service`. */
WINSIM_API BOOL winsim_add_inf(const char *path, const char *service, const char *driverFile,
                               BOOL storage);
WINSIM_API BOOL winsim_remove_file(const char *path);
WINSIM_API BOOL winsim_file_exists(const char *path);
/* The file's version as "a.b.c.d" into `out` (at least 24 bytes); FALSE without a resource. */
WINSIM_API BOOL winsim_file_version(const char *path, char *out, size_t outSize);

/*
 * Services. Adding creates System\CurrentControlSet\Services\<name> with "Type"; the state is
 * dwCurrentState (SERVICE_STOPPED .. SERVICE_PAUSED).
 */
WINSIM_API void winsim_add_service(const char *name, DWORD type, DWORD state);
WINSIM_API BOOL winsim_set_service_state(const char *name, DWORD state);
/* dwCurrentState of the service, or 0 when it does not exist. */
WINSIM_API DWORD winsim_service_state(const char *name);
/* "ImagePath" as REG_EXPAND_SZ, and "DeleteFlag" as REG_DWORD, in the service's key. */
WINSIM_API void winsim_set_service_image_path(const char *name, const char *imagePath);
WINSIM_API void winsim_set_service_delete_flag(const char *name, DWORD value);
/* The service's "ImagePath" into `out`; FALSE when absent or not a text. */
WINSIM_API BOOL winsim_service_image_path(const char *name, char *out, size_t outSize);

/*
 * Modules: a DLL `name` in `folder` (NULL: the system folder) with the named exports
 * (NULL-terminated list; each one a name the machine implements). The DLL is a file too.
 * FALSE for an export the machine does not implement.
 */
WINSIM_API BOOL winsim_add_module(const char *name, const char *folder, const char *const *exports);
WINSIM_API BOOL winsim_remove_module(const char *name, const char *folder);
/* References taken on the module by LoadLibrary* and not yet freed. */
WINSIM_API int winsim_module_references(const char *name, const char *folder);

/* What DiInstallDriverW reports next: failure code 0 means success. */
WINSIM_API void winsim_set_installer_outcome(BOOL rebootNeeded, DWORD failure);
/*
 * A pre-configure installation whose service does not exist yet: registered at once, stopped
 * (the default; machine file "installer": {"preConfigureService": "atInstall"}), or with TRUE
 * only by the reboot ("atReboot").
 */
WINSIM_API void winsim_set_pre_configure_registers_at_reboot(BOOL atReboot);
/*
 * The type in which the service manager writes a service's "ImagePath" (the installer's
 * services): REG_EXPAND_SZ, as on Windows (the default), or REG_SZ, as Wine's does. Machine
 * file "serviceManager": {"imagePathType": "REG_EXPAND_SZ" | "REG_SZ"}.
 * winsim_set_service_image_path always writes REG_EXPAND_SZ.
 */
WINSIM_API void winsim_set_image_path_type(DWORD type);

/* A DiInstallDriverW call as it was made, failed ones included; kept until the next reset. */
typedef struct WinsimInstallerCall {
   HWND parent;                   /* hwndParent */
   char inf[MAX_PATH];            /* InfPath as UTF-8, "" for NULL */
   DWORD flags;
   BOOL rebootFlag;               /* a NeedReboot pointer was given */
} WinsimInstallerCall;

WINSIM_API unsigned winsim_installer_call_count(void);
WINSIM_API BOOL winsim_installer_call(unsigned index, WinsimInstallerCall *out);

/* A package of the driver store. */
typedef struct WinsimDriverPackage {
   char inf[MAX_PATH];            /* the INF it was installed from */
   char publishedName[32];        /* oem<N>.inf */
   char service[128];
   char driverFile[128];
   char version[24];              /* the shipped file's version, "" without a resource */
   BOOL storage;
   BOOL pending;                  /* installed in pre-configure mode, waiting for a reboot */
} WinsimDriverPackage;

WINSIM_API unsigned winsim_driver_store_count(void);
WINSIM_API BOOL winsim_driver_store_package(unsigned index, WinsimDriverPackage *out);
WINSIM_API unsigned winsim_pending_package_count(void);
/*
 * Stages the INF's package as DiInstallDriverW does (pre-configure mode: pending until the
 * next reboot), without counting a call or consulting the installer's outcome. The INF must
 * exist; FALSE otherwise.
 */
WINSIM_API BOOL winsim_stage_driver_package(const char *infPath, BOOL preConfigure);

#endif /* WINSIM_WINSIM_DRIVERS_H */
