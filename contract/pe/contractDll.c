/*
 * contractDll.c --
 *
 *    The one source of the suite's small DLLs (built with mingw-w64). Each copy exports a
 *    function named after its role, so a test can tell which copy the loader picked.
 */

#include <windows.h>

#ifndef CONTRACT_DLL_EXPORT
#error "CONTRACT_DLL_EXPORT names the function this copy exports"
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
   return TRUE;
}

__declspec(dllexport) int CONTRACT_DLL_EXPORT(void)
{
   return 1;
}
