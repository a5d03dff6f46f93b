/*
 * installer.cpp --
 *
 *    The driver installer behind newdev.dll's DiInstallDriverW: it adds an INF's package to
 *    the driver store, either at once or, in pre-configure mode, as a package that takes
 *    effect at the next reboot. Machine-file sections "installer", "driverStore" and
 *    "pendingPackages".
 */

#include "files.h"
#include "handleText.h"
#include "installer.h"
#include "serviceTable.h"
#include "versionText.h"

#include "jsonread/jsonRead.h"

#include <glib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "winsim/winsim_drivers.h"

namespace {

/* winerror.h: a flag that the call does not know. */
#define WINSIM_ERROR_INVALID_FLAGS 1004L
// Flags outside this set make the install call fail. Of those in it, DIIRFLAG_PRE_CONFIGURE_INF is
// the one that changes what the call does; the others are accepted and recorded.
#define VALID_INSTALL_FLAGS (DIIRFLAG_FORCE_INF | DIIRFLAG_HW_USING_THE_INF | DIIRFLAG_INSTALL_AS_SET | \
                             DIIRFLAG_NOBACKUP | DIIRFLAG_PRE_CONFIGURE_INF)
// The form a service's ImagePath takes. It has to name the same folder that TakeEffect puts the
// driver file in.
#define DRIVERS_IMAGE_PREFIX u"\\SystemRoot\\System32\\drivers\\"

// A copy of what the INF and its driver file held when the package was staged, so later changes to
// the file table do not reach it until the INF is staged again.
struct Package {
   std::u16string inf;           /* full path it was installed from */
   // Identifies the package in the pending list, and stays the same when its INF is staged again.
   std::string publishedName;
   WinsimInf contents;
   bool hasVersion = false;
   DWORD versionMS = 0, versionLS = 0;
};

/* One DiInstallDriverW call as it was made. */
struct InstallCall {
   HWND parent;
   std::u16string inf;
   DWORD flags;
   bool rebootFlag;                    /* a NeedReboot pointer was given */
};

// The state behind the install call. Stage fills the store and, in pre-configure mode, the pending
// list, which InstallerReboot empties. Pending packages are held by name because the store is a
// vector, whose elements move when it grows.
struct Installer {
   // What a successful call reports through NeedReboot, whatever was installed.
   bool rebootNeeded = false;
   // The error the install call gives in place of staging the package; 0 lets it go ahead.
   DWORD failure = 0;
   bool registersAtReboot = false;     /* a pre-configured package's new service comes only at the reboot */
   std::vector<Package> store;
   std::vector<std::string> pending;   /* published names */
   std::vector<InstallCall> calls;     /* since the last reset; not part of the machine file */
};

Installer &State()
{
   static Installer installer;
   return installer;
}

// Compares path keys, so the same INF in another case is the same package. The pointer is good
// until the store grows.
Package *FindPackage(const std::u16string &infKey)
{
   for (Package &package : State().store) {
      if (WinsimPathKey(package.inf) == infKey) {
         return &package;
      }
   }
   return NULL;
}

// Ignores ASCII case, so "OEM1.INF" finds "oem1.inf". The pointer is good until the store grows.
Package *FindPublished(const std::string &publishedName)
{
   for (Package &package : State().store) {
      if (g_ascii_strcasecmp(package.publishedName.c_str(), publishedName.c_str()) == 0) {
         return &package;
      }
   }
   return NULL;
}

// Compares exactly, which is enough because names enter the pending list in the spelling the store
// has.
bool IsPending(const std::string &publishedName)
{
   const std::vector<std::string> &pending = State().pending;
   return std::find(pending.begin(), pending.end(), publishedName) != pending.end();
}

// Takes the lowest free number: with oem1.inf and oem3.inf in the store it gives oem2.inf. Such
// gaps can come from a loaded machine file.
std::string NextPublishedName(void)
{
   for (unsigned n = 1;; n++) {
      std::string name = "oem" + std::to_string(n) + ".inf";
      if (FindPublished(name) == NULL) {
         return name;
      }
   }
}

/* The package's service now loads its driver file, which carries the shipped version. */
void TakeEffect(const Package &package)
{
   std::u16string driverFile = WinsimUtf8ToUtf16(package.contents.driverFile.c_str());
   WinsimServiceEnsure(package.contents.service, SERVICE_KERNEL_DRIVER);
   WinsimServiceSetImagePath(package.contents.service, DRIVERS_IMAGE_PREFIX + driverFile);
   // A new entry replaces whatever file was at this path, so a previous version does not linger,
   // and a package without a version leaves a driver file without one.
   WinsimFile image;
   image.path = WinsimSystemFolder() + u"\\drivers\\" + driverFile;
   image.hasVersion = package.hasVersion;
   image.versionMS = package.versionMS;
   image.versionLS = package.versionLS;
   WinsimPutFile(image);
   // The fact is set here and not cleared for other packages, so one storage package is enough to
   // leave it on.
   if (package.contents.storage) {
      WinsimFacts().storageDriverChanged = TRUE;
   }
}

/*
 * Puts the INF's package into the store (again, when it is there already): 0, or the error
 * the installer gives for the INF or for the driver file it ships.
 */
DWORD Stage(const std::u16string &infPath, bool preConfigure)
{
   // The INF is looked up again here although the install call has done so, because
   // winsim_stage_driver_package comes in directly.
   WinsimFile *inf = NULL;
   bool isFolder = false;
   DWORD rc = WinsimLookupFile(infPath, &inf, &isFolder);
   if (rc != 0) {
      return rc;
   }
   // For a folder the file pointer is NULL, so this test must come before the INF is read through
   // it.
   if (isFolder) {
      return ERROR_ACCESS_DENIED;
   }
   if (!inf->isInf) {
      /* A file that is no driver package. */
      return ERROR_INVALID_DATA;
   }
   // From here on the package works on copies of the INF's contents; the pointer itself is used
   // once more, to find the driver file.
   Package package;
   package.inf = inf->path;
   package.contents = inf->inf;
   WinsimFile *shipped = NULL;
   // The driver file is looked for in the INF's own folder: "C:\drv\a.inf" naming "a.sys" needs
   // "C:\drv\a.sys".
   rc = WinsimLookupFile(WinsimPathFolder(inf->path) + u"\\" + WinsimUtf8ToUtf16(inf->inf.driverFile.c_str()),
                         &shipped, &isFolder);
   // Whatever the lookup gave, the caller sees ERROR_FILE_NOT_FOUND. A folder of that name counts
   // as missing too, as it leaves no file to take the version from.
   if (rc != 0 || isFolder) {
      return ERROR_FILE_NOT_FOUND;
   }
   package.hasVersion = shipped->hasVersion;
   package.versionMS = shipped->versionMS;
   package.versionLS = shipped->versionLS;

   // A package staged again keeps its published name, so an entry already in the pending list
   // still refers to it and will install the new contents.
   Package *existing = FindPackage(WinsimPathKey(package.inf));
   package.publishedName = existing != NULL ? existing->publishedName : NextPublishedName();
   if (existing != NULL) {
      *existing = package;
   } else {
      State().store.push_back(package);
   }
   // An immediate install ends here, with the service and driver file in place and the pending
   // list untouched.
   if (!preConfigure) {
      TakeEffect(package);
      return 0;
   }
   // Staging twice before a reboot leaves one entry in the list.
   if (!IsPending(package.publishedName)) {
      State().pending.push_back(package.publishedName);
   }
   /*
    * A storage driver is loaded by the boot loader, so its service must exist before the
    * reboot: a missing one is registered now, stopped, with the image the reboot installs.
    * With "atReboot" the reboot registers it.
    */
   if (State().registersAtReboot && !WinsimServiceExists(package.contents.service)) {
      // The package is already pending, so TakeEffect will create the service at the reboot.
      return 0;
   }
   std::u16string serviceKey = u"System\\CurrentControlSet\\Services\\" +
                               WinsimUtf8ToUtf16(package.contents.service.c_str());
   WinsimServiceEnsure(package.contents.service, SERVICE_KERNEL_DRIVER);
   DWORD type = 0;
   std::vector<BYTE> data;
   // Just a missing ImagePath is filled in. A service that has one keeps it until the reboot,
   // because the new driver file is not put in the drivers folder before then.
   if (!WinsimRegGetValue(serviceKey, u"ImagePath", &type, &data)) {
      WinsimServiceSetImagePath(package.contents.service,
                                DRIVERS_IMAGE_PREFIX + WinsimUtf8ToUtf16(package.contents.driverFile.c_str()));
   }
   return 0;
}

/* Machine file. */

void InstallerReset(void)
{
   // Also forgets the recorded calls, so their count starts again from 0.
   State() = Installer();
}

// Writes what InstallerLoad reads back; the recorded calls are left out.
void InstallerSave(JsonBuilder *builder)
{
   Installer &state = State();
   json_builder_set_member_name(builder, "installer");
   json_builder_begin_object(builder);
   json_builder_set_member_name(builder, "rebootNeeded");
   json_builder_add_boolean_value(builder, state.rebootNeeded);
   json_builder_set_member_name(builder, "failure");
   json_builder_add_int_value(builder, state.failure);
   // Written just when it differs from the default; LoadOutcome takes an absent member as
   // registering at install.
   if (state.registersAtReboot) {
      json_builder_set_member_name(builder, "preConfigureService");
      json_builder_add_string_value(builder, "atReboot");
   }
   json_builder_end_object(builder);
   json_builder_set_member_name(builder, "driverStore");
   json_builder_begin_array(builder);
   // The array follows the store's order, which is also the order of the indexes
   // winsim_driver_store_package takes.
   for (const Package &package : state.store) {
      json_builder_begin_object(builder);
      json_builder_set_member_name(builder, "inf");
      json_builder_add_string_value(builder, WinsimUtf16ToUtf8(package.inf.c_str()).c_str());
      json_builder_set_member_name(builder, "publishedName");
      json_builder_add_string_value(builder, package.publishedName.c_str());
      json_builder_set_member_name(builder, "service");
      json_builder_add_string_value(builder, package.contents.service.c_str());
      json_builder_set_member_name(builder, "driverFile");
      json_builder_add_string_value(builder, package.contents.driverFile.c_str());
      json_builder_set_member_name(builder, "storage");
      json_builder_add_boolean_value(builder, package.contents.storage);
      // Loading takes a missing version member as a package without a version, so the flag needs
      // no member of its own.
      if (package.hasVersion) {
         json_builder_set_member_name(builder, "version");
         json_builder_add_string_value(builder, WinsimFormatVersion(package.versionMS, package.versionLS).c_str());
      }
      json_builder_end_object(builder);
   }
   json_builder_end_array(builder);
   json_builder_set_member_name(builder, "pendingPackages");
   json_builder_begin_array(builder);
   for (const std::string &name : state.pending) {
      json_builder_add_string_value(builder, name.c_str());
   }
   json_builder_end_array(builder);
}

// An absent "installer" section leaves the current outcome as it is.
bool LoadOutcome(JsonRead *read, const JsonAt &machine)
{
   JsonAt installer = JsonReadMember(machine, "installer");
   if (!JsonReadPresent(installer)) {
      return true;
   }
   JsonAt registersAt = JsonReadMember(installer, "preConfigureService");
   gint64 failure = 0;
   // Starts at 0, the place of "atInstall", so an absent member and that choice mean the same.
   size_t registers = 0;
   // The failure is read into a 64-bit local with an upper bound of G_MAXUINT32, so the conversion
   // to DWORD below loses nothing.
   if (!JsonReadObject(read, installer, { "rebootNeeded", "failure", "preConfigureService" }) ||
       !JsonReadOptionalBool(read, JsonReadMember(installer, "rebootNeeded"), &State().rebootNeeded) ||
       !JsonReadOptionalInteger(read, JsonReadMember(installer, "failure"), 0, G_MAXUINT32, &failure) ||
       (JsonReadPresent(registersAt) && !JsonReadChoice(read, registersAt, { "atInstall", "atReboot" }, &registers))) {
      return false;
   }
   State().failure = (DWORD)failure;
   State().registersAtReboot = registers == 1;
   return true;
}

// Adds one saved package to the store. Its INF and driver file need not be in the file table, as
// the entry carries what TakeEffect needs.
bool LoadPackage(JsonRead *read, const JsonAt &entry)
{
   Package package;
   std::string inf, version;
   JsonAt infAt = JsonReadMember(entry, "inf"), publishedAt = JsonReadMember(entry, "publishedName"),
          versionAt = JsonReadMember(entry, "version");
   if (!JsonReadObject(read, entry, { "inf", "publishedName", "service", "driverFile", "storage", "version" }) ||
       !JsonReadText(read, infAt, &inf) || !JsonReadText(read, publishedAt, &package.publishedName) ||
       !JsonReadText(read, JsonReadMember(entry, "service"), &package.contents.service) ||
       !JsonReadText(read, JsonReadMember(entry, "driverFile"), &package.contents.driverFile) ||
       !JsonReadOptionalBool(read, JsonReadMember(entry, "storage"), &package.contents.storage) ||
       !JsonReadOptionalText(read, versionAt, &version)) {
      return false;
   }
   // A resolved path of 3 characters or fewer is a bare drive such as "C:", which cannot be an
   // INF; the shortest file path, "C:\a", has 4.
   if (WinsimResolvePath(WinsimUtf8ToUtf16(inf.c_str()), &package.inf) != 0 || package.inf.size() <= 3) {
      return JsonReadFail(read, infAt, "expected a full path");
   }
   // Published names must be unique, ignoring case, because the pending list finds its packages by
   // them.
   if (FindPublished(package.publishedName) != NULL) {
      return JsonReadFail(read, publishedAt, "'" + package.publishedName + "' is in the store already");
   }
   // An empty version text counts as no version.
   if (!version.empty()) {
      if (!WinsimParseVersion(version, &package.versionMS, &package.versionLS)) {
         return JsonReadFail(read, versionAt, "expected a.b.c.d with parts 0-65535");
      }
      package.hasVersion = true;
   }
   State().store.push_back(package);
   return true;
}

bool InstallerLoad(JsonRead *read, const JsonAt &machine)
{
   JsonAt store = JsonReadMember(machine, "driverStore"), pending = JsonReadMember(machine, "pendingPackages");
   // The store has to be loaded before the pending names, which are looked up in it.
   if (!LoadOutcome(read, machine) ||
       (JsonReadPresent(store) &&
        !JsonReadArray(read, store, [&](const JsonAt &entry) { return LoadPackage(read, entry); }))) {
      return false;
   }
   return !JsonReadPresent(pending) || JsonReadArray(read, pending, [&](const JsonAt &item) {
      // A reader of its own takes the text's failure, so an item of the wrong type gets the same
      // message as an unknown name.
      JsonRead probe;
      std::string name;
      Package *package = JsonReadText(&probe, item, &name) ? FindPublished(name) : NULL;
      if (package == NULL) {
         return JsonReadFail(read, item, "expected the published name of a driver store package");
      }
      // A name listed twice is taken once, and the store's spelling is kept rather than the
      // item's, which IsPending's exact comparison needs.
      if (!IsPending(package->publishedName)) {
         State().pending.push_back(package->publishedName);
      }
      return true;
   });
}

/* Packages installed in pre-configure mode take effect. */
void InstallerReboot(void)
{
   std::vector<std::string> pending;
   // The list is taken out first, so it is already empty while the packages take effect.
   pending.swap(State().pending);
   // They take effect in the order they became pending, so when two ship the same driver file the
   // later one's version stays.
   for (const std::string &name : pending) {
      Package *package = FindPublished(name);
      if (package != NULL) {
         TakeEffect(*package);
      }
   }
}

const char *const kInstallerMembers[] = { "installer", "driverStore", "pendingPackages", NULL };

// Order 23 comes after the file table's 20. InstallerReboot is what gives pre-configured packages
// their effect.
WINSIM_COMPONENT(gInstallerComponent, "installer", kInstallerMembers, 23, InstallerReset, InstallerSave, InstallerLoad,
                 InstallerReboot);

} // namespace

// The result is settled in steps, and the first error wins: a fault for the call, the arguments,
// the INF's lookup, the chosen failure, and last Stage, the one step that changes the store.
BOOL WINAPI WinsimDiInstallDriverW(HWND hwndParent, LPCWSTR InfPath, DWORD Flags, PBOOL NeedReboot)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Raw("hwnd", WinsimHandleText(hwndParent)).Text("inf", InfPath).Hex("flags", Flags)
      .Pointer("needReboot", NeedReboot);
   DWORD fault = WinsimEnterCallWith("DiInstallDriverW", args.Str(), "");
   // Recorded before the checks, so refused calls count too. A NULL path is recorded as an empty
   // one.
   State().calls.push_back(InstallCall{ hwndParent, InfPath != NULL ? std::u16string(InfPath) : u"", Flags,
                                        NeedReboot != NULL });
   // A missing path is reported ahead of unknown flags when a call has both.
   DWORD rc = fault != 0                          ? fault
              : InfPath == NULL || InfPath[0] == 0 ? (DWORD)ERROR_INVALID_PARAMETER
              : (Flags & ~VALID_INSTALL_FLAGS) != 0 ? (DWORD)WINSIM_ERROR_INVALID_FLAGS
                                                  : 0;
   if (rc == 0) {
      WinsimFile *inf = NULL;
      bool isFolder = false;
      // Just the return code matters here: this lookup lets a missing INF be reported ahead of the
      // chosen failure. Whether the path is a folder or no INF is left to Stage, after that
      // failure.
      rc = WinsimLookupFile(InfPath, &inf, &isFolder);
   }
   /* The machine's chosen failure comes after the checks of the arguments and the INF. */
   if (rc == 0 && State().failure != 0) {
      rc = State().failure;
   }
   if (rc == 0) {
      rc = Stage(InfPath, (Flags & DIIRFLAG_PRE_CONFIGURE_INF) != 0);
   }
   // On failure NeedReboot is left unwritten.
   if (rc != 0) {
      SetLastError(rc);
      return FALSE;
   }
   if (NeedReboot != NULL) {
      *NeedReboot = State().rebootNeeded ? TRUE : FALSE;
   }
   return TRUE;
}

/* Control. */

void winsim_set_installer_outcome(BOOL rebootNeeded, DWORD failure)
{
   // The outcome holds for later calls until it is set again, loaded from a machine file or reset.
   WINSIM_LOCKED();
   State().rebootNeeded = rebootNeeded != FALSE;
   State().failure = failure;
}

// Decides whether a pre-configured package's missing service is registered by Stage or left to the
// reboot. Packages staged earlier are not revisited.
void winsim_set_pre_configure_registers_at_reboot(BOOL atReboot)
{
   WINSIM_LOCKED();
   State().registersAtReboot = atReboot != FALSE;
}

unsigned winsim_driver_store_count(void)
{
   WINSIM_LOCKED();
   return (unsigned)State().store.size();
}

BOOL winsim_driver_store_package(unsigned index, WinsimDriverPackage *out)
{
   WINSIM_LOCKED();
   if (index >= State().store.size() || out == NULL) {
      return FALSE;
   }
   const Package &package = State().store[index];
   // Clearing first leaves the version an empty string when the package has none.
   memset(out, 0, sizeof *out);
   // Texts longer than their fields are cut and still terminated.
   g_strlcpy(out->inf, WinsimUtf16ToUtf8(package.inf.c_str()).c_str(), sizeof out->inf);
   g_strlcpy(out->publishedName, package.publishedName.c_str(), sizeof out->publishedName);
   g_strlcpy(out->service, package.contents.service.c_str(), sizeof out->service);
   g_strlcpy(out->driverFile, package.contents.driverFile.c_str(), sizeof out->driverFile);
   if (package.hasVersion) {
      g_strlcpy(out->version, WinsimFormatVersion(package.versionMS, package.versionLS).c_str(),
                sizeof out->version);
   }
   out->storage = package.contents.storage;
   out->pending = IsPending(package.publishedName);
   return TRUE;
}

unsigned winsim_installer_call_count(void)
{
   WINSIM_LOCKED();
   return (unsigned)State().calls.size();
}

// Index 0 is the oldest call since the last reset. The flags are given as they were passed,
// including ones the call refused.
BOOL winsim_installer_call(unsigned index, WinsimInstallerCall *out)
{
   WINSIM_LOCKED();
   if (index >= State().calls.size() || out == NULL) {
      return FALSE;
   }
   const InstallCall &call = State().calls[index];
   memset(out, 0, sizeof *out);
   out->parent = call.parent;
   g_strlcpy(out->inf, WinsimUtf16ToUtf8(call.inf.c_str()).c_str(), sizeof out->inf);
   out->flags = call.flags;
   out->rebootFlag = call.rebootFlag ? TRUE : FALSE;
   return TRUE;
}

// Counts packages waiting for the reboot; it drops to 0 once InstallerReboot has run.
unsigned winsim_pending_package_count(void)
{
   WINSIM_LOCKED();
   return (unsigned)State().pending.size();
}

// Stages directly: no call is entered or recorded, and the chosen failure does not apply. The
// reason for a refusal is reduced to FALSE, and the last error is not set here.
BOOL winsim_stage_driver_package(const char *infPath, BOOL preConfigure)
{
   WINSIM_LOCKED();
   return infPath != NULL && Stage(WinsimUtf8ToUtf16(infPath), preConfigure != FALSE) == 0;
}
