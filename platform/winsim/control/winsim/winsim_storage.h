/*
 * winsim/winsim_storage.h --
 *
 *    Control of the simulated machine's storage: storage adapters and disks (each a device
 *    node under its adapter, and an MSFT_Disk instance in "Root\Microsoft\Windows\Storage"),
 *    faults of the storage provider, the disk table, and a quick way to build a big machine.
 *    For the host stand-in, the tests and the benchmarks; the plug-in never includes this.
 *    Texts are UTF-8. Disks are named by their index: 0, 1, ... in the order they were added,
 *    which is also the order in which an enumeration delivers them. Every call is thread safe.
 *
 *    What the machine does with its disks:
 *    - Each disk has a "Path" of the form Windows gives,
 *        \\?\scsi#disk&ven_kvx&prod_virtual_disk#5&2f1e3d4c&0&000100#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}
 *      and a device node whose instance ID is the path without "\\?\", with '#' turned into
 *      '\' and cut at the last '#':  SCSI\DISK&VEN_KVX&PROD_VIRTUAL_DISK\5&2F1E3D4C&0&000100
 *      (instance IDs compare without regard to case). The node's parent is its adapter's node,
 *      whose parent is the root node "HTREE\ROOT\0". A disk node has DEVPKEY_Device_Address;
 *      an adapter node has DEVPKEY_Device_BusNumber and DEVPKEY_Device_Address.
 *    - An enumeration of MSFT_Disk delivers one disk per pull with the more-results flag
 *      MI_TRUE, then a last pull with no instance, result 0 and MI_FALSE.
 *      Elements: "ObjectId" (MI_STRING, key), "Number" (MI_UINT32, the index), "Path"
 *      (MI_STRING), "FriendlyName" (MI_STRING), "BusType" (MI_UINT16), "IsOffline" and
 *      "IsReadOnly" (MI_BOOLEAN), "OfflineReason" (MI_UINT16; null while online, or 0
 *      with "onlineOfflineReason": 0).
 *    - Methods on a disk instance, each returning "ReturnValue" (MI_UINT32) in its result
 *      instance: "SetAttributes" (parameter "IsReadOnly", MI_BOOLEAN) sets the read-only
 *      attribute; "Online" brings the disk online (no OfflineReason); "Offline" takes it
 *      offline (OfflineReason 1, as for a disk an administrator took offline).
 *    - Reboot: when a storage driver change took effect (the driver installer, or
 *      winsim_storage_set_driver_changed), every SAS disk (BusType 10) comes back offline
 *      (OfflineReason 1, policy) and read-only, with a new Path and device instance ID (a new
 *      unique part); its address and its adapter's bus number and address stay. Other disks,
 *      and every disk after a reboot without a driver change, are unchanged. Management
 *      objects opened before a reboot are dead after it: calls on them fail with
 *      MI_RESULT_FAILED; closing them only frees them.
 *
 *    Machine file (sections of the top-level object; absent = none):
 *      "adapters": [ { "instanceId": "PCI\\VEN_KVXS&DEV_05A5\\4&1A2B3C4D&0&0010",
 *                      "busNumber": 2, "address": 16 } ]
 *          busNumber, address: integers 0-4294967295, or null for a node without that property.
 *      "disks": [ { "adapter": "<an adapter's instanceId>", "address": 256, "busType": 10,
 *                   "offline": false, "readOnly": false, "offlineReason": 0,
 *                   "path": "\\\\?\\scsi#...#{...}", "deviceNode": true,
 *                   "refuse": { "Online": 41001 },
 *                   "fail": { "Offline": { "result": 1, "message": "text" } },
 *                   "noResultInstance": [ "SetAttributes" ],
 *                   "elements": { "IsOffline": "missing", "Path": "null", "BusType": { "type": 5 } },
 *                   "returnValue": { "Online": "missing", "Offline": { "type": 3 } } } ]
 *          adapter, address and busType are required; address null = no Address property;
 *          deviceNode false = the disk has no device node;
 *          the others are optional (false, false, 0, the standard path, no faults).
 *      "storage": { "seed": 7, "pullFault": { "nth": 2, "result": 1, "message": "text",
 *                                            "persistent": false } }
 *          seed: what makes the unique parts of new paths differ from all earlier ones.
 *          "onlineOfflineReason": "null" (the default), 0, or "kept" (the reason it had
 *          while offline): what an online disk's OfflineReason holds.
 *          "setAttributesOffline": "allowed" (the default) or "refused" (41003).
 *          "clusteredOnline": "refused" (the default: 41018 for a disk with "clustered": true)
 *          or "allowed".
 *          "lateSasArrivalMs": 0 (the default) or the delay of every second SAS disk after a
 *          reboot through a storage driver change.
 *      A disk may also have "clustered": true and "arrivalMs": N (absent until the clock
 *      reaches N in this boot).
 *    A malformed entry is refused with a message naming its place, for example
 *    "disks[2].busType: expected an integer 0-65535".
 */

#ifndef WINSIM_WINSIM_STORAGE_H
#define WINSIM_WINSIM_STORAGE_H

#include "winsim/win32.h"
#include "winsim/mi.h"
#include "winsim/cfgmgr32.h"

#define WINSIM_BUS_TYPE_SCSI  1
#define WINSIM_BUS_TYPE_ATA   3
#define WINSIM_BUS_TYPE_ISCSI 9
#define WINSIM_BUS_TYPE_SAS   10
#define WINSIM_BUS_TYPE_SATA  11
#define WINSIM_BUS_TYPE_NVME  17

#define WINSIM_OFFLINE_REASON_NONE   0
#define WINSIM_OFFLINE_REASON_POLICY 1

/* Device instance ID of the root node. */
#define WINSIM_ROOT_DEVICE_ID "HTREE\\ROOT\\0"

/*
 * Adds a storage adapter: a device node under the root with the given instance ID, bus number
 * and address. FALSE when the ID is empty, 200 characters or longer, or already a node's.
 */
WINSIM_API BOOL winsim_storage_add_adapter(const char *instanceId, DWORD busNumber, DWORD address);

typedef struct WinsimDiskSpec {
   const char *adapter;    /* instance ID of an adapter added before */
   DWORD address;          /* DEVPKEY_Device_Address of the disk's node */
   WORD busType;           /* MSFT_Disk BusType: 10 is SAS */
   BOOL offline;
   BOOL readOnly;
   WORD offlineReason;     /* 1 = policy; 0 while online */
   const char *path;       /* NULL: the standard form for this adapter and address */
} WinsimDiskSpec;

/*
 * Adds a disk and its device node; returns its index, or -1 when the adapter is unknown or the
 * path's device instance ID is empty, 200 characters or longer, or already a node's (two disks
 * on one adapter at one address collide this way).
 */
WINSIM_API int winsim_storage_add_disk(const WinsimDiskSpec *spec);

/*
 * Builds a big machine quickly: adapterCount adapters "PCI\VEN_KVXS&DEV_05A5&SUBSYS_05A5D15C
 * &REV_02\4&<n>&0&00<k>" (bus number k, address 16*k), each with disksPerAdapter disks of the
 * given bus type, online and writable, at addresses 0x100*i. Time is linear in the disks.
 * FALSE when any of them could not be added (those before stay).
 */
WINSIM_API BOOL winsim_storage_populate(unsigned adapterCount, unsigned disksPerAdapter, WORD busType);

/* Number of disks. */
WINSIM_API unsigned winsim_storage_disk_count(void);

/* Sets a disk's state directly, as something outside the plug-in would. FALSE: no such disk. */
WINSIM_API BOOL winsim_storage_set_disk_state(int disk, BOOL offline, BOOL readOnly, WORD offlineReason);

/*
 * Device-tree faults, kept in the machine file. Removing a property makes reads of it give
 * CR_NO_SUCH_VALUE (only DEVPKEY_Device_Address and DEVPKEY_Device_BusNumber exist here);
 * removing a disk's node makes its path lead nowhere (CR_NO_SUCH_DEVNODE), also after reboots.
 * FALSE: no such node, property or disk.
 */
WINSIM_API BOOL winsim_storage_remove_device_property(const char *instanceId, const DEVPROPKEY *key);
WINSIM_API BOOL winsim_storage_remove_disk_node(int disk);

/* Marks (or clears) a storage driver change that the next reboot applies. */
WINSIM_API void winsim_storage_set_driver_changed(BOOL changed);

/* One row of the disk table; the texts belong to the row (winsim_storage_free_disks). */
typedef struct WinsimDiskInfo {
   int index;
   char *path;
   char *instanceId;       /* device instance ID of the disk's node */
   char *adapter;          /* instance ID of its adapter */
   WORD busType;
   BOOL offline;
   BOOL readOnly;
   WORD offlineReason;
   DWORD address;          /* the disk's, and its adapter's bus number and address */
   DWORD parentBus;
   DWORD parentAddress;
   BOOL present;           /* arrived since the boot: it has an MSFT_Disk instance and a node */
} WinsimDiskInfo;

/* Every disk in index order (*count of them); NULL when there are none. */
WINSIM_API WinsimDiskInfo *winsim_storage_list_disks(unsigned *count);
WINSIM_API void winsim_storage_free_disks(WinsimDiskInfo *disks, unsigned count);
/* One disk; FALSE when there is no such disk. Release with winsim_storage_clear_disk_info. */
WINSIM_API BOOL winsim_storage_get_disk(int disk, WinsimDiskInfo *info);
WINSIM_API void winsim_storage_clear_disk_info(WinsimDiskInfo *info);

/*
 * Method faults of one disk (method names as invoked: "SetAttributes", "Online", "Offline";
 * compared without regard to case). They last until changed.
 *  - refuse: the method leaves the disk unchanged and returns this ReturnValue (0 clears).
 *  - fail: the method's operation fails at its pull with this MI result and error text
 *    (NULL: a standard text); the disk is unchanged (MI_RESULT_OK clears).
 *  - no result instance: the method runs, and its pull is good but brings no instance.
 *  - ReturnValue fault: how its result instance carries "ReturnValue" (see element faults).
 * FALSE: no such disk, or a method that MSFT_Disk does not have here.
 */
WINSIM_API BOOL winsim_storage_refuse_method(int disk, const char *method, DWORD returnValue);
WINSIM_API BOOL winsim_storage_fail_method(int disk, const char *method, MI_Result result,
                                           const char *errorMessage);
WINSIM_API BOOL winsim_storage_drop_result_instance(int disk, const char *method, BOOL drop);

typedef enum WinsimElementFault {
   WINSIM_ELEMENT_NORMAL = 0,
   WINSIM_ELEMENT_MISSING,   /* not in the instance: GetElement gives MI_RESULT_NO_SUCH_PROPERTY */
   WINSIM_ELEMENT_NULL,      /* present with its type, flag MI_FLAG_NULL, value all zero */
   WINSIM_ELEMENT_MISTYPED   /* present with another type (the value converted to it; a text as 0,
                                a number as its decimal text) */
} WinsimElementFault;

/*
 * Makes one element of a disk's MSFT_Disk instances missing, null or of another type
 * (mistypedAs, used with WINSIM_ELEMENT_MISTYPED), or normal again. Lasts until changed, also
 * across reboots. FALSE: no such disk or element.
 */
WINSIM_API BOOL winsim_storage_set_element_fault(int disk, const char *element, WinsimElementFault fault,
                                                 MI_Type mistypedAs);
WINSIM_API BOOL winsim_storage_set_return_value_fault(int disk, const char *method,
                                                      WinsimElementFault fault, MI_Type mistypedAs);

/*
 * What "OfflineReason" of an online disk holds: null (MI_FLAG_NULL; the default, as Windows
 * defines it only while IsOffline is TRUE), or with FALSE the number 0. An element fault set on
 * a disk's "OfflineReason" takes precedence.
 */
WINSIM_API void winsim_storage_set_online_offline_reason(BOOL null);
/*
 * An online disk's "OfflineReason" holds the reason it had while offline ("Online" keeps it;
 * winsim_storage_set_disk_state sets it as given), as a Windows may leave it, the reason being
 * undefined then. Until winsim_storage_set_online_offline_reason or a reset.
 */
WINSIM_API void winsim_storage_keep_online_offline_reason(void);

/*
 * "SetAttributes" on an offline disk: allowed (the default), or with TRUE refused with
 * ReturnValue 41003 ("The disk is offline"), the disk left unchanged.
 */
WINSIM_API void winsim_storage_refuse_attributes_offline(BOOL refuse);

/*
 * A broken machine, for the checks that judge disks by what they show: with TRUE every
 * "Online" reports success (ReturnValue 0) and leaves the disk offline. No Windows does this.
 * It outlives winsim_reset and machine files, so a whole run of restarts and reboots has it.
 */
WINSIM_API void winsim_storage_break_online(BOOL broken);

/*
 * A disk that a cluster manages: its "Online" returns 41018 and leaves it as it is, unless
 * winsim_storage_allow_clustered_online(TRUE) lets it succeed. FALSE: no such disk.
 */
WINSIM_API BOOL winsim_storage_set_clustered(int disk, BOOL clustered);
WINSIM_API void winsim_storage_allow_clustered_online(BOOL allow);

/*
 * Disks that arrive after the boot. A disk that has not arrived has no MSFT_Disk instance
 * (an enumeration passes over it, its methods fail with MI_RESULT_NOT_FOUND) and no device
 * node (CM_Locate_DevNodeW gives CR_NO_SUCH_DEVNODE) until the machine's clock (milliseconds
 * since the boot; Sleep, a wait that times out and winsim_clock_advance move it on) reaches its
 * arrival time.
 * - set_disk_arrival: disk arrives at `arrivalMs` in this boot; a reboot makes it present again.
 * - set_late_sas_arrival: after every reboot through a storage driver change, every second
 *   SAS disk in index order (the second, fourth, ...) arrives `delayMs` after the boot; 0 (the
 *   default): every disk is there at the boot.
 */
WINSIM_API BOOL winsim_storage_set_disk_arrival(int disk, ULONGLONG arrivalMs);
WINSIM_API void winsim_storage_set_late_sas_arrival(ULONGLONG delayMs);

/*
 * The nth pull (from 1) of the next MSFT_Disk enumeration started from now (every one, when
 * persistent) fails: call result 0, operation result `result`, the error text (NULL: a standard
 * text), no more results; the enumeration ends there. With MI_RESULT_OK instead that pull is
 * good but brings no instance, with more results following, and no disk is skipped. nth 0 clears.
 */
WINSIM_API void winsim_storage_fault_pull(unsigned nth, MI_Result result, const char *errorMessage,
                                          BOOL persistent);
/*
 * From the nth pull of the next MSFT_Disk enumeration (every one, when persistent), `pulls`
 * good pulls in a row (0: every pull from then on) bring no instance and announce more results;
 * no disk is skipped. Machine file: "pullFault": {"nth": N, "result": 0, "pulls": M}.
 */
WINSIM_API void winsim_storage_fault_empty_pulls(unsigned nth, unsigned pulls, BOOL persistent);

#endif /* WINSIM_WINSIM_STORAGE_H */
