/*
 * win32BackendMachine.cpp --
 *
 *    winsim.dll's control API and machine files for the Win32 back end's tests (see
 *    win32BackendMachine.h).
 */

#include "win32BackendMachine.h"

#include <glib.h>
#include <json-glib/json-glib.h>

#include <functional>

#include "winsim/winsim.h"
#include "winsim/winsim_drivers.h"

namespace {

/* A parsed machine file, freed with its scope. */
struct Parsed {
   // Owned by this struct. It stays NULL when the text does not parse, and the parse error itself
   // is dropped, so callers learn of a failure only through Object() returning NULL.
   JsonNode *root = NULL;
   explicit Parsed(const std::string &text)
   {
      root = json_from_string(text.c_str(), NULL);
   }
   ~Parsed()
   {
      if (root != NULL) {
         json_node_unref(root);
      }
   }
   JsonObject *Object() const
   {
      // A document whose top level is an array or a plain value is treated like one that did not
      // parse.
      return root != NULL && JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : NULL;
   }
   JsonArray *Array(const char *member) const
   {
      JsonObject *object = Object();
      // The array still belongs to the parsed tree, so it must not be used after this Parsed goes
      // out of scope.
      return object != NULL && json_object_has_member(object, member) ? json_object_get_array_member(object, member)
                                                                      : NULL;
   }
};

// The comparisons work on this text, so letter case and the order of array elements count in
// whatever passes through it unfolded.
std::string Compact(JsonNode *node)
{
   // An absent member arrives here as NULL. Giving "" lets a member absent on both sides compare
   // equal.
   if (node == NULL) {
      return "";
   }
   char *text = json_to_string(node, FALSE);
   std::string result = text;
   g_free(text);
   return result;
}

/* Folded copies, so that comparing does not leak: g_utf8_casefold allocates. */
std::string Fold(const char *text)
{
   // NULL folds like "", so a missing member and an empty one compare equal.
   char *folded = g_utf8_casefold(text != NULL ? text : "", -1);
   std::string result = folded;
   g_free(folded);
   return result;
}

// The string belongs to the object's tree: callers use it while the Parsed lives and do not free
// it.
const char *Text(JsonObject *object, const char *member)
{
   return object != NULL && json_object_has_member(object, member) ? json_object_get_string_member(object, member)
                                                                   : NULL;
}

/* The array's object whose `member` is `name` (case ignored), or NULL. */
JsonObject *FindByName(JsonArray *array, const char *member, const char *name)
{
   // A NULL array, meaning a section the save does not have, ends the loop at once and counts as
   // "not found". With duplicates the first match wins.
   for (guint i = 0; array != NULL && i < json_array_get_length(array); i++) {
      JsonObject *item = json_array_get_object_element(array, i);
      if (Fold(Text(item, member)) == Fold(name)) {
         return item;
      }
   }
   return NULL;
}

/* The members of an object other than the named ones, as compact JSON, to compare the rest. */
std::string Without(JsonObject *object, const std::vector<const char *> &left)
{
   JsonNode *node = json_node_new(JSON_NODE_OBJECT);
   JsonObject *copy = json_object_new();
   GList *members = json_object_get_members(object);
   for (GList *m = members; m != NULL; m = m->next) {
      const char *name = (const char *)m->data;
      bool drop = false;
      for (const char *l : left) {
         drop = drop || g_strcmp0(l, name) == 0;
      }
      if (!drop) {
         // The new object takes ownership of the node it is given, while the original stays with
         // its own tree, hence the copy.
         json_object_set_member(copy, name, json_node_copy(json_object_get_member(object, name)));
      }
   }
   // Frees the list alone; the names in it belong to the object.
   g_list_free(members);
   // The node takes over the copy, so the single unref below frees both. For example,
   // {"name":"Mark","type":"REG_DWORD","data":1} without "name" gives
   // {"type":"REG_DWORD","data":1}.
   json_node_take_object(node, copy);
   std::string text = Compact(node);
   json_node_unref(node);
   return text;
}

/* What Wine's service manager writes into every service's key beside Type and ImagePath. */
const char *const kWineServiceValues[] = { "DisplayName", "ErrorControl", "ObjectName", "PreshutdownTimeout",
                                           "Start", "WOW64" };

// Works in two passes: each winsim key is looked up on the Win32 side and compared, then the Win32
// keys are looked up in winsim's list to find the extra ones. Keys are matched by name, so their
// order does not matter.
void CompareRegistry(JsonArray *winsim, JsonArray *win32, std::vector<std::string> *out)
{
   for (guint i = 0; winsim != NULL && i < json_array_get_length(winsim); i++) {
      JsonObject *want = json_array_get_object_element(winsim, i);
      const char *key = Text(want, "key");
      JsonObject *have = FindByName(win32, "key", key);
      if (have == NULL) {
         out->push_back(std::string("registry: no key ") + key);
         continue;
      }
      // The key name was already matched with case ignored and the values are compared one by one
      // below, so both are left out here; what remains is the likes of "volatile" and "class".
      if (Without(want, { "key", "values" }) != Without(have, { "key", "values" })) {
         out->push_back(std::string("registry: ") + key + ": " + Without(want, { "key", "values" }) + " against " +
                        Without(have, { "key", "values" }));
      }
      JsonArray *wantValues = json_object_get_array_member(want, "values");
      JsonArray *haveValues = json_object_get_array_member(have, "values");
      for (guint v = 0; v < json_array_get_length(wantValues); v++) {
         JsonObject *value = json_array_get_object_element(wantValues, v);
         JsonObject *found = FindByName(haveValues, "name", Text(value, "name"));
         // Value names match in any letter case, but the type and data must be the same text.
         if (found == NULL || Without(value, { "name" }) != Without(found, { "name" })) {
            out->push_back(std::string("registry: ") + key + ": value " + Compact(json_array_get_element(wantValues, v)) +
                           (found == NULL ? " missing" : " is " + Without(found, { "name" })));
         }
      }
      // rfind with position 0 tests only for a prefix. The trailing backslash keeps the Services
      // key itself out, while a key deeper below a service still counts.
      bool isService = Fold(key).rfind(Fold("System\\CurrentControlSet\\Services\\"), 0) == 0;
      for (guint v = 0; v < json_array_get_length(haveValues); v++) {
         const char *name = Text(json_array_get_object_element(haveValues, v), "name");
         bool wine = false;
         for (const char *extra : kWineServiceValues) {
            wine = wine || (isService && g_strcmp0(extra, name) == 0);
         }
         // The allowance covers only extra values on the Win32 side. A "Start" that winsim saved
         // and the Win32 back end lost or changed has already been reported by the loop above.
         if (!wine && FindByName(wantValues, "name", name) == NULL) {
            out->push_back(std::string("registry: ") + key + ": value " + name + " only on the Win32 back end");
         }
      }
   }
   for (guint i = 0; win32 != NULL && i < json_array_get_length(win32); i++) {
      const char *key = Text(json_array_get_object_element(win32, i), "key");
      if (FindByName(winsim, "key", key) == NULL) {
         out->push_back(std::string("registry: key ") + key + " only on the Win32 back end");
      }
   }
}

// The modules are winsim's, because it is winsim's file list that also names the module's DLL.
void CompareFiles(JsonArray *winsim, JsonArray *win32, JsonArray *modules, std::vector<std::string> *out)
{
   for (guint i = 0; winsim != NULL && i < json_array_get_length(winsim); i++) {
      JsonObject *want = json_array_get_object_element(winsim, i);
      const char *path = Text(want, "path");
      bool isModule = false;
      for (guint m = 0; modules != NULL && m < json_array_get_length(modules); m++) {
         JsonObject *module = json_array_get_object_element(modules, m);
         // Folder and name are joined to compare with a file's path: "C:\windows\system32" and
         // "newdev.dll" give "C:\windows\system32\newdev.dll".
         std::string modulePath = std::string(Text(module, "folder")) + "\\" + Text(module, "name");
         isModule = isModule || Fold(modulePath.c_str()) == Fold(path);
      }
      JsonObject *have = FindByName(win32, "path", path);
      // Skipped whether or not the Win32 save lists the file. If it does, the second pass finds it
      // in winsim's list and stays silent too.
      if (isModule) {
         continue;
      }
      if (have == NULL || Without(want, { "path" }) != Without(have, { "path" })) {
         out->push_back(std::string("files: ") + Compact(json_array_get_element(winsim, i)) +
                        (have == NULL ? " missing" : " is " + Without(have, { "path" })));
      }
   }
   for (guint i = 0; win32 != NULL && i < json_array_get_length(win32); i++) {
      const char *path = Text(json_array_get_object_element(win32, i), "path");
      if (FindByName(winsim, "path", path) == NULL) {
         out->push_back(std::string("files: ") + path + " only on the Win32 back end");
      }
   }
}

// Unlike keys and files, modules are compared by position, so both saves must list them in the
// same order.
void CompareModules(JsonArray *winsim, JsonArray *win32, std::vector<std::string> *out)
{
   guint count = winsim != NULL ? json_array_get_length(winsim) : 0;
   // A missing section counts as zero modules. Returning on unequal counts also keeps the loop
   // below within both arrays.
   if (count != (win32 != NULL ? json_array_get_length(win32) : 0)) {
      out->push_back("modules: " + std::to_string(count) + " on winsim, " +
                     std::to_string(win32 != NULL ? json_array_get_length(win32) : 0) + " on the Win32 back end");
      return;
   }
   for (guint i = 0; i < count; i++) {
      JsonObject *want = json_array_get_object_element(winsim, i), *have = json_array_get_object_element(win32, i);
      // Name and folder ignore letter case; the exports must agree in case and order.
      if (Fold(Text(want, "name")) != Fold(Text(have, "name")) || Fold(Text(want, "folder")) != Fold(Text(have, "folder")) ||
          Compact(json_object_get_member(want, "exports")) != Compact(json_object_get_member(have, "exports"))) {
         out->push_back("modules: " + Compact(json_array_get_element(winsim, i)) + " is " +
                        Compact(json_array_get_element(win32, i)));
      }
   }
}

} // namespace

bool MachineLoad(const std::string &json, std::string *error)
{
   // Nothing from an earlier test survives into this one. It also means that a refused file leaves
   // a reset machine here, not the previous one.
   winsim_reset();
   return MachineLoadOver(json, error);
}

bool MachineLoadOver(const std::string &json, std::string *error)
{
   char *text = NULL;
   // The result is kept so that the message can be copied and freed before returning. *error is
   // overwritten on success as well.
   bool ok = winsim_load_machine_json(json.data(), json.size(), &text) != FALSE;
   *error = text != NULL ? text : "";
   g_free(text);
   return ok;
}

std::string MachineSave(void)
{
   char *text = winsim_save_machine_json();
   std::string save = text;
   g_free(text);
   return save;
}

void MachineReset(void)
{
   winsim_reset();
}

void MachineReboot(void)
{
   winsim_reboot();
}

int MachineOpenTotal(void)
{
   return winsim_open_total();
}

bool MachineStagePackage(const std::string &infPath)
{
   return winsim_stage_driver_package(infPath.c_str(), TRUE) != FALSE;
}

void MachineClockAdvance(unsigned long long milliseconds)
{
   winsim_clock_advance(milliseconds);
}

std::string ReadText(const std::string &path)
{
   char *text = NULL;
   gsize length = 0;
   // An unreadable file and an empty one both give "", so a caller that needs the content has to
   // check for that.
   if (!g_file_get_contents(path.c_str(), &text, &length, NULL)) {
      return "";
   }
   // Built with the length, so a NUL byte inside the file does not cut the text short.
   std::string result(text, length);
   g_free(text);
   return result;
}

std::vector<std::string> MachineDifferences(const std::string &winsim, const std::string &win32)
{
   // Both trees have to outlive the comparisons, which borrow arrays and strings from them; the
   // lines in out are copies.
   Parsed want(winsim), have(win32);
   std::vector<std::string> out;
   if (want.Object() == NULL || have.Object() == NULL) {
      out.push_back("not a machine file");
      return out;
   }
   CompareRegistry(want.Array("registry"), have.Array("registry"), &out);
   CompareFiles(want.Array("files"), have.Array("files"), want.Array("modules"), &out);
   CompareModules(want.Array("modules"), have.Array("modules"), &out);
   if (Fold(Text(want.Object(), "windowsFolder")) != Fold(Text(have.Object(), "windowsFolder"))) {
      out.push_back(std::string("windowsFolder: ") + Text(have.Object(), "windowsFolder"));
   }
   // These need no allowances and are compared as exact JSON text; a member absent from both saves
   // gives "" twice and passes. Other members, such as "folders" or "uptimeMs", are not compared
   // at all.
   for (const char *member : { "os", "services", "installer", "driverStore", "pendingPackages" }) {
      std::string a = SavedMember(winsim, member), b = SavedMember(win32, member);
      if (a != b) {
         out.push_back(std::string(member) + ": " + a + " on winsim, " + b + " on the Win32 back end");
      }
   }
   return out;
}

bool SavedKey(const std::string &save, const std::string &key, bool *isVolatile, std::string *values)
{
   Parsed parsed(save);
   // The key is found in any letter case.
   JsonObject *entry = FindByName(parsed.Array("registry"), "key", key.c_str());
   // *isVolatile and *values are left untouched in this case.
   if (entry == NULL) {
      return false;
   }
   *isVolatile = json_object_has_member(entry, "volatile") && json_object_get_boolean_member(entry, "volatile");
   *values = Compact(json_object_get_member(entry, "values"));
   return true;
}

std::string SavedMember(const std::string &save, const char *member)
{
   Parsed parsed(save);
   JsonObject *object = parsed.Object();
   // An empty array that is present gives "[]", which callers can tell from the "" of an absent
   // member; "" also stands for a save that is not a JSON object.
   return object != NULL && json_object_has_member(object, member) ? Compact(json_object_get_member(object, member))
                                                                   : "";
}
