/*
 * win32Files.cpp --
 *
 *    winsim.dll's files and modules on the real file system: the machine file's "files" become
 *    real files at their paths (a driver image, with a VS_VERSIONINFO resource when the file has
 *    a version; an INF package as INF text), "folders" real folders, "modules" whether the
 *    stand-in newdev.dll lies in the system folder. The driver installer looks files up and
 *    writes driver images through WinsimLookupFile and WinsimPutFile, on the same real files.
 */

#include "files.h"
#include "machineSections.h"
#include "win32Backend.h"
#include "win32Calls.h"
#include "win32Image.h"

#include "jsonread/jsonRead.h"

#include <glib.h>
#include <string.h>

#include <algorithm>
#include <map>

namespace {

/* INF files are read whole up to this size. */
constexpr size_t kInfLimit = 64 * 1024;
// The module name is a char16_t literal so that it joins onto other u"" pieces at compile time, as
// in ModulePlace. The export name is narrow because export names are handled as std::string.
#define STAND_IN_MODULE u"newdev.dll"
#define STAND_IN_EXPORT "DiInstallDriverW"

/* The files looked up, by path key: a lookup's file stays valid until the next reset. */
std::map<std::u16string, WinsimFile> &LookedUp()
{
   // A std::map keeps its elements at fixed addresses while others are inserted, so pointers
   // handed out by WinsimLookupFile survive later lookups. Looking up the same path again
   // overwrites that element in place.
   static std::map<std::u16string, WinsimFile> files;
   return files;
}

/* INF packages: the service, the driver file beside the INF, storage by its class. */

std::string InfText(const WinsimInf &inf)
{
   // The text has to survive a trip through ParseInf: section and key names must match the ones
   // tested there, or a package written here would not read back as an INF and SameFile would see
   // a difference on each write.
   return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=" + std::string(inf.storage ? "SCSIAdapter" : "System") +
          "\r\n\r\n[SourceDisksFiles]\r\n" + inf.driverFile + " = 1\r\n\r\n[Install.Services]\r\nAddService = " +
          inf.service + ", 0x00000002, Service_Install\r\n";
}

// Quotes are stripped along with blanks, so a quoted value compares like a plain one. Text with
// nothing else in it gives an empty string; the check on start is what keeps substr from throwing
// then.
std::string Trim(const std::string &text)
{
   size_t start = text.find_first_not_of(" \t\""), end = text.find_last_not_of(" \t\"");
   return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

// Returns true only when a Signature key in [Version], a service and a driver file were all found.
// On false *inf may still be partly filled, so callers must go by the result.
bool ParseInf(const std::string &text, WinsimInf *inf)
{
   std::string section;
   bool signed_ = false;
   *inf = WinsimInf();
   gchar **lines = g_strsplit(text.c_str(), "\n", -1);
   for (gchar **line = lines; *line != NULL; line++) {
      // Both GLib calls work in place on the split line and return it, so g_strfreev still frees
      // the right pointers. The strip also drops the carriage return left by splitting at the
      // newline.
      std::string entry = Trim(g_strchomp(g_strchug(*line)));
      size_t equals = entry.find('=');
      if (!entry.empty() && entry[0] == '[' && entry.back() == ']') {
         section = entry.substr(1, entry.size() - 2);
         continue;
      }
      if (equals == std::string::npos) {
         continue;
      }
      std::string key = Trim(entry.substr(0, equals)), value = Trim(entry.substr(equals + 1));
      if (g_ascii_strcasecmp(section.c_str(), "Version") == 0) {
         // Only the presence of the key counts; its value is not compared.
         signed_ = signed_ || g_ascii_strcasecmp(key.c_str(), "Signature") == 0;
         if (g_ascii_strcasecmp(key.c_str(), "Class") == 0) {
            inf->storage = g_ascii_strcasecmp(value.c_str(), "SCSIAdapter") == 0;
         }
      } else if (g_ascii_strcasecmp(section.c_str(), "SourceDisksFiles") == 0 && inf->driverFile.empty()) {
         // The first entry of [SourceDisksFiles] wins, and it is the key, not the value:
         // "mydrv.sys = 1" gives mydrv.sys.
         inf->driverFile = key;
      } else if (g_ascii_strcasecmp(key.c_str(), "AddService") == 0 && inf->service.empty()) {
         // AddService is not tied to one section name, so both [Install.Services] and a decorated
         // [Install.NTamd64.Services] work. The name ends at the first comma: "mydrv, 0x00000002,
         // Service_Install" gives mydrv. Without a comma, find returns npos and the whole value is
         // taken.
         inf->service = Trim(value.substr(0, value.find(',')));
      }
   }
   g_strfreev(lines);
   return signed_ && !inf->service.empty() && !inf->driverFile.empty();
}

/* A real file as the machine sees it. */
WinsimFile ReadFile(const std::u16string &full)
{
   WinsimFile file;
   file.path = full;
   uint32_t fixedInfoSize = 0;
   // The version resource is tried first, and a file that has one is never parsed as an INF, so a
   // file read here is a versioned image, an INF or neither, but not two at once.
   if (Win32FileVersion(full, &file.versionMS, &file.versionLS, &fixedInfoSize) == 0) {
      file.hasVersion = true;
      file.fixedInfoSize = fixedInfoSize;
   }
   std::string text;
   // A file over kInfLimit makes the read fail, so it is reported as an ordinary file rather than
   // parsed from a truncated text.
   if (!file.hasVersion && Win32ReadFile(full, kInfLimit, &text) == 0) {
      file.isInf = ParseInf(text, &file.inf);
   }
   return file;
}

/* Folders that do not exist yet, from the outermost down. */
std::vector<std::u16string> MissingFolders(const std::u16string &folder)
{
   std::vector<std::u16string> missing;
   bool isFolder = false;
   // The walk goes upward and stops at the first path that exists, or at a drive root such as
   // "C:\", whose three characters end the loop. With only C:\a present, C:\a\b\c gives C:\a\b,
   // then C:\a\b\c.
   for (std::u16string at = folder; at.size() > 3 && Win32Attributes(at, &isFolder) != 0;
        at = WinsimPathFolder(at)) {
      missing.insert(missing.begin(), at);
   }
   return missing;
}

// Compares what a machine file can express, not bytes or paths: the version words and size when
// there is a version, the parsed fields when it is an INF. Two files with neither count as the
// same whatever they contain.
bool SameFile(const WinsimFile &a, const WinsimFile &b)
{
   return a.hasVersion == b.hasVersion &&
          (!a.hasVersion || (a.versionMS == b.versionMS && a.versionLS == b.versionLS &&
                             a.fixedInfoSize == b.fixedInfoSize)) &&
          a.isInf == b.isInf &&
          (!a.isInf || (a.inf.service == b.inf.service && a.inf.driverFile == b.inf.driverFile &&
                        a.inf.storage == b.inf.storage));
}

/*
 * Writes the file beside its place and moves it there. A file that already reads as this one
 * is left alone; one in use (the image of a running driver) is replaced at the next boot, as
 * Windows replaces it.
 */
uint32_t WriteReal(const WinsimFile &file)
{
   bool isFolder = false;
   // Skipping an equal file avoids replacing an image that may be in use, which could otherwise
   // wait for a reboot although nothing changes.
   if (Win32Attributes(file.path, &isFolder) == 0 && !isFolder && SameFile(ReadFile(file.path), file)) {
      return 0;
   }
   // Folders are made one level at a time and listed as soon as each exists, so if a later step
   // fails FilesReset still knows which ones to remove.
   for (const std::u16string &folder : MissingFolders(WinsimPathFolder(file.path))) {
      uint32_t rc = Win32MakeFolders(folder);
      if (rc != 0) {
         return rc;
      }
      Win32LaidOutAdd(WIN32_MADE_FOLDERS, folder);
   }
   // The side file lies in the target's own folder, so the move stays on one volume, and the
   // version resource is added before anything appears under the final name.
   std::u16string beside = file.path + u".winsim-new";
   uint32_t rc = Win32WriteFile(beside, file.isInf ? InfText(file.inf) : Win32DriverImage());
   if (rc == 0 && !file.isInf && file.hasVersion) {
      rc = Win32SetVersionResource(beside, Win32VersionBlock(file.versionMS, file.versionLS, file.fixedInfoSize));
   }
   bool delayed = false;
   if (rc == 0) {
      rc = Win32MoveFile(beside, file.path, &delayed);
   }
   if (rc != 0) {
      // Cleanup is for failures only. After a delayed move rc is 0 and the side file has to stay,
      // because the replacement at the next boot takes it from there.
      Win32DeleteFile(beside);
   }
   return rc;
}

// The path is listed before the write, so a file left behind by a failed write is still removed by
// FilesReset. A file that already matched is listed too, and so is deleted at the next reset like
// the others.
uint32_t PutFile(const WinsimFile &file)
{
   Win32LaidOutAdd(WIN32_LAID_FILES, file.path);
   return WriteReal(file);
}

/* Machine file. */

/*
 * Removes the files laid out (one in use, the image of a running driver, stays and stays
 * listed), then the folders made for them and those laid out, when empty.
 */
void FilesReset(void)
{
   std::vector<std::u16string> kept;
   for (const std::u16string &path : Win32LaidOutList(WIN32_LAID_FILES)) {
      uint32_t rc = Win32DeleteFile(path);
      if (rc == ERROR_ACCESS_DENIED || rc == ERROR_SHARING_VIOLATION) {
         // Remembered apart because the whole list is cleared below; putting the path back lets
         // the next reset try again.
         kept.push_back(path);
      } else if (rc != 0) {
         g_warning("winsim: cannot remove %s: %u", WinsimUtf16ToUtf8(path.c_str()).c_str(), rc);
      }
   }
   std::vector<std::u16string> folders = Win32LaidOutList(WIN32_MADE_FOLDERS);
   std::vector<std::u16string> laid = Win32LaidOutList(WIN32_LAID_FOLDERS);
   folders.insert(folders.end(), laid.begin(), laid.end());
   // A subfolder's path is longer than its parent's, so sorting by falling length removes C:\a\b
   // before C:\a, which could not go while it still held b.
   std::sort(folders.begin(), folders.end(),
             [](const std::u16string &a, const std::u16string &b) { return a.size() > b.size(); });
   for (const std::u16string &folder : folders) {
      // The result is ignored on purpose of the rule above: a folder that still holds something is
      // refused by RemoveDirectoryW and simply stays.
      Win32RemoveFolder(folder);
   }
   Win32LaidOutClear(WIN32_LAID_FILES);
   Win32LaidOutClear(WIN32_MADE_FOLDERS);
   Win32LaidOutClear(WIN32_LAID_FOLDERS);
   for (const std::u16string &path : kept) {
      Win32LaidOutAdd(WIN32_LAID_FILES, path);
   }
   // This ends the life of the pointers WinsimLookupFile gave out; none may be used after a reset.
   LookedUp().clear();
}

/* The items of a list that exist, by path key. */
std::map<std::u16string, std::u16string> Existing(Win32LaidOut list, bool folders)
{
   // Keying by path merges entries listed more than once and makes the saved order depend on the
   // keys, not on the order of laying out.
   std::map<std::u16string, std::u16string> existing;
   for (const std::u16string &path : Win32LaidOutList(list)) {
      bool isFolder = false;
      // Something deleted since, or replaced by the other kind (a folder where a file was), is
      // left out.
      if (Win32Attributes(path, &isFolder) == 0 && isFolder == folders) {
         existing[WinsimPathKey(path)] = path;
      }
   }
   return existing;
}

void FilesSave(JsonBuilder *builder)
{
   std::vector<std::u16string> folders;
   for (const auto &entry : Existing(WIN32_LAID_FOLDERS, true)) {
      folders.push_back(entry.second);
   }
   std::vector<WinsimFile> files;
   for (const auto &entry : Existing(WIN32_LAID_FILES, false)) {
      files.push_back(ReadFile(entry.second));
   }
   WinsimSaveFilesSection(builder, WinsimWindowsFolder(), WinsimApplicationFolder(), folders, files);
}

/* The real folder is the only one there is: a machine file may name it, not move it. */
bool LoadFixedFolder(JsonRead *read, const JsonAt &machine, const char *member, const std::u16string &real)
{
   // Starting from the real folder means the comparison below passes when the reader leaves this
   // text as it was.
   std::u16string full = real;
   if (!WinsimReadFolderMember(read, machine, member, &full)) {
      return false;
   }
   if (!WinsimEqualNoCase(full, real)) {
      return JsonReadFail(read, JsonReadMember(machine, member), "this system's folder is " +
                                                                     WinsimUtf16ToUtf8(real.c_str()) +
                                                                     "; the Win32 back end cannot lay out another");
   }
   return true;
}

bool LoadFile(JsonRead *read, const JsonAt &entry)
{
   WinsimFile file;
   if (!WinsimReadFileEntry(read, entry, &file)) {
      return false;
   }
   if (file.isInf && file.hasVersion) {
      return JsonReadFail(read, JsonReadMember(entry, "version"), "an INF package is a text: it has no version resource");
   }
   uint32_t rc = PutFile(file);
   return rc == 0 || Win32Refuse(read, JsonReadMember(entry, "path"), "writing the file", rc);
}

bool FilesLoad(JsonRead *read, const JsonAt &machine)
{
   if (!LoadFixedFolder(read, machine, "windowsFolder", WinsimWindowsFolder()) ||
       !LoadFixedFolder(read, machine, "applicationFolder", WinsimApplicationFolder())) {
      return false;
   }
   return WinsimLoadFolderAndFileLists(
      read, machine,
      [&](const JsonAt &item, const std::u16string &full) {
         for (const std::u16string &missing : MissingFolders(full)) {
            uint32_t rc = Win32MakeFolders(missing);
            if (rc != 0) {
               return Win32Refuse(read, item, "making the folder", rc);
            }
            Win32LaidOutAdd(WIN32_MADE_FOLDERS, missing);
         }
         Win32LaidOutAdd(WIN32_LAID_FOLDERS, full);
         return true;
      },
      [&](const JsonAt &entry) { return LoadFile(read, entry); });
}

const char *const kFilesMembers[] = { "windowsFolder", "applicationFolder", "folders", "files", NULL };

WINSIM_COMPONENT(gFilesComponent, "files", kFilesMembers, 20, FilesReset, FilesSave, FilesLoad, NULL);

/*
 * Modules: the stand-in newdev.dll (forwarding DiInstallDriverW to this DLL) lies in the
 * system folder, or is put aside where no DLL search finds it.
 */

std::u16string ModulePlace(void)
{
   return WinsimSystemFolder() + u"\\" STAND_IN_MODULE;
}

std::u16string ModuleAside(void)
{
   return WinsimWindowsFolder() + u"\\winsim-aside\\" STAND_IN_MODULE;
}

uint32_t MoveModule(const std::u16string &from, const std::u16string &to)
{
   bool isFolder = false;
   // An occupied target counts as done, and the source is not looked at, which makes repeated
   // resets and loads harmless when the module is already where it belongs.
   if (Win32Attributes(to, &isFolder) == 0) {
      return 0;
   }
   bool delayed = false;
   uint32_t rc = Win32MakeFolders(WinsimPathFolder(to));
   // The target's folder has to exist before the move; the aside folder is made this way the first
   // time it is needed.
   return rc != 0 ? rc : Win32MoveFile(from, to, &delayed);
}

/* A fresh system has the stand-in in place. */
void ModulesReset(void)
{
   uint32_t rc = MoveModule(ModuleAside(), ModulePlace());
   if (rc != 0) {
      g_warning("winsim: cannot put newdev.dll back in the system folder: %u", rc);
   }
}

void ModulesSave(JsonBuilder *builder)
{
   json_builder_set_member_name(builder, "modules");
   json_builder_begin_array(builder);
   std::vector<std::string> exports;
   // Loading the DLL, rather than looking for the file, shows which exports really lead here. If
   // it does not load, the array is saved empty.
   if (Win32SystemLibraryExports(STAND_IN_MODULE, { STAND_IN_EXPORT }, &exports) == 0) {
      WinsimSaveModuleEntry(builder, ModulePlace(), exports);
   }
   json_builder_end_array(builder);
}

// Only checks the entry and moves nothing; ModulesLoad does the move once the whole list has been
// accepted.
bool LoadModule(JsonRead *read, const JsonAt &entry)
{
   WinsimModuleEntry module;
   if (!WinsimReadModuleEntry(read, entry, [](const std::string &name) { return name == STAND_IN_EXPORT; }, &module)) {
      return false;
   }
   std::u16string full;
   // An entry without a folder means the system folder; one with a folder must resolve to it,
   // ignoring case.
   bool inSystem = !module.hasFolder || (WinsimResolveFolder(WinsimUtf8ToUtf16(module.folder.c_str()), &full) &&
                                         WinsimEqualNoCase(full, WinsimSystemFolder()));
   if (!inSystem || g_ascii_strcasecmp(module.name.c_str(), "newdev.dll") != 0 || module.exports.size() != 1) {
      return JsonReadFail(read, entry,
                          "the Win32 back end lays out one module: newdev.dll in the system folder, exporting "
                          "DiInstallDriverW");
   }
   return true;
}

bool ModulesLoad(JsonRead *read, const JsonAt &machine)
{
   JsonAt modules = JsonReadMember(machine, "modules");
   bool wanted = false;
   if (JsonReadPresent(modules) && !JsonReadArray(read, modules, [&](const JsonAt &entry) {
          wanted = true;
          return LoadModule(read, entry);
       })) {
      return false;
   }
   // Having no entry means the module is absent from the machine, so a missing member and an empty
   // array both put the DLL aside.
   uint32_t rc = wanted ? MoveModule(ModuleAside(), ModulePlace()) : MoveModule(ModulePlace(), ModuleAside());
   return rc == 0 || Win32Refuse(read, modules, wanted ? "putting newdev.dll in place" : "putting newdev.dll aside", rc);
}

const char *const kModulesMembers[] = { "modules", NULL };

WINSIM_COMPONENT(gModulesComponent, "modules", kModulesMembers, 21, ModulesReset, ModulesSave, ModulesLoad, NULL);

} // namespace

/* Paths. */

DWORD WinsimResolvePath(const std::u16string &input, std::u16string *full)
{
   std::u16string path;
   if (WinsimPathStart(input, &path) != 0) {
      return ERROR_PATH_NOT_FOUND;
   }
   for (size_t i = WinsimIsDriveStart(path) ? 2 : 0; i < path.size(); i++) {
      if (WinsimIsInvalidNameChar(path[i])) {
         return ERROR_INVALID_NAME;
      }
   }
   std::u16string result;
   DWORD rc = Win32FullPath(path, &result);
   if (rc != 0) {
      return rc;
   }
   while (result.size() > 2 && result.back() == u'\\') {
      result.pop_back();
   }
   result[0] = (char16_t)g_ascii_toupper((gchar)result[0]);
   *full = result;
   return 0;
}

std::u16string WinsimWindowsFolder(void)
{
   return Win32WindowsFolder();
}

std::u16string WinsimSystemFolder(void)
{
   return Win32SystemFolder();
}

std::u16string WinsimApplicationFolder(void)
{
   return Win32ProgramFolder();
}

DWORD WinsimLookupFile(const std::u16string &path, WinsimFile **file, bool *isFolder)
{
   WINSIM_LOCKED();
   std::u16string full;
   DWORD rc = WinsimResolvePath(path, &full);
   if (rc != 0) {
      // The outputs are not set on this path, so a caller may read them only if the path resolved.
      return rc;
   }
   *file = NULL;
   *isFolder = false;
   bool folder = false;
   // To Win32 a bare "C:" means the current folder on that drive, so the backslash is put back to
   // ask about the root.
   rc = Win32Attributes(full.size() == 2 ? full + u"\\" : full, &folder);
   if (rc != 0) {
      return rc;
   }
   if (folder) {
      *isFolder = true;
      return 0;
   }
   // The file is read afresh on each lookup, into the element earlier callers may still point to.
   // Changes made through the pointer stay in memory; WinsimPutFile is what writes to disk.
   WinsimFile &entry = LookedUp()[WinsimPathKey(full)];
   entry = ReadFile(full);
   *file = &entry;
   return 0;
}

// Nothing is returned, so a failed write shows only as a warning. The path is used as given,
// without WinsimResolvePath, and an entry looked up earlier is not refreshed until the next
// lookup.
void WinsimPutFile(const WinsimFile &file)
{
   WINSIM_LOCKED();
   uint32_t rc = PutFile(file);
   if (rc != 0) {
      g_warning("winsim: cannot write %s: %u", WinsimUtf16ToUtf8(file.path.c_str()).c_str(), rc);
   }
}
