/*
 * machineSections.cpp --
 *
 *    The machine file's entries that every build of the machine reads and writes alike (see
 *    machineSections.h).
 */

#include "machineSections.h"
#include "versionText.h"

#include <glib.h>

// Reads and writes the machine file's entries for files, services, modules and uptime, turning
// JSON into plain structs and back. The folder and file readers convert UTF-8 to UTF-16, demand a
// drive letter and have WinsimResolvePath make the path full. A reader that returns false has had
// the refusal recorded with its place, and what it was filling may then be partly set. The writers
// expect the builder to stand inside the right object or array, and leave out several values that
// the readers put back by default. No state is kept between calls.
#define MAX_SERVICE_NAME 255

// Only the letter and the colon are looked at, so "C:" and "C:x" pass as well as "C:\x". The
// length test comes first to keep path[1] within the text.
bool WinsimIsDriveStart(const std::u16string &path)
{
   return path.size() >= 2 && path[1] == u':' &&
          ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

// Separators are not refused but ':' is, so a caller testing a whole path has to step over the
// drive's colon first.
bool WinsimIsInvalidNameChar(char16_t c)
{
   return c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
          c == u'*';
}

// Spellings that differ only in case share one key. Nothing else is evened out, so the path has to
// be resolved before: "C:/x" and "C:\x" still give different keys.
std::u16string WinsimPathKey(const std::u16string &full)
{
   return WinsimLowerCase(full);
}

// Cuts at the last backslash and drops it, so "C:\a.sys" gives "C:" without a trailing backslash.
// A text without a backslash comes back whole.
std::u16string WinsimPathFolder(const std::u16string &full)
{
   size_t slash = full.rfind(u'\\');
   return slash == std::u16string::npos ? full : full.substr(0, slash);
}

// Empty for a path that ends in a backslash, the whole text for one that has none.
std::u16string WinsimPathLeaf(const std::u16string &full)
{
   size_t slash = full.rfind(u'\\');
   return slash == std::u16string::npos ? full : full.substr(slash + 1);
}

// The drive test runs first, so a relative or server path never reaches WinsimResolvePath. The
// length is measured on the resolved path, 259 units being the longest accepted; a path refused
// for its length has already been written to *full.
bool WinsimResolveFolder(const std::u16string &path, std::u16string *full)
{
   return WinsimIsDriveStart(path) && WinsimResolvePath(path, full) == 0 && full->size() < MAX_PATH;
}

bool WinsimResolveFilePath(const char *path, std::u16string *full)
{
   if (path == NULL) {
      return false;
   }
   std::u16string wide = WinsimUtf8ToUtf16(path);
   // Invalid UTF-8 has become "" by now and fails the drive test. A root such as "C:\" resolves to
   // 3 units and is refused, "C:\a" with 4 passes. MAX_PATH is not applied here as it is for
   // folders.
   return WinsimIsDriveStart(wide) && WinsimResolvePath(wide, full) == 0 && full->size() > 3;
}

DWORD WinsimPathStart(const std::u16string &input, std::u16string *path)
{
   *path = input;
   // Slashes are turned before the prefix test, so "//?/C:/x" becomes "\\?\C:\x" and loses its
   // prefix as well.
   for (char16_t &c : *path) {
      if (c == u'/') {
         c = u'\\';
      }
   }
   // The prefix has to go before the server test, since it begins with the same two backslashes.
   // The prefix alone leaves an empty path, which is then refused.
   if (path->compare(0, 4, u"\\\\?\\") == 0) {
      path->erase(0, 4);
   }
   if (path->empty() || path->compare(0, 2, u"\\\\") == 0) {
      return ERROR_PATH_NOT_FOUND;
   }
   return 0;
}

bool WinsimReadFolderMember(JsonRead *read, const JsonAt &machine, const char *member, std::u16string *folder)
{
   JsonAt at = JsonReadMember(machine, member);
   std::string text;
   // This has to return before JsonReadText, which takes the member as required.
   if (!JsonReadPresent(at)) {
      return true;
   }
   if (!JsonReadText(read, at, &text)) {
      return false;
   }
   if (!WinsimResolveFolder(WinsimUtf8ToUtf16(text.c_str()), folder)) {
      return JsonReadFail(read, at, "expected a full folder path shorter than " + std::to_string(MAX_PATH) +
                                       " characters");
   }
   return true;
}

bool WinsimReadFolderItem(JsonRead *read, const JsonAt &item, std::u16string *folder)
{
   // The text is read with a reader of its own, so a failure there stays in the probe. An item of
   // the wrong type and an unusable path then both get the one message below, at the item's place.
   JsonRead probe;
   std::string text;
   if (!JsonReadText(&probe, item, &text) || !WinsimResolveFolder(WinsimUtf8ToUtf16(text.c_str()), folder)) {
      return JsonReadFail(read, item, "expected a full folder path");
   }
   return true;
}

// The builder has to be inside the machine file's top-level object. Both lists are written in the
// order given, and as empty arrays when there is nothing in them.
void WinsimSaveFilesSection(JsonBuilder *builder, const std::u16string &windowsFolder,
                            const std::u16string &applicationFolder, const std::vector<std::u16string> &folders,
                            const std::vector<WinsimFile> &files)
{
   json_builder_set_member_name(builder, "windowsFolder");
   json_builder_add_string_value(builder, WinsimUtf16ToUtf8(windowsFolder.c_str()).c_str());
   json_builder_set_member_name(builder, "applicationFolder");
   json_builder_add_string_value(builder, WinsimUtf16ToUtf8(applicationFolder.c_str()).c_str());
   json_builder_set_member_name(builder, "folders");
   json_builder_begin_array(builder);
   for (const std::u16string &folder : folders) {
      json_builder_add_string_value(builder, WinsimUtf16ToUtf8(folder.c_str()).c_str());
   }
   json_builder_end_array(builder);
   json_builder_set_member_name(builder, "files");
   json_builder_begin_array(builder);
   for (const WinsimFile &file : files) {
      WinsimSaveFileEntry(builder, file);
   }
   json_builder_end_array(builder);
}

// Folders are handled before files, and a refused folder list keeps the files from being read. The
// folder callback gets the resolved path and also the item, so that it can refuse the folder at
// its place in the file. An absent list makes no calls and counts as success.
bool WinsimLoadFolderAndFileLists(JsonRead *read, const JsonAt &machine,
                                  const std::function<bool(const JsonAt &item, const std::u16string &folder)> &folder,
                                  const std::function<bool(const JsonAt &entry)> &file)
{
   JsonAt folders = JsonReadMember(machine, "folders");
   JsonAt files = JsonReadMember(machine, "files");
   return (!JsonReadPresent(folders) || JsonReadArray(read, folders, [&](const JsonAt &item) {
              std::u16string full;
              return WinsimReadFolderItem(read, item, &full) && folder(item, full);
           })) &&
          (!JsonReadPresent(files) || JsonReadArray(read, files, file));
}

namespace {

bool ReadInf(JsonRead *read, const JsonAt &inf, WinsimFile *file)
{
   // Set before the members are read: the presence of the "inf" object is what makes the file an
   // INF. "service" and "driverFile" are required, "storage" may be left out.
   file->isInf = true;
   return JsonReadObject(read, inf, { "service", "driverFile", "storage" }) &&
          JsonReadText(read, JsonReadMember(inf, "service"), &file->inf.service) &&
          JsonReadText(read, JsonReadMember(inf, "driverFile"), &file->inf.driverFile) &&
          JsonReadOptionalBool(read, JsonReadMember(inf, "storage"), &file->inf.storage);
}

} // namespace

bool WinsimReadFileEntry(JsonRead *read, const JsonAt &entry, WinsimFile *file)
{
   std::string path, version;
   bool noResource = false;
   // An entry that gives no size gets the full one, which is also the upper limit accepted below.
   gint64 fixedInfoSize = WINSIM_FIXED_INFO_SIZE;
   JsonAt pathAt = JsonReadMember(entry, "path"), versionAt = JsonReadMember(entry, "version"),
          infAt = JsonReadMember(entry, "inf");
   *file = WinsimFile();
   // *file has been reset just above because ReadInf fills its inf part within this condition; a
   // later reset would wipe it.
   if (!JsonReadObject(read, entry, { "path", "version", "fixedInfoSize", "noVersionResource", "inf" }) ||
       !JsonReadText(read, pathAt, &path) || !JsonReadOptionalText(read, versionAt, &version) ||
       !JsonReadOptionalBool(read, JsonReadMember(entry, "noVersionResource"), &noResource) ||
       !JsonReadOptionalInteger(read, JsonReadMember(entry, "fixedInfoSize"), 0, WINSIM_FIXED_INFO_SIZE,
                                &fixedInfoSize) ||
       (JsonReadPresent(infAt) && !ReadInf(read, infAt, file))) {
      return false;
   }
   if (!WinsimResolveFilePath(path.c_str(), &file->path)) {
      return JsonReadFail(read, pathAt, "expected a full file path");
   }
   // "noVersionResource" wins over "version", whose text is then not even parsed. Without a
   // version the size read above is not taken over either.
   if (!version.empty() && !noResource) {
      if (!WinsimParseVersion(version, &file->versionMS, &file->versionLS)) {
         return JsonReadFail(read, versionAt, "expected a.b.c.d with parts 0-65535");
      }
      file->hasVersion = true;
      file->fixedInfoSize = (DWORD)fixedInfoSize;
   }
   return true;
}

// Writes only what WinsimReadFileEntry cannot work out. A file without a version gets no "version"
// member, which reads back as hasVersion false, so "noVersionResource" need not be written.
void WinsimSaveFileEntry(JsonBuilder *builder, const WinsimFile &file)
{
   json_builder_begin_object(builder);
   json_builder_set_member_name(builder, "path");
   json_builder_add_string_value(builder, WinsimUtf16ToUtf8(file.path.c_str()).c_str());
   if (file.hasVersion) {
      json_builder_set_member_name(builder, "version");
      json_builder_add_string_value(builder, WinsimFormatVersion(file.versionMS, file.versionLS).c_str());
      if (file.fixedInfoSize != WINSIM_FIXED_INFO_SIZE) {
         json_builder_set_member_name(builder, "fixedInfoSize");
         json_builder_add_int_value(builder, file.fixedInfoSize);
      }
   }
   if (file.isInf) {
      json_builder_set_member_name(builder, "inf");
      json_builder_begin_object(builder);
      json_builder_set_member_name(builder, "service");
      json_builder_add_string_value(builder, file.inf.service.c_str());
      json_builder_set_member_name(builder, "driverFile");
      json_builder_add_string_value(builder, file.inf.driverFile.c_str());
      json_builder_set_member_name(builder, "storage");
      json_builder_add_boolean_value(builder, file.inf.storage);
      json_builder_end_object(builder);
   }
   json_builder_end_object(builder);
}

// Absent "type" and "deleteFlag" stay -1, so the caller can tell "not given" from 0. The accepted
// range starts at 0 and ends at 4294967295, which a gint64 holds, so no given value can be
// mistaken for -1.
bool WinsimReadServiceEntry(JsonRead *read, const JsonAt &entry, WinsimServiceEntry *service)
{
   std::string name, imagePath;
   gint64 state = SERVICE_STOPPED;
   JsonAt nameAt = JsonReadMember(entry, "name"), imagePathAt = JsonReadMember(entry, "imagePath");
   *service = WinsimServiceEntry();
   if (!JsonReadObject(read, entry, { "name", "type", "state", "imagePath", "deleteFlag" }) ||
       !JsonReadText(read, nameAt, &name) ||
       !JsonReadOptionalInteger(read, JsonReadMember(entry, "type"), 0, G_MAXUINT32, &service->type) ||
       !JsonReadOptionalInteger(read, JsonReadMember(entry, "state"), SERVICE_STOPPED, SERVICE_PAUSED, &state) ||
       !JsonReadOptionalText(read, imagePathAt, &imagePath) ||
       !JsonReadOptionalInteger(read, JsonReadMember(entry, "deleteFlag"), 0, G_MAXUINT32, &service->deleteFlag)) {
      return false;
   }
   service->name = WinsimUtf8ToUtf16(name.c_str());
   /* The service's registry key is named after it, and key names hold at most 255 characters. */
   if (service->name.size() > MAX_SERVICE_NAME) {
      return JsonReadFail(read, nameAt, "expected a service name of at most 255 characters");
   }
   // Invalid UTF-8 converts to "" and is therefore refused here too. Either separator would split
   // the registry key named after the service.
   if (service->name.empty() || service->name.find_first_of(u"\\/") != std::u16string::npos) {
      return JsonReadFail(read, nameAt, "expected a service name without '\\' or '/'");
   }
   service->state = (DWORD)state;
   // Presence is kept apart from the text, so an "imagePath" of "" differs from none at all.
   service->hasImagePath = JsonReadPresent(imagePathAt);
   service->imagePath = WinsimUtf8ToUtf16(imagePath.c_str());
   return true;
}

// Only name and state are written, so reading the entry back gives type, image path and delete
// flag as not given.
void WinsimSaveServiceEntry(JsonBuilder *builder, const std::u16string &name, DWORD state)
{
   json_builder_begin_object(builder);
   json_builder_set_member_name(builder, "name");
   json_builder_add_string_value(builder, WinsimUtf16ToUtf8(name.c_str()).c_str());
   json_builder_set_member_name(builder, "state");
   json_builder_add_int_value(builder, state);
   json_builder_end_object(builder);
}

bool WinsimReadServiceManager(JsonRead *read, const JsonAt &machine, DWORD *imagePathType)
{
   JsonAt manager = JsonReadMember(machine, "serviceManager");
   JsonAt type = JsonReadMember(manager, "imagePathType");
   // Index into the choices below. It stays 0, which means REG_EXPAND_SZ, when the manager or its
   // member is absent.
   size_t which = 0;
   if (JsonReadPresent(manager) &&
       (!JsonReadObject(read, manager, { "imagePathType" }) ||
        (JsonReadPresent(type) && !JsonReadChoice(read, type, { "REG_EXPAND_SZ", "REG_SZ" }, &which)))) {
      return false;
   }
   *imagePathType = which == 1 ? REG_SZ : REG_EXPAND_SZ;
   return true;
}

void WinsimSaveServiceManager(JsonBuilder *builder, DWORD imagePathType)
{
   // The reader's default is left out, so the member appears only when it changes something.
   if (imagePathType == REG_EXPAND_SZ) {
      return;
   }
   json_builder_set_member_name(builder, "serviceManager");
   json_builder_begin_object(builder);
   json_builder_set_member_name(builder, "imagePathType");
   json_builder_add_string_value(builder, "REG_SZ");
   json_builder_end_object(builder);
}

// The folder is kept as the file's text and not resolved here. Exports are appended in file order
// with duplicates kept, and an absent list leaves them empty.
bool WinsimReadModuleEntry(JsonRead *read, const JsonAt &entry,
                           const std::function<bool(const std::string &name)> &implemented, WinsimModuleEntry *module)
{
   JsonAt folderAt = JsonReadMember(entry, "folder"), exportsAt = JsonReadMember(entry, "exports");
   *module = WinsimModuleEntry();
   if (!JsonReadObject(read, entry, { "name", "folder", "exports" }) ||
       !JsonReadText(read, JsonReadMember(entry, "name"), &module->name) ||
       !JsonReadOptionalText(read, folderAt, &module->folder)) {
      return false;
   }
   module->hasFolder = JsonReadPresent(folderAt);
   return !JsonReadPresent(exportsAt) || JsonReadArray(read, exportsAt, [&](const JsonAt &item) {
      // As for folder items, the probe swallows the reader's own message, so a non-text item and
      // an unknown function are refused in the same words.
      JsonRead probe;
      std::string exportName;
      if (!JsonReadText(&probe, item, &exportName) || !implemented(exportName)) {
         return JsonReadFail(read, item, "expected a function the machine implements (DiInstallDriverW)");
      }
      module->exports.push_back(exportName);
      return true;
   });
}

bool WinsimReadUptime(JsonRead *read, const JsonAt &machine, ULONGLONG *milliseconds)
{
   JsonAt uptime = JsonReadMember(machine, "uptimeMs");
   JsonRead probe;
   gint64 number = 0;
   // The limit is that of a signed JSON integer, so WinsimSaveUptime's cast back to gint64 loses
   // nothing of a value read here.
   if (JsonReadPresent(uptime) && !JsonReadInteger(&probe, uptime, 0, G_MAXINT64, &number)) {
      return JsonReadFail(read, uptime, "expected the milliseconds since the boot, 0 or more");
   }
   *milliseconds = (ULONGLONG)number;
   return true;
}

void WinsimSaveUptime(JsonBuilder *builder, ULONGLONG milliseconds)
{
   if (milliseconds == 0) {
      return;
   }
   json_builder_set_member_name(builder, "uptimeMs");
   json_builder_add_int_value(builder, (gint64)milliseconds);
}

// Splits the path the way the entry is read: "C:\x\a.dll" gives name "a.dll" and folder "C:\x".
// The exports array is written even when empty.
void WinsimSaveModuleEntry(JsonBuilder *builder, const std::u16string &path, const std::vector<std::string> &exports)
{
   json_builder_begin_object(builder);
   json_builder_set_member_name(builder, "name");
   json_builder_add_string_value(builder, WinsimUtf16ToUtf8(WinsimPathLeaf(path).c_str()).c_str());
   json_builder_set_member_name(builder, "folder");
   json_builder_add_string_value(builder, WinsimUtf16ToUtf8(WinsimPathFolder(path).c_str()).c_str());
   json_builder_set_member_name(builder, "exports");
   json_builder_begin_array(builder);
   for (const std::string &name : exports) {
      json_builder_add_string_value(builder, name.c_str());
   }
   json_builder_end_array(builder);
   json_builder_end_object(builder);
}
