/*
 * hiveFile.cpp --
 *
 *    Hive files (the registry as Windows keeps it on disk, System32\config\SYSTEM, ...) read
 *    through libhivex and laid into the machine where Windows mounts them: a SYSTEM hive at
 *    HKEY_LOCAL_MACHINE\SYSTEM, a SOFTWARE hive at HKEY_LOCAL_MACHINE\SOFTWARE. Values keep
 *    their types and bytes exactly. The file is only read.
 *
 *    The machine file's "registryFiles" member lists such files (.reg or hive, told apart by
 *    their first bytes), laid in before the "registry" member.
 *
 *    Windows makes CurrentControlSet a link to the ControlSet00N that Select\Current names;
 *    this registry has no links, so the control set is laid in under both names, and a change
 *    through one name is not seen through the other.
 */

#include "registryFiles.h"

#include "jsonread/jsonRead.h"

#include "winsim/winsim_registry_files.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <hivex.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace {

struct HiveReader {
   hive_h *hive;
   RegFileContent *content;
   std::vector<bool> seenCells;         /* by offset / 8, up to the file's size */
   std::unordered_set<hive_node_h> seen;
   std::string error;

   std::string Where(const std::vector<std::u16string> &key)
   {
      std::string path;
      for (const std::u16string &part : key) {
         path += (path.empty() ? "" : "\\") + RegUtf8(part);
      }
      return "key " + path;
   }

   bool Fail(const std::vector<std::u16string> &key, const std::string &what)
   {
      error = Where(key) + ": " + what;
      return false;
   }

   bool Values(hive_node_h node, const std::vector<std::u16string> &key, size_t keyIndex)
   {
      hive_value_h *values = hivex_node_values(hive, node);
      if (values == NULL) {
         return Fail(key, std::string("its values cannot be read (") + g_strerror(errno) + ")");
      }
      bool ok = true;
      for (size_t i = 0; ok && values[i] != 0; i++) {
         char *name = hivex_value_key(hive, values[i]);
         /* Held as a number: a type may be any 32 bits, not only those hive_type names. */
         guint32 type = REG_NONE;
         size_t length = 0;
         char *data = name != NULL ? hivex_value_value(hive, values[i], reinterpret_cast<hive_type *>(&type), &length)
                                   : NULL;
         if (name == NULL || data == NULL) {
            ok = Fail(key, std::string("value ") + std::to_string(i) + " cannot be read (" + g_strerror(errno) + ")");
         } else {
            RegFileChange change;
            change.kind = RegFileChange::SET_VALUE;
            change.key = keyIndex;
            change.name = WinsimUtf8ToUtf16(name);
            change.type = type;
            change.data.assign(data, data + length);
            if (change.name.size() > kRegMaxValueNameChars) {
               ok = Fail(key, "a value name longer than " + std::to_string(kRegMaxValueNameChars) + " characters");
            } else {
               content->changes.push_back(std::move(change));
            }
         }
         free(data);
         free(name);
      }
      free(values);
      return ok;
   }

   /* Marks a key read; false when it was already (a damaged hive lists a key twice). */
   bool FirstSight(hive_node_h node)
   {
      /* A key is a cell of the file at an offset aligned to 8 bytes; past the map, the set. */
      size_t cell = node / 8;
      if (cell < seenCells.size()) {
         if (seenCells[cell]) {
            return false;
         }
         seenCells[cell] = true;
         return true;
      }
      return seen.insert(node).second;
   }

   /*
    * The key `node` at `key`, and everything below it; `key` is the same when it returns. The
    * content holds it as its last name below the key `parent` of the content.
    */
   bool Key(hive_node_h node, std::vector<std::u16string> &key, size_t parent)
   {
      if (key.size() > kRegMaxDepth) {
         return Fail(key, "keys nested deeper than " + std::to_string(kRegMaxDepth) + " levels");
      }
      if (!FirstSight(node)) {
         return Fail(key, "a key the hive lists twice (the hive is damaged)");
      }
      RegFileChange change;
      change.kind = RegFileChange::CREATE_KEY;
      change.key = content->keys.size();
      if (parent == kRegFileNoParent) {
         content->keys.push_back(RegFileKey{ parent, key });
      } else {
         content->keys.push_back(RegFileKey{ parent, { key.back() } });
      }
      content->changes.push_back(change);
      if (!Values(node, key, change.key)) {
         return false;
      }
      hive_node_h *children = hivex_node_children(hive, node);
      if (children == NULL) {
         return Fail(key, std::string("its subkeys cannot be read (") + g_strerror(errno) + ")");
      }
      bool ok = true;
      for (size_t i = 0; ok && children[i] != 0; i++) {
         char *name = hivex_node_name(hive, children[i]);
         std::u16string part = name != NULL ? WinsimUtf8ToUtf16(name) : std::u16string();
         if (name == NULL || part.empty() || part.size() > kRegMaxKeyNameChars || part.find(u'\\') != std::u16string::npos) {
            ok = Fail(key, "subkey " + std::to_string(i) + " has no name a key can have");
         } else {
            key.push_back(std::move(part));
            ok = Key(children[i], key, change.key);
            key.pop_back();
         }
         free(name);
      }
      free(children);
      return ok;
   }
};

bool EndsWithNoCase(const std::string &text, const char *suffix)
{
   size_t n = strlen(suffix);
   return text.size() >= n && g_ascii_strcasecmp(text.c_str() + text.size() - n, suffix) == 0 &&
          (text.size() == n || text[text.size() - n - 1] == '/');
}

void GiveError(const std::string &text, char **error)
{
   if (error != NULL) {
      *error = g_strdup(text.c_str());
   }
}

} // namespace

bool HiveFileRead(const char *path, RegFileContent *content, std::string *error)
{
   hive_h *hive = hivex_open(path, 0);
   if (hive == NULL) {
      *error = std::string("not a hive file libhivex can read (") + g_strerror(errno) + ")";
      return false;
   }
   hive_node_h root = hivex_root(hive);
   hive_node_h select = hivex_node_get_child(hive, root, "Select");
   const char *mount = NULL;
   if (select != 0 || EndsWithNoCase(path, "SYSTEM")) {
      mount = "SYSTEM";
   } else if (EndsWithNoCase(path, "SOFTWARE")) {
      mount = "SOFTWARE";
   }
   if (mount == NULL) {
      hivex_close(hive);
      *error = "not known where this hive goes: a SYSTEM hive has a Select key, and other hives are known by "
               "their file names (SYSTEM, SOFTWARE)";
      return false;
   }
   HiveReader reader{ hive, content, {}, {}, {} };
   GStatBuf file;
   if (g_stat(path, &file) == 0 && file.st_size > 0) {
      reader.seenCells.assign((size_t)file.st_size / 8 + 1, false);
   }
   std::vector<std::u16string> top(1, WinsimUtf8ToUtf16(mount));
   bool ok = reader.Key(root, top, kRegFileNoParent);
   if (ok && std::string(mount) == "SYSTEM") {
      /* CurrentControlSet: the control set that Select\Current names. */
      hive_value_h current = select != 0 ? hivex_node_get_value(hive, select, "Current") : 0;
      guint32 type = REG_NONE;
      size_t length = 0;
      if (current == 0 || hivex_value_type(hive, current, reinterpret_cast<hive_type *>(&type), &length) != 0 ||
          type != REG_DWORD ||
          length != 4) {
         content->notes.push_back("SYSTEM\\Select has no REG_DWORD Current: no CurrentControlSet");
      } else if (hivex_node_get_child(hive, root, "CurrentControlSet") != 0) {
         content->notes.push_back("SYSTEM: the hive holds a CurrentControlSet key of its own, kept as it is");
      } else {
         char name[32];
         g_snprintf(name, sizeof name, "ControlSet%03u", (unsigned)hivex_value_dword(hive, current));
         hive_node_h set = hivex_node_get_child(hive, root, name);
         if (set == 0) {
            content->notes.push_back(std::string("SYSTEM\\Select\\Current names ") + name +
                                     ", which the hive does not hold: no CurrentControlSet");
         } else {
            reader.seen.clear();
            reader.seenCells.assign(reader.seenCells.size(), false);
            top.push_back(u"CurrentControlSet");
            ok = reader.Key(set, top, kRegFileNoParent);
         }
      }
   }
   hivex_close(hive);
   if (!ok) {
      *error = reader.error;
   }
   return ok;
}

BOOL winsim_load_hive_file(const char *path, char **notes, char **error)
{
   RegFileGiveNotes({}, notes);
   RegFileContent content;
   std::string failure;
   WINSIM_LOCKED();
   if (!HiveFileRead(path, &content, &failure) || !RegFileApply(&content, &failure)) {
      GiveError(std::string(path) + ": " + failure, error);
      return FALSE;
   }
   RegFileGiveNotes(content.notes, notes);
   return TRUE;
}

BOOL winsim_load_registry_file(const char *path, char **notes, char **error)
{
   char magic[4] = { 0, 0, 0, 0 };
   FILE *file = fopen(path, "rb");
   if (file != NULL) {
      size_t got = fread(magic, 1, sizeof magic, file);
      fclose(file);
      if (got == sizeof magic && memcmp(magic, "regf", 4) == 0) {
         return winsim_load_hive_file(path, notes, error);
      }
   }
   return winsim_load_reg_file(path, notes, error);
}

namespace {

/*
 * "registryFiles": paths of .reg and hive files, relative ones from the machine file's folder.
 * What they hold is saved with the "registry" member, so a saved machine file does not list them.
 */
bool RegistryFilesLoad(JsonRead *read, const JsonAt &machine)
{
   JsonAt files = JsonReadMember(machine, "registryFiles");
   return !JsonReadPresent(files) || JsonReadArray(read, files, [&](const JsonAt &entry) {
      std::string name;
      if (!JsonReadText(read, entry, &name)) {
         return false;
      }
      const std::string &folder = WinsimMachineFileFolder();
      gchar *path = g_path_is_absolute(name.c_str()) || folder.empty()
                       ? g_strdup(name.c_str())
                       : g_build_filename(folder.c_str(), name.c_str(), NULL);
      char *notes = NULL, *error = NULL;
      bool ok = winsim_load_registry_file(path, &notes, &error);
      g_free(path);
      if (ok && notes != NULL) {
         gchar **lines = g_strsplit(notes, "\n", -1);
         for (gchar **line = lines; *line != NULL; line++) {
            if (**line != '\0') {
               g_info("winsim: %s: %s", name.c_str(), *line);
            }
         }
         g_strfreev(lines);
      }
      g_free(notes);
      if (!ok) {
         /* The message names the registry file and where in it. */
         std::string what = error;
         g_free(error);
         return JsonReadFailIn(read, entry, what);
      }
      return true;
   });
}

void RegistryFilesReset(void)
{
}

void RegistryFilesSave(JsonBuilder *)
{
}

const char *const kRegistryFilesMembers[] = { "registryFiles", NULL };

} // namespace

/* Before the registry's own member (order 10), which is laid in over what the files hold. */
WINSIM_COMPONENT(gRegistryFilesComponent, "registryFiles", kRegistryFilesMembers, 9, RegistryFilesReset,
                 RegistryFilesSave, RegistryFilesLoad, NULL);
