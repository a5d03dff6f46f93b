/*
 * files.h --
 *
 *    Inside the machine's driver side: Win32 path resolution, the file table (version
 *    resources, INF packages) and the folders.
 */

#ifndef WINSIM_FILES_H
#define WINSIM_FILES_H

#include <string>

#include "machine.h"

/* Size of a complete VS_FIXEDFILEINFO. */
#define WINSIM_FIXED_INFO_SIZE 52

struct WinsimInf {
   std::string service;
   std::string driverFile;   /* file name beside the INF */
   bool storage = false;
};

struct WinsimFile {
   std::u16string path;      /* full path, case kept */
   bool hasVersion = false;
   DWORD versionMS = 0, versionLS = 0;
   DWORD fixedInfoSize = WINSIM_FIXED_INFO_SIZE;
   bool isInf = false;
   WinsimInf inf;
};

/*
 * Resolves a Win32 path as the file calls do: '/' is '\', a "\\?\" prefix is dropped, a path
 * rooted at "\" or relative is taken against the current directory (the system folder), "."
 * and ".." are folded. 0 with the full path ("C:\a\b", a drive root is "C:"), or the error
 * Windows gives: ERROR_INVALID_NAME for a character no file name may hold, ERROR_PATH_NOT_FOUND
 * for an empty or network path.
 */
DWORD WinsimResolvePath(const std::u16string &path, std::u16string *full);
/* The comparison key of a full path (lower case). */
std::u16string WinsimPathKey(const std::u16string &full);
/* The folder part and the last component of a full path. */
std::u16string WinsimPathFolder(const std::u16string &full);
std::u16string WinsimPathLeaf(const std::u16string &full);

std::u16string WinsimWindowsFolder(void);
std::u16string WinsimSystemFolder(void);
std::u16string WinsimApplicationFolder(void);

/*
 * Looks a path up: 0 and the file (NULL for a folder), or ERROR_FILE_NOT_FOUND when the folder
 * exists but the file does not, ERROR_PATH_NOT_FOUND when the folder does not exist, or the
 * resolution error. The file stays valid until the file table changes.
 */
DWORD WinsimLookupFile(const std::u16string &path, WinsimFile **file, bool *isFolder);
/* Adds or replaces a file (its path already full). */
void WinsimPutFile(const WinsimFile &file);

/* "a.b.c.d", each part 0-65535, into the two version words. */
bool WinsimParseVersion(const std::string &text, DWORD *ms, DWORD *ls);
std::string WinsimFormatVersion(DWORD ms, DWORD ls);

/* Services as the installer sees them (names UTF-8). */
bool WinsimServiceExists(const std::string &name);
/* Creates the service with `type` when it does not exist. */
void WinsimServiceEnsure(const std::string &name, DWORD type);
void WinsimServiceSetImagePath(const std::string &name, const std::u16string &imagePath);

/* A handle for a call's argument text: NULL, or its number in hexadecimal. */
std::string WinsimHandleText(const void *handle);

/* The driver installer's entry point, reached through newdev.dll's exports. */
BOOL WINAPI WinsimDiInstallDriverW(HWND hwndParent, LPCWSTR InfPath, DWORD Flags, PBOOL NeedReboot);

#endif /* WINSIM_FILES_H */
