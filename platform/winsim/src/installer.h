/*
 * installer.h --
 *
 *    Inside the machine: the driver installer (installer.cpp) as the modules reach it.
 */

#ifndef WINSIM_INSTALLER_H
#define WINSIM_INSTALLER_H

#include "winsim/win32.h"

/* The driver installer's entry point, reached through newdev.dll's exports. */
BOOL WINAPI WinsimDiInstallDriverW(HWND hwndParent, LPCWSTR InfPath, DWORD Flags, PBOOL NeedReboot);

#endif /* WINSIM_INSTALLER_H */
