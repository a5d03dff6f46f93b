/*
 * versions.cpp --
 *
 *    Version resources: GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW over
 *    a block laid out as Windows lays out VS_VERSIONINFO: the header (wLength, wValueLength,
 *    wType, "VS_VERSION_INFO", padding to 32 bits) followed by the VS_FIXEDFILEINFO.
 */

#include "files.h"

#include "winsim/winsim_drivers.h"

#include <string.h>

#include <vector>

namespace {

/* wLength, wValueLength, wType, "VS_VERSION_INFO" with its NUL: 38 bytes, padded to 40. */
const size_t kFixedInfoOffset = 40;

size_t Align4(size_t n)
{
   return (n + 3) & ~(size_t)3;
}

std::vector<BYTE> VersionBlock(const WinsimFile &file)
{
   VS_FIXEDFILEINFO info;
   memset(&info, 0, sizeof info);
   info.dwSignature = VS_FFI_SIGNATURE;
   info.dwStrucVersion = VS_FFI_STRUCVERSION;
   info.dwFileVersionMS = info.dwProductVersionMS = file.versionMS;
   info.dwFileVersionLS = info.dwProductVersionLS = file.versionLS;
   info.dwFileFlagsMask = 0x3F;
   info.dwFileOS = 0x40004;     /* VOS_NT_WINDOWS32 */
   info.dwFileType = 3;         /* VFT_DRV */
   info.dwFileSubtype = 7;      /* VFT2_DRV_SYSTEM */

   std::vector<BYTE> block(kFixedInfoOffset + Align4(file.fixedInfoSize), 0);
   WORD header[3] = { (WORD)block.size(), (WORD)file.fixedInfoSize, 0 };
   memcpy(block.data(), header, sizeof header);
   memcpy(block.data() + sizeof header, u"VS_VERSION_INFO", sizeof u"VS_VERSION_INFO");
   memcpy(block.data() + kFixedInfoOffset, &info, file.fixedInfoSize);
   return block;
}

/*
 * The file's version block, or the error the version calls give: the lookup's code, 5 for a
 * folder (it cannot be mapped as an image), 1812 for a file without a version resource.
 * `successError` gets what a success leaves in the last error (0: nothing).
 */
DWORD FindVersionBlock(LPCWSTR path, std::vector<BYTE> *block, DWORD *successError)
{
   if (path == NULL || path[0] == 0) {
      return path == NULL ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND;
   }
   WinsimFile *file = NULL;
   bool isFolder = false;
   DWORD rc = WinsimLookupFile(path, &file, &isFolder);
   if (rc != 0) {
      return rc;
   }
   if (isFolder) {
      return ERROR_ACCESS_DENIED;
   }
   if (!file->hasVersion) {
      return ERROR_RESOURCE_DATA_NOT_FOUND;
   }
   *block = VersionBlock(*file);
   *successError = file->versionSuccessError;
   return 0;
}

/* Fails a call with `rc`: the last error set, or left as it was for the kept-error fault. */
void FailWith(DWORD rc)
{
   if (rc != WINSIM_FAULT_LAST_ERROR_KEPT) {
      SetLastError(rc);
   }
}

/* What a success leaves: the file's chosen last error, or the last error untouched. */
void SucceedWith(DWORD successError)
{
   if (successError != 0) {
      SetLastError(successError);
   }
}

/* The sub-block names the root: empty or backslashes only. */
bool IsRootBlock(LPCWSTR subBlock)
{
   for (; *subBlock != 0; subBlock++) {
      if (*subBlock != u'\\') {
         return false;
      }
   }
   return true;
}

} // namespace

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle)
{
   WINSIM_LOCKED();
   DWORD fault = WinsimEnterCallWith("GetFileVersionInfoSizeW",
                                     WinsimArgs().Text("file", lptstrFilename).Pointer("handle", lpdwHandle).Str(), "");
   if (lpdwHandle != NULL) {
      *lpdwHandle = 0;
   }
   std::vector<BYTE> block;
   DWORD successError = 0;
   DWORD rc = fault != 0 ? fault : FindVersionBlock(lptstrFilename, &block, &successError);
   if (rc != 0) {
      FailWith(rc);
      return 0;
   }
   SucceedWith(successError);
   /* Windows asks for twice the resource and 4 bytes more, room for its ANSI conversion. */
   return (DWORD)block.size() * 2 + 4;
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Text("file", lptstrFilename).Number("handle", dwHandle).Number("size", dwLen).Pointer("data", lpData);
   DWORD fault = WinsimEnterCallWith("GetFileVersionInfoW", args.Str(), "");
   std::vector<BYTE> block;
   DWORD successError = 0;
   DWORD rc = fault != 0 ? fault : lpData == NULL ? (DWORD)ERROR_INVALID_DATA
                                                  : FindVersionBlock(lptstrFilename, &block, &successError);
   if (rc != 0) {
      FailWith(rc);
      return FALSE;
   }
   SucceedWith(successError);
   /* A buffer shorter than the resource gets the resource cut to its size. */
   memcpy(lpData, block.data(), dwLen < block.size() ? dwLen : block.size());
   return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID *lplpBuffer, PUINT puLen)
{
   WINSIM_LOCKED();
   WinsimArgs args;
   args.Pointer("block", pBlock).Text("subBlock", lpSubBlock).Pointer("buffer", lplpBuffer).Pointer("length", puLen);
   DWORD fault = WinsimEnterCallWith("VerQueryValueW", args.Str(), "");
   if (fault != 0) {
      FailWith(fault);
      return FALSE;
   }
   if (pBlock == NULL || lpSubBlock == NULL || lplpBuffer == NULL || puLen == NULL) {
      return FALSE;
   }
   if (!IsRootBlock(lpSubBlock)) {
      /* The block holds the fixed information only; no string or translation tables. */
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
   }
   const BYTE *block = static_cast<const BYTE *>(pBlock);
   WORD valueLength;
   memcpy(&valueLength, block + sizeof(WORD), sizeof valueLength);
   /* Without fixed information the root still answers: its value, of length 0. */
   *lplpBuffer = const_cast<BYTE *>(block + kFixedInfoOffset);
   *puLen = valueLength;
   return TRUE;
}

BOOL winsim_file_set_version_success_error(const char *path, DWORD code)
{
   WINSIM_LOCKED();
   WinsimFile *file = NULL;
   bool isFolder = false;
   if (path == NULL || WinsimLookupFile(WinsimUtf8ToUtf16(path), &file, &isFolder) != 0 || isFolder) {
      return FALSE;
   }
   file->versionSuccessError = code;
   return TRUE;
}
