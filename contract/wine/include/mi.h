/*
 * mi.h (Wine build) --
 *
 *    Wine ships no management interface header, so the plug-in's Wine build takes winsim's
 *    declarations of it; winsim/win32.h beside this file gives them Wine's Windows types.
 */

#ifndef HALLIX_WINE_MI_H
#define HALLIX_WINE_MI_H

#include <windows.h>

/* On Windows MI_Char is wchar_t, the WCHAR of the rest of the API, and MI_T makes its literals. */
#define char16_t wchar_t
#define MI_T(s) L##s
#include "../../../platform/winsim/sdk/winsim/mi.h"
#undef char16_t

#endif /* HALLIX_WINE_MI_H */
