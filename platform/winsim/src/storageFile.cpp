/*
 * storageFile.cpp --
 *
 *    The storage provider's sections of the machine file: "adapters", "disks" and "storage"
 *    (format in winsim/winsim_storage.h). A malformed member is refused with its place.
 */

#include "storage.h"

#include <glib.h>

#include <string>

namespace {

/* Writing. */

void AddText(JsonBuilder *builder, const char *name, const std::u16string &text)
{
   json_builder_set_member_name(builder, name);
   json_builder_add_string_value(builder, WinsimUtf16ToUtf8(text.c_str()).c_str());
}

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
   DWORD value = 0;
   json_builder_set_member_name(builder, name);
   if (WinsimDevGetUint32(node, key, &value)) {
      json_builder_add_int_value(builder, value);
   } else {
      json_builder_add_null_value(builder);
   }
}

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

void SaveMethodFaults(JsonBuilder *builder, const StorageDisk &disk)
{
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
            if (!disk.methods[m].failText.empty()) {
               json_builder_set_member_name(builder, "message");
               json_builder_add_string_value(builder, disk.methods[m].failText.c_str());
            }
            json_builder_end_object(builder);
         }
      }
      json_builder_end_object(builder);
   }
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

void SaveDisk(JsonBuilder *builder, const StorageState &storage, const StorageDisk &disk)
{
   json_builder_begin_object(builder);
   AddText(builder, "adapter", storage.adapters[disk.adapter].instanceId);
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

struct Place {
   std::string text;
   Place Member(const char *name) const { return Place{ text + "." + name }; }
   Place Item(guint index) const { return Place{ text + "[" + std::to_string(index) + "]" }; }
};

BOOL Refuse(char **error, const Place &place, const char *what)
{
   *error = g_strdup_printf("%s: %s", place.text.c_str(), what);
   return FALSE;
}

/* Members of an entry must be among `known` (NULL-terminated). */
BOOL OnlyKnownMembers(JsonObject *object, const Place &place, const char *const *known, char **error)
{
   GList *members = json_object_get_members(object);
   BOOL ok = TRUE;
   for (GList *m = members; m != NULL && ok; m = m->next) {
      const char *name = (const char *)m->data;
      bool found = false;
      for (const char *const *k = known; *k != NULL && !found; k++) {
         found = strcmp(*k, name) == 0;
      }
      if (!found) {
         ok = Refuse(error, place.Member(name), "unknown member");
      }
   }
   g_list_free(members);
   return ok;
}

/* An integer 0..max; absent leaves *out; null is allowed only with isNull. */
BOOL ReadNumber(JsonObject *object, const char *name, const Place &place, gint64 max, bool required,
                gint64 *out, bool *isNull, char **error)
{
   JsonNode *node = json_object_get_member(object, name);
   std::string expected = "expected an integer 0-" + std::to_string(max) + (isNull != NULL ? " or null" : "");
   if (node == NULL) {
      return required ? Refuse(error, place.Member(name), "missing") : TRUE;
   }
   if (isNull != NULL && JSON_NODE_HOLDS_NULL(node)) {
      *isNull = true;
      return TRUE;
   }
   if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_INT64 ||
       json_node_get_int(node) < 0 || json_node_get_int(node) > max) {
      return Refuse(error, place.Member(name), expected.c_str());
   }
   *out = json_node_get_int(node);
   return TRUE;
}

BOOL ReadBool(JsonObject *object, const char *name, const Place &place, bool *out, char **error)
{
   JsonNode *node = json_object_get_member(object, name);
   if (node == NULL) {
      return TRUE;
   }
   if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_BOOLEAN) {
      return Refuse(error, place.Member(name), "expected true or false");
   }
   *out = json_node_get_boolean(node);
   return TRUE;
}

BOOL ReadText(JsonObject *object, const char *name, const Place &place, bool required, bool *present,
              std::string *out, char **error)
{
   JsonNode *node = json_object_get_member(object, name);
   if (node == NULL) {
      return required ? Refuse(error, place.Member(name), "missing") : TRUE;
   }
   if (!JSON_NODE_HOLDS_VALUE(node) || json_node_get_value_type(node) != G_TYPE_STRING) {
      return Refuse(error, place.Member(name), "expected a text");
   }
   *out = json_node_get_string(node);
   *present = true;
   return TRUE;
}

/* An optional text that is one of two words: *second tells which; absent leaves it. */
BOOL ReadChoice(JsonObject *object, const char *name, const Place &place, const char *first, const char *second,
                bool *isSecond, char **error)
{
   std::string text;
   bool present = false;
   if (!ReadText(object, name, place, false, &present, &text, error)) {
      return FALSE;
   }
   if (present && text != first && text != second) {
      std::string expected = std::string("expected \"") + first + "\" or \"" + second + "\"";
      return Refuse(error, place.Member(name), expected.c_str());
   }
   if (present) {
      *isSecond = text == second;
   }
   return TRUE;
}

/* An optional member that must be an object (or array, with wantArray). */
BOOL ReadContainer(JsonObject *object, const char *name, const Place &place, bool wantArray, JsonNode **out,
                   char **error)
{
   JsonNode *node = json_object_get_member(object, name);
   *out = NULL;
   if (node == NULL) {
      return TRUE;
   }
   if (wantArray ? !JSON_NODE_HOLDS_ARRAY(node) : !JSON_NODE_HOLDS_OBJECT(node)) {
      return Refuse(error, place.Member(name), wantArray ? "expected an array" : "expected an object");
   }
   *out = node;
   return TRUE;
}

BOOL ReadFault(JsonNode *node, MI_Type own, const Place &place, StorageElementFault *fault, char **error)
{
   const char *expected = "expected \"missing\", \"null\" or {\"type\": an MI type 0-13 other than its own}";
   if (JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_STRING) {
      std::string text = json_node_get_string(node);
      if (text == "missing" || text == "null") {
         *fault = StorageElementFault{ text == "missing" ? WINSIM_ELEMENT_MISSING : WINSIM_ELEMENT_NULL, MI_BOOLEAN };
         return TRUE;
      }
   } else if (JSON_NODE_HOLDS_OBJECT(node)) {
      JsonObject *object = json_node_get_object(node);
      JsonNode *type = json_object_get_member(object, "type");
      if (json_object_get_size(object) == 1 && type != NULL && JSON_NODE_HOLDS_VALUE(type) &&
          json_node_get_value_type(type) == G_TYPE_INT64 && json_node_get_int(type) >= 0 &&
          json_node_get_int(type) <= MI_STRING && StorageMistypeAllowed(own, (MI_Type)json_node_get_int(type))) {
         *fault = StorageElementFault{ WINSIM_ELEMENT_MISTYPED, (MI_Type)json_node_get_int(type) };
         return TRUE;
      }
   }
   return Refuse(error, place, expected);
}

/* The per-method members of a disk: "refuse", "fail", "noResultInstance", "returnValue". */
BOOL ReadMethodMap(JsonObject *entry, const char *name, const Place &place, StorageDisk *disk, char **error)
{
   JsonNode *node = NULL;
   if (!ReadContainer(entry, name, place, false, &node, error)) {
      return FALSE;
   }
   if (node == NULL) {
      return TRUE;
   }
   JsonObject *object = json_node_get_object(node);
   Place mapPlace = place.Member(name);
   GList *members = json_object_get_members(object);
   BOOL ok = TRUE;
   for (GList *m = members; m != NULL && ok; m = m->next) {
      const char *methodName = (const char *)m->data;
      Place at = mapPlace.Member(methodName);
      int method = StorageFindMethod(methodName);
      if (method < 0) {
         ok = Refuse(error, at, "unknown method");
         break;
      }
      StorageMethodFaults &faults = disk->methods[method];
      JsonNode *value = json_object_get_member(object, methodName);
      if (strcmp(name, "refuse") == 0) {
         gint64 code = 0;
         ok = ReadNumber(object, methodName, mapPlace, G_MAXUINT32, true, &code, NULL, error);
         faults.refuse = (DWORD)code;
      } else if (strcmp(name, "fail") == 0) {
         if (!JSON_NODE_HOLDS_OBJECT(value)) {
            ok = Refuse(error, at, "expected an object");
            break;
         }
         JsonObject *fail = json_node_get_object(value);
         static const char *const known[] = { "result", "message", NULL };
         gint64 result = 0;
         bool present = false;
         ok = OnlyKnownMembers(fail, at, known, error) &&
              ReadNumber(fail, "result", at, G_MAXUINT32, true, &result, NULL, error) &&
              ReadText(fail, "message", at, false, &present, &faults.failText, error);
         faults.fail = (MI_Result)result;
      } else {
         ok = ReadFault(value, MI_UINT32, at, &faults.returnValue, error);
      }
   }
   g_list_free(members);
   return ok;
}

BOOL ReadNoResultInstance(JsonObject *entry, const Place &place, StorageDisk *disk, char **error)
{
   JsonNode *node = NULL;
   if (!ReadContainer(entry, "noResultInstance", place, true, &node, error)) {
      return FALSE;
   }
   if (node == NULL) {
      return TRUE;
   }
   JsonArray *methods = json_node_get_array(node);
   for (guint i = 0; i < json_array_get_length(methods); i++) {
      JsonNode *item = json_array_get_element(methods, i);
      int method = JSON_NODE_HOLDS_VALUE(item) && json_node_get_value_type(item) == G_TYPE_STRING
                      ? StorageFindMethod(json_node_get_string(item))
                      : -1;
      if (method < 0) {
         return Refuse(error, place.Member("noResultInstance").Item(i), "expected a method name");
      }
      disk->methods[method].noResultInstance = true;
   }
   return TRUE;
}

BOOL ReadElementFaults(JsonObject *entry, const Place &place, StorageDisk *disk, char **error)
{
   JsonNode *node = NULL;
   if (!ReadContainer(entry, "elements", place, false, &node, error)) {
      return FALSE;
   }
   if (node == NULL) {
      return TRUE;
   }
   JsonObject *object = json_node_get_object(node);
   GList *members = json_object_get_members(object);
   BOOL ok = TRUE;
   for (GList *m = members; m != NULL && ok; m = m->next) {
      const char *name = (const char *)m->data;
      Place at = place.Member("elements").Member(name);
      int element = StorageFindElement(name);
      ok = element < 0 ? Refuse(error, at, "unknown element")
                       : ReadFault(json_object_get_member(object, name), kStorageElementTypes[element], at,
                                   &disk->elements[element], error);
   }
   g_list_free(members);
   return ok;
}

BOOL LoadAdapter(JsonNode *node, const Place &place, char **error)
{
   if (!JSON_NODE_HOLDS_OBJECT(node)) {
      return Refuse(error, place, "expected an object");
   }
   JsonObject *entry = json_node_get_object(node);
   static const char *const known[] = { "instanceId", "busNumber", "address", NULL };
   std::string id;
   bool present = false, busNull = false, addressNull = false;
   gint64 bus = 0, address = 0;
   if (!OnlyKnownMembers(entry, place, known, error) ||
       !ReadText(entry, "instanceId", place, true, &present, &id, error) ||
       !ReadNumber(entry, "busNumber", place, G_MAXUINT32, false, &bus, &busNull, error) ||
       !ReadNumber(entry, "address", place, G_MAXUINT32, false, &address, &addressNull, error)) {
      return FALSE;
   }
   std::string why;
   if (!StorageAddAdapter(WinsimUtf8ToUtf16(id.c_str()), (DWORD)bus, (DWORD)address, &why)) {
      return Refuse(error, place.Member("instanceId"), why.c_str());
   }
   const StorageAdapter &adapter = Storage().adapters.back();
   if (busNull) {
      WinsimDevRemoveProperty(adapter.node, DEVPKEY_Device_BusNumber);
   }
   if (addressNull) {
      WinsimDevRemoveProperty(adapter.node, DEVPKEY_Device_Address);
   }
   return TRUE;
}

BOOL LoadDisk(JsonNode *node, const Place &place, char **error)
{
   if (!JSON_NODE_HOLDS_OBJECT(node)) {
      return Refuse(error, place, "expected an object");
   }
   JsonObject *entry = json_node_get_object(node);
   static const char *const known[] = { "adapter", "address", "busType", "offline", "readOnly", "offlineReason",
                                        "path", "deviceNode", "refuse", "fail", "noResultInstance",
                                        "elements", "returnValue", "clustered", "arrivalMs", NULL };
   std::string adapterId, path;
   bool present = false, hasPath = false, addressNull = false, offline = false, readOnly = false,
        deviceNode = true, clustered = false;
   gint64 address = 0, busType = 0, offlineReason = 0, arrivalMs = 0;
   if (!OnlyKnownMembers(entry, place, known, error) ||
       !ReadText(entry, "adapter", place, true, &present, &adapterId, error) ||
       !ReadNumber(entry, "address", place, G_MAXUINT32, true, &address, &addressNull, error) ||
       !ReadNumber(entry, "busType", place, G_MAXUINT16, true, &busType, NULL, error) ||
       !ReadBool(entry, "offline", place, &offline, error) ||
       !ReadBool(entry, "readOnly", place, &readOnly, error) ||
       !ReadNumber(entry, "offlineReason", place, G_MAXUINT16, false, &offlineReason, NULL, error) ||
       !ReadText(entry, "path", place, false, &hasPath, &path, error) ||
       !ReadBool(entry, "deviceNode", place, &deviceNode, error) ||
       !ReadBool(entry, "clustered", place, &clustered, error) ||
       !ReadNumber(entry, "arrivalMs", place, G_MAXUINT32, false, &arrivalMs, NULL, error)) {
      return FALSE;
   }
   StorageState &storage = Storage();
   auto adapter = storage.adapterById.find(WinsimLowerCase(WinsimUtf8ToUtf16(adapterId.c_str())));
   if (adapter == storage.adapterById.end()) {
      return Refuse(error, place.Member("adapter"), "no such adapter in \"adapters\"");
   }
   std::u16string widePath = WinsimUtf8ToUtf16(path.c_str());
   std::string why;
   int index = StorageAddDisk(adapter->second, (DWORD)address, (WORD)busType, offline, readOnly,
                              (WORD)offlineReason, hasPath ? &widePath : NULL, &why);
   if (index < 0) {
      return Refuse(error, place.Member(hasPath ? "path" : "address"), why.c_str());
   }
   StorageDisk &disk = storage.disks[(size_t)index];
   if (addressNull) {
      WinsimDevRemoveProperty(disk.node, DEVPKEY_Device_Address);
   }
   if (!deviceNode) {
      WinsimDevRemove(disk.node);
      disk.node = 0;
   }
   disk.clustered = clustered;
   StorageSetArrival(disk, (ULONGLONG)arrivalMs);
   return ReadMethodMap(entry, "refuse", place, &disk, error) && ReadMethodMap(entry, "fail", place, &disk, error) &&
          ReadNoResultInstance(entry, place, &disk, error) && ReadElementFaults(entry, place, &disk, error) &&
          ReadMethodMap(entry, "returnValue", place, &disk, error);
}

BOOL LoadStorageObject(JsonObject *machine, char **error)
{
   Place place{ "storage" };
   JsonNode *node = json_object_get_member(machine, "storage");
   if (node == NULL) {
      return TRUE;
   }
   if (!JSON_NODE_HOLDS_OBJECT(node)) {
      return Refuse(error, place, "expected an object");
   }
   JsonObject *object = json_node_get_object(node);
   static const char *const known[] = { "seed", "pullFault", "onlineOfflineReason", "setAttributesOffline",
                                        "clusteredOnline", "lateSasArrivalMs", NULL };
   gint64 seed = 0, lateArrival = 0;
   JsonNode *faultNode = NULL;
   StorageState &storage = Storage();
   if (!OnlyKnownMembers(object, place, known, error) ||
       !ReadNumber(object, "seed", place, G_MAXUINT32, false, &seed, NULL, error) ||
       !ReadContainer(object, "pullFault", place, false, &faultNode, error) ||
       !ReadChoice(object, "setAttributesOffline", place, "allowed", "refused", &storage.setAttributesOfflineRefused,
                   error) ||
       !ReadChoice(object, "clusteredOnline", place, "refused", "allowed", &storage.clusteredOnlineAllowed, error) ||
       !ReadNumber(object, "lateSasArrivalMs", place, G_MAXUINT32, false, &lateArrival, NULL, error)) {
      return FALSE;
   }
   storage.seed = (unsigned)seed;
   storage.lateSasArrivalMs = (ULONGLONG)lateArrival;
   JsonNode *reason = json_object_get_member(object, "onlineOfflineReason");
   if (reason != NULL) {
      bool isNull = JSON_NODE_HOLDS_VALUE(reason) && json_node_get_value_type(reason) == G_TYPE_STRING &&
                    strcmp(json_node_get_string(reason), "null") == 0;
      bool isZero = JSON_NODE_HOLDS_VALUE(reason) && json_node_get_value_type(reason) == G_TYPE_INT64 &&
                    json_node_get_int(reason) == 0;
      if (!isNull && !isZero) {
         return Refuse(error, place.Member("onlineOfflineReason"), "expected \"null\" or 0");
      }
      storage.onlineReasonNull = isNull;
   }
   if (faultNode != NULL) {
      JsonObject *fault = json_node_get_object(faultNode);
      Place at = place.Member("pullFault");
      static const char *const knownFault[] = { "nth", "result", "message", "persistent", NULL };
      gint64 nth = 0, result = 0;
      bool present = false, persistent = false;
      std::string message;
      if (!OnlyKnownMembers(fault, at, knownFault, error) ||
          !ReadNumber(fault, "nth", at, G_MAXUINT32, true, &nth, NULL, error) ||
          !ReadNumber(fault, "result", at, G_MAXUINT32, false, &result, NULL, error) ||
          !ReadText(fault, "message", at, false, &present, &message, error) ||
          !ReadBool(fault, "persistent", at, &persistent, error)) {
         return FALSE;
      }
      storage.pullFault = StoragePullFault{ (unsigned)nth, (MI_Result)result, message, persistent };
   }
   return TRUE;
}

BOOL LoadArray(JsonObject *machine, const char *name, BOOL (*loadOne)(JsonNode *, const Place &, char **),
               char **error)
{
   JsonNode *node = json_object_get_member(machine, name);
   if (node == NULL) {
      return TRUE;
   }
   if (!JSON_NODE_HOLDS_ARRAY(node)) {
      return Refuse(error, Place{ name }, "expected an array");
   }
   JsonArray *array = json_node_get_array(node);
   for (guint i = 0; i < json_array_get_length(array); i++) {
      if (!loadOne(json_array_get_element(array, i), Place{ name }.Item(i), error)) {
         return FALSE;
      }
   }
   return TRUE;
}

} // namespace

void StorageSaveSection(JsonBuilder *builder)
{
   const StorageState &storage = Storage();
   json_builder_set_member_name(builder, "adapters");
   json_builder_begin_array(builder);
   for (const StorageAdapter &adapter : storage.adapters) {
      json_builder_begin_object(builder);
      AddText(builder, "instanceId", adapter.instanceId);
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
   if (!storage.onlineReasonNull) {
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
      json_builder_end_object(builder);
   }
   json_builder_end_object(builder);
}

BOOL StorageLoadSection(JsonObject *machine, char **error)
{
   return LoadStorageObject(machine, error) && LoadArray(machine, "adapters", LoadAdapter, error) &&
          LoadArray(machine, "disks", LoadDisk, error);
}
