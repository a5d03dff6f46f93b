/*
 * operations.h --
 *
 *    Inside the machine: the table of the operations its call gate counts, under the names
 *    the call log gives them, each with the codes a sweep fails it with.
 */

#ifndef WINSIM_OPERATIONS_H
#define WINSIM_OPERATIONS_H

#include <vector>

#include "winsim/win32.h"

struct WinsimOperation {
   const char *name;
   std::vector<DWORD> faultCodes;   /* empty: the call cannot fail */
   bool failsKeepingLastError = false;   /* may fail without setting the last error */
};

/* The row of this exact name, or NULL. */
const WinsimOperation *WinsimFindOperation(const char *name);

#endif /* WINSIM_OPERATIONS_H */
