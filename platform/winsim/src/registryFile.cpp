/*
 * registryFile.cpp --
 *
 *    The registry's machine-file section "registry": keys depth first, values with their
 *    types by name, data as JSON where it gives back the same bytes and as hex otherwise.
 *    Names are texts; a name that UTF-8 cannot carry exactly (a NUL, a lone surrogate) is
 *    written as its UTF-16 units instead ("keyUtf16", "nameUtf16", "classUtf16": four hex
 *    digits a unit), so every name comes back as it was.
 */

#include "registryTree.h"

#include "jsonread/jsonRead.h"

#include <glib.h>

#include <cstring>

namespace {

// Pairs a registry type with the name the JSON uses for it. The one table serves both directions:
// RegTypeName looks up by number when saving, LoadType by name when loading.
struct TypeName {
   DWORD type;
   const char *name;
};

// A type missing here still survives a save and load, because SaveValue then writes its number and
// LoadType accepts integers.
const TypeName kTypeNames[] = {
   { REG_NONE, "REG_NONE" },         { REG_SZ, "REG_SZ" },       { REG_EXPAND_SZ, "REG_EXPAND_SZ" },
   { REG_BINARY, "REG_BINARY" },     { REG_DWORD, "REG_DWORD" }, { REG_MULTI_SZ, "REG_MULTI_SZ" },
   { REG_QWORD, "REG_QWORD" },
};


} // namespace

// Looks the type up in kTypeNames. NULL means the type has no name there, and SaveValue then falls
// back to the number. The text is a literal, so callers must not free it.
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
bool EncodeData(DWORD type, const JsonAt &data, std::vector<BYTE> *bytes, const char **expected)
{
   // A throwaway reader: when a read fails here the caller reports *expected at the right place
   // itself. DecodeData also runs this function merely as a test, where a failure is no error at
   // all.
   JsonRead probe;
   bytes->clear();
   if (type == REG_SZ || type == REG_EXPAND_SZ) {
      *expected = "expected a text";
      std::string text;
      if (!JsonReadText(&probe, data, &text)) {
         return false;
      }
      *bytes = RegWideBytes(WinsimUtf8ToUtf16(text.c_str()) + u'\0');
      return true;
   }
   // The range stops at G_MAXINT64 for REG_QWORD because the number is read as a signed 64-bit
   // integer. Larger values have to come as "hex".
   if (type == REG_DWORD || type == REG_QWORD) {
      *expected = type == REG_DWORD ? "expected an integer 0-4294967295"
                                    : "expected an integer 0-9223372036854775807";
      gint64 number = 0;
      if (!JsonReadInteger(&probe, data, 0, type == REG_DWORD ? (gint64)G_MAXUINT32 : G_MAXINT64, &number)) {
         return false;
      }
      // Lowest byte first, at the full width of the type: 258 as REG_DWORD gives 02 01 00 00.
      size_t size = type == REG_DWORD ? 4 : 8;
      for (size_t i = 0; i < size; i++) {
         bytes->push_back((BYTE)((guint64)number >> (8 * i)));
      }
      return true;
   }
   if (type == REG_MULTI_SZ) {
      *expected = "expected an array of non-empty texts";
      std::u16string joined;
      if (!JsonReadArray(&probe, data, [&](const JsonAt &item) {
             std::string text;
             // An empty text is refused because its lone terminator would read as the end of the
             // list.
             if (!JsonReadText(&probe, item, &text) || text.empty()) {
                return false;
             }
             // Each text brings its own NUL and one more closes the list: ["a", "b"] becomes the
             // units a, NUL, b, NUL, NUL. An empty array becomes a single NUL.
             joined += WinsimUtf8ToUtf16(text.c_str()) + u'\0';
             return true;
          })) {
         return false;
      }
      *bytes = RegWideBytes(joined + u'\0');
      return true;
   }
   *expected = "this type takes \"hex\"";
   // REG_NONE, REG_BINARY and types outside the table end up here, so their bytes travel as "hex"
   // only.
   return false;
}

/* The "data" member that gives exactly these bytes back, or NULL when only "hex" can. */
JsonNode *DecodeData(const RegValue &value)
{
   // Each branch below makes a best guess at the JSON form without checking every odd case. The
   // encoding at the end decides whether the guess stands. The caller owns the node returned.
   JsonNode *node = NULL;
   const std::vector<BYTE> &bytes = value.data;
   // Texts need whole UTF-16 units and at least one of them, since the last is dropped as the
   // terminator. A text value of zero bytes is therefore written as hex.
   if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) &&
       bytes.size() % 2 == 0 && bytes.size() >= 2) {
      std::u16string wide(bytes.size() / 2, u'\0');
      memcpy(&wide[0], bytes.data(), bytes.size());
      // Dropped without looking whether it is a NUL. Data stored without a terminator, such as 61
      // 00 62 00, gives "a" here, encodes back to 61 00 00 00, and so goes out as hex.
      wide.pop_back();
      if (value.type == REG_MULTI_SZ) {
         node = json_node_new(JSON_NODE_ARRAY);
         JsonArray *array = json_array_new();
         size_t start = 0;
         // Cuts at each NUL. With the final NUL gone, a, NUL, b, NUL gives "a" and "b", then start
         // reaches 4, the size, and the loop ends without adding an empty text.
         while (start < wide.size()) {
            size_t end = wide.find(u'\0', start);
            end = end == std::u16string::npos ? wide.size() : end;
            json_array_add_string_element(array, RegUtf8(wide.substr(start, end - start)).c_str());
            start = end + 1;
         }
         // The node takes over the array's reference, so the array is not released here.
         json_node_take_array(node, array);
      } else {
         node = json_node_new(JSON_NODE_VALUE);
         json_node_set_string(node, RegUtf8(wide).c_str());
      }
   } else if ((value.type == REG_DWORD && bytes.size() == 4) || (value.type == REG_QWORD && bytes.size() == 8)) {
      // Puts the bytes together lowest first, the reverse of the loop in EncodeData: 2a 00 00 00
      // gives 42.
      guint64 number = 0;
      for (size_t i = 0; i < bytes.size(); i++) {
         number |= (guint64)bytes[i] << (8 * i);
      }
      // A JSON integer node holds a signed 64-bit number, so a REG_QWORD with its top bit set
      // leaves node NULL and is written as hex.
      if (number <= (guint64)G_MAXINT64) {
         node = json_node_new(JSON_NODE_VALUE);
         json_node_set_int(node, (gint64)number);
      }
   }
   if (node != NULL) {
      /* Only what encodes back to the very same bytes is written as "data". */
      std::vector<BYTE> again;
      const char *ignored = NULL;
      // Also catches what EncodeData refuses: a REG_MULTI_SZ of two NULs decodes to one empty
      // text, which it does not take, so those bytes stay hex.
      if (!EncodeData(value.type, JsonReadRoot(node, ""), &again, &ignored) || again != bytes) {
         json_node_unref(node);
         node = NULL;
      }
   }
   return node;
}

// Reads two digits a byte, in either case: "0aFF" gives 10 and 255. An empty text is valid and
// gives no bytes. On false, *bytes may hold the pairs read so far.
bool ParseHex(const char *text, std::vector<BYTE> *bytes)
{
   bytes->clear();
   size_t length = strlen(text);
   // The even length is also what keeps text[i + 1] inside the text in the loop.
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

// The inverse of ParseHex, in lower case and without separators. No bytes give an empty text,
// which ParseHex reads back as no bytes.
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

/* Four hex digits per UTF-16 unit. */
std::string FormatUnits(const std::u16string &text)
{
   std::string digits;
   digits.reserve(text.size() * 4);
   for (char16_t c : text) {
      char unit[5];
      g_snprintf(unit, sizeof unit, "%04x", (unsigned)c);
      digits += unit;
   }
   return digits;
}

// Undoes FormatUnits, highest digit first: "0041d800" gives the letter A and a lone surrogate.
// Surrogates are not checked, since carrying names that are not valid UTF-16 is the purpose of
// this form.
bool ParseUnits(const std::string &digits, std::u16string *text)
{
   text->clear();
   if (digits.size() % 4 != 0) {
      return false;
   }
   for (size_t i = 0; i < digits.size(); i += 4) {
      unsigned unit = 0;
      for (size_t j = i; j < i + 4; j++) {
         int digit = g_ascii_xdigit_value(digits[j]);
         if (digit < 0) {
            return false;
         }
         unit = unit << 4 | (unsigned)digit;
      }
      text->push_back((char16_t)unit);
   }
   return true;
}

/*
 * A name given as a text (`member`) or as UTF-16 units (`member` + "Utf16"), not both; false
 * with the failure recorded (`notText` when the text is not one). *given is false when neither
 * is there.
 */
bool LoadName(JsonRead *read, const JsonAt &entry, const char *member, const char *notText, std::u16string *name,
              bool *given)
{
   std::string unitsMember = std::string(member) + "Utf16";
   // Both forms are looked up before either is read, so that an entry with both is refused rather
   // than one of them silently winning.
   JsonAt textAt = JsonReadMember(entry, member), unitsAt = JsonReadMember(entry, unitsMember.c_str());
   *given = JsonReadPresent(textAt) || JsonReadPresent(unitsAt);
   name->clear();
   if (JsonReadPresent(textAt) && JsonReadPresent(unitsAt)) {
      return JsonReadFail(read, entry, std::string("expected either \"") + member + "\" or \"" + unitsMember + "\"");
   }
   if (JsonReadPresent(unitsAt)) {
      // The reader's own message goes to the probe, and the failure recorded in `read` is the one
      // that tells the user about units and digits.
      JsonRead probe;
      std::string digits;
      if (!JsonReadText(&probe, unitsAt, &digits) || !ParseUnits(digits, name)) {
         return JsonReadFail(read, unitsAt, "expected a text of UTF-16 units, four hex digits each");
      }
      return true;
   }
   // Stays empty when neither form is there. The name is then empty too, and only *given tells
   // that apart from a name written as "".
   std::string text;
   JsonRead probe;
   if (JsonReadPresent(textAt) && !JsonReadText(&probe, textAt, &text)) {
      return JsonReadFail(read, textAt, notText);
   }
   *name = WinsimUtf8ToUtf16(text.c_str());
   return true;
}

/* Writes a name as a text when UTF-8 gives it back exactly, else as its units. */
void SaveName(JsonBuilder *builder, const char *member, const std::u16string &name)
{
   // Decided for the whole text: in a key path, one name with a lone surrogate puts the entire
   // path into units, backslashes included.
   if (RegUtf8Exact(name)) {
      json_builder_set_member_name(builder, member);
      json_builder_add_string_value(builder, RegUtf8(name).c_str());
   } else {
      json_builder_set_member_name(builder, (std::string(member) + "Utf16").c_str());
      json_builder_add_string_value(builder, FormatUnits(name).c_str());
   }
}

// Takes a name from kTypeNames, matched exactly and with case, or a plain number. The text is
// tried first, then absence is ruled out, so a missing type is reported as missing and not as a
// bad integer.
bool LoadType(JsonRead *read, const JsonAt &at, DWORD *type)
{
   JsonRead probe;
   std::string name;
   gint64 number = 0;
   if (JsonReadText(&probe, at, &name)) {
      std::vector<const char *> names;
      for (const TypeName &known : kTypeNames) {
         if (name == known.name) {
            *type = known.type;
            return true;
         }
         names.push_back(known.name);
      }
      // Only the first of the near names is offered, and none when nothing comes close.
      std::vector<std::string> near = JsonReadNearest(name, names);
      return JsonReadFail(read, at, "unknown type '" + name + "'" +
                                       (near.empty() ? std::string() : "; did you mean \"" + near[0] + "\"?"));
   }
   if (!JsonReadPresent(at)) {
      return JsonReadFail(read, at, "missing");
   }
   if (!JsonReadInteger(&probe, at, 0, G_MAXUINT32, &number)) {
      return JsonReadFail(read, at, "expected a type name or an integer 0-4294967295");
   }
   *type = (DWORD)number;
   return true;
}

// Reads one entry of a key's "values" and stores it. The name, the type and the data are all
// checked before RegStoreValue, so a refused entry leaves the key as it was.
bool LoadValue(JsonRead *read, const JsonAt &entry, RegNode &key)
{
   JsonAt nameAt = JsonReadMember(entry, "name"), data = JsonReadMember(entry, "data"),
          hex = JsonReadMember(entry, "hex");
   DWORD type = REG_NONE;
   std::u16string valueName;
   bool given = false;
   if (!JsonReadObject(read, entry, { "name", "nameUtf16", "type", "data", "hex" }) ||
       !LoadName(read, entry, "name", "expected a text", &valueName, &given)) {
      return false;
   }
   // An empty name is allowed, being the key's default value, but it has to be written out as "".
   if (!given) {
      return JsonReadFail(read, nameAt, "missing");
   }
   // Points later failures at the member the name really came from.
   if (!JsonReadPresent(nameAt)) {
      nameAt = JsonReadMember(entry, "nameUtf16");
   }
   if (valueName.size() > kRegMaxValueNameChars) {
      return JsonReadFail(read, nameAt, "longer than " + std::to_string(kRegMaxValueNameChars) + " characters");
   }
   if (!LoadType(read, JsonReadMember(entry, "type"), &type)) {
      return false;
   }
   std::vector<BYTE> bytes;
   // Equal means both are there or neither is; exactly one must be.
   if (JsonReadPresent(data) == JsonReadPresent(hex)) {
      return JsonReadFail(read, entry, "expected either \"data\" or \"hex\"");
   }
   if (JsonReadPresent(hex)) {
      JsonRead probe;
      std::string digits;
      if (!JsonReadText(&probe, hex, &digits) || !ParseHex(digits.c_str(), &bytes)) {
         return JsonReadFail(read, hex, "expected a text of hexadecimal digit pairs");
      }
   } else {
      const char *expected = NULL;
      // The type is needed first, because it decides which JSON form "data" must have.
      if (!EncodeData(type, data, &bytes, &expected)) {
         return JsonReadFail(read, data, expected);
      }
   }
   RegStoreValue(key, valueName, type, bytes);
   return true;
}

// Lays one entry into the tree under RegRoot(): finds or creates the key, then sets its class and
// values. The path, the volatile flag and the class are read before the tree is touched; values
// are stored one at a time after that.
bool LoadKey(JsonRead *read, const JsonAt &entry)
{
   JsonAt pathAt = JsonReadMember(entry, "key"), volatileAt = JsonReadMember(entry, "volatile"),
          classAt = JsonReadMember(entry, "class"), values = JsonReadMember(entry, "values");
   if (!JsonReadObject(read, entry, { "key", "keyUtf16", "values", "class", "classUtf16", "volatile" })) {
      return false;
   }
   std::u16string path, keyClass;
   bool given = false, classGiven = false;
   std::vector<std::u16string> parts;
   const char *notPath = "expected a key path: names of 1 to 255 characters separated by single backslashes";
   if (!LoadName(read, entry, "key", notPath, &path, &given)) {
      return false;
   }
   // As in LoadValue, failures about the path point at the form that was used.
   if (!JsonReadPresent(pathAt) && given) {
      pathAt = JsonReadMember(entry, "keyUtf16");
   }
   // A path without any names would be the root itself, which gets no entry from SaveTree either.
   if (!given || RegSplitPath(path, &parts) != ERROR_SUCCESS || parts.empty()) {
      return JsonReadFail(read, pathAt, notPath);
   }
   if (parts.size() > kRegMaxDepth) {
      return JsonReadFail(read, pathAt, "a key " + std::to_string(parts.size()) + " levels deep; Windows allows " +
                                           std::to_string(kRegMaxDepth));
   }
   bool isVolatile = false;
   if (!JsonReadOptionalBool(read, volatileAt, &isVolatile) ||
       !LoadName(read, entry, "class", "expected a text", &keyClass, &classGiven)) {
      return false;
   }
   // The key may already be there, from an earlier entry or as a step on the way to a deeper key.
   std::shared_ptr<RegNode> key = RegWalk(RegRoot(), parts);
   if (key == NULL) {
      /* Keys on the way that the file does not list are ordinary keys. */
      std::vector<std::u16string> above(parts.begin(), parts.end() - 1);
      std::shared_ptr<RegNode> parent;
      bool created = false;
      // Two steps, so that isVolatile applies to the last name alone. For a path of one name,
      // `above` is empty and the parent is the root.
      if (RegCreatePath(RegRoot(), above, false, &parent, &created) != ERROR_SUCCESS ||
          RegCreatePath(parent, std::vector<std::u16string>(1, parts.back()), isVolatile, &key, &created) !=
             ERROR_SUCCESS) {
         return JsonReadFail(read, volatileAt, "a key below a volatile key must be volatile");
      }
   } else if (key->isVolatile != isVolatile) {
      return JsonReadFail(read, volatileAt, "differs from the same key listed before");
   }
   // Without a class in the entry, the key keeps the one it has, so a second entry for it does not
   // clear the first one's class.
   if (classGiven) {
      key->keyClass = keyClass;
   }
   // "values" may be left out for a key with none. A second entry for the same key adds its values
   // to those already stored.
   return !JsonReadPresent(values) ||
          JsonReadArray(read, values, [&](const JsonAt &value) { return LoadValue(read, value, *key); });
}

// Writes what LoadValue reads: a name in one of its two forms, the type, then either "data" or
// "hex", never both.
void SaveValue(JsonBuilder *builder, const RegValue &value)
{
   json_builder_begin_object(builder);
   SaveName(builder, "name", value.name);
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
      // The builder takes ownership of the node, so it is not released here.
      json_builder_add_value(builder, data);
   } else {
      json_builder_set_member_name(builder, "hex");
      json_builder_add_string_value(builder, FormatHex(value.data).c_str());
   }
   json_builder_end_object(builder);
}

/*
 * Keys depth first, each key's subkeys in name order, walked with a stack. A key that holds
 * nothing of its own and has subkeys is left out: its first subkey's entry creates it at the
 * same place.
 */
void SaveTree(JsonBuilder *builder, const RegNode &root)
{
   // An explicit stack keeps deep trees off the call stack. It holds plain pointers, as `names`
   // does, so the tree must not change during the walk.
   std::vector<const RegNode *> pending(1, &root);
   std::vector<const std::u16string *> names;    /* the path of the key being written */
   while (!pending.empty()) {
      const RegNode &node = *pending.back();
      pending.pop_back();
      // Cuts the path back to this key's level. After A and A\B, the sibling C at depth 1 shrinks
      // the list to one place and then overwrites A. The places above are still right, because a
      // key is visited before its subkeys.
      names.resize(node.depth);
      if (node.depth > 0) {
         names[node.depth - 1] = &node.name;
      }
      // Volatile keys and keys with a class are never plain: LoadKey would recreate a missing one
      // as an ordinary key without a class.
      bool plain = node.values.empty() && node.keyClass.empty() && !node.isVolatile;
      // The root has no parent and gets no entry. A plain key without subkeys is written, since no
      // other entry would bring it back.
      if (node.parent != NULL && !(plain && !node.subkeys.empty())) {
         std::u16string path;
         for (const std::u16string *name : names) {
            path += (path.empty() ? u"" : u"\\") + *name;
         }
         json_builder_begin_object(builder);
         SaveName(builder, "key", path);
         if (!node.keyClass.empty()) {
            SaveName(builder, "class", node.keyClass);
         }
         if (node.isVolatile) {
            json_builder_set_member_name(builder, "volatile");
            json_builder_add_boolean_value(builder, TRUE);
         }
         json_builder_set_member_name(builder, "values");
         json_builder_begin_array(builder);
         for (const RegValue &value : node.values) {
            SaveValue(builder, value);
         }
         json_builder_end_array(builder);
         json_builder_end_object(builder);
      }
      // Pushed last to first, so that the first subkey is popped next and the order of names
      // holds.
      for (size_t i = node.subkeys.size(); i-- > 0;) {
         pending.push_back(&node.subkeys.at(i));
      }
   }
}

} // namespace

// Adds the section as a member, so the builder must have an object open. An empty registry gives
// an empty array.
void RegistrySave(JsonBuilder *builder)
{
   json_builder_set_member_name(builder, "registry");
   json_builder_begin_array(builder);
   SaveTree(builder, *RegRoot());
   json_builder_end_array(builder);
}

// A machine without the section loads successfully and leaves the registry untouched. Entries go
// straight into the tree in file order, so those before a refused one remain there.
bool RegistryLoad(JsonRead *read, const JsonAt &machine)
{
   JsonAt registry = JsonReadMember(machine, "registry");
   return !JsonReadPresent(registry) ||
          JsonReadArray(read, registry, [&](const JsonAt &entry) { return LoadKey(read, entry); });
}

// A const at namespace scope is private to its source file in C++ unless declared extern. The NULL
// marks the end of the list.
extern const char *const kRegistryMembers[] = { "registry", NULL };
