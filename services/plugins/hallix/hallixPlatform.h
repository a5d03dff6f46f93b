/*
 * hallixPlatform.h --
 *
 *    The one place that chooses the platform: the Windows SDK on Windows, the simulated
 *    machine's declarations elsewhere. The plug-in uses only names that Windows declares.
 */

#ifndef HALLIX_PLATFORM_H
#define HALLIX_PLATFORM_H

#if defined(_WIN32)
#include <windows.h>
#include <shlobj.h>
#include <winsvc.h>
#include <winver.h>
#include <newdev.h>
#include <initguid.h>
#include <devpkey.h>
#include <cfgmgr32.h>
#include <mi.h>
/* A wide (UTF-16) literal. */
#define HALLIX_W(s) L##s
#else
#include "winsim/win32.h"
#include "winsim/cfgmgr32.h"
#include "winsim/mi.h"
#define HALLIX_W(s) u##s
#endif

#endif /* HALLIX_PLATFORM_H */
