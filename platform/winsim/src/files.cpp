/*
 * files.cpp --
 *
 *    The machine's files and folders: Win32 path resolution, GetFileAttributesA/W, the Windows
 *    and system folders for SHGetFolderPathA, and the machine-file sections "windowsFolder",
 *    "applicationFolder", "folders" and "files".
 */

#include "files.h"
#include "handleText.h"
#include "machineSections.h"
#include "versionText.h"

#include "jsonread/jsonRead.h"

#include <glib.h>
#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "winsim/winsim_drivers.h"

namespace {

// Both defaults are already in the form WinsimResolvePath gives, with an upper-case drive letter
// and no trailing backslash.
#define DEFAULT_WINDOWS_FOLDER u"C:\\Windows"
#define DEFAULT_APPLICATION_FOLDER u"C:\\Program Files\\Korvane\\Korvane Tools"
/* winerror.h values the file calls give that the plug-in never names. */
#define WINSIM_ERROR_FILENAME_EXCED_RANGE 206L

// The one state behind the calls here. Both maps are keyed by WinsimPathKey of a full path, so
// lookups ignore case while the stored path keeps its own. The initialisers are the state of a
// fresh machine, which FilesReset relies on.
struct FileTable {
   std::u16string windowsFolder = DEFAULT_WINDOWS_FOLDER;
   std::u16string applicationFolder = DEFAULT_APPLICATION_FOLDER;
   std::map<std::u16string, WinsimFile> files;       /* by key */
   std::map<std::u16string, std::u16string> folders; /* explicit folders, key -> full path */
};

// The table is built at the first call, so using it does not depend on the order in which source
// files are initialised.
FileTable &Table()
{
   static FileTable table;
   return table;
}

/* folder is the path itself or one of its ancestors. */
bool Contains(const std::u16string &folderKey, const std::u16string &pathKey)
{
   if (pathKey.size() < folderKey.size() || pathKey.compare(0, folderKey.size(), folderKey) != 0) {
      return false;
   }
   // The prefix must end at a component boundary: "c:\win" does not contain "c:\windows", because
   // the next character is 'd', but "c:\windows" contains "c:\windows\system32".
   return pathKey.size() == folderKey.size() || pathKey[folderKey.size()] == u'\\';
}

// Folders are mostly implied. A key is a folder when it equals or lies above a known or added
// folder, or lies above a file. So "c:" exists because "c:\windows" does, while "c:\windows\temp"
// needs an added folder or a file below it.
bool FolderExists(const std::u16string &key)
{
   FileTable &table = Table();
   // The keys are worked out at each call, so a changed Windows folder counts at once. The system
   // folder needs no entry of its own, as the drivers folder lies below it.
   const std::u16string known[] = { WinsimPathKey(table.windowsFolder),
                                    WinsimPathKey(WinsimSystemFolder() + u"\\drivers"),
                                    WinsimPathKey(table.applicationFolder) };
   for (const std::u16string &folder : known) {
      if (Contains(key, folder)) {
         return true;
      }
   }
   for (const auto &entry : table.folders) {
      if (Contains(key, entry.first)) {
         return true;
      }
   }
   for (const auto &entry : table.files) {
      // A file's own key is left out, since a file is not a folder: "c:\data\a.txt" makes
      // "c:\data" exist as a folder, but not itself.
      if (entry.first != key && Contains(key, entry.first)) {
         return true;
      }
   }
   return false;
}

// The common end of both GetFileAttributes forms, once they have logged the call and refused NULL.
// On success the last error is left as it was.
DWORD FileAttributes(const std::u16string &path)
{
   if (path.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_FILE_ATTRIBUTES;
   }
   WinsimFile *file = NULL;
   bool isFolder = false;
   DWORD rc = WinsimLookupFile(path, &file, &isFolder);
   if (rc != 0) {
      SetLastError(rc);
      return INVALID_FILE_ATTRIBUTES;
   }
   return isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
}

/* Machine file. */

void FilesReset(void)
{
   // Assigning a new table brings back the default folders and drops the files, so pointers from
   // WinsimLookupFile do not outlive this.
   Table() = FileTable();
}

void FilesSave(JsonBuilder *builder)
{
   FileTable &table = Table();
   std::vector<std::u16string> folders;
   for (const auto &entry : table.folders) {
      folders.push_back(entry.second);
   }
   std::vector<WinsimFile> files;
   for (const auto &entry : table.files) {
      files.push_back(entry.second);
   }
   WinsimSaveFilesSection(builder, table.windowsFolder, table.applicationFolder, folders, files);
}

// An entry whose path has the same key as an earlier one replaces it.
bool LoadFile(JsonRead *read, const JsonAt &entry)
{
   WinsimFile file;
   if (!WinsimReadFileEntry(read, entry, &file)) {
      return false;
   }
   WinsimPutFile(file);
   return true;
}

bool FilesLoad(JsonRead *read, const JsonAt &machine)
{
   FileTable &table = Table();
   if (!WinsimReadFolderMember(read, machine, "windowsFolder", &table.windowsFolder) ||
       !WinsimReadFolderMember(read, machine, "applicationFolder", &table.applicationFolder)) {
      return false;
   }
   return WinsimLoadFolderAndFileLists(
      read, machine,
      [&](const JsonAt &, const std::u16string &full) {
         table.folders[WinsimPathKey(full)] = full;
         return true;
      },
      [&](const JsonAt &entry) { return LoadFile(read, entry); });
}

const char *const kFilesMembers[] = { "windowsFolder", "applicationFolder", "folders", "files", NULL };

// Order 20 puts the files ahead of the installer's component at 23. There is no reboot function,
// as a reboot by itself changes nothing in this table.
WINSIM_COMPONENT(gFilesComponent, "files", kFilesMembers, 20, FilesReset, FilesSave, FilesLoad, NULL);

} // namespace

/* Paths. */

DWORD WinsimResolvePath(const std::u16string &input, std::u16string *full)
{
   std::u16string path;
   if (WinsimPathStart(input, &path) != 0) {
      return ERROR_PATH_NOT_FOUND;
   }
   std::u16string cwd = WinsimSystemFolder();
   std::u16string drive, rest;
   if (WinsimIsDriveStart(path)) {
      drive = path.substr(0, 2);
      rest = path.substr(2);
      if (rest.empty() || rest[0] != u'\\') {
         /* "C:x" is relative to the drive's current directory. */
         rest = WinsimEqualNoCase(drive, cwd.substr(0, 2)) ? cwd.substr(2) + u"\\" + rest : u"\\" + rest;
      }
   } else if (path[0] == u'\\') {
      drive = cwd.substr(0, 2);
      rest = path;
   } else {
      drive = cwd.substr(0, 2);
      rest = cwd.substr(2) + u"\\" + path;
   }
   std::vector<std::u16string> parts;
   size_t start = 0;
   while (start <= rest.size()) {
      size_t end = rest.find(u'\\', start);
      if (end == std::u16string::npos) {
         end = rest.size();
      }
      std::u16string part = rest.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == u".") {
         continue;
      }
      if (part == u"..") {
         if (!parts.empty()) {
            parts.pop_back();
         }
         continue;
      }
      for (char16_t c : part) {
         if (WinsimIsInvalidNameChar(c)) {
            return ERROR_INVALID_NAME;
         }
      }
      parts.push_back(part);
   }
   std::u16string result = drive;
   result[0] = (char16_t)g_ascii_toupper((gchar)result[0]);
   for (const std::u16string &part : parts) {
      result += u"\\" + part;
   }
   *full = result;
   return 0;
}

std::u16string WinsimWindowsFolder(void)
{
   // Callers that hold the lock already come through here, so it has to be one that a thread can
   // enter again. The folder is returned as a copy, which stays good after the lock is released.
   WINSIM_LOCKED();
   return Table().windowsFolder;
}

// Derived from the Windows folder, so setting that one moves this one as well.
std::u16string WinsimSystemFolder(void)
{
   return WinsimWindowsFolder() + u"\\System32";
}

std::u16string WinsimApplicationFolder(void)
{
   WINSIM_LOCKED();
   return Table().applicationFolder;
}

DWORD WinsimLookupFile(const std::u16string &path, WinsimFile **file, bool *isFolder)
{
   WINSIM_LOCKED();
   std::u16string full;
   DWORD rc = WinsimResolvePath(path, &full);
   // On a resolution error neither output is written, so callers set them beforehand.
   if (rc != 0) {
      return rc;
   }
   std::u16string key = WinsimPathKey(full);
   *file = NULL;
   *isFolder = false;
   // Files are looked up before folders, so a path that is both counts as a file. The pointer
   // given out is into the map, where adding other entries does not move it; erasing this entry or
   // resetting the table ends it.
   auto it = Table().files.find(key);
   if (it != Table().files.end()) {
      *file = &it->second;
      return 0;
   }
   if (FolderExists(key)) {
      *isFolder = true;
      return 0;
   }
   // By default "C:\Windows\System32\x.sys" gives ERROR_FILE_NOT_FOUND, since its folder exists,
   // and "C:\nowhere\x.sys" gives ERROR_PATH_NOT_FOUND.
   return FolderExists(WinsimPathKey(WinsimPathFolder(full))) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

void WinsimPutFile(const WinsimFile &file)
{
   WINSIM_LOCKED();
   // The whole entry is replaced, version and INF contents included, and nothing is merged from
   // the old one.
   Table().files[WinsimPathKey(file.path)] = file;
}

/* Win32. */

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName)
{
   WINSIM_LOCKED();
   // The call is entered before its argument is checked, so a NULL path is passed on for the log
   // too, and a fault given here wins over ERROR_INVALID_PARAMETER.
   DWORD fault = WinsimEnterCallWith("GetFileAttributesA", WinsimArgs().Text("path", lpFileName).Str(), "");
   if (fault != 0 || lpFileName == NULL) {
      SetLastError(fault != 0 ? fault : ERROR_INVALID_PARAMETER);
      return INVALID_FILE_ATTRIBUTES;
   }
   /* The ANSI forms stop at MAX_PATH - 1 characters. */
   if (strlen(lpFileName) >= MAX_PATH) {
      // MAX_PATH is 260, so 259 bytes pass and 260 fail here, before the path is looked up.
      SetLastError(WINSIM_ERROR_FILENAME_EXCED_RANGE);
      return INVALID_FILE_ATTRIBUTES;
   }
   return FileAttributes(WinsimAnsiToUtf16(lpFileName));
}

// Unlike the ANSI form this one sets no length limit.
DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
   WINSIM_LOCKED();
   DWORD fault = WinsimEnterCallWith("GetFileAttributesW", WinsimArgs().Text("path", lpFileName).Str(), "");
   if (fault != 0 || lpFileName == NULL) {
      SetLastError(fault != 0 ? fault : ERROR_INVALID_PARAMETER);
      return INVALID_FILE_ATTRIBUTES;
   }
   return FileAttributes(std::u16string(lpFileName));
}

namespace {

/* The folder SHGetFolderPath names: S_OK and its path, or the HRESULT the call gives. */
HRESULT FolderPath(const char *call, HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, bool hasOut,
                   std::u16string *path)
{
   // The window, token and flags are gathered for the call's text; neither the window nor the
   // token affects the result.
   WinsimArgs args;
   args.Pointer("hwnd", hwnd).Hex("csidl", (unsigned)csidl).Pointer("token", hToken).Hex("flags", dwFlags)
      .Raw("path", hasOut ? "buffer" : "NULL");
   DWORD fault = WinsimEnterCallWith(call, args.Str(), "");
   if (fault != 0) {
      /* An armed HRESULT is given as is, a Win32 code as its HRESULT. */
      return (fault & 0x80000000u) != 0 ? (HRESULT)fault : HRESULT_FROM_WIN32(fault);
   }
   // For example 0x8025, CSIDL_SYSTEM with the create flag, becomes 0x25.
   int folder = csidl & 0xFF;   /* the CSIDL_FLAG_ bits do not change which folder */
   // Flags 0 and 1 ask for the current and the default path, which are the same here.
   if (!hasOut || dwFlags > 1 || (folder != CSIDL_WINDOWS && folder != CSIDL_SYSTEM)) {
      return E_INVALIDARG;
   }
   *path = folder == CSIDL_WINDOWS ? WinsimWindowsFolder() : WinsimSystemFolder();
   return S_OK;
}

} // namespace

HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath)
{
   WINSIM_LOCKED();
   // Emptied first, so that a failing call leaves an empty string in the buffer.
   if (pszPath != NULL) {
      pszPath[0] = '\0';
   }
   std::u16string wide;
   HRESULT hr = FolderPath("SHGetFolderPathA", hwnd, csidl, hToken, dwFlags, pszPath != NULL, &wide);
   if (FAILED(hr)) {
      return hr;
   }
   std::string path = WinsimUtf16ToAnsi(wide);
   // The call has no size argument: the buffer is taken to hold MAX_PATH characters, so 259 and
   // the terminator are the most that fit.
   if (path.size() >= MAX_PATH) {
      return E_FAIL;
   }
   // The buffer cannot be NULL here, because FolderPath gives E_INVALIDARG without one.
   memcpy(pszPath, path.c_str(), path.size() + 1);
   return S_OK;
}

HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath)
{
   WINSIM_LOCKED();
   if (pszPath != NULL) {
      pszPath[0] = 0;
   }
   std::u16string path;
   HRESULT hr = FolderPath("SHGetFolderPathW", hwnd, csidl, hToken, dwFlags, pszPath != NULL, &path);
   if (FAILED(hr)) {
      return hr;
   }
   if (path.size() >= MAX_PATH) {
      return E_FAIL;
   }
   // The size check counts characters, while the copy needs bytes, hence the factor.
   memcpy(pszPath, path.c_str(), (path.size() + 1) * sizeof(char16_t));
   return S_OK;
}

/* Control. */

/* Sets a folder from a control call; a path that is no full folder path changes nothing. */
static void SetFolder(const char *path, std::u16string *folder)
{
   WINSIM_LOCKED();
   std::u16string full;
   if (path != NULL && WinsimResolveFolder(WinsimUtf8ToUtf16(path), &full)) {
      *folder = full;
   }
}

// Files already in the table keep their full paths and do not move with the folder.
void winsim_set_windows_folder(const char *path)
{
   // FilesReset assigns into the same table, so this member's address stays good.
   SetFolder(path, &Table().windowsFolder);
}

void winsim_set_windows_folder_w(const WCHAR *path)
{
   // SetFolder takes UTF-8, so the wide form repeats its rule: a refused path changes nothing.
   WINSIM_LOCKED();
   std::u16string full;
   if (path != NULL && WinsimResolveFolder(path, &full)) {
      Table().windowsFolder = full;
   }
}

void winsim_set_application_folder(const char *path)
{
   SetFolder(path, &Table().applicationFolder);
}

void winsim_add_folder(const char *path)
{
   WINSIM_LOCKED();
   std::u16string full;
   // SetFolder fills the local string here, and it stays empty when the path is NULL or refused.
   SetFolder(path, &full);
   if (!full.empty()) {
      Table().folders[WinsimPathKey(full)] = full;
   }
}

// Adds or replaces a file whose version resource may be shorter than a complete VS_FIXEDFILEINFO.
// A larger size is refused even without a version. With no version the size is otherwise ignored
// and the file has no version resource.
BOOL winsim_add_file_short_info(const char *path, const char *version, DWORD fixedInfoSize)
{
   WINSIM_LOCKED();
   WinsimFile file;
   if (!WinsimResolveFilePath(path, &file.path) || fixedInfoSize > WINSIM_FIXED_INFO_SIZE) {
      return FALSE;
   }
   if (version != NULL) {
      if (!WinsimParseVersion(version, &file.versionMS, &file.versionLS)) {
         return FALSE;
      }
      file.hasVersion = true;
      file.fixedInfoSize = fixedInfoSize;
   }
   WinsimPutFile(file);
   return TRUE;
}

BOOL winsim_add_file(const char *path, const char *version)
{
   return winsim_add_file_short_info(path, version, WINSIM_FIXED_INFO_SIZE);
}

// Adds a file that Stage accepts as a driver package. The driver file's existence is not checked
// here; Stage looks for it beside the INF, so the two may be added in either order.
BOOL winsim_add_inf(const char *path, const char *service, const char *driverFile, BOOL storage)
{
   WINSIM_LOCKED();
   WinsimFile file;
   // The NULL checks must come before the assignments below, as a std::string cannot be made from
   // NULL.
   if (!WinsimResolveFilePath(path, &file.path) || service == NULL || driverFile == NULL) {
      return FALSE;
   }
   file.isInf = true;
   file.inf.service = service;
   file.inf.driverFile = driverFile;
   file.inf.storage = storage != FALSE;
   WinsimPutFile(file);
   return TRUE;
}

// FALSE when no such file is in the table, which includes a folder's path. Folders that existed
// just because of this file go with it.
BOOL winsim_remove_file(const char *path)
{
   WINSIM_LOCKED();
   std::u16string full;
   return WinsimResolveFilePath(path, &full) && Table().files.erase(WinsimPathKey(full)) == 1;
}

// Looks in the file table alone, so a folder gives FALSE.
BOOL winsim_file_exists(const char *path)
{
   WINSIM_LOCKED();
   std::u16string full;
   return WinsimResolveFilePath(path, &full) && Table().files.count(WinsimPathKey(full)) == 1;
}

BOOL winsim_file_version(const char *path, char *out, size_t outSize)
{
   WINSIM_LOCKED();
   std::u16string full;
   if (!WinsimResolveFilePath(path, &full)) {
      return FALSE;
   }
   auto it = Table().files.find(WinsimPathKey(full));
   if (it == Table().files.end() || !it->second.hasVersion) {
      return FALSE;
   }
   // A version longer than the buffer is cut and still terminated. On FALSE the buffer is not
   // written.
   g_strlcpy(out, WinsimFormatVersion(it->second.versionMS, it->second.versionLS).c_str(), outSize);
   return TRUE;
}
