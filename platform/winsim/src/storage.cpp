/*
 * storage.cpp --
 *
 *    The storage provider of the simulated machine: the MSFT_Disk class in
 *    "Root\Microsoft\Windows\Storage" with the methods "SetAttributes", "Online" and
 *    "Offline", which change the disk, served through the management interface runtime
 *    (mi.cpp). A reboot applies the SAN policy to SAS disks when a storage driver changed.
 */

#include "miRuntime.h"

#include <glib.h>
#include <algorithm>
#include <stdio.h>
#include <string.h>

using namespace mi;

namespace {

const char16_t kDiskClass[] = u"MSFT_Disk";
const char16_t kInterfaceGuid[] = u"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
// SetDiskPath completes this with the disk's path and a closing quote to form the ObjectId.
const char16_t kObjectIdHead[] =
   u"{1}\\\\WINSIM\\root/Microsoft/Windows/Storage/Providers_v2\\WSP_Disk.ObjectId="
   u"\"{9d1e5a3c-4b7f-4e21-8c6d-2f0a7b3e9c15}:DI:";

/* "root\cimv2", "Root/CIMV2/" ... -> "root/cimv2". */
std::u16string NormalNamespace(const MI_Char *name)
{
   // Backslashes become slashes before the ends are trimmed, so leading and trailing separators of
   // either kind go.
   std::u16string text = Lower(name);
   for (char16_t &c : text) {
      if (c == u'\\') {
         c = u'/';
      }
   }
   while (!text.empty() && text.back() == u'/') {
      text.pop_back();
   }
   while (!text.empty() && text.front() == u'/') {
      text.erase(0, 1);
   }
   return text;
}

/*
 * A disk method's parameters: 0 with *readOnly (-1: not given) and whether another attribute
 * was given, or an MI error.
 */
MI_Result MethodParameters(int method, const MI_Instance *parameters, int *readOnly, bool *other)
{
   *readOnly = -1;
   *other = false;
   if (parameters == NULL) {
      return MI_RESULT_OK;
   }
   for (const Element &element : RecordOf(parameters)->elements) {
      // A null element counts as not given, so it passes even for Online and Offline, and even
      // under an unknown name.
      if (element.null) {
         continue;
      }
      std::u16string name = WinsimLowerCase(element.name);
      // Online and Offline take no parameters, so a single non-null element makes the call
      // invalid.
      if (method != STORAGE_METHOD_SET_ATTRIBUTES) {
         return MI_RESULT_INVALID_PARAMETER;
      }
      // Name and type must both match: IsReadOnly sent as a string falls through to the invalid
      // parameter result.
      if (name == u"isreadonly" && element.type == MI_BOOLEAN) {
         *readOnly = element.value.boolean != 0;
      } else if ((name == u"signature" && element.type == MI_UINT32) ||
                 (name == u"guid" && element.type == MI_STRING)) {
         *other = true;                          /* accepted; not kept here */
      } else {
         return MI_RESULT_INVALID_PARAMETER;
      }
   }
   return MI_RESULT_OK;
}

/* MSFT_Disk ReturnValues: the disk is offline; a cluster manages the disk. */
#define STORAGE_RV_DISK_OFFLINE 41003
#define STORAGE_RV_CLUSTERED 41018

/* winsim_storage_break_online: outside the machine's state, which a reset clears. */
bool gOnlineBroken = false;

/* Runs a method on a disk; returns its ReturnValue. */
MI_Uint32 RunMethod(StorageDisk &disk, int method, int readOnly, bool signatureOrGuid)
{
   // A set refusal is returned as an ordinary ReturnValue before the disk is looked at, so the
   // disk's state does not change.
   const StorageMethodFaults &faults = disk.methods[method];
   if (faults.refuse != 0) {
      return faults.refuse;
   }
   switch (method) {
   case STORAGE_METHOD_SET_ATTRIBUTES:
      // This comes before the parameter check, so an offline disk gives 41003 even when no
      // attribute was given.
      if (disk.offline && Storage().setAttributesOfflineRefused) {
         return STORAGE_RV_DISK_OFFLINE;
      }
      if (readOnly < 0) {
         return signatureOrGuid ? 0 : 5;        /* 5: Invalid Parameter, nothing to set */
      }
      disk.readOnly = readOnly != 0;
      return 0;
   case STORAGE_METHOD_ONLINE:
      if (disk.clustered && !Storage().clusteredOnlineAllowed) {
         return STORAGE_RV_CLUSTERED;
      }
      // Reports success while the disk stays offline, so a caller notices only by reading the disk
      // again.
      if (gOnlineBroken) {
         return 0;
      }
      disk.offline = false;
      if (!Storage().onlineReasonKept) {
         disk.offlineReason = WINSIM_OFFLINE_REASON_NONE;
      }
      return 0;
   // InvokeMethod refuses unknown method names, so Offline is what arrives here. It also succeeds
   // on a disk that is offline already, and sets the reason to policy either way.
   default:
      disk.offline = true;
      disk.offlineReason = WINSIM_OFFLINE_REASON_POLICY;
      return 0;
   }
}

/* An enumeration passes over the disks that have not arrived. */
void SkipAbsentDisks(OpRecord *op)
{
   // Presence depends on the clock, so a disk is judged when the enumeration reaches it. nextDisk
   // only moves forward here, so a disk passed over is not looked at again by a later call.
   const StorageState &storage = Storage();
   while (op->nextDisk < op->endDisk && op->nextDisk < storage.disks.size() &&
          !StorageDiskPresent(storage.disks[op->nextDisk])) {
      op->nextDisk++;
   }
}

} // namespace

namespace mi {

const MI_Char kStorageNamespace[] = u"root/Microsoft/Windows/Storage";

// Builds the record from parallel arrays: entry el of names, numbers, texts, faults and
// kStorageElementTypes describes the same property, so they must all keep the STORAGE_EL_ order.
Instance *DiskInstance(size_t index, bool keysOnly)
{
   const StorageDisk &disk = Storage().disks[index];
   Instance *record = NewInstanceRecord(kDiskClass, false, kStorageNamespace);
   record->disk = (int)index;
   const char16_t *names[STORAGE_EL_COUNT] = { u"ObjectId", u"Number", u"Path", u"FriendlyName",
                                               u"BusType", u"IsOffline", u"IsReadOnly",
                                               u"OfflineReason" };
   MI_Uint64 numbers[STORAGE_EL_COUNT] = { 0, index, 0, 0, disk.busType, disk.offline,
                                                 disk.readOnly, disk.offlineReason };
   const std::u16string texts[STORAGE_EL_COUNT] = { disk.objectId, u"", disk.path, u"KVX Virtual Disk",
                                                    u"", u"", u"", u"" };
   // The copy lets the code below null an element for this instance without leaving a fault set on
   // the disk.
   StorageElementFault faults[STORAGE_EL_COUNT];
   std::copy(disk.elements, disk.elements + STORAGE_EL_COUNT, faults);
   /* Windows defines OfflineReason only for an offline disk. */
   if (!disk.offline && faults[STORAGE_EL_OFFLINE_REASON].fault == WINSIM_ELEMENT_NORMAL &&
       !Storage().onlineReasonKept) {
      // Reached for an online disk with no fault of its own on OfflineReason: it shows null or 0,
      // whatever reason is stored.
      if (Storage().onlineReasonNull) {
         faults[STORAGE_EL_OFFLINE_REASON].fault = WINSIM_ELEMENT_NULL;
      } else {
         numbers[STORAGE_EL_OFFLINE_REASON] = 0;
      }
   }
   for (int el = 0; el < STORAGE_EL_COUNT; el++) {
      // InvokeMethod finds its disk by ObjectId alone, so a keys-only instance is enough as a
      // method's target.
      if (keysOnly && el != STORAGE_EL_OBJECT_ID) {
         continue;
      }
      AddFaultedElement(record, names[el], kStorageElementTypes[el], numbers[el], texts[el], faults[el]);
   }
   return record;
}

/* The namespace and class of a request: 0, or the error delivered at the pull. No namespace is root/cimv2. */
MI_Result CheckClass(const MI_Char *namespaceName, const MI_Char *className)
{
   // The namespace is judged before the class. "root" and "root/cimv2" are accepted as namespaces,
   // yet MSFT_Disk asked for there gives MI_RESULT_INVALID_CLASS.
   std::u16string ns = namespaceName == NULL ? u"root/cimv2" : NormalNamespace(namespaceName);
   bool storage = ns == WinsimLowerCase(kStorageNamespace);
   if (!storage && ns != u"root/cimv2" && ns != u"root") {
      return MI_RESULT_INVALID_NAMESPACE;
   }
   if (className == NULL) {
      return MI_RESULT_INVALID_PARAMETER;
   }
   if (!storage || Lower(className) != WinsimLowerCase(kDiskClass)) {
      return MI_RESULT_INVALID_CLASS;
   }
   return MI_RESULT_OK;
}

// The checks run in a fixed order: target and class, method name, disk, method, parameters, then
// the set failure. Each one ends the operation through FailOperation, so RunMethod can change the
// disk only when all have passed.
void InvokeMethod(OpRecord *op, const MI_Char *namespaceName, const MI_Char *className,
                  const MI_Char *methodName, const MI_Instance *target, const MI_Instance *parameters)
{
   if (target == NULL) {
      MI_Result classCheck = CheckClass(namespaceName, className);
      /* Every MSFT_Disk method here needs a disk to act on. */
      FailOperation(op, classCheck != MI_RESULT_OK ? classCheck : MI_RESULT_INVALID_PARAMETER, u"");
      return;
   }
   Instance *targetRecord = RecordOf(target);
   // The class is taken from the target instance; className is optional and must agree with it
   // when given.
   MI_Result classCheck = CheckClass(namespaceName, targetRecord->className.c_str());
   if (classCheck == MI_RESULT_OK && className != NULL &&
       Lower(className) != WinsimLowerCase(targetRecord->className)) {
      classCheck = MI_RESULT_INVALID_PARAMETER;
   }
   if (classCheck != MI_RESULT_OK) {
      FailOperation(op, classCheck, u"");
      return;
   }
   if (methodName == NULL) {
      FailOperation(op, MI_RESULT_INVALID_PARAMETER, u"");
      return;
   }
   /* The target is found by its key, as WMI does. */
   const Element *key = FindElement(targetRecord, u"ObjectId", NULL);
   if (key == NULL || key->null || key->type != MI_STRING) {
      FailOperation(op, MI_RESULT_INVALID_PARAMETER, u"");
      return;
   }
   StorageState &storage = Storage();
   auto found = storage.diskByObjectId.find(key->text);
   // The key must name a disk that has arrived. An ObjectId read before ApplySanPolicy moved the
   // disk is no longer in the map and gives the same result.
   if (found == storage.diskByObjectId.end() || !StorageDiskPresent(storage.disks[found->second])) {
      FailOperation(op, MI_RESULT_NOT_FOUND, u"");
      return;
   }
   StorageDisk &disk = storage.disks[found->second];
   int method = StorageFindMethod(WinsimUtf16ToUtf8(methodName));
   if (method < 0) {
      FailOperation(op, MI_RESULT_METHOD_NOT_FOUND, u"");
      return;
   }
   int readOnly = -1;
   bool otherAttribute = false;
   MI_Result paramCheck = MethodParameters(method, parameters, &readOnly, &otherAttribute);
   if (paramCheck != MI_RESULT_OK) {
      FailOperation(op, paramCheck, u"");
      return;
   }
   const StorageMethodFaults &faults = disk.methods[method];
   // A set failure ends the operation with an MI error and no effect on the disk, unlike refuse,
   // which completes it with a ReturnValue.
   if (faults.fail != MI_RESULT_OK) {
      FailOperation(op, faults.fail, Ascii16(faults.failText));
      return;
   }
   MI_Uint32 returnValue = RunMethod(disk, method, readOnly, otherAttribute);
   // The method has already run here, so dropping the instance hides its ReturnValue but undoes
   // nothing.
   if (!faults.noResultInstance) {
      op->output = NewInstanceRecord(u"__PARAMETERS", false, kStorageNamespace);
      op->output->disk = (int)found->second;
      AddFaultedElement(op->output, u"ReturnValue", MI_UINT32, returnValue, u"", faults.returnValue);
   }
}

/* The disk a method's target instance names by its key; -1 for none. */
int InvokedDisk(const MI_Instance *target)
{
   if (target == NULL) {
      return -1;
   }
   const Element *key = FindElement(RecordOf(target), u"ObjectId", NULL);
   if (key == NULL || key->null || key->type != MI_STRING) {
      return -1;
   }
   const StorageState &storage = Storage();
   // Presence is not checked, unlike in InvokeMethod, so a disk that has not arrived still gives
   // its index.
   auto found = storage.diskByObjectId.find(key->text);
   return found == storage.diskByObjectId.end() ? -1 : (int)found->second;
}

/* The disk a pull of the operation is about: a method's disk, or the disk it would deliver. */
int PulledDisk(OpRecord *op)
{
   if (!op->enumeration) {
      return op->disk;
   }
   // Asking moves nextDisk past absent disks, so the answer is the disk that would be delivered at
   // this moment.
   SkipAbsentDisks(op);
   bool more = !op->finished && op->nextDisk < op->endDisk && op->nextDisk < Storage().disks.size();
   return more ? (int)op->nextDisk : -1;
}

} // namespace mi

namespace {

/* Paths and identities. */

std::u16string Hex(DWORD value, int width)
{
   char text[16];
   // The width pads but does not cut; eight digits is the most a DWORD needs, well within the
   // buffer.
   snprintf(text, sizeof text, "%0*x", width, value);
   return Ascii16(text);
}

/* The instance-unique part of a disk's ID: "5&<parent's unique ID>&0&<address>". */
std::u16string UniquePart(const StorageAdapter &adapter, DWORD address, unsigned seed, unsigned salt)
{
   DWORD hash = 2166136261u;
   for (char16_t c : WinsimLowerCase(adapter.instanceId)) {
      hash = (hash ^ c) * 16777619u;
   }
   // The seed changes with each storage driver change and the salt with each retry, so the same
   // adapter and address can give a new ID. Address 0x100 gives the tail "000100".
   hash = (hash ^ (seed * 0x9e3779b9u)) * 16777619u;
   hash = (hash ^ (salt * 0x85ebca6bu)) * 16777619u;
   return u"5&" + Hex(hash, 8) + u"&0&" + Hex(address, 6);
}

std::u16string StandardPath(const std::u16string &unique)
{
   return u"\\\\?\\scsi#disk&ven_kvx&prod_virtual_disk#" + unique + u"#" + kInterfaceGuid;
}

/* The same path with another unique part (the segment before the interface GUID). */
std::u16string PathWithUnique(const std::u16string &path, const std::u16string &unique)
{
   // In \\?\scsi#disk&ven_x#OLD#{guid}, last is the # ahead of the GUID and before is the # ahead
   // of OLD, so only OLD is replaced. A path with fewer than two # gets the standard form.
   size_t last = path.rfind(u'#');
   size_t before = last == std::u16string::npos || last == 0 ? std::u16string::npos : path.rfind(u'#', last - 1);
   if (before == std::u16string::npos) {
      return StandardPath(unique);
   }
   return path.substr(0, before + 1) + unique + path.substr(last);
}

void SetDiskPath(StorageDisk &disk, size_t index, const std::u16string &path)
{
   StorageState &storage = Storage();
   // The old key goes first, while disk.objectId still holds it; otherwise the map would keep
   // leading from the former ObjectId to this disk. The index must be the disk's own place in
   // storage.disks.
   storage.diskByObjectId.erase(disk.objectId);
   disk.path = path;
   disk.objectId = kObjectIdHead + path + u"\"";
   storage.diskByObjectId[disk.objectId] = index;
}

/* What Windows does after a storage driver change: the SAN policy brings SAS disks back offline. */
void ApplySanPolicy(void)
{
   StorageState &storage = Storage();
   // The new seed comes first because each path built below hashes it.
   storage.seed++;
   for (size_t i = 0; i < storage.disks.size(); i++) {
      StorageDisk &disk = storage.disks[i];
      if (disk.busType != WINSIM_BUS_TYPE_SAS) {
         continue;
      }
      disk.offline = true;
      disk.offlineReason = WINSIM_OFFLINE_REASON_POLICY;
      disk.readOnly = true;
      std::u16string oldId = StorageDiskInstanceId(disk.path);
      // Salt 0 is tried first; an ID that is the old one or belongs to another node leads to the
      // next salt and so to another hash.
      for (unsigned salt = 0;; salt++) {
         std::u16string path =
            PathWithUnique(disk.path, UniquePart(storage.adapters[disk.adapter], disk.address, storage.seed, salt));
         std::u16string id = StorageDiskInstanceId(path);
         if (WinsimEqualNoCase(id, oldId) || WinsimDevIdInUse(id) || id.size() >= WINSIM_MAX_DEVICE_ID_LEN) {
            continue;
         }
         // A disk whose node was removed has node 0; its path and ObjectId still move.
         if (disk.node != 0) {
            WinsimDevRename(disk.node, id);
         }
         SetDiskPath(disk, i, path);
         break;
      }
   }
}

void ResetStorage(void)
{
   StorageState &storage = Storage();
   // The generation outlives the reset and grows by one, so anything that noted the old number can
   // tell that the state was replaced.
   unsigned generation = storage.generation;
   storage = StorageState();
   storage.generation = generation + 1;
}

void RebootStorage(void)
{
   StorageState &storage = Storage();
   storage.generation++;
   WinsimMachineFacts &facts = WinsimFacts();
   bool driverChanged = facts.storageDriverChanged != FALSE;
   if (driverChanged) {
      // The flag is used up here, so the policy runs once for a driver change and a second reboot
      // does not repeat it.
      facts.storageDriverChanged = FALSE;
      ApplySanPolicy();
   }
   /* The new driver's disks come by Plug and Play: with a late arrival, every second SAS disk later. */
   unsigned sas = 0;
   for (StorageDisk &disk : storage.disks) {
      // sas counts only SAS disks after a driver change: of three, numbered 0, 1 and 2, just the
      // second is late. The other disks get arrival 0, which also clears an arrival time set
      // earlier.
      bool late = driverChanged && disk.busType == WINSIM_BUS_TYPE_SAS && sas++ % 2 == 1;
      StorageSetArrival(disk, late ? storage.lateSasArrivalMs : 0);
   }
}

} // namespace

void StorageSaveSection(JsonBuilder *builder);
bool StorageLoadSection(JsonRead *read, const JsonAt &machine);
extern const char *const kStorageMembers[];

/* After the driver installer (20), whose reboot step marks a storage driver change. */
WINSIM_COMPONENT(kStorageComponent, "storage", kStorageMembers, 30, ResetStorage, StorageSaveSection,
                 StorageLoadSection, RebootStorage);

// These tables are indexed by the STORAGE_EL_ and STORAGE_METHOD_ values, and DiskInstance repeats
// the element order, so a new entry must go to the same place in each.
const char *const kStorageElementNames[STORAGE_EL_COUNT] = { "ObjectId", "Number", "Path", "FriendlyName",
                                                             "BusType", "IsOffline", "IsReadOnly",
                                                             "OfflineReason" };
const MI_Type kStorageElementTypes[STORAGE_EL_COUNT] = { MI_STRING, MI_UINT32, MI_STRING, MI_STRING,
                                                         MI_UINT16, MI_BOOLEAN, MI_BOOLEAN, MI_UINT16 };
const char *const kStorageMethodNames[STORAGE_METHOD_COUNT] = { "SetAttributes", "Online", "Offline" };

// A local static is built at first use, so the state exists however early another static
// initializer asks for it.
StorageState &Storage(void)
{
   static StorageState storage;
   return storage;
}

// The index returned selects both the element's type and the disk's fault slot; names compare
// without regard to ASCII case.
int StorageFindElement(const std::string &name)
{
   for (int i = 0; i < STORAGE_EL_COUNT; i++) {
      if (g_ascii_strcasecmp(name.c_str(), kStorageElementNames[i]) == 0) {
         return i;
      }
   }
   return -1;
}

int StorageFindMethod(const std::string &name)
{
   for (int i = 0; i < STORAGE_METHOD_COUNT; i++) {
      if (g_ascii_strcasecmp(name.c_str(), kStorageMethodNames[i]) == 0) {
         return i;
      }
   }
   return -1;
}

// The range from MI_BOOLEAN to MI_STRING leaves out references, instances and arrays; datetime
// lies inside it and is excluded by name. The element's own type is refused, since that would not
// be a wrong type.
bool StorageMistypeAllowed(MI_Type own, MI_Type as)
{
   return as != own && (int)as >= MI_BOOLEAN && as <= MI_STRING && as != MI_DATETIME;
}

/* "\\?\scsi#disk&ven_x#5&1&0&000100#{guid}" -> "SCSI\DISK&VEN_X\5&1&0&000100". */
std::u16string StorageDiskInstanceId(const std::u16string &path)
{
   std::u16string id = path.compare(0, 4, u"\\\\?\\") == 0 ? path.substr(4) : path;
   // The interface GUID is cut off before the remaining # become backslashes, since the cut relies
   // on finding the last #.
   size_t last = id.rfind(u'#');
   if (last != std::u16string::npos) {
      id.resize(last);
   }
   for (char16_t &c : id) {
      if (c == u'#') {
         c = u'\\';
      } else if (c >= u'a' && c <= u'z') {
         c = (char16_t)(c - u'a' + u'A');
      }
   }
   return id;
}

bool StorageDiskPresent(const StorageDisk &disk)
{
   // An arrival of 0 means present from the start; a later one needs no event, as the clock alone
   // makes the disk appear.
   return WinsimClockNow() >= disk.arrivalMs;
}

void StorageSetArrival(StorageDisk &disk, ULONGLONG arrivalMs)
{
   disk.arrivalMs = arrivalMs;
   // The device node gets the same time, so the disk and its node appear together; a removed node
   // has nothing to update.
   if (disk.node != 0) {
      WinsimDevSetArrival(disk.node, arrivalMs);
   }
}

bool StorageAddAdapter(const std::u16string &instanceId, DWORD busNumber, DWORD address, std::string *why)
{
   StorageState &storage = Storage();
   // The node is made first because that can fail, and a refused adapter must leave the list and
   // the map untouched.
   DEVINST node = WinsimDevAddNode(instanceId, WinsimDevRoot());
   if (node == 0) {
      *why = WinsimDevIdInUse(instanceId) ? "already a device node's instance ID"
                                          : "not a valid device instance ID";
      return false;
   }
   WinsimDevSetUint32(node, DEVPKEY_Device_BusNumber, busNumber);
   WinsimDevSetUint32(node, DEVPKEY_Device_Address, address);
   storage.adapterById[WinsimLowerCase(instanceId)] = storage.adapters.size();
   storage.adapters.push_back(StorageAdapter{ instanceId, node, busNumber, address });
   return true;
}

int StorageAddDisk(size_t adapter, DWORD address, WORD busType, bool offline, bool readOnly,
                   WORD offlineReason, const std::u16string *path, std::string *why)
{
   StorageState &storage = Storage();
   // The generated path uses salt 0 with no retry, so a second disk at the same adapter and
   // address under the same seed comes out with the same ID. The caller must pass a valid adapter
   // index.
   std::u16string diskPath =
      path != NULL ? *path : StandardPath(UniquePart(storage.adapters[adapter], address, storage.seed, 0));
   std::u16string id = StorageDiskInstanceId(diskPath);
   DEVINST node = WinsimDevAddNode(id, storage.adapters[adapter].node);
   if (node == 0) {
      *why = WinsimDevIdInUse(id) ? "its device instance ID is already a node's"
                                  : "it gives no valid device instance ID";
      return -1;
   }
   WinsimDevSetUint32(node, DEVPKEY_Device_Address, address);
   StorageDisk disk;
   disk.adapter = adapter;
   disk.address = address;
   disk.busType = busType;
   disk.offline = offline;
   disk.readOnly = readOnly;
   disk.offlineReason = offlineReason;
   disk.node = node;
   for (StorageElementFault &fault : disk.elements) {
      fault = kNoFault;
   }
   for (StorageMethodFaults &faults : disk.methods) {
      faults = StorageMethodFaults{ 0, MI_RESULT_OK, "", false, kNoFault };
   }
   size_t index = storage.disks.size();
   storage.disks.push_back(disk);
   // This works on the stored copy: a path and ObjectId set on the local disk after push_back
   // would not reach the list.
   SetDiskPath(storage.disks.back(), index, diskPath);
   return (int)index;
}

/* Control. */

namespace {

// The pointer leads into storage.disks, so it must not be kept past an added disk or a reset.
StorageDisk *DiskAt(int disk)
{
   StorageState &storage = Storage();
   return disk >= 0 && (size_t)disk < storage.disks.size() ? &storage.disks[(size_t)disk] : NULL;
}

// One NULL covers a bad index, a missing name and an unknown method, which is why the callers
// below test just the pointer.
StorageMethodFaults *MethodFaultsOf(int disk, const char *method)
{
   StorageDisk *record = DiskAt(disk);
   int which = method == NULL ? -1 : StorageFindMethod(method);
   return record == NULL || which < 0 ? NULL : &record->methods[which];
}

char *Utf8Copy(const std::u16string &text)
{
   return g_strdup(WinsimUtf16ToUtf8(text.c_str()).c_str());
}

// The three strings are newly allocated and belong to the caller, who frees them with
// winsim_storage_clear_disk_info.
void FillInfo(size_t index, WinsimDiskInfo *info)
{
   const StorageState &storage = Storage();
   const StorageDisk &disk = storage.disks[index];
   const StorageAdapter &adapter = storage.adapters[disk.adapter];
   info->index = (int)index;
   info->path = Utf8Copy(disk.path);
   info->instanceId = Utf8Copy(disk.node != 0 ? WinsimDevInstanceId(disk.node) : u"");
   info->adapter = Utf8Copy(adapter.instanceId);
   info->busType = disk.busType;
   info->offline = disk.offline;
   info->readOnly = disk.readOnly;
   info->offlineReason = disk.offlineReason;
   info->address = disk.address;
   info->parentBus = adapter.busNumber;
   info->parentAddress = adapter.address;
   info->present = StorageDiskPresent(disk);
}

} // namespace

BOOL winsim_storage_add_adapter(const char *instanceId, DWORD busNumber, DWORD address)
{
   WINSIM_LOCKED();
   std::string why;
   return instanceId != NULL && StorageAddAdapter(WinsimUtf8ToUtf16(instanceId), busNumber, address, &why);
}

int winsim_storage_add_disk(const WinsimDiskSpec *spec)
{
   WINSIM_LOCKED();
   StorageState &storage = Storage();
   if (spec == NULL || spec->adapter == NULL) {
      return -1;
   }
   // The lookup is lower-cased because StorageAddAdapter stores its keys that way.
   auto adapter = storage.adapterById.find(WinsimLowerCase(WinsimUtf8ToUtf16(spec->adapter)));
   if (adapter == storage.adapterById.end()) {
      return -1;
   }
   std::u16string path = spec->path != NULL ? WinsimUtf8ToUtf16(spec->path) : std::u16string();
   std::string why;
   return StorageAddDisk(adapter->second, spec->address, spec->busType, spec->offline, spec->readOnly,
                         spec->offlineReason, spec->path != NULL ? &path : NULL, &why);
}

BOOL winsim_storage_populate(unsigned adapterCount, unsigned disksPerAdapter, WORD busType)
{
   WINSIM_LOCKED();
   StorageState &storage = Storage();
   for (unsigned a = 0; a < adapterCount; a++) {
      // Numbering goes on from the adapters already present, so repeated calls make new IDs. With
      // k = 2 the ID ends in "4&1A2B3C02&0&0002", on bus 2 at address 32.
      unsigned k = (unsigned)storage.adapters.size();
      char id[96];
      snprintf(id, sizeof id, "PCI\\VEN_KVXS&DEV_05A5&SUBSYS_05A5D15C&REV_02\\4&%08X&0&00%02X",
               0x1a2b3c00u + k, k & 0xff);
      std::string why;
      if (!StorageAddAdapter(WinsimUtf8ToUtf16(id), k, 16 * k, &why)) {
         // Adapters and disks added before the failure stay in place.
         return FALSE;
      }
      for (unsigned i = 0; i < disksPerAdapter; i++) {
         if (StorageAddDisk(storage.adapters.size() - 1, 0x100 * i, busType, false, false, 0, NULL, &why) < 0) {
            return FALSE;
         }
      }
   }
   return TRUE;
}

unsigned winsim_storage_disk_count(void)
{
   WINSIM_LOCKED();
   return (unsigned)Storage().disks.size();
}

BOOL winsim_storage_set_disk_state(int disk, BOOL offline, BOOL readOnly, WORD offlineReason)
{
   WINSIM_LOCKED();
   StorageDisk *record = DiskAt(disk);
   if (record == NULL) {
      return FALSE;
   }
   // The fields are written directly, so neither the cluster check nor a method's faults apply.
   record->offline = offline != FALSE;
   record->readOnly = readOnly != FALSE;
   record->offlineReason = offlineReason;
   return TRUE;
}

BOOL winsim_storage_remove_device_property(const char *instanceId, const DEVPROPKEY *key)
{
   WINSIM_LOCKED();
   if (instanceId == NULL || key == NULL) {
      return FALSE;
   }
   DEVINST node = WinsimDevFind(WinsimUtf8ToUtf16(instanceId));
   return node != 0 && WinsimDevRemoveProperty(node, *key);
}

BOOL winsim_storage_remove_disk_node(int disk)
{
   WINSIM_LOCKED();
   StorageDisk *record = DiskAt(disk);
   if (record == NULL || record->node == 0 || !WinsimDevRemove(record->node)) {
      return FALSE;
   }
   // The disk itself stays in the list and can still be enumerated; renames and arrival updates
   // skip the missing node from now on.
   record->node = 0;
   return TRUE;
}

void winsim_storage_set_driver_changed(BOOL changed)
{
   WINSIM_LOCKED();
   // Nothing happens to the disks until the next reboot, when RebootStorage reads and clears the
   // flag.
   WinsimFacts().storageDriverChanged = changed;
}

// With no disks the result is NULL and the count 0. Otherwise the array goes back through
// winsim_storage_free_disks, which needs the same count.
WinsimDiskInfo *winsim_storage_list_disks(unsigned *count)
{
   WINSIM_LOCKED();
   size_t n = Storage().disks.size();
   if (count != NULL) {
      *count = (unsigned)n;
   }
   if (n == 0) {
      return NULL;
   }
   WinsimDiskInfo *disks = g_new0(WinsimDiskInfo, n);
   for (size_t i = 0; i < n; i++) {
      FillInfo(i, &disks[i]);
   }
   return disks;
}

// Takes no lock, since it touches only the caller's copies. A NULL array is accepted with any
// count.
void winsim_storage_free_disks(WinsimDiskInfo *disks, unsigned count)
{
   for (unsigned i = 0; disks != NULL && i < count; i++) {
      winsim_storage_clear_disk_info(&disks[i]);
   }
   g_free(disks);
}

BOOL winsim_storage_get_disk(int disk, WinsimDiskInfo *info)
{
   WINSIM_LOCKED();
   if (info == NULL || DiskAt(disk) == NULL) {
      return FALSE;
   }
   FillInfo((size_t)disk, info);
   return TRUE;
}

void winsim_storage_clear_disk_info(WinsimDiskInfo *info)
{
   g_free(info->path);
   g_free(info->instanceId);
   g_free(info->adapter);
   // With the pointers cleared, a second call does nothing, as g_free ignores NULL.
   info->path = info->instanceId = info->adapter = NULL;
}

BOOL winsim_storage_refuse_method(int disk, const char *method, DWORD returnValue)
{
   WINSIM_LOCKED();
   StorageMethodFaults *faults = MethodFaultsOf(disk, method);
   if (faults == NULL) {
      return FALSE;
   }
   // A value of 0 lifts the refusal, because RunMethod acts only on a nonzero one.
   faults->refuse = returnValue;
   return TRUE;
}

BOOL winsim_storage_fail_method(int disk, const char *method, MI_Result result, const char *errorMessage)
{
   WINSIM_LOCKED();
   StorageMethodFaults *faults = MethodFaultsOf(disk, method);
   if (faults == NULL) {
      return FALSE;
   }
   // MI_RESULT_OK lifts the failure. InvokeMethod looks at it before RunMethod looks at refuse, so
   // the failure wins when both are set.
   faults->fail = result;
   faults->failText = errorMessage != NULL ? errorMessage : "";
   return TRUE;
}

BOOL winsim_storage_drop_result_instance(int disk, const char *method, BOOL drop)
{
   WINSIM_LOCKED();
   StorageMethodFaults *faults = MethodFaultsOf(disk, method);
   if (faults == NULL) {
      return FALSE;
   }
   faults->noResultInstance = drop != FALSE;
   return TRUE;
}

BOOL winsim_storage_set_element_fault(int disk, const char *element, WinsimElementFault fault, MI_Type mistypedAs)
{
   WINSIM_LOCKED();
   StorageDisk *record = DiskAt(disk);
   int which = element == NULL ? -1 : StorageFindElement(element);
   // mistypedAs is checked only for WINSIM_ELEMENT_MISTYPED; with other faults it is stored as
   // given.
   if (record == NULL || which < 0 ||
       (fault == WINSIM_ELEMENT_MISTYPED && !StorageMistypeAllowed(kStorageElementTypes[which], mistypedAs))) {
      return FALSE;
   }
   record->elements[which] = StorageElementFault{ fault, mistypedAs };
   return TRUE;
}

BOOL winsim_storage_set_return_value_fault(int disk, const char *method, WinsimElementFault fault,
                                           MI_Type mistypedAs)
{
   WINSIM_LOCKED();
   StorageMethodFaults *faults = MethodFaultsOf(disk, method);
   if (faults == NULL || (fault == WINSIM_ELEMENT_MISTYPED && !StorageMistypeAllowed(MI_UINT32, mistypedAs))) {
      return FALSE;
   }
   faults->returnValue = StorageElementFault{ fault, mistypedAs };
   return TRUE;
}

void winsim_storage_set_online_offline_reason(BOOL null)
{
   WINSIM_LOCKED();
   Storage().onlineReasonNull = null != FALSE;
   Storage().onlineReasonKept = false;
}

void winsim_storage_keep_online_offline_reason(void)
{
   WINSIM_LOCKED();
   // Takes precedence over onlineReasonNull in DiskInstance and stops Online from resetting the
   // stored reason, until winsim_storage_set_online_offline_reason or a reset turns it off.
   Storage().onlineReasonKept = true;
}

void winsim_storage_fault_pull(unsigned nth, MI_Result result, const char *errorMessage, BOOL persistent)
{
   WINSIM_LOCKED();
   // Only one pull fault is held, so this replaces one set by winsim_storage_fault_empty_pulls,
   // and the reverse.
   Storage().pullFault = StoragePullFault{ nth, result, errorMessage != NULL ? errorMessage : "",
                                           persistent != FALSE };
}

void winsim_storage_fault_empty_pulls(unsigned nth, unsigned pulls, BOOL persistent)
{
   WINSIM_LOCKED();
   Storage().pullFault = StoragePullFault{ nth, MI_RESULT_OK, "", persistent != FALSE, pulls };
}

void winsim_storage_refuse_attributes_offline(BOOL refuse)
{
   WINSIM_LOCKED();
   Storage().setAttributesOfflineRefused = refuse != FALSE;
}

void winsim_storage_break_online(BOOL broken)
{
   WINSIM_LOCKED();
   gOnlineBroken = broken != FALSE;
}

BOOL winsim_storage_set_clustered(int disk, BOOL clustered)
{
   WINSIM_LOCKED();
   StorageDisk *record = DiskAt(disk);
   if (record == NULL) {
      return FALSE;
   }
   record->clustered = clustered != FALSE;
   return TRUE;
}

void winsim_storage_allow_clustered_online(BOOL allow)
{
   WINSIM_LOCKED();
   Storage().clusteredOnlineAllowed = allow != FALSE;
}

BOOL winsim_storage_set_disk_arrival(int disk, ULONGLONG arrivalMs)
{
   WINSIM_LOCKED();
   StorageDisk *record = DiskAt(disk);
   if (record == NULL) {
      return FALSE;
   }
   // The value is a time on the machine's clock. A reboot replaces it with 0 or, for a late SAS
   // disk, with lateSasArrivalMs.
   StorageSetArrival(*record, arrivalMs);
   return TRUE;
}

void winsim_storage_set_late_sas_arrival(ULONGLONG delayMs)
{
   WINSIM_LOCKED();
   // Used at the next reboot that follows a driver change; until then the disks keep the arrival
   // they have.
   Storage().lateSasArrivalMs = delayMs;
}
