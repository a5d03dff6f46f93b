/*
 * winsim/win32.h (Wine build) --
 *
 *    Stands in for winsim's Windows declarations where winsim's mi.h asks for them: in the
 *    Wine build every Windows type and call comes from Wine's windows.h.
 */

#ifndef HALLIX_WINE_WINSIM_WIN32_H
#define HALLIX_WINE_WINSIM_WIN32_H

#include <windows.h>

#ifndef WINSIM_API
#define WINSIM_API extern "C"
#endif

#endif /* HALLIX_WINE_WINSIM_WIN32_H */
