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
   DWORD versionSuccessError = 0;   /* left in the last error by a successful version call; 0: untouched */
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

#endif /* WINSIM_FILES_H */
