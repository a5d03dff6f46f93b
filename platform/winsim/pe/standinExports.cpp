/*
 * standinExports.cpp --
 *
 *    What winsim.dll exports for the stand-in DLLs beyond its headers' calls: newdev.dll's
 *    DiInstallDriverW, which the machine's driver installer answers.
 */

#include "installer.h"

WINSIM_API BOOL WINAPI DiInstallDriverW(HWND hwndParent, LPCWSTR InfPath, DWORD Flags, PBOOL NeedReboot)
{
   return WinsimDiInstallDriverW(hwndParent, InfPath, Flags, NeedReboot);
}
