/*
 * stateFileWin32.cpp --
 *
 *    The state file on the real file system (see stateFileWin32.h).
 */

#include <windows.h>

#include "stateFileWin32.h"

namespace {

// wchar_t is 16 bits wide on Windows, as char16_t is, so the pointer is only reinterpreted; it
// holds as long as `text` lives unchanged.
const wchar_t *Wide(const std::u16string &text)
{
   return reinterpret_cast<const wchar_t *>(text.c_str());
}

/* Far more than a machine's disks and packages take. */
const DWORD kLimit = 64 * 1024 * 1024;

} // namespace

uint32_t StateFileRead(const std::u16string &path, std::string *text)
{
   // The share mode keeps others from opening the file for writing during the read, so the size
   // taken below still fits what ReadFile delivers.
   HANDLE file = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, NULL);
   if (file == INVALID_HANDLE_VALUE) {
      return GetLastError();
   }
   LARGE_INTEGER size;
   DWORD rc = 0;
   if (!GetFileSizeEx(file, &size)) {
      rc = GetLastError();
   } else if (size.QuadPart > kLimit) {
      rc = ERROR_FILE_TOO_LARGE;
   } else {
      // An empty file is a good read with an empty text; ReadFile is passed over then.
      text->assign((size_t)size.QuadPart, '\0');
      DWORD got = 0;
      if (!text->empty() && (!ReadFile(file, &(*text)[0], (DWORD)text->size(), &got, NULL) || got != text->size())) {
         rc = got != text->size() && GetLastError() == 0 ? ERROR_READ_FAULT : GetLastError();
      }
   }
   CloseHandle(file);
   return rc;
}

uint32_t StateFileWrite(const std::u16string &path, const std::string &text)
{
   std::u16string temporary = path + u".new";
   HANDLE file = CreateFileW(Wide(temporary), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
   if (file == INVALID_HANDLE_VALUE) {
      return GetLastError();
   }
   DWORD written = 0, rc = 0;
   if (!WriteFile(file, text.data(), (DWORD)text.size(), &written, NULL)) {
      rc = GetLastError();
   } else if (written != text.size()) {
      rc = ERROR_WRITE_FAULT;
   } else if (!FlushFileBuffers(file)) {
      rc = GetLastError();
   }
   // The file was opened without sharing, so its handle must be closed before MoveFileExW can
   // rename it.
   CloseHandle(file);
   if (rc == 0 && !MoveFileExW(Wide(temporary), Wide(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      rc = GetLastError();
   }
   // A failure of the writing or of the move ends here alike: the temporary file goes, and the
   // caller gets the first error.
   if (rc != 0) {
      DeleteFileW(Wide(temporary));
   }
   return rc;
}
