/*
 * win32Calls.h --
 *
 *    The real Win32 calls behind winsim.dll's Windows parts (registry, service manager, files,
 *    version resources, the clock), as plain C++ functions. win32Calls.cpp is the one source
 *    built against the Windows headers; the sources built against winsim's own headers call
 *    these, so the two sets of declarations never meet. Results are Win32 codes (0 is
 *    success); registry paths are relative to HKEY_LOCAL_MACHINE; texts are UTF-16.
 */

#ifndef WINSIM_PE_WIN32_CALLS_H
#define WINSIM_PE_WIN32_CALLS_H

#include <cstdint>
#include <string>
#include <vector>

struct Win32Value {
   std::u16string name;
   uint32_t type = 0;
   std::vector<uint8_t> data;
};

/* A key as RegEnumValueW and RegEnumKeyExW give it. */
struct Win32Key {
   std::u16string keyClass;
   bool isVolatile = false;
   std::vector<Win32Value> values;          /* enumeration order */
   std::vector<std::u16string> subkeys;     /* enumeration order */
};

/* Registry. */
bool Win32RegExists(const std::u16string &path);
/*
 * Creates the key and the missing ones above it (those ordinary keys); the last one volatile
 * when asked, with the class when it is new and `keyClass` not empty. *created: it was new.
 */
uint32_t Win32RegCreate(const std::u16string &path, bool isVolatile, const std::u16string &keyClass, bool *created);
uint32_t Win32RegRead(const std::u16string &path, const std::u16string &name, uint32_t *type,
                      std::vector<uint8_t> *data);
uint32_t Win32RegWrite(const std::u16string &path, const std::u16string &name, uint32_t type,
                       const std::vector<uint8_t> &data);
/* Reads a key's class, values and subkey names; whether it is volatile is asked by probing. */
uint32_t Win32RegReadKey(const std::u16string &path, Win32Key *key);
/* 0 also when there was no such value. */
uint32_t Win32RegDeleteValue(const std::u16string &path, const std::u16string &name);
/* Removes the key and everything below it; 0 also when there was none. */
uint32_t Win32RegDeleteTree(const std::u16string &path);
/* A value under HKEY_CURRENT_USER (Wine's own settings). */
uint32_t Win32UserRegWrite(const std::u16string &path, const std::u16string &name, const std::u16string &text);

/* Service manager. */
bool Win32ServiceExists(const std::u16string &name);
/* CreateServiceW (demand start, normal error control); 0 also when it exists (*created false). */
uint32_t Win32ServiceCreate(const std::u16string &name, uint32_t type, const std::u16string &imagePath,
                            bool *created);
uint32_t Win32ServiceDelete(const std::u16string &name);
/* ChangeServiceConfigW: WIN32_NO_CHANGE and an empty path leave that part as it is. */
#define WIN32_NO_CHANGE 0xFFFFFFFFu
uint32_t Win32ServiceConfigure(const std::u16string &name, uint32_t type, uint32_t startType,
                               const std::u16string &imagePath);
/* dwCurrentState from QueryServiceStatusEx. */
uint32_t Win32ServiceState(const std::u16string &name, uint32_t *state);
/* StartServiceW, waiting up to `waitMs` for it to run. */
uint32_t Win32ServiceStart(const std::u16string &name, uint32_t waitMs);
/* ControlService(SERVICE_CONTROL_STOP), waiting up to `waitMs` for it to stop. */
uint32_t Win32ServiceStop(const std::u16string &name, uint32_t waitMs);

/* Files. */
std::u16string Win32WindowsFolder(void);
std::u16string Win32SystemFolder(void);
/* The folder of the process's program. */
std::u16string Win32ProgramFolder(void);
/* GetFullPathNameW. */
uint32_t Win32FullPath(const std::u16string &path, std::u16string *full);
/* 0 with *isFolder, or ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND / another code. */
uint32_t Win32Attributes(const std::u16string &path, bool *isFolder);
/* The folder and those above it. */
uint32_t Win32MakeFolders(const std::u16string &path);
/* Writes the bytes as the whole file, making its folders. */
uint32_t Win32WriteFile(const std::u16string &path, const std::string &bytes);
/* Reads at most `limit` bytes; ERROR_FILE_TOO_LARGE past that. */
uint32_t Win32ReadFile(const std::u16string &path, size_t limit, std::string *bytes);
uint32_t Win32DeleteFile(const std::u16string &path);
/* RemoveDirectoryW: only an empty folder goes. */
uint32_t Win32RemoveFolder(const std::u16string &path);
/*
 * MoveFileExW, replacing what is there; a file in use (a running driver's image) is replaced
 * at the next boot instead (MOVEFILE_DELAY_UNTIL_REBOOT), *delayed then true.
 */
uint32_t Win32MoveFile(const std::u16string &from, const std::u16string &to, bool *delayed);
/* The names in a folder (files and folders, without "." and ".."). */
uint32_t Win32ListFolder(const std::u16string &path, std::vector<std::u16string> *names);

/* Version resources. */
/* Puts `block` in the image as its RT_VERSION resource 1 (neutral language). */
uint32_t Win32SetVersionResource(const std::u16string &path, const std::vector<uint8_t> &block);
/*
 * Reads the version through version.dll: 0 with the VS_FIXEDFILEINFO's version words and its
 * size, or GetFileVersionInfoSizeW's error for a file without a resource.
 */
uint32_t Win32FileVersion(const std::u16string &path, uint32_t *versionMS, uint32_t *versionLS,
                          uint32_t *fixedInfoSize);

/*
 * Loads the DLL from the system folder (and frees it again): 0 with the names among `names`
 * whose exports lead into this DLL (winsim.dll), or LoadLibraryExW's error.
 */
uint32_t Win32SystemLibraryExports(const std::u16string &name, const std::vector<std::string> &names,
                                   std::vector<std::string> *ours);

/* The Windows version the running process is given (RtlGetVersion). */
void Win32RunningVersion(uint32_t *major, uint32_t *minor, uint32_t *build);

/* GetTickCount64. */
uint64_t Win32Ticks(void);

#endif /* WINSIM_PE_WIN32_CALLS_H */
