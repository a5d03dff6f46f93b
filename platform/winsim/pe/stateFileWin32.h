/*
 * stateFileWin32.h --
 *
 *    The state file's reading and writing with the real Win32 file calls (stateFileWin32.cpp,
 *    built against the Windows headers), in plain C++ types. Results are Win32 codes.
 */

#ifndef WINSIM_PE_STATE_FILE_WIN32_H
#define WINSIM_PE_STATE_FILE_WIN32_H

#include <cstdint>
#include <string>

/* The whole file; ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when there is none. */
uint32_t StateFileRead(const std::u16string &path, std::string *text);
/*
 * Replaces the file's contents at once: written beside it (path + ".new"), flushed, then moved
 * over it with MoveFileExW, so that a reader finds the old text or the new, never a part.
 */
uint32_t StateFileWrite(const std::u16string &path, const std::string &text);

#endif /* WINSIM_PE_STATE_FILE_WIN32_H */
