/*
 * storageFile.cpp --
 *
 *    The storage provider's sections of the machine file: "adapters", "disks" and "storage"
 *    (format in winsim/winsim_storage.h). A malformed member is refused with its place.
 */

#include "storage.h"

#include <glib.h>

#include <functional>
#include <string>

#include "jsonread/jsonRead.h"

namespace {

/* Writing. */

void AddText(JsonBuilder *builder, const char *name, const std::u16string &text)
{
   json_builder_set_member_name(builder, name);
   // The temporary UTF-8 string lives until the end of this statement, which is enough because the
   // builder copies the text.
   json_builder_add_string_value(builder, WinsimUtf16ToUtf8(text.c_str()).c_str());
}

// Takes 64 bits so that a DWORD up to 4294967295 is written as a positive number.
void AddInt(JsonBuilder *builder, const char *name, gint64 value)
{
   json_builder_set_member_name(builder, name);
   json_builder_add_int_value(builder, value);
}

void AddBool(JsonBuilder *builder, const char *name, bool value)
{
   json_builder_set_member_name(builder, name);
   json_builder_add_boolean_value(builder, value);
}

/* A device property as a number, or null when the node lacks it. */
void AddProperty(JsonBuilder *builder, const char *name, DEVINST node, const DEVPROPKEY &key)
{
   // Reads the live device node, not a stored field. The loaders remove the property when the file
   // says null, so a missing property is written back as null and survives a round trip.
   DWORD value = 0;
   json_builder_set_member_name(builder, name);
   if (WinsimDevGetUint32(node, key, &value)) {
      json_builder_add_int_value(builder, value);
   } else {
      json_builder_add_null_value(builder);
   }
}

// The caller must skip WINSIM_ELEMENT_NORMAL: whatever is neither missing nor null falls into the
// last branch and is written as a mistype, {"type": n}. ReadFault accepts the same three forms.
void AddFault(JsonBuilder *builder, const char *name, const StorageElementFault &fault)
{
   json_builder_set_member_name(builder, name);
   if (fault.fault == WINSIM_ELEMENT_MISSING) {
      json_builder_add_string_value(builder, "missing");
   } else if (fault.fault == WINSIM_ELEMENT_NULL) {
      json_builder_add_string_value(builder, "null");
   } else {
      json_builder_begin_object(builder);
      AddInt(builder, "type", fault.type);
      json_builder_end_object(builder);
   }
}

// Turns the layout around: the disk keeps one record of faults per method, while the file has one
// member per kind of fault, keyed by method name. The first loop finds which kinds occur at all,
// so that a kind nobody uses leaves no empty object or array in the file.
void SaveMethodFaults(JsonBuilder *builder, const StorageDisk &disk)
{
   // In order: refuse, fail, noResultInstance, returnValue.
   bool any[4] = { false, false, false, false };
   for (const StorageMethodFaults &faults : disk.methods) {
      any[0] |= faults.refuse != 0;
      any[1] |= faults.fail != MI_RESULT_OK;
      any[2] |= faults.noResultInstance;
      any[3] |= faults.returnValue.fault != WINSIM_ELEMENT_NORMAL;
   }
   if (any[0]) {
      json_builder_set_member_name(builder, "refuse");
      json_builder_begin_object(builder);
      for (int m = 0; m < STORAGE_METHOD_COUNT; m++) {
         if (disk.methods[m].refuse != 0) {
            AddInt(builder, kStorageMethodNames[m], disk.methods[m].refuse);
         }
      }
      json_builder_end_object(builder);
   }
   if (any[1]) {
      json_builder_set_member_name(builder, "fail");
      json_builder_begin_object(builder);
      for (int m = 0; m < STORAGE_METHOD_COUNT; m++) {
         if (disk.methods[m].fail != MI_RESULT_OK) {
            json_builder_set_member_name(builder, kStorageMethodNames[m]);
            json_builder_begin_object(builder);
            AddInt(builder, "result", disk.methods[m].fail);
            // An empty failText stands for the standard text, so it is left out, and reading
            // leaves it empty again.
            if (!disk.methods[m].failText.empty()) {
               json_builder_set_member_name(builder, "message");
               json_builder_add_string_value(builder, disk.methods[m].failText.c_str());
            }
            json_builder_end_object(builder);
         }
      }
      json_builder_end_object(builder);
   }
   // This fault is a plain flag with no value to store, so an array of method names is enough
   // where the other kinds need an object.
   if (any[2]) {
      json_builder_set_member_name(builder, "noResultInstance");
      json_builder_begin_array(builder);
      for (int m = 0; m < STORAGE_METHOD_COUNT; m++) {
         if (disk.methods[m].noResultInstance) {
            json_builder_add_string_value(builder, kStorageMethodNames[m]);
         }
      }
      json_builder_end_array(builder);
   }
   if (any[3]) {
      json_builder_set_member_name(builder, "returnValue");
      json_builder_begin_object(builder);
      for (int m = 0; m < STORAGE_METHOD_COUNT; m++) {
         if (disk.methods[m].returnValue.fault != WINSIM_ELEMENT_NORMAL) {
            AddFault(builder, kStorageMethodNames[m], disk.methods[m].returnValue);
         }
      }
      json_builder_end_object(builder);
   }
}

// Members that hold their default (device node present, not clustered, arrival 0, no faults) are
// left out. LoadDisk starts from the same defaults, so the two must be changed together.
void SaveDisk(JsonBuilder *builder, const StorageState &storage, const StorageDisk &disk)
{
   json_builder_begin_object(builder);
   AddText(builder, "adapter", storage.adapters[disk.adapter].instanceId);
   // With a node, its address property decides, because it may have been removed and must then be
   // saved as null. Without a node only the number kept in the disk is left.
   if (disk.node != 0) {
      AddProperty(builder, "address", disk.node, DEVPKEY_Device_Address);
   } else {
      AddInt(builder, "address", disk.address);
   }
   AddInt(builder, "busType", disk.busType);
   AddBool(builder, "offline", disk.offline);
   AddBool(builder, "readOnly", disk.readOnly);
   AddInt(builder, "offlineReason", disk.offlineReason);
   AddText(builder, "path", disk.path);
   // LoadDisk takes an absent "deviceNode" as true, so only false needs writing.
   if (disk.node == 0) {
      AddBool(builder, "deviceNode", false);
   }
   if (disk.clustered) {
      AddBool(builder, "clustered", true);
   }
   if (disk.arrivalMs != 0) {
      AddInt(builder, "arrivalMs", (gint64)disk.arrivalMs);
   }
   SaveMethodFaults(builder, disk);
   bool anyElement = false;
   // Looks for one fault first, so that a disk without element faults gets no empty "elements"
   // object.
   for (const StorageElementFault &fault : disk.elements) {
      anyElement |= fault.fault != WINSIM_ELEMENT_NORMAL;
   }
   if (anyElement) {
      json_builder_set_member_name(builder, "elements");
      json_builder_begin_object(builder);
      for (int el = 0; el < STORAGE_EL_COUNT; el++) {
         if (disk.elements[el].fault != WINSIM_ELEMENT_NORMAL) {
            AddFault(builder, kStorageElementNames[el], disk.elements[el]);
         }
      }
      json_builder_end_object(builder);
   }
   json_builder_end_object(builder);
}

/* Reading. Each reader names the place of what it refuses. */

/* An integer 0..max, or null (*isNull set). */
bool ReadNullableNumber(JsonRead *read, const JsonAt &at, gint64 max, gint64 *out, bool *isNull)
{
   JsonRead probe;
   // On null *out is left untouched, and *isNull is never set to false here, so the caller must
   // initialize both. LoadAdapter and LoadDisk start with 0 and false.
   if (JsonReadIsNull(at)) {
      *isNull = true;
      return true;
   }
   // The trial read goes to a probe so that its own error text is dropped and the message can
   // mention null as a permitted value. An absent member skips this and is judged by the plain
   // integer reader below.
   if (JsonReadPresent(at) && !JsonReadInteger(&probe, at, 0, max, out)) {
      return JsonReadFail(read, at, "expected an integer 0-" + std::to_string(max) + " or null");
   }
   return JsonReadInteger(read, at, 0, max, out);
}

/* An optional text that is one of two words: *isSecond tells which; absent leaves it. */
bool ReadOptionalChoice(JsonRead *read, const JsonAt &at, const char *first, const char *second, bool *isSecond)
{
   // The word's position becomes the flag: with { "allowed", "refused" }, "refused" gives which =
   // 1 and *isSecond = true. Callers therefore put the word that means true second.
   size_t which = 0;
   if (!JsonReadPresent(at)) {
      return true;
   }
   if (!JsonReadChoice(read, at, { first, second }, &which)) {
      return false;
   }
   *isSecond = which == 1;
   return true;
}

// Tries the two permitted forms in turn, each on a probe, so that a failed first try leaves no
// error in the caller's reader. Only when both fail is one error recorded, naming every form.
// "null" here is the text, not a JSON null.
bool ReadFault(JsonRead *read, const JsonAt &at, MI_Type own, StorageElementFault *fault)
{
   JsonRead probe;
   size_t which = 0;
   if (JsonReadChoice(&probe, at, { "missing", "null" }, &which)) {
      *fault = StorageElementFault{ which == 0 ? WINSIM_ELEMENT_MISSING : WINSIM_ELEMENT_NULL, MI_BOOLEAN };
      return true;
   }
   gint64 type = 0;
   // MI_STRING is 13, the highest scalar type, so array types are out of range. The element's own
   // type is refused too, since it would be no mistype.
   if (JsonReadObject(&probe, at, { "type" }) &&
       JsonReadInteger(&probe, JsonReadMember(at, "type"), 0, MI_STRING, &type) &&
       StorageMistypeAllowed(own, (MI_Type)type)) {
      *fault = StorageElementFault{ WINSIM_ELEMENT_MISTYPED, (MI_Type)type };
      return true;
   }
   return JsonReadFail(read, at, "expected \"missing\", \"null\" or {\"type\": an MI type 0-13 other than its own}");
}

// The position of a name equals its StorageMethod value, which lets a choice index be used
// directly as an index into disk->methods. The vector is filled during static initialization, so
// the name array must be constant-initialized, as an array of string literals is.
const std::vector<const char *> kMethods(kStorageMethodNames, kStorageMethodNames + STORAGE_METHOD_COUNT);

/* A per-method member of a disk ("refuse", "fail", "returnValue"): an object keyed by method name. */
bool ReadMethodMap(JsonRead *read, const JsonAt &map,
                   const std::function<bool(const JsonAt &at, StorageMethodFaults &faults)> &readOne,
                   StorageDisk *disk)
{
   // An absent map is valid and leaves the disk's faults as they were.
   if (!JsonReadPresent(map)) {
      return true;
   }
   // Allows method names only as keys, so a misspelt method is refused instead of being silently
   // ignored by the loop below.
   if (!JsonReadObject(read, map, kMethods)) {
      return false;
   }
   // Visits methods in enum order, not file order, and stops at the first one that readOne
   // refuses.
   for (int m = 0; m < STORAGE_METHOD_COUNT; m++) {
      JsonAt at = JsonReadMember(map, kStorageMethodNames[m]);
      if (JsonReadPresent(at) && !readOne(at, disk->methods[m])) {
         return false;
      }
   }
   return true;
}

// Reverses SaveMethodFaults: each of the four members is optional and fills its own field of the
// per-method records. The && chain stops at the first refusal, so the error that is reported
// belongs to that member.
bool ReadMethodFaults(JsonRead *read, const JsonAt &entry, StorageDisk *disk)
{
   JsonAt noResult = JsonReadMember(entry, "noResultInstance");
   return ReadMethodMap(read, JsonReadMember(entry, "refuse"),
                        [&](const JsonAt &at, StorageMethodFaults &faults) {
                           gint64 code = 0;
                           if (!JsonReadInteger(read, at, 0, G_MAXUINT32, &code)) {
                              return false;
                           }
                           // 0 is accepted and means no refusal, so such an entry disappears at
                           // the next save.
                           faults.refuse = (DWORD)code;
                           return true;
                        },
                        disk) &&
          ReadMethodMap(read, JsonReadMember(entry, "fail"),
                        [&](const JsonAt &at, StorageMethodFaults &faults) {
                           gint64 result = 0;
                           // "result" must be there, "message" may be absent. A result of 0 is
                           // MI_RESULT_OK, hence no fault, and SaveMethodFaults then drops the
                           // message along with it.
                           bool ok = JsonReadObject(read, at, { "result", "message" }) &&
                                     JsonReadInteger(read, JsonReadMember(at, "result"), 0, G_MAXUINT32, &result) &&
                                     JsonReadOptionalText(read, JsonReadMember(at, "message"), &faults.failText);
                           faults.fail = (MI_Result)result;
                           return ok;
                        },
                        disk) &&
          (!JsonReadPresent(noResult) || JsonReadArray(read, noResult, [&](const JsonAt &item) {
              // The probe swallows the choice reader's own error so that the shorter text below is
              // reported at the array item.
              JsonRead probe;
              size_t method = 0;
              if (!JsonReadChoice(&probe, item, kMethods, &method)) {
                 return JsonReadFail(read, item, "expected a method name");
              }
              // A name listed twice just sets the flag again.
              disk->methods[method].noResultInstance = true;
              return true;
           })) &&
          ReadMethodMap(read, JsonReadMember(entry, "returnValue"),
                        [&](const JsonAt &at, StorageMethodFaults &faults) {
                           // ReturnValue is a uint32, so {"type": 5}, which is MI_UINT32 itself,
                           // is refused, while {"type": 13} makes it a string.
                           return ReadFault(read, at, MI_UINT32, &faults.returnValue);
                        },
                        disk);
}

// The names, the types and disk->elements are parallel arrays indexed by StorageDiskElement. Each
// fault is checked against its own element's type, so the same {"type": n} may be valid for one
// element and refused for another.
bool ReadElementFaults(JsonRead *read, const JsonAt &elements, StorageDisk *disk)
{
   if (!JsonReadPresent(elements)) {
      return true;
   }
   if (!JsonReadObject(read, elements,
                       std::vector<const char *>(kStorageElementNames, kStorageElementNames + STORAGE_EL_COUNT))) {
      return false;
   }
   for (int el = 0; el < STORAGE_EL_COUNT; el++) {
      JsonAt at = JsonReadMember(elements, kStorageElementNames[el]);
      if (JsonReadPresent(at) && !ReadFault(read, at, kStorageElementTypes[el], &disk->elements[el])) {
         return false;
      }
   }
   return true;
}

bool LoadAdapter(JsonRead *read, const JsonAt &entry)
{
   std::string id;
   bool busNull = false, addressNull = false;
   gint64 bus = 0, address = 0;
   JsonAt idAt = JsonReadMember(entry, "instanceId"), busAt = JsonReadMember(entry, "busNumber"),
          addressAt = JsonReadMember(entry, "address");
   // The presence tests make both numbers optional: an absent one stays 0 and is kept as a
   // property with value 0, whereas an explicit null has the property removed below.
   if (!JsonReadObject(read, entry, { "instanceId", "busNumber", "address" }) || !JsonReadText(read, idAt, &id) ||
       (JsonReadPresent(busAt) && !ReadNullableNumber(read, busAt, G_MAXUINT32, &bus, &busNull)) ||
       (JsonReadPresent(addressAt) && !ReadNullableNumber(read, addressAt, G_MAXUINT32, &address, &addressNull))) {
      return false;
   }
   std::string why;
   if (!StorageAddAdapter(WinsimUtf8ToUtf16(id.c_str()), (DWORD)bus, (DWORD)address, &why)) {
      // The numbers have already passed their checks, so a refusal by StorageAddAdapter is
      // reported at the instance ID.
      return JsonReadFail(read, idAt, why);
   }
   // Relies on StorageAddAdapter appending at the end. The reference holds only until the next
   // adapter is added, as the vector may then move its elements.
   const StorageAdapter &adapter = Storage().adapters.back();
   if (busNull) {
      WinsimDevRemoveProperty(adapter.node, DEVPKEY_Device_BusNumber);
   }
   if (addressNull) {
      WinsimDevRemoveProperty(adapter.node, DEVPKEY_Device_Address);
   }
   return true;
}

// Checks the whole entry first, then finds the adapter, adds the disk, and only then adjusts what
// StorageAddDisk takes no argument for: missing address, missing node, clustering, arrival and
// faults.
bool LoadDisk(JsonRead *read, const JsonAt &entry)
{
   std::string adapterId, path;
   bool addressNull = false, offline = false, readOnly = false, deviceNode = true, clustered = false;
   gint64 address = 0, busType = 0, offlineReason = 0, arrivalMs = 0;
   JsonAt pathAt = JsonReadMember(entry, "path"), adapterAt = JsonReadMember(entry, "adapter"),
          addressAt = JsonReadMember(entry, "address");
   // Unlike an adapter's, a disk's address has no presence test before it, so leaving it out is
   // not the same as 0; a disk without an address must say null.
   if (!JsonReadObject(read, entry,
                       { "adapter", "address", "busType", "offline", "readOnly", "offlineReason", "path", "deviceNode",
                         "refuse", "fail", "noResultInstance", "elements", "returnValue", "clustered",
                         "arrivalMs" }) ||
       !JsonReadText(read, adapterAt, &adapterId) ||
       !ReadNullableNumber(read, addressAt, G_MAXUINT32, &address, &addressNull) ||
       !JsonReadInteger(read, JsonReadMember(entry, "busType"), 0, G_MAXUINT16, &busType) ||
       !JsonReadOptionalBool(read, JsonReadMember(entry, "offline"), &offline) ||
       !JsonReadOptionalBool(read, JsonReadMember(entry, "readOnly"), &readOnly) ||
       !JsonReadOptionalInteger(read, JsonReadMember(entry, "offlineReason"), 0, G_MAXUINT16, &offlineReason) ||
       !JsonReadOptionalText(read, pathAt, &path) ||
       !JsonReadOptionalBool(read, JsonReadMember(entry, "deviceNode"), &deviceNode) ||
       !JsonReadOptionalBool(read, JsonReadMember(entry, "clustered"), &clustered) ||
       !JsonReadOptionalInteger(read, JsonReadMember(entry, "arrivalMs"), 0, G_MAXUINT32, &arrivalMs)) {
      return false;
   }
   StorageState &storage = Storage();
   // adapterById is keyed by lower-case ID, so the disk may spell its adapter's ID in any case.
   // The adapter must already be loaded.
   auto adapter = storage.adapterById.find(WinsimLowerCase(WinsimUtf8ToUtf16(adapterId.c_str())));
   if (adapter == storage.adapterById.end()) {
      return JsonReadFail(read, adapterAt, "no such adapter in \"adapters\"");
   }
   std::u16string widePath = WinsimUtf8ToUtf16(path.c_str());
   std::string why;
   // Keeps an absent path apart from an empty one: StorageAddDisk gets NULL only when the file
   // gives no path at all.
   bool hasPath = JsonReadPresent(pathAt);
   int index = StorageAddDisk(adapter->second, (DWORD)address, (WORD)busType, offline, readOnly,
                              (WORD)offlineReason, hasPath ? &widePath : NULL, &why);
   if (index < 0) {
      // Without a path in the file there is no place to point at for it, so the address is named
      // instead.
      return JsonReadFail(read, hasPath ? pathAt : addressAt, why);
   }
   // Taken after the disk is added, since adding may move the vector's elements. No disk may be
   // added while this reference is in use.
   StorageDisk &disk = storage.disks[(size_t)index];
   // Must come before the node is removed below, because it needs disk.node to be valid still.
   if (addressNull) {
      WinsimDevRemoveProperty(disk.node, DEVPKEY_Device_Address);
   }
   if (!deviceNode) {
      WinsimDevRemove(disk.node);
      // 0 is the mark for "no device node"; SaveDisk tests it to write "deviceNode": false and to
      // choose where the address comes from.
      disk.node = 0;
   }
   disk.clustered = clustered;
   // Goes through the function instead of setting arrivalMs, because the device node has to follow
   // the arrival time. By now disk.node is final.
   StorageSetArrival(disk, (ULONGLONG)arrivalMs);
   return ReadMethodFaults(read, entry, &disk) && ReadElementFaults(read, JsonReadMember(entry, "elements"), &disk);
}

bool LoadPullFault(JsonRead *read, const JsonAt &fault)
{
   // pulls starts at 1, as in StoragePullFault, so an absent "pulls" means a single pull; 0 has to
   // be written out and means all from the nth on.
   gint64 nth = 0, result = 0, pulls = 1;
   bool persistent = false;
   std::string message;
   if (!JsonReadObject(read, fault, { "nth", "result", "message", "persistent", "pulls" }) ||
       !JsonReadOptionalInteger(read, JsonReadMember(fault, "pulls"), 0, G_MAXUINT32, &pulls) ||
       !JsonReadInteger(read, JsonReadMember(fault, "nth"), 0, G_MAXUINT32, &nth) ||
       !JsonReadOptionalInteger(read, JsonReadMember(fault, "result"), 0, G_MAXUINT32, &result) ||
       !JsonReadOptionalText(read, JsonReadMember(fault, "message"), &message) ||
       !JsonReadOptionalBool(read, JsonReadMember(fault, "persistent"), &persistent)) {
      return false;
   }
   // The values are positional and must follow the field order of StoragePullFault. { "nth": 3 }
   // gives 3, result 0, no text, not persistent, 1 pull: the third pull comes back empty once.
   Storage().pullFault = StoragePullFault{ (unsigned)nth, (MI_Result)result, message, persistent, (unsigned)pulls };
   return true;
}

bool LoadStorageObject(JsonRead *read, const JsonAt &object)
{
   gint64 seed = 0, lateArrival = 0;
   StorageState &storage = Storage();
   JsonAt reason = JsonReadMember(object, "onlineOfflineReason"), pullFault = JsonReadMember(object, "pullFault");
   // The two choices list their words in opposite order because the flags do: one is true for
   // "refused", the other for "allowed". They are written straight into the state and stay as they
   // are when absent, while seed and lateSasArrivalMs become 0.
   if (!JsonReadObject(read, object,
                       { "seed", "pullFault", "onlineOfflineReason", "setAttributesOffline", "clusteredOnline",
                         "lateSasArrivalMs" }) ||
       !JsonReadOptionalInteger(read, JsonReadMember(object, "seed"), 0, G_MAXUINT32, &seed) ||
       !ReadOptionalChoice(read, JsonReadMember(object, "setAttributesOffline"), "allowed", "refused",
                           &storage.setAttributesOfflineRefused) ||
       !ReadOptionalChoice(read, JsonReadMember(object, "clusteredOnline"), "refused", "allowed",
                           &storage.clusteredOnlineAllowed) ||
       !JsonReadOptionalInteger(read, JsonReadMember(object, "lateSasArrivalMs"), 0, G_MAXUINT32, &lateArrival)) {
      return false;
   }
   storage.seed = (unsigned)seed;
   storage.lateSasArrivalMs = (ULONGLONG)lateArrival;
   if (JsonReadPresent(reason)) {
      JsonRead probe;
      size_t word = 0;
      gint64 zero = 0;
      // Three spellings map to two flags: "null" sets onlineReasonNull, "kept" sets
      // onlineReasonKept, and the number 0 clears both. An absent member leaves the flags alone.
      bool named = JsonReadChoice(&probe, reason, { "null", "kept" }, &word);
      // The range 0 to 0 lets the integer reader accept nothing but zero.
      if (!named && !JsonReadInteger(&probe, reason, 0, 0, &zero)) {
         return JsonReadFail(read, reason, "expected \"null\", 0 or \"kept\"");
      }
      storage.onlineReasonNull = named && word == 0;
      storage.onlineReasonKept = named && word == 1;
   }
   return !JsonReadPresent(pullFault) || LoadPullFault(read, pullFault);
}

} // namespace

// Writes three members into the object the caller has open. Disks name their adapter by instance
// ID, not by index, so the file does not depend on positions in the vector. Settings at their
// default are left out, except the seed, which is written every time.
void StorageSaveSection(JsonBuilder *builder)
{
   const StorageState &storage = Storage();
   json_builder_set_member_name(builder, "adapters");
   json_builder_begin_array(builder);
   for (const StorageAdapter &adapter : storage.adapters) {
      json_builder_begin_object(builder);
      AddText(builder, "instanceId", adapter.instanceId);
      // Both numbers come from the node, so a property that was removed is saved as null, not as
      // the number in the adapter record.
      AddProperty(builder, "busNumber", adapter.node, DEVPKEY_Device_BusNumber);
      AddProperty(builder, "address", adapter.node, DEVPKEY_Device_Address);
      json_builder_end_object(builder);
   }
   json_builder_end_array(builder);

   json_builder_set_member_name(builder, "disks");
   json_builder_begin_array(builder);
   for (const StorageDisk &disk : storage.disks) {
      SaveDisk(builder, storage, disk);
   }
   json_builder_end_array(builder);

   json_builder_set_member_name(builder, "storage");
   json_builder_begin_object(builder);
   AddInt(builder, "seed", storage.seed);
   // "kept" is tested first, so it wins whatever onlineReasonNull holds. With neither branch taken
   // the reason is null, the default, and needs no member.
   if (storage.onlineReasonKept) {
      json_builder_set_member_name(builder, "onlineOfflineReason");
      json_builder_add_string_value(builder, "kept");
   } else if (!storage.onlineReasonNull) {
      AddInt(builder, "onlineOfflineReason", 0);
   }
   if (storage.setAttributesOfflineRefused) {
      json_builder_set_member_name(builder, "setAttributesOffline");
      json_builder_add_string_value(builder, "refused");
   }
   if (storage.clusteredOnlineAllowed) {
      json_builder_set_member_name(builder, "clusteredOnline");
      json_builder_add_string_value(builder, "allowed");
   }
   if (storage.lateSasArrivalMs != 0) {
      AddInt(builder, "lateSasArrivalMs", (gint64)storage.lateSasArrivalMs);
   }
   // nth 0 means no pull fault, so the whole object is left out and the other fields are not
   // looked at.
   if (storage.pullFault.nth != 0) {
      json_builder_set_member_name(builder, "pullFault");
      json_builder_begin_object(builder);
      AddInt(builder, "nth", storage.pullFault.nth);
      AddInt(builder, "result", storage.pullFault.result);
      if (!storage.pullFault.text.empty()) {
         json_builder_set_member_name(builder, "message");
         json_builder_add_string_value(builder, storage.pullFault.text.c_str());
      }
      AddBool(builder, "persistent", storage.pullFault.persistent);
      // Compared with 1, not 0: 1 is what LoadPullFault assumes when the member is absent, while 0
      // has a meaning of its own and must be written.
      if (storage.pullFault.pulls != 1) {
         AddInt(builder, "pulls", storage.pullFault.pulls);
      }
      json_builder_end_object(builder);
   }
   json_builder_end_object(builder);
}

// The order is fixed here, whatever the order in the file. "storage" comes first because its seed
// goes into the paths made for new disks, and "adapters" before "disks" because LoadDisk looks its
// adapter up. Each member may be absent. Entries take effect as they are read, so a refusal stops
// the rest but leaves the earlier ones in Storage().
bool StorageLoadSection(JsonRead *read, const JsonAt &machine)
{
   JsonAt storage = JsonReadMember(machine, "storage"), adapters = JsonReadMember(machine, "adapters"),
          disks = JsonReadMember(machine, "disks");
   return (!JsonReadPresent(storage) || LoadStorageObject(read, storage)) &&
          (!JsonReadPresent(adapters) ||
           JsonReadArray(read, adapters, [&](const JsonAt &entry) { return LoadAdapter(read, entry); })) &&
          (!JsonReadPresent(disks) ||
           JsonReadArray(read, disks, [&](const JsonAt &entry) { return LoadDisk(read, entry); }));
}

// The extern is needed: a const array at namespace scope otherwise has internal linkage in C++ and
// could not be used from another source file. The list ends with NULL, so it can be walked without
// a count, and must name the same members that StorageSaveSection writes.
extern const char *const kStorageMembers[] = { "adapters", "disks", "storage", NULL };
