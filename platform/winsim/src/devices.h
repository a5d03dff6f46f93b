/*
 * devices.h --
 *
 *    The device tree as the storage provider builds it: nodes with instance IDs (compared
 *    without regard to case), parents and properties. These do not count as calls; the
 *    caller holds the machine lock.
 */

#ifndef WINSIM_DEVICES_H
#define WINSIM_DEVICES_H

#include <string>

#include "machine.h"
#include "winsim/cfgmgr32.h"

/* Longest device instance ID plus one, as Configuration Manager has it. */
#define WINSIM_MAX_DEVICE_ID_LEN 200

/* A node under `parent`; 0 when the ID is empty, too long or already a node's. */
DEVINST WinsimDevAddNode(const std::u16string &instanceId, DEVINST parent);
DEVINST WinsimDevRoot(void);
DEVINST WinsimDevFind(const std::u16string &instanceId);
bool WinsimDevIdInUse(const std::u16string &instanceId);
/* Gives a node a new instance ID; false when the new one is invalid or taken. */
bool WinsimDevRename(DEVINST node, const std::u16string &instanceId);
/* Removes a node without children. */
bool WinsimDevRemove(DEVINST node);
std::u16string WinsimDevInstanceId(DEVINST node);
/* A node that arrives later: until the clock reaches `at` the calls find no such node. */
void WinsimDevSetArrival(DEVINST node, ULONGLONG at);
bool WinsimDevArrived(DEVINST node);
DEVINST WinsimDevParent(DEVINST node);

void WinsimDevSetUint32(DEVINST node, const DEVPROPKEY &key, DWORD value);
bool WinsimDevGetUint32(DEVINST node, const DEVPROPKEY &key, DWORD *value);
bool WinsimDevRemoveProperty(DEVINST node, const DEVPROPKEY &key);

#endif /* WINSIM_DEVICES_H */
