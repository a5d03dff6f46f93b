/*
 * operations.h --
 *
 *    The platform operations the simulated machine counts, under the names its call log gives
 *    them, each with the codes a sweep fails it with. The scenario parser refuses a fault or a
 *    call expectation on any other name, since winsim would arm or match nothing.
 */

#ifndef HOST_OPERATIONS_H
#define HOST_OPERATIONS_H

#include <string>
#include <vector>

#include "winsim/win32.h"

/* TRUE when winsim counts calls of this name. */
bool OperationKnown(const std::string &operation);

/*
 * The codes a sweep fails one call of the operation with: the code it most often fails with on
 * Windows, and for the registry and management calls every code the plug-in tells apart. Empty
 * for a call that cannot fail, and for a name that is not known.
 */
std::vector<DWORD> OperationFaultCodes(const std::string &operation);

#endif /* HOST_OPERATIONS_H */
