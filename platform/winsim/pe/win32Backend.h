/*
 * win32Backend.h --
 *
 *    Inside winsim.dll's Win32 back end (the sources built against winsim's headers): what the
 *    machine file laid out on the real system, kept in the real registry so that a later
 *    process of the same machine (after a wineserver restart) saves and resets the same things.
 */

#ifndef WINSIM_PE_WIN32_BACKEND_H
#define WINSIM_PE_WIN32_BACKEND_H

#include <string>
#include <vector>

#include "machine.h"

/* The lists of what was laid out. */
enum Win32LaidOut {
   WIN32_LAID_KEYS,
   WIN32_LAID_SERVICES,
   WIN32_LAID_FILES,
   WIN32_LAID_FOLDERS,      /* the machine file's "folders" */
   WIN32_MADE_FOLDERS       /* folders made on the way, removed at a reset */
};

/* The list's items in the order they were added. */
std::vector<std::u16string> Win32LaidOutList(Win32LaidOut list);
/* Adds an item unless it is there already (compared without regard to case). */
void Win32LaidOutAdd(Win32LaidOut list, const std::u16string &item);
void Win32LaidOutClear(Win32LaidOut list);

/* The registry key holding the lists, left out of every save. */
#define WIN32_LAID_OUT_KEY u"SOFTWARE\\Winsim\\Laid Out"

/*
 * A refusal of a section whose content could not be laid out: "place: what failed with N".
 * Returns false.
 */
bool Win32Refuse(JsonRead *read, const JsonAt &at, const std::string &what, uint32_t code);

#endif /* WINSIM_PE_WIN32_BACKEND_H */
