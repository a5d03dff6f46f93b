/*
 * versionText.h --
 *
 *    Inside the machine: file versions as the machine file writes them.
 */

#ifndef WINSIM_VERSION_TEXT_H
#define WINSIM_VERSION_TEXT_H

#include <string>

#include "winsim/win32.h"

/* "a.b.c.d", each part 0-65535, into the two version words. */
bool WinsimParseVersion(const std::string &text, DWORD *ms, DWORD *ls);
std::string WinsimFormatVersion(DWORD ms, DWORD ls);

#endif /* WINSIM_VERSION_TEXT_H */
