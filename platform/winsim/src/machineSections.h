/*
 * machineSections.h --
 *
 *    Inside the machine: the entries of the machine file's "files", "services" and "modules"
 *    sections and its "uptimeMs", read and written one way for every build of the machine
 *    (winsim's components, and winsim.dll's that lay them out on a real system).
 */

#ifndef WINSIM_MACHINE_SECTIONS_H
#define WINSIM_MACHINE_SECTIONS_H

#include <functional>
#include <string>
#include <vector>

#include "files.h"

#include "jsonread/jsonRead.h"

/*
 * Paths the machine file and the control calls give: "C:..." and how they resolve. (files.h's
 * WinsimPathKey, WinsimPathFolder and WinsimPathLeaf are defined with these.)
 */
bool WinsimIsDriveStart(const std::u16string &path);
/* A character no file name may hold. */
bool WinsimIsInvalidNameChar(char16_t c);
/*
 * Where resolving a path a call gives starts: '/' read as '\', a "\\?\" prefix dropped;
 * ERROR_PATH_NOT_FOUND for an empty path and a "\\server" one.
 */
DWORD WinsimPathStart(const std::u16string &input, std::u16string *path);
/* A folder: absolute, shorter than MAX_PATH. */
bool WinsimResolveFolder(const std::u16string &path, std::u16string *full);
/* A file: absolute, more than a drive's root. NULL is none. */
bool WinsimResolveFilePath(const char *path, std::u16string *full);

/* A folder member ("windowsFolder"): absent leaves *folder as it is. */
bool WinsimReadFolderMember(JsonRead *read, const JsonAt &machine, const char *member, std::u16string *folder);
/* An item of "folders". */
bool WinsimReadFolderItem(JsonRead *read, const JsonAt &item, std::u16string *folder);

/* The "files" section's folders and files, as every build of the machine writes it. */
void WinsimSaveFilesSection(JsonBuilder *builder, const std::u16string &windowsFolder,
                            const std::u16string &applicationFolder, const std::vector<std::u16string> &folders,
                            const std::vector<WinsimFile> &files);
/* Its "folders" and "files" lists: each folder (full) and each file entry to its own call. */
bool WinsimLoadFolderAndFileLists(JsonRead *read, const JsonAt &machine,
                                  const std::function<bool(const JsonAt &item, const std::u16string &folder)> &folder,
                                  const std::function<bool(const JsonAt &entry)> &file);

/* A "files" entry, into `file` (its path full). */
bool WinsimReadFileEntry(JsonRead *read, const JsonAt &entry, WinsimFile *file);
void WinsimSaveFileEntry(JsonBuilder *builder, const WinsimFile &file);

/* A "services" entry as the file gives it. */
struct WinsimServiceEntry {
   std::u16string name;
   gint64 type = -1;                 /* -1: not given */
   DWORD state = SERVICE_STOPPED;
   bool hasImagePath = false;
   std::u16string imagePath;
   gint64 deleteFlag = -1;           /* -1: not given */
};
bool WinsimReadServiceEntry(JsonRead *read, const JsonAt &entry, WinsimServiceEntry *service);

void WinsimSaveServiceEntry(JsonBuilder *builder, const std::u16string &name, DWORD state);
/* "serviceManager": the type its "ImagePath" is written in (REG_EXPAND_SZ when absent); saved only for REG_SZ. */
bool WinsimReadServiceManager(JsonRead *read, const JsonAt &machine, DWORD *imagePathType);
void WinsimSaveServiceManager(JsonBuilder *builder, DWORD imagePathType);

/* A "modules" entry; every export must be one `implemented` accepts. */
struct WinsimModuleEntry {
   std::string name;
   bool hasFolder = false;
   std::string folder;
   std::vector<std::string> exports;
};
bool WinsimReadModuleEntry(JsonRead *read, const JsonAt &entry,
                           const std::function<bool(const std::string &name)> &implemented, WinsimModuleEntry *module);

/* A "modules" entry of the DLL at `path` (full). */
void WinsimSaveModuleEntry(JsonBuilder *builder, const std::u16string &path, const std::vector<std::string> &exports);

/* "uptimeMs": 0 when absent; saved only when not 0. */
bool WinsimReadUptime(JsonRead *read, const JsonAt &machine, ULONGLONG *milliseconds);
void WinsimSaveUptime(JsonBuilder *builder, ULONGLONG milliseconds);

#endif /* WINSIM_MACHINE_SECTIONS_H */
