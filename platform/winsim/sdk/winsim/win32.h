/*
 * winsim/win32.h --
 *
 *    The Win32 types, constants and calls of the simulated Windows machine, written from
 *    the documented behaviour of each call. Only what the plug-in and the host use is here.
 *    Names, types and signatures are those of the Windows SDK; values are Windows' values.
 */

#ifndef WINSIM_WIN32_H
#define WINSIM_WIN32_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(WINSIM_BUILDING_DLL)
/* All three forms begin with extern "C", so the declarations below parse only as C++. It also
   keeps the exported names unmangled, which a lookup by name through GetProcAddress depends on. */
#define WINSIM_API extern "C" __declspec(dllexport)   /* winsim.dll */
#elif defined(__GNUC__) && !defined(_WIN32)
/* Keeps the calls exported even when the library is built with hidden visibility as the default. */
#define WINSIM_API extern "C" __attribute__((visibility("default")))
#else
/* Taken by Windows code that uses the DLL rather than builds it. No dllimport is needed for
   functions: the linker resolves them through the import library. */
#define WINSIM_API extern "C"
#endif

#define WINAPI
#define CALLBACK
#define APIENTRY

/* Base types: LONG and DWORD are 32 bits as on Windows, whatever the host ABI. */
typedef uint32_t DWORD;
/* Not the C long, which has 64 bits on 64-bit Linux; structures and sign tests would change with
   it. */
typedef int32_t LONG;
/* The same underlying type as DWORD, so PULONG and PDWORD are interchangeable and functions cannot
   be overloaded on the two. */
typedef uint32_t ULONG;
/* True is any nonzero value: test against zero, not against TRUE. */
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint16_t WORD;
typedef unsigned int UINT;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef int64_t LONGLONG;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef char CHAR;
/* Two bytes per unit on every host, so literals need the u prefix. A byte count is twice the unit
   count, which matters for the registry calls below. */
typedef char16_t WCHAR;
typedef LONG HRESULT;
typedef LONG LSTATUS;
typedef DWORD REGSAM;

typedef void VOID;
typedef void *PVOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef void *HANDLE;
typedef BYTE *PBYTE;
typedef BYTE *LPBYTE;
typedef DWORD *PDWORD;
typedef DWORD *LPDWORD;
typedef ULONG *PULONG;
typedef UINT *PUINT;
typedef BOOL *PBOOL;
typedef BOOL *LPBOOL;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef WCHAR *LPWSTR;
typedef WCHAR *PWSTR;
typedef const WCHAR *LPCWSTR;
typedef const WCHAR *PCWSTR;

/* Each handle kind points to its own incomplete struct, so the compiler rejects an HKEY where an
   SC_HANDLE is wanted. HANDLE is void * and gives no such protection. */
struct HKEY__;
typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
struct HWND__;
typedef struct HWND__ *HWND;
struct HINSTANCE__;
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
struct SC_HANDLE__;
typedef struct SC_HANDLE__ *SC_HANDLE;
/* A placeholder signature: cast the pointer to the function's real type before calling it. */
typedef intptr_t (WINAPI *FARPROC)(void);

/* One 64-bit count in two halves: ((uint64_t)high << 32) | low. The struct is only 4-byte aligned,
   so build the value this way rather than casting the pointer to a 64-bit type. */
typedef struct _FILETIME {
   DWORD dwLowDateTime;
   DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
   DWORD nLength;
   LPVOID lpSecurityDescriptor;
   BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define MAX_PATH 260

/* Error codes (winerror.h). */
#define ERROR_SUCCESS                  0L
#define NO_ERROR                       0L
#define ERROR_INVALID_FUNCTION         1L
#define ERROR_FILE_NOT_FOUND           2L
#define ERROR_PATH_NOT_FOUND           3L
#define ERROR_ACCESS_DENIED            5L
#define ERROR_INVALID_HANDLE           6L
#define ERROR_NOT_ENOUGH_MEMORY        8L
#define ERROR_BAD_FORMAT               11L
#define ERROR_INVALID_DATA             13L
#define ERROR_OUTOFMEMORY              14L
#define ERROR_NOT_READY                21L
#define ERROR_GEN_FAILURE              31L
#define ERROR_SHARING_VIOLATION        32L
#define ERROR_INVALID_PARAMETER        87L
#define ERROR_CALL_NOT_IMPLEMENTED     120L
#define ERROR_INSUFFICIENT_BUFFER      122L
#define ERROR_INVALID_NAME             123L
#define ERROR_INVALID_LEVEL            124L
#define ERROR_MOD_NOT_FOUND            126L
#define ERROR_PROC_NOT_FOUND           127L
#define ERROR_BAD_ARGUMENTS            160L
#define ERROR_BAD_PATHNAME             161L
#define ERROR_MORE_DATA                234L
#define ERROR_NO_MORE_ITEMS            259L
#define ERROR_NOACCESS                 998L
#define ERROR_BADDB                    1009L
#define ERROR_BADKEY                   1010L
#define ERROR_CANTOPEN                 1011L
#define ERROR_CANTREAD                 1012L
#define ERROR_CANTWRITE                1013L
#define ERROR_REGISTRY_IO_FAILED       1016L
#define ERROR_KEY_DELETED              1018L
#define ERROR_KEY_HAS_CHILDREN         1020L
#define ERROR_CHILD_MUST_BE_VOLATILE   1021L
#define ERROR_SERVICE_DOES_NOT_EXIST   1060L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_NO_UNICODE_TRANSLATION   1113L
#define ERROR_SERVICE_DATABASE_LOCKED  1055L
#define ERROR_DATABASE_DOES_NOT_EXIST  1065L
#define ERROR_OLD_WIN_VERSION          1150L
#define ERROR_RESOURCE_DATA_NOT_FOUND  1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND  1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND  1814L
#define ERROR_NO_SUCH_DEVINST          0xE000020BL
#define ERROR_NO_CATALOG_FOR_OEM_INF   0xE000022FL
#define ERROR_IN_WOW64                 0xE0000235L
#define ERROR_AUTHENTICODE_DISALLOWED  0xE0000240L

#define S_OK          ((HRESULT)0L)
#define S_FALSE       ((HRESULT)1L)
#define E_FAIL        ((HRESULT)0x80004005L)
#define E_INVALIDARG  ((HRESULT)0x80070057L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr)    (((HRESULT)(hr)) < 0)
#define HRESULT_FROM_WIN32(x) \
   ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFF) | (7 << 16) | 0x80000000)))

/* Time and events (synchapi.h, sysinfoapi.h, handleapi.h). */
#define INFINITE      0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_TIMEOUT  258L
#define WAIT_FAILED   ((DWORD)0xFFFFFFFF)
WINSIM_API void WINAPI Sleep(DWORD dwMilliseconds);
WINSIM_API ULONGLONG WINAPI GetTickCount64(void);
WINSIM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                      LPCWSTR lpName);
WINSIM_API BOOL WINAPI SetEvent(HANDLE hEvent);
WINSIM_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
WINSIM_API BOOL WINAPI CloseHandle(HANDLE hObject);

/* Last error, per thread. */
WINSIM_API DWORD WINAPI GetLastError(void);
/* Useful before a call whose return value alone cannot tell failure from a valid result: clear the
   error, make the call, then read it. */
WINSIM_API void WINAPI SetLastError(DWORD dwErrCode);

/* Access rights. */
#define DELETE                   0x00010000L
#define READ_CONTROL             0x00020000L
#define WRITE_DAC                0x00040000L
#define WRITE_OWNER              0x00080000L
#define SYNCHRONIZE              0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define STANDARD_RIGHTS_READ     READ_CONTROL
#define STANDARD_RIGHTS_WRITE    READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE  READ_CONTROL
/* STANDARD_RIGHTS_REQUIRED plus SYNCHRONIZE: 0x000F0000 | 0x00100000 = 0x001F0000. */
#define STANDARD_RIGHTS_ALL      0x001F0000L
#define GENERIC_READ             0x80000000L
#define GENERIC_WRITE            0x40000000L
#define GENERIC_EXECUTE          0x20000000L
#define GENERIC_ALL              0x10000000L

/* Process heap (heapapi.h). HeapAlloc does not set the last error when it fails. */
#define HEAP_NO_SERIALIZE        0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY         0x00000008

WINSIM_API HANDLE WINAPI GetProcessHeap(void);
WINSIM_API LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
/* The block must go back to the heap it came from; memory from malloc or new must not be passed
   here. */
WINSIM_API BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

/* Registry (winreg.h). */
#define HKEY_CLASSES_ROOT   ((HKEY)(ULONG_PTR)((LONG)0x80000000))
/* The cast through LONG sign-extends: with 64-bit pointers this is 0xFFFFFFFF80000001, not
   0x80000001. Code that compares or switches on root keys has to build its values the same way. */
#define HKEY_CURRENT_USER   ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE  ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS          ((HKEY)(ULONG_PTR)((LONG)0x80000003))

#define KEY_QUERY_VALUE        0x0001
#define KEY_SET_VALUE          0x0002
#define KEY_CREATE_SUB_KEY     0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY             0x0010
#define KEY_CREATE_LINK        0x0020
#define KEY_WOW64_64KEY        0x0100
/* Selects the 32-bit view of the registry, KEY_WOW64_64KEY the 64-bit one. Use the same choice
   when reading and writing a key, or the two may reach different places. */
#define KEY_WOW64_32KEY        0x0200
/* Works out to 0x20019. Masking out SYNCHRONIZE changes nothing here, since none of the parts
   contains it. */
#define KEY_READ      ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & (~SYNCHRONIZE))
#define KEY_WRITE     ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
/* The same bits as KEY_READ. */
#define KEY_EXECUTE   ((KEY_READ) & (~SYNCHRONIZE))
/* Here the mask does matter: STANDARD_RIGHTS_ALL includes SYNCHRONIZE, and removing it turns
   0x1F003F into 0xF003F. */
#define KEY_ALL_ACCESS ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | \
                         KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) & (~SYNCHRONIZE))

#define REG_NONE                0
#define REG_SZ                  1
/* Text with %NAME% references, which a query returns unexpanded. The bytes are laid out as for
   REG_SZ; only the type differs, so a reader of strings should accept both. */
#define REG_EXPAND_SZ           2
#define REG_BINARY              3
#define REG_DWORD               4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN    5
#define REG_LINK                6
/* Strings placed one after another, with an extra null at the end: "a" and "b" take 5 units (a, 0,
   b, 0, 0), or 10 bytes. */
#define REG_MULTI_SZ            7
#define REG_QWORD               11

#define REG_OPTION_RESERVED     0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE     0x00000001L
/* Reported through lpdwDisposition, not as the return value, and so is REG_OPENED_EXISTING_KEY. */
#define REG_CREATED_NEW_KEY     0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

/* The registry calls return their error code directly, so test the result against ERROR_SUCCESS
   rather than asking GetLastError. */
WINSIM_API LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                        PHKEY phkResult);
WINSIM_API LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                        PHKEY phkResult);
/* Opens the key if it exists; pass lpdwDisposition when it matters whether it was new. */
WINSIM_API LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                          DWORD dwOptions, REGSAM samDesired,
                                          const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                          PHKEY phkResult, LPDWORD lpdwDisposition);
WINSIM_API LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                          DWORD dwOptions, REGSAM samDesired,
                                          const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                          PHKEY phkResult, LPDWORD lpdwDisposition);
/* lpcbData counts bytes and works both ways: capacity in, size out. With a null lpData only the
   size is returned. Stored text may lack its terminating null, so do not rely on finding one. */
WINSIM_API LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                           LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
WINSIM_API LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                           LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
/* cbData is in bytes and for text includes the terminating null: u"ab" is 6, not 2 or 3. */
WINSIM_API LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                         const BYTE *lpData, DWORD cbData);
WINSIM_API LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                         const BYTE *lpData, DWORD cbData);
/* lpcchName counts characters and is overwritten with the length found, so set it back to the full
   capacity before each call. Deleting keys while counting dwIndex up makes the loop skip some,
   because the later ones move down. */
WINSIM_API LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                        LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                        PFILETIME lpftLastWriteTime);
WINSIM_API LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                        LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                        PFILETIME lpftLastWriteTime);
/* Mixes units: the name's length is in characters, the data's in bytes. Both are overwritten and
   need resetting for each value. */
WINSIM_API LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                                        LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                                        LPBYTE lpData, LPDWORD lpcbData);
WINSIM_API LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName,
                                        LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                                        LPBYTE lpData, LPDWORD lpcbData);
/* The longest name lengths leave out the terminating null, so allocate one more. lpcbMaxSubKeyLen
   and lpcbMaxValueNameLen count characters despite their prefix; lpcbMaxValueLen does count bytes. */
WINSIM_API LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass,
                                           LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                           LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                           LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                                           LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                           PFILETIME lpftLastWriteTime);
/* Removes the subkeys as well, while RegDeleteKeyW below refuses a key that still has some. */
WINSIM_API LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
WINSIM_API LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
WINSIM_API LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
WINSIM_API LSTATUS WINAPI RegCloseKey(HKEY hKey);

/* OS version (winnt.h, sysinfoapi.h). */
typedef struct _OSVERSIONINFOEXW {
   /* Must be set to sizeof the structure before a call, 284 bytes with this layout: five DWORDs,
      128 WCHARs, three WORDs and two BYTEs. */
   DWORD dwOSVersionInfoSize;
   DWORD dwMajorVersion;
   DWORD dwMinorVersion;
   DWORD dwBuildNumber;
   DWORD dwPlatformId;
   WCHAR szCSDVersion[128];
   WORD wServicePackMajor;
   WORD wServicePackMinor;
   WORD wSuiteMask;
   BYTE wProductType;
   BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

/* These bits choose which fields of OSVERSIONINFOEXW are compared. The same set goes into
   dwTypeMask and, field by field, into the condition mask. */
#define VER_MINORVERSION     0x0000001
#define VER_MAJORVERSION     0x0000002
#define VER_BUILDNUMBER      0x0000004
#define VER_PLATFORMID       0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME        0x0000040
#define VER_PRODUCT_TYPE     0x0000080

#define VER_EQUAL         1
#define VER_GREATER       2
#define VER_GREATER_EQUAL 3
#define VER_LESS          4
#define VER_LESS_EQUAL    5
/* For VER_SUITENAME, whose field is a set of bits; the other fields use the comparisons 1 to 5. */
#define VER_AND           6
#define VER_OR            7

#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION    1
#define VER_NT_SERVER         3

/* The mask is passed by value, so the new one is only in the return value. Start from 0 and feed
   each result into the next call, one per field. */
WINSIM_API ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition);
/* FALSE covers both "does not match" and a failed call: GetLastError gives ERROR_OLD_WIN_VERSION
   for the first. */
WINSIM_API BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                                          DWORDLONG dwlConditionMask);

/* Files (fileapi.h) and the shell's known folders (shlobj.h). */
#define INVALID_FILE_ATTRIBUTES   ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY   0x00000001
#define FILE_ATTRIBUTE_HIDDEN     0x00000002
#define FILE_ATTRIBUTE_SYSTEM     0x00000004
/* Check for INVALID_FILE_ATTRIBUTES before testing this bit: that value has all 32 bits set, so a
   path that does not exist would look like a folder. */
#define FILE_ATTRIBUTE_DIRECTORY  0x00000010
#define FILE_ATTRIBUTE_ARCHIVE    0x00000020
#define FILE_ATTRIBUTE_NORMAL     0x00000080

WINSIM_API DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
WINSIM_API DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);

#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM  0x0025
typedef enum { SHGFP_TYPE_CURRENT = 0, SHGFP_TYPE_DEFAULT = 1 } SHGFP_TYPE;

/* Takes no buffer size: pszPath must have room for MAX_PATH characters. The result is an HRESULT,
   to be tested with SUCCEEDED or FAILED. */
WINSIM_API HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags,
                                           LPSTR pszPath);
WINSIM_API HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags,
                                           LPWSTR pszPath);

/* Service control manager (winsvc.h). */
#define SC_MANAGER_CONNECT            0x0001
#define SC_MANAGER_CREATE_SERVICE     0x0002
#define SC_MANAGER_ENUMERATE_SERVICE  0x0004
#define SC_MANAGER_LOCK               0x0008
#define SC_MANAGER_QUERY_LOCK_STATUS  0x0010
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020
/* STANDARD_RIGHTS_REQUIRED (0xF0000) with the six manager rights above, which add up to 0x3F. */
#define SC_MANAGER_ALL_ACCESS         0xF003F

#define SERVICE_QUERY_CONFIG          0x0001
#define SERVICE_CHANGE_CONFIG         0x0002
#define SERVICE_QUERY_STATUS          0x0004
#define SERVICE_ENUMERATE_DEPENDENTS  0x0008
#define SERVICE_START                 0x0010
#define SERVICE_STOP                  0x0020
#define SERVICE_PAUSE_CONTINUE        0x0040
#define SERVICE_INTERROGATE           0x0080
#define SERVICE_USER_DEFINED_CONTROL  0x0100
/* STANDARD_RIGHTS_REQUIRED with the nine service rights above, 0x1FF together. Asking for less,
   such as SERVICE_QUERY_STATUS alone, lets a caller without administrator rights open a service to
   read its state. */
#define SERVICE_ALL_ACCESS            0xF01FF

#define SERVICE_KERNEL_DRIVER         0x00000001
#define SERVICE_FILE_SYSTEM_DRIVER    0x00000002
#define SERVICE_WIN32_OWN_PROCESS     0x00000010
#define SERVICE_WIN32_SHARE_PROCESS   0x00000020

/* States are consecutive numbers, not bits: compare with ==. SERVICE_STOP_PENDING (3) would pass a
   bit test for SERVICE_STOPPED (1). */
#define SERVICE_STOPPED               0x00000001
#define SERVICE_START_PENDING         0x00000002
#define SERVICE_STOP_PENDING          0x00000003
#define SERVICE_RUNNING               0x00000004
#define SERVICE_CONTINUE_PENDING      0x00000005
#define SERVICE_PAUSE_PENDING         0x00000006
#define SERVICE_PAUSED                0x00000007

#define SERVICE_CONTROL_STOP          0x00000001
#define SERVICE_CONTROL_SHUTDOWN      0x00000005
#define SERVICE_CONTROL_PRESHUTDOWN   0x0000000F

typedef enum _SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 } SC_STATUS_TYPE;

/* Nine DWORDs, 36 bytes; pass this size as cbBufSize to QueryServiceStatusEx, with the structure
   cast to LPBYTE. */
typedef struct _SERVICE_STATUS_PROCESS {
   DWORD dwServiceType;
   DWORD dwCurrentState;
   DWORD dwControlsAccepted;
   DWORD dwWin32ExitCode;
   DWORD dwServiceSpecificExitCode;
   DWORD dwCheckPoint;
   DWORD dwWaitHint;
   DWORD dwProcessId;
   DWORD dwServiceFlags;
} SERVICE_STATUS_PROCESS, *LPSERVICE_STATUS_PROCESS;

/* Returns NULL on failure, with the reason in GetLastError. The rights asked for here cover the
   manager only; each service is opened with its own. */
WINSIM_API SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName,
                                           DWORD dwDesiredAccess);
WINSIM_API SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
WINSIM_API SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName,
                                         DWORD dwDesiredAccess);
WINSIM_API BOOL WINAPI QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer,
                                            DWORD cbBufSize, LPDWORD pcbBytesNeeded);
/* Closes manager and service handles alike, as both are SC_HANDLE; each one opened needs its own
   call. */
WINSIM_API BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject);

/* Version resources (winver.h). */
typedef struct tagVS_FIXEDFILEINFO {
   DWORD dwSignature;
   DWORD dwStrucVersion;
   /* Two 16-bit parts in each half: 0x000A0000 here with 0x4A610001 in dwFileVersionLS is
      10.0.19041.1. Compare this half first, then the other. */
   DWORD dwFileVersionMS;
   DWORD dwFileVersionLS;
   DWORD dwProductVersionMS;
   DWORD dwProductVersionLS;
   DWORD dwFileFlagsMask;
   DWORD dwFileFlags;
   DWORD dwFileOS;
   DWORD dwFileType;
   DWORD dwFileSubtype;
   DWORD dwFileDateMS;
   DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

#define VS_FFI_SIGNATURE    0xFEEF04BDL
#define VS_FFI_STRUCVERSION 0x00010000L
/* Converts to 32 bits before shifting, so a wider or signed argument yields the same bits:
   HIWORD(0x00060001) is 6 and LOWORD gives 1. */
#define HIWORD(l) ((WORD)((((DWORD)(l)) >> 16) & 0xffff))
#define LOWORD(l) ((WORD)(((DWORD)(l)) & 0xffff))

/* Call this first for the size of the buffer that GetFileVersionInfoW fills; 0 means failure or no
   version resource. */
WINSIM_API DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
WINSIM_API BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen,
                                           LPVOID lpData);
/* The pointer returned lies inside pBlock, so it must not be freed and dies with that buffer. */
WINSIM_API BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID *lplpBuffer, PUINT puLen);

/* Modules (libloaderapi.h). */
#define DONT_RESOLVE_DLL_REFERENCES         0x00000001
/* Maps the file for its resources only; functions cannot be looked up with GetProcAddress in a
   module loaded this way. */
#define LOAD_LIBRARY_AS_DATAFILE            0x00000002
/* Not to be combined with the LOAD_LIBRARY_SEARCH_ flags below, which replace the search order
   this one alters. */
#define LOAD_WITH_ALTERED_SEARCH_PATH       0x00000008
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR    0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_USER_DIRS       0x00000400
#define LOAD_LIBRARY_SEARCH_SYSTEM32        0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS    0x00001000

WINSIM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
WINSIM_API HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
/* The name is a narrow string although the loading calls take wide ones, and its case matters.
   NULL means that the function is not exported, which a caller must expect for optional calls. */
WINSIM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
/* Drops one reference of those the load calls add. Once the last is gone, pointers obtained from
   GetProcAddress are no longer valid. */
WINSIM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);

/* Driver installation (newdev.h); DiInstallDriverW is reached through GetProcAddress. */
#define DIIRFLAG_FORCE_INF          0x00000002
#define DIIRFLAG_HW_USING_THE_INF   0x00000004
#define DIIRFLAG_INSTALL_AS_SET     0x00000008
#define DIIRFLAG_NOBACKUP           0x00000010
#define DIIRFLAG_PRE_CONFIGURE_INF  0x00000020

#endif /* WINSIM_WIN32_H */
