/*
 * storage.h --
 *
 *    Inside the storage provider: its adapters and disks, shared between the provider
 *    (storage.cpp) and its machine-file section (storageFile.cpp). The caller holds the
 *    machine lock.
 */

#ifndef WINSIM_STORAGE_H
#define WINSIM_STORAGE_H

#include <string>
#include <unordered_map>
#include <vector>

#include "devices.h"
#include "winsim/winsim_storage.h"

enum StorageDiskElement {
   STORAGE_EL_OBJECT_ID,
   STORAGE_EL_NUMBER,
   STORAGE_EL_PATH,
   STORAGE_EL_FRIENDLY_NAME,
   STORAGE_EL_BUS_TYPE,
   STORAGE_EL_IS_OFFLINE,
   STORAGE_EL_IS_READ_ONLY,
   STORAGE_EL_OFFLINE_REASON,
   STORAGE_EL_COUNT
};

enum StorageMethod {
   STORAGE_METHOD_SET_ATTRIBUTES,
   STORAGE_METHOD_ONLINE,
   STORAGE_METHOD_OFFLINE,
   STORAGE_METHOD_COUNT
};

struct StorageElementFault {
   WinsimElementFault fault;
   MI_Type type;                 /* for WINSIM_ELEMENT_MISTYPED */
};

struct StorageMethodFaults {
   DWORD refuse;                 /* ReturnValue of a refusal; 0: none */
   MI_Result fail;               /* the operation's error; MI_RESULT_OK: none */
   std::string failText;         /* "" : the standard text */
   bool noResultInstance;
   StorageElementFault returnValue;
};

struct StorageAdapter {
   std::u16string instanceId;
   DEVINST node;
   DWORD busNumber;
   DWORD address;
};

struct StorageDisk {
   size_t adapter;               /* index into the adapters */
   DWORD address;
   WORD busType;
   bool offline;
   bool readOnly;
   WORD offlineReason;
   std::u16string path;
   std::u16string objectId;
   DEVINST node;                 /* 0: the disk has no device node */
   bool clustered = false;       /* a cluster manages it: "Online" is refused */
   ULONGLONG arrivalMs = 0;      /* absent until the machine's clock reaches this */
   StorageElementFault elements[STORAGE_EL_COUNT];
   StorageMethodFaults methods[STORAGE_METHOD_COUNT];
};

struct StoragePullFault {
   unsigned nth;                 /* 0: none */
   MI_Result result;
   std::string text;
   bool persistent;
   unsigned pulls = 1;           /* with result 0: empty pulls in a row from the nth; 0 for all */
};

struct StorageState {
   std::vector<StorageAdapter> adapters;
   std::unordered_map<std::u16string, size_t> adapterById;    /* lower-case ID */
   std::vector<StorageDisk> disks;
   std::unordered_map<std::u16string, size_t> diskByObjectId;
   unsigned seed;                /* varies the unique parts of new paths */
   unsigned generation;          /* management objects of older generations are dead */
   StoragePullFault pullFault;
   bool onlineReasonNull = true; /* an online disk's OfflineReason is null, not 0 */
   bool onlineReasonKept = false; /* an online disk's OfflineReason is the one it had offline */
   bool setAttributesOfflineRefused = false;   /* 41003 on an offline disk */
   bool clusteredOnlineAllowed = false;        /* "Online" of a clustered disk succeeds */
   ULONGLONG lateSasArrivalMs = 0;             /* after a driver change, every second SAS disk comes this late */
};

StorageState &Storage(void);

extern const char *const kStorageElementNames[STORAGE_EL_COUNT];
extern const MI_Type kStorageElementTypes[STORAGE_EL_COUNT];
extern const char *const kStorageMethodNames[STORAGE_METHOD_COUNT];

int StorageFindElement(const std::string &name);       /* -1: none */
int StorageFindMethod(const std::string &name);        /* -1: none */
/* A type an element may be mistyped as: scalar, and not its own. */
bool StorageMistypeAllowed(MI_Type own, MI_Type as);

/* Adds; false (and *why set) when the adapter ID or the disk's path is refused. */
bool StorageAddAdapter(const std::u16string &instanceId, DWORD busNumber, DWORD address, std::string *why);
int StorageAddDisk(size_t adapter, DWORD address, WORD busType, bool offline, bool readOnly,
                   WORD offlineReason, const std::u16string *path, std::string *why);
std::u16string StorageDiskInstanceId(const std::u16string &path);
/* Whether the disk has arrived since the boot. */
bool StorageDiskPresent(const StorageDisk &disk);
/* Sets when the disk arrives, its device node with it. */
void StorageSetArrival(StorageDisk &disk, ULONGLONG arrivalMs);

#endif /* WINSIM_STORAGE_H */
