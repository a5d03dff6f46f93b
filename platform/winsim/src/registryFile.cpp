/*
 * registryFile.cpp --
 *
 *    The registry's machine-file section "registry": keys depth first, values with their
 *    types by name, data as JSON where it gives back the same bytes and as hex otherwise.
 */

#include "registryTree.h"

#include <glib.h>

#include <cstring>

namespace {

struct TypeName {
   DWORD type;
   const char *name;
};

const TypeName kTypeNames[] = {
   { REG_NONE, "REG_NONE" },         { REG_SZ, "REG_SZ" },       { REG_EXPAND_SZ, "REG_EXPAND_SZ" },
   { REG_BINARY, "REG_BINARY" },     { REG_DWORD, "REG_DWORD" }, { REG_MULTI_SZ, "REG_MULTI_SZ" },
   { REG_QWORD, "REG_QWORD" },
};


} // namespace

const char *RegTypeName(DWORD type)
{
   for (const TypeName &known : kTypeNames) {
      if (known.type == type) {
         return known.name;
      }
   }
   return NULL;
}

namespace {

/* The canonical bytes of a "data" member, or false when it does not fit the type. */
bool EncodeData(DWORD type, JsonNode *data, std::vector<BYTE> *bytes, const char **expected)
{
   bytes->clear();
   if (type == REG_SZ || type == REG_EXPAND_SZ) {
      *expected = "expected a string";
      if (!JSON_NODE_HOLDS_VALUE(data) || json_node_get_value_type(data) != G_TYPE_STRING) {
         return false;
      }
      *bytes = RegWideBytes(WinsimUtf8ToUtf16(json_node_get_string(data)) + u'\0');
      return true;
   }
   if (type == REG_DWORD || type == REG_QWORD) {
      *expected = type == REG_DWORD ? "expected an integer from 0 to 4294967295"
                                    : "expected an integer from 0 to 9223372036854775807";
      if (!JSON_NODE_HOLDS_VALUE(data) || json_node_get_value_type(data) != G_TYPE_INT64) {
         return false;
      }
      gint64 number = json_node_get_int(data);
      if (number < 0 || (type == REG_DWORD && number > (gint64)G_MAXUINT32)) {
         return false;
      }
      size_t size = type == REG_DWORD ? 4 : 8;
      for (size_t i = 0; i < size; i++) {
         bytes->push_back((BYTE)((guint64)number >> (8 * i)));
      }
      return true;
   }
   if (type == REG_MULTI_SZ) {
      *expected = "expected an array of non-empty strings";
      if (!JSON_NODE_HOLDS_ARRAY(data)) {
         return false;
      }
      std::u16string joined;
      JsonArray *array = json_node_get_array(data);
      for (guint i = 0; i < json_array_get_length(array); i++) {
         JsonNode *item = json_array_get_element(array, i);
         if (!JSON_NODE_HOLDS_VALUE(item) || json_node_get_value_type(item) != G_TYPE_STRING ||
             json_node_get_string(item)[0] == '\0') {
            return false;
         }
         joined += WinsimUtf8ToUtf16(json_node_get_string(item)) + u'\0';
      }
      *bytes = RegWideBytes(joined + u'\0');
      return true;
   }
   *expected = "this type takes \"hex\"";
   return false;
}

/* The "data" member that gives exactly these bytes back, or NULL when only "hex" can. */
JsonNode *DecodeData(const RegValue &value)
{
   JsonNode *node = NULL;
   const std::vector<BYTE> &bytes = value.data;
   if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) &&
       bytes.size() % 2 == 0 && bytes.size() >= 2) {
      std::u16string wide(bytes.size() / 2, u'\0');
      memcpy(&wide[0], bytes.data(), bytes.size());
      wide.pop_back();
      if (value.type == REG_MULTI_SZ) {
         node = json_node_new(JSON_NODE_ARRAY);
         JsonArray *array = json_array_new();
         size_t start = 0;
         while (start < wide.size()) {
            size_t end = wide.find(u'\0', start);
            end = end == std::u16string::npos ? wide.size() : end;
            json_array_add_string_element(array, RegUtf8(wide.substr(start, end - start)).c_str());
            start = end + 1;
         }
         json_node_take_array(node, array);
      } else {
         node = json_node_new(JSON_NODE_VALUE);
         json_node_set_string(node, RegUtf8(wide).c_str());
      }
   } else if ((value.type == REG_DWORD && bytes.size() == 4) || (value.type == REG_QWORD && bytes.size() == 8)) {
      guint64 number = 0;
      for (size_t i = 0; i < bytes.size(); i++) {
         number |= (guint64)bytes[i] << (8 * i);
      }
      if (number <= (guint64)G_MAXINT64) {
         node = json_node_new(JSON_NODE_VALUE);
         json_node_set_int(node, (gint64)number);
      }
   }
   if (node != NULL) {
      /* Only what encodes back to the very same bytes is written as "data". */
      std::vector<BYTE> again;
      const char *ignored = NULL;
      if (!EncodeData(value.type, node, &again, &ignored) || again != bytes) {
         json_node_unref(node);
         node = NULL;
      }
   }
   return node;
}

bool ParseHex(const char *text, std::vector<BYTE> *bytes)
{
   bytes->clear();
   size_t length = strlen(text);
   if (length % 2 != 0) {
      return false;
   }
   for (size_t i = 0; i < length; i += 2) {
      int high = g_ascii_xdigit_value(text[i]);
      int low = g_ascii_xdigit_value(text[i + 1]);
      if (high < 0 || low < 0) {
         return false;
      }
      bytes->push_back((BYTE)(high * 16 + low));
   }
   return true;
}

std::string FormatHex(const std::vector<BYTE> &bytes)
{
   std::string text;
   for (BYTE b : bytes) {
      char pair[3];
      g_snprintf(pair, sizeof pair, "%02x", b);
      text += pair;
   }
   return text;
}

bool IsString(JsonNode *node)
{
   return node != NULL && JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_STRING;
}

BOOL Refuse(char **error, const std::string &place, const char *format, ...) G_GNUC_PRINTF(3, 4);

BOOL Refuse(char **error, const std::string &place, const char *format, ...)
{
   va_list args;
   va_start(args, format);
   char *what = g_strdup_vprintf(format, args);
   va_end(args);
   *error = g_strdup_printf("%s: %s", place.c_str(), what);
   g_free(what);
   return FALSE;
}

/* Members an object may have; anything else is most likely a typing error in the file. */
BOOL CheckMembers(JsonObject *object, const char *const *allowed, const std::string &place, char **error)
{
   GList *members = json_object_get_members(object);
   BOOL ok = TRUE;
   for (GList *it = members; it != NULL && ok; it = it->next) {
      const char *member = (const char *)it->data;
      bool known = false;
      for (const char *const *name = allowed; *name != NULL; name++) {
         known = known || strcmp(*name, member) == 0;
      }
      if (!known) {
         ok = Refuse(error, place + "." + member, "unknown member");
      }
   }
   g_list_free(members);
   return ok;
}

/* The object at a place, with only the members allowed; NULL when refused. */
JsonObject *LoadObject(JsonNode *item, const char *const *allowed, const std::string &place, char **error)
{
   if (!JSON_NODE_HOLDS_OBJECT(item)) {
      Refuse(error, place, "expected an object");
      return NULL;
   }
   JsonObject *object = json_node_get_object(item);
   return CheckMembers(object, allowed, place, error) ? object : NULL;
}

BOOL LoadType(JsonNode *node, const std::string &place, DWORD *type, char **error)
{
   if (IsString(node)) {
      for (const TypeName &known : kTypeNames) {
         if (strcmp(known.name, json_node_get_string(node)) == 0) {
            *type = known.type;
            return TRUE;
         }
      }
      return Refuse(error, place, "unknown type '%s'", json_node_get_string(node));
   }
   if (node != NULL && JSON_NODE_HOLDS_VALUE(node) && json_node_get_value_type(node) == G_TYPE_INT64 &&
       json_node_get_int(node) >= 0 && json_node_get_int(node) <= (gint64)G_MAXUINT32) {
      *type = (DWORD)json_node_get_int(node);
      return TRUE;
   }
   return Refuse(error, place, "expected a type name or a number from 0 to 4294967295");
}

BOOL LoadValue(JsonNode *item, const std::string &place, RegNode &key, char **error)
{
   static const char *const kMembers[] = { "name", "type", "data", "hex", NULL };
   JsonObject *object = LoadObject(item, kMembers, place, error);
   if (object == NULL) {
      return FALSE;
   }
   JsonNode *name = json_object_get_member(object, "name");
   if (!IsString(name)) {
      return Refuse(error, place + ".name", "expected a string");
   }
   std::u16string valueName = WinsimUtf8ToUtf16(json_node_get_string(name));
   if (valueName.size() > kRegMaxValueNameChars) {
      return Refuse(error, place + ".name", "longer than %u characters", (unsigned)kRegMaxValueNameChars);
   }
   DWORD type = REG_NONE;
   if (!LoadType(json_object_get_member(object, "type"), place + ".type", &type, error)) {
      return FALSE;
   }
   JsonNode *data = json_object_get_member(object, "data");
   JsonNode *hex = json_object_get_member(object, "hex");
   std::vector<BYTE> bytes;
   if ((data == NULL) == (hex == NULL)) {
      return Refuse(error, place, "expected either \"data\" or \"hex\"");
   }
   if (hex != NULL) {
      if (!IsString(hex) || !ParseHex(json_node_get_string(hex), &bytes)) {
         return Refuse(error, place + ".hex", "expected a string of hexadecimal digit pairs");
      }
   } else {
      const char *expected = NULL;
      if (!EncodeData(type, data, &bytes, &expected)) {
         return Refuse(error, place + ".data", "%s", expected);
      }
   }
   RegStoreValue(key, valueName, type, bytes);
   return TRUE;
}

BOOL LoadKey(JsonNode *item, const std::string &place, char **error)
{
   static const char *const kMembers[] = { "key", "values", "class", "volatile", NULL };
   JsonObject *object = LoadObject(item, kMembers, place, error);
   if (object == NULL) {
      return FALSE;
   }
   JsonNode *path = json_object_get_member(object, "key");
   std::vector<std::u16string> parts;
   if (!IsString(path) || RegSplitPath(WinsimUtf8ToUtf16(json_node_get_string(path)), &parts) != ERROR_SUCCESS ||
       parts.empty()) {
      return Refuse(error, place + ".key",
                    "expected a key path: names of 1 to 255 characters separated by single backslashes");
   }
   bool isVolatile = false;
   JsonNode *volatileNode = json_object_get_member(object, "volatile");
   if (volatileNode != NULL) {
      if (!JSON_NODE_HOLDS_VALUE(volatileNode) || json_node_get_value_type(volatileNode) != G_TYPE_BOOLEAN) {
         return Refuse(error, place + ".volatile", "expected true or false");
      }
      isVolatile = json_node_get_boolean(volatileNode);
   }
   JsonNode *classNode = json_object_get_member(object, "class");
   if (classNode != NULL && !IsString(classNode)) {
      return Refuse(error, place + ".class", "expected a string");
   }
   std::shared_ptr<RegNode> key = RegWalk(RegRoot(), parts);
   if (key == NULL) {
      /* Keys on the way that the file does not list are ordinary keys. */
      std::vector<std::u16string> above(parts.begin(), parts.end() - 1);
      std::shared_ptr<RegNode> parent;
      bool created = false;
      if (RegCreatePath(RegRoot(), above, false, &parent, &created) != ERROR_SUCCESS ||
          RegCreatePath(parent, std::vector<std::u16string>(1, parts.back()), isVolatile, &key, &created) !=
             ERROR_SUCCESS) {
         return Refuse(error, place + ".volatile", "a key below a volatile key must be volatile");
      }
   } else if (key->isVolatile != isVolatile) {
      return Refuse(error, place + ".volatile", "differs from the same key listed before");
   }
   if (classNode != NULL) {
      key->keyClass = WinsimUtf8ToUtf16(json_node_get_string(classNode));
   }
   JsonNode *values = json_object_get_member(object, "values");
   if (values == NULL) {
      return TRUE;
   }
   if (!JSON_NODE_HOLDS_ARRAY(values)) {
      return Refuse(error, place + ".values", "expected an array");
   }
   JsonArray *array = json_node_get_array(values);
   for (guint i = 0; i < json_array_get_length(array); i++) {
      std::string valuePlace = place + ".values[" + std::to_string(i) + "]";
      if (!LoadValue(json_array_get_element(array, i), valuePlace, *key, error)) {
         return FALSE;
      }
   }
   return TRUE;
}

/*
 * Keys depth first, each key's subkeys in name order. A key that holds nothing of its own and has subkeys is
 * left out: its first subkey's entry creates it at the same place.
 */
void SaveKey(JsonBuilder *builder, const RegNode &node)
{
   bool plain = node.values.empty() && node.keyClass.empty() && !node.isVolatile;
   if (node.parent != NULL && !(plain && !node.subkeys.empty())) {
      json_builder_begin_object(builder);
      json_builder_set_member_name(builder, "key");
      json_builder_add_string_value(builder, node.path.c_str());
      if (!node.keyClass.empty()) {
         json_builder_set_member_name(builder, "class");
         json_builder_add_string_value(builder, RegUtf8(node.keyClass).c_str());
      }
      if (node.isVolatile) {
         json_builder_set_member_name(builder, "volatile");
         json_builder_add_boolean_value(builder, TRUE);
      }
      json_builder_set_member_name(builder, "values");
      json_builder_begin_array(builder);
      for (const RegValue &value : node.values) {
         json_builder_begin_object(builder);
         json_builder_set_member_name(builder, "name");
         json_builder_add_string_value(builder, RegUtf8(value.name).c_str());
         json_builder_set_member_name(builder, "type");
         const char *typeName = RegTypeName(value.type);
         if (typeName != NULL) {
            json_builder_add_string_value(builder, typeName);
         } else {
            json_builder_add_int_value(builder, value.type);
         }
         JsonNode *data = DecodeData(value);
         if (data != NULL) {
            json_builder_set_member_name(builder, "data");
            json_builder_add_value(builder, data);
         } else {
            json_builder_set_member_name(builder, "hex");
            json_builder_add_string_value(builder, FormatHex(value.data).c_str());
         }
         json_builder_end_object(builder);
      }
      json_builder_end_array(builder);
      json_builder_end_object(builder);
   }
   for (const std::shared_ptr<RegNode> &subkey : node.subkeys) {
      SaveKey(builder, *subkey);
   }
}

} // namespace

void RegistrySave(JsonBuilder *builder)
{
   json_builder_set_member_name(builder, "registry");
   json_builder_begin_array(builder);
   SaveKey(builder, *RegRoot());
   json_builder_end_array(builder);
}

BOOL RegistryLoad(JsonObject *machine, char **error)
{
   JsonNode *registry = json_object_get_member(machine, "registry");
   if (registry == NULL) {
      return TRUE;
   }
   if (!JSON_NODE_HOLDS_ARRAY(registry)) {
      return Refuse(error, "registry", "expected an array");
   }
   JsonArray *keys = json_node_get_array(registry);
   for (guint i = 0; i < json_array_get_length(keys); i++) {
      if (!LoadKey(json_array_get_element(keys, i), "registry[" + std::to_string(i) + "]", error)) {
         return FALSE;
      }
   }
   return TRUE;
}
