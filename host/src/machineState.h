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
#include <vector>

#include "scenario.h"

/*
 * The disk table: one object per disk in index order, with "index", "adapter", "address",
 * "parentBus", "parentAddress", "busType", "offline", "readOnly", "offlineReason", "path",
 * "instanceId".
 */
JsonPtr MachineDiskTable(void);

/* The whole machine as its machine file would have it (an object). */
JsonPtr MachineSaved(void);

/* The registry as the machine file has it: [{"key", "values": [{"name", "type", "data"|"hex"}]}]. */
JsonPtr MachineRegistry(void);

/*
 * What the plug-in keeps across boots, read from the machine: {"store": null or {"sealed",
 * "entries": [{"location": "2:10:0", "offline", "readOnly"} or, for a value the plug-in would
 * not write, {"key", "value", "data"}]}, "mark": the reboot mark is there, "pendingPackages"}.
 */
JsonPtr MachineSavedState(void);

/* The same on one line: "store [2:10:0 offline; 2:10:1 online] sealed; mark present; pending oem1.inf". */
std::string MachineSavedStateLine(JsonNode *state);

/* One column of a disk history: a title and a disk table. */
struct DiskColumn {
   std::string title;
   JsonNode *table;
};

/*
 * The disks as a table a person reads: one row per disk (index, bus type, location as
 * adapter bus:adapter address:disk address in hex, as the plug-in logs it) and one state
 * column per table given; "disks: none" without disks.
 */
std::string MachineDiskHistory(const std::vector<DiskColumn> &columns, const char *indent);

#endif /* HOST_MACHINE_STATE_H */
