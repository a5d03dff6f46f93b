/*
 * hallixDisk.h --
 *
 *    Disk online-state preservation: the walk over MSFT_Disk instances, a disk's stable
 *    location in the device tree, the actions on a disk, the registry store of remembered
 *    disk states, and the save and restore passes.
 *
 *    The passes may run on the host's main thread and on a pool thread at once. Each whole
 *    pass holds one lock, and the load-time restore goes first: a pass that finds it still
 *    queued runs it itself, one that finds it running waits for it.
 */

#ifndef HALLIX_DISK_H
#define HALLIX_DISK_H

#include <glib.h>
#include <stdint.h>

#include "hallixPlatform.h"
#include "kvtools/toolsPlugin.h"

#define HALLIX_DISK_BUS_TYPE_SAS 10
#define HALLIX_DISK_OFFLINE_REASON_POLICY 1

/* Where a disk hangs in the device tree; the same across a driver change and a reboot. */
typedef struct DiskLocation {
   uint32_t address;          /* DEVPKEY_Device_Address of the disk */
   uint32_t parentBus;        /* DEVPKEY_Device_BusNumber of its adapter */
   uint32_t parentAddress;    /* DEVPKEY_Device_Address of its adapter */
} DiskLocation;

/* One remembered disk. */
typedef struct SavedDiskState {
   uint32_t address;
   uint32_t parentBus;
   uint32_t parentAddress;
   uint8_t offline;           /* 0 or 1 */
   uint8_t readOnly;          /* 0 or 1 */
} SavedDiskState;

/* Called once per disk by HallixDiskIterate; false stops the callbacks. */
typedef uint8_t (*DiskCallback)(MI_Application *application, MI_Session *session, MI_Instance *disk,
                                void *userData);

/*
 * Calls `callback` for every MSFT_Disk instance, in delivery order, on this thread. False when
 * the application or session cannot be opened or a callback returned false; a failed pull
 * ends the walk without making the result false.
 */
uint8_t HallixDiskIterate(DiskCallback callback, void *userData);

/*
 * Typed reads of one element. A getter clears *success when the element cannot be read or has
 * another type, and a text getter when the text is null; a null number or boolean reads as 0.
 * A getter never sets *success.
 */
uint8_t HallixDiskMiGetBoolean(const MI_Instance *instance, const MI_Char *name, uint8_t *success);
const MI_Char *HallixDiskMiGetString(const MI_Instance *instance, const MI_Char *name, uint8_t *success);
uint16_t HallixDiskMiGetUint16(const MI_Instance *instance, const MI_Char *name, uint8_t *success);
uint32_t HallixDiskMiGetUint32(const MI_Instance *instance, const MI_Char *name, uint8_t *success);

/* Reads the disk's location from its "Path"; true when all three numbers were read. */
uint8_t HallixDiskGetDiskLocation(const WCHAR *path, DiskLocation *location);

/* An action's result: 0 for success, else the method's "ReturnValue", or this for no outcome. */
#define HALLIX_DISK_ACTION_NO_OUTCOME 0xFFFFFFFFu
/* The "ReturnValue" of a method that needs an online disk: "The disk is offline". */
#define HALLIX_DISK_RETURN_OFFLINE 41003u

/* Method "SetAttributes" with IsReadOnly = readOnly; the outcome goes to the log. */
uint32_t HallixDiskSetAttributes(MI_Application *application, MI_Session *session, MI_Instance *disk,
                                 uint8_t readOnly);
/* Method "Online" or "Offline" (`method`); the outcome goes to the log. */
uint32_t HallixDiskOnlineOrOfflineDisk(MI_Session *session, MI_Instance *disk, const MI_Char *method);

/* The store: HKLM "SOFTWARE\Korvane, Inc.\Korvane Tools\Hallix\OnlineDisks". */
/*
 * Writes `disks` (kept by the caller) over the store; when that succeeded, the store holds
 * exactly the list. False: the entries written are there, and every other entry is gone
 * unless removing it failed too.
 */
gboolean HallixDiskWriteOnlineDisksKey(GArray *disks);
/*
 * The same, and the entries stored for the locations of `spared` (may be NULL) stay as they
 * are; false also when the store holds no entry for one of them. An entry that cannot be
 * written loses the entry stored for it. `written` (may be NULL) gets the entries stored; a
 * disk not written is named only when `nameFailed`.
 */
gboolean HallixDiskWriteOnlineDisksKeySparing(GArray *disks, GArray *spared, GArray *written, gboolean nameFailed);
/*
 * 0 with a new list in *disks (g_array_free); 2 when there is no store; another code, and no
 * list, when the store cannot be read whole.
 */
DWORD HallixDiskReadOnlineDisksKey(GArray **disks);
/*
 * After a restore: the store keeps just the locations of `kept`, and goes when none is left;
 * FALSE when more is left than that.
 */
gboolean HallixDiskKeepOnlyOnlineDisks(GArray *kept);
/* Deletes the store, and the Hallix key when nothing else is left in it; TRUE when no store is left. */
gboolean HallixDiskDeleteOnlineDisksKey(void);
void HallixDiskDeleteHallixKey(void);
/*
 * The store's seal: set by a pre-shutdown save that recorded every SAS disk (TRUE also when
 * there is no store), broken by every save before it writes and by the load-time restore
 * before it applies (FALSE, after a warning under `fn`, when it cannot be removed). Only a
 * sealed store brings disks online or makes them writable at the load-time restore.
 */
gboolean HallixDiskSealStore(void);
gboolean HallixDiskBreakSeal(const char *fn);
gboolean HallixDiskStoreSealed(void);

/*
 * A driver change waits for the reboot: a volatile key "RebootPending" under the Hallix key,
 * gone at the next boot. While it exists the load-time restore does not run (the store is for
 * the reboot) and the pre-shutdown saves the disk states even without a request.
 */
gboolean HallixDiskMarkRebootPending(void);
/* Removes the mark again, when the installation it was made for failed. */
void HallixDiskUnmarkRebootPending(void);
/* 0 when the mark exists, 2 when it does not, another code when that cannot be told. */
DWORD HallixDiskQueryRebootPending(void);

/*
 * Save pass: remembers every SAS disk's state in the store. A pass that cannot record every
 * SAS disk tries once more; then it fails, and every disk it could not record (its state
 * unreadable, its entry unwritable, or unseen by a walk cut short) has no entry left, with a
 * warning naming it: after a driver change that disk stays as the SAN policy leaves it. The
 * pre-shutdown's save (`forTheReboot`) seals the store when it recorded every SAS disk.
 */
gboolean HallixDiskSaveDiskStates(gboolean forTheReboot);
/* The save's warning for a disk that has no entry left, since the save could not record it. */
void HallixDiskNameUnsaved(const SavedDiskState *entry);
/*
 * Restore pass: applies the store to the disks. Only after a walk that saw every disk is the
 * store erased, except for the entries of disks whose state could not be read. Both arguments
 * are ignored.
 */
void HallixDiskRestoreDiskStates(HostContext *ctx, gpointer data);
/*
 * The restore pass of a request whose package was just installed: the disks are put back and
 * the store stays, for the load-time restore after the reboot that the package waits for, so
 * that a crash or a reset before the pre-shutdown save cannot lose the remembered states.
 */
void HallixDiskRestoreDiskStatesKeepStore(void);

/*
 * A request that installed nothing: unless a reboot is pending from an earlier one, the store
 * it saved waits for no driver change, and a later load would put the disks back to it over
 * what an administrator did since. It goes, but for the entries the load-time restore kept.
 */
void HallixDiskForgetUnneededStore(void);

/*
 * The SAS disks a walk located, with their paths, to find locations that more than one disk
 * claims: such a location tells no disk apart, so no entry is saved or applied for it.
 */
typedef struct HallixDiskLocatedSet {
   GArray *located;           /* of the disks, by walk order: location and where its path is */
   GArray *paths;             /* WCHAR: the paths one after another, each terminated */
   uint8_t unidentified;      /* a SAS disk whose location could not be read was met */
} HallixDiskLocatedSet;

/* What the save callback fills: the entries, and the locations of disks it could not read. */
typedef struct HallixDiskSaveWalk {
   GArray *disks;             /* SavedDiskState */
   GArray *spared;            /* SavedDiskState, only the location is used */
   const GArray *restoreKept; /* entries the load-time restore kept: spared too; may be NULL */
   HallixDiskLocatedSet *located;   /* every SAS disk located; may be NULL */
} HallixDiskSaveWalk;

/* Of one remembered entry, what the restore walk found. */
typedef enum HallixDiskEntryOutcome {
   HALLIX_DISK_ENTRY_UNSEEN = 0,    /* no disk at its location */
   HALLIX_DISK_ENTRY_DONE,          /* its disk was restored, or its actions were tried */
   HALLIX_DISK_ENTRY_UNREAD,        /* its disk's state could not be read: the entry stays */
   HALLIX_DISK_ENTRY_SHARED,        /* more than one disk at its location: none touched, the entry goes */
} HallixDiskEntryOutcome;

/* What the restore callback works on; it handles only entries still unseen, so a walk may be repeated. */
typedef struct HallixDiskRestoreWalk {
   GArray *saved;             /* SavedDiskState, sorted by location with a stable sort */
   GArray *outcomes;          /* guint8 HallixDiskEntryOutcome, one per entry of `saved` */
   uint8_t unidentified;      /* a disk whose location could not be read was met */
   const HallixDiskLocatedSet *located;   /* the locating walk's disks; NULL: apply as met */
   uint8_t unsealed;          /* the store is not the disks at shutdown: never online, never writable */
   const GArray *unsealedKept;   /* SavedDiskState: entries applied as if `unsealed`; may be NULL */
} HallixDiskRestoreWalk;

/* The callbacks of the two passes (DiskCallback). */
uint8_t HallixDiskSaveDiskState(MI_Application *application, MI_Session *session, MI_Instance *disk,
                                void *userData);
/* The restore's first walk: notes each SAS disk's location in the HallixDiskLocatedSet. */
uint8_t HallixDiskLocateDisk(MI_Application *application, MI_Session *session, MI_Instance *disk,
                             void *userData);
uint8_t HallixDiskRestoreDisk(MI_Application *application, MI_Session *session, MI_Instance *disk,
                              void *userData);

/*
 * Starts the load-time restore on the host thread pool (step of ToolsOnLoad); one warning when
 * there is no pool or it refuses the task.
 */
void HallixDiskStartRestoreTask(HostContext *ctx);

/*
 * At the host's shutdown: ends the load-time restore's wait for late disks at once, and releases
 * the entries it kept (no save follows).
 */
void HallixDiskReleaseKept(void);

/*
 * For tests: forgets the load-time task, as before the library's first load. A task that a
 * pool still holds then returns without a pass when it runs.
 */
void HallixDiskResetTaskState(void);

#endif /* HALLIX_DISK_H */
