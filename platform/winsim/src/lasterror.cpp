/*
 * lasterror.cpp --
 *
 *    The last-error code, one per thread as on Windows.
 */

#include "machine.h"

namespace {
thread_local DWORD gLastError = ERROR_SUCCESS;
}

DWORD WINAPI GetLastError(void)
{
   return gLastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
   gLastError = dwErrCode;
}
