/*
 * kvtools/kvtools_control.h --
 *
 *    Test control of the helper library, kept apart from its API: the host and the tests
 *    include it, a plug-in never does.
 */

#ifndef KVTOOLS_KVTOOLS_CONTROL_H
#define KVTOOLS_KVTOOLS_CONTROL_H

#include "kvtools/rpcChannel.h"

/*
 * Makes the nth Str_Asprintf from now (1 the next one) return NULL, as when memory runs out;
 * the calls before it and after it format as usual. 0 disarms a fault that has not fired.
 */
KVTOOLS_API void kvtools_fault_asprintf(unsigned nth);

#endif
