/*
 * machineState.h --
 *
 *    What the simulated machine holds right now, as JSON, for the disk tables and for the
 *    expectations. Reading it goes through winsim's control calls, not through Win32 calls,
 *    so it counts no call, opens nothing and meets no armed fault.
 */

#ifndef HOST_MACHINE_STATE_H
#define HOST_MACHINE_STATE_H

#include <string>

#include "scenario.h"

/*
 * The disk table: one object per disk in index order, with "index", "adapter", "address",
 * "parentBus", "parentAddress", "busType", "offline", "readOnly", "offlineReason", "path",
 * "instanceId".
 */
JsonPtr MachineDiskTable(void);

/* The registry as the machine file has it: [{"key", "values": [{"name", "type", "data"|"hex"}]}]. */
JsonPtr MachineRegistry(void);

/* One line per disk for printing, each beginning with `indent`; "none" when there are none. */
std::string MachineDescribeDisks(JsonNode *table, const char *indent);

#endif /* HOST_MACHINE_STATE_H */
