/*
 * registryOptions.cpp --
 *
 *    hallix-sim's --registry and --export-registry.
 */

#include "registryOptions.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <json-glib/json-glib.h>
#include <string.h>

#include "winsim/winsim.h"
#include "winsim/winsim_registry_files.h"

namespace {

// Checks an export request, lists the files a run reads, and lays registry files into a scenario's
// machine. An export goes through three functions that share one RegistryExport:
// RegistryExportParse fills it, RegistryExportSpares compares its file with the inputs, and
// RegistryExportWrite hands it to winsim. Added files travel as paths in the registryFiles array
// of the scenario's machineText. RegistryExportInputs reads that array, so it must be called after
// RegistryFilesAdd to see them.
const char kExportOption[] = "--export-registry";

// Compares the part before the first backslash, in any ASCII case. Without a backslash find gives
// npos and substr takes the whole key, so a bare hklm passes, while HKLMX\A fails because the root
// must match entirely.
bool MachineKey(const std::string &key)
{
   size_t sep = key.find('\\');
   std::string root = key.substr(0, sep);
   return g_ascii_strcasecmp(root.c_str(), "HKEY_LOCAL_MACHINE") == 0 || g_ascii_strcasecmp(root.c_str(), "HKLM") == 0;
}

} // namespace

// With neither form given it returns true and leaves the request untouched, so asked keeps its
// value and the caller sees no export.
bool RegistryExportParse(const char *both, const char *key, const char *file, RegistryExport *request,
                         std::string *error)
{
   const std::string usage = std::string(" (") + kExportOption + " KEY=FILE, or --export-key KEY --export-file FILE)";
   if (both != NULL && (key != NULL || file != NULL)) {
      *error = std::string(kExportOption) + " and --export-key or --export-file: give one form" + usage;
      return false;
   }
   if (both != NULL) {
      const char *equals = strchr(both, '=');
      if (equals == NULL || equals == both || equals[1] == '\0') {
         *error = std::string(kExportOption) + " takes KEY=FILE, not '" + both + "'" + usage;
         return false;
      }
      // For HKLM\A=out=1.reg the key is HKLM\A and the file out=1.reg. A key that itself holds an
      // equals sign needs the two-option form.
      request->key.assign(both, (size_t)(equals - both));
      request->file = equals + 1;
   } else if (key != NULL || file != NULL) {
      // An empty value counts as a missing one, and when both are empty the key is the one asked
      // for.
      if (key == NULL || file == NULL || *key == '\0' || *file == '\0') {
         *error = std::string(key == NULL || *key == '\0' ? "--export-file needs --export-key KEY"
                                                          : "--export-key needs --export-file FILE") + usage;
         return false;
      }
      request->key = key;
      request->file = file;
   } else {
      return true;
   }
   request->asked = true;
   if (!MachineKey(request->key)) {
      *error = std::string(kExportOption) + ": '" + request->key +
               "': expected HKEY_LOCAL_MACHINE or a key below it, such as HKEY_LOCAL_MACHINE\\SOFTWARE";
      return false;
   }
   return true;
}

std::vector<std::string> RegistryExportInputs(const std::string &path, const Scenario &scenario)
{
   std::vector<std::string> inputs;
   if (!path.empty()) {
      inputs.push_back(path);
      /* The scenario has been read already; only the name of its machine file is wanted here. */
      JsonParser *parser = json_parser_new();
      // Each step falls back to NULL, so a file that cannot be read or has another shape just adds
      // no machine file.
      JsonNode *root = json_parser_load_from_file(parser, path.c_str(), NULL) ? json_parser_get_root(parser) : NULL;
      JsonObject *object = root != NULL && JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : NULL;
      const char *machine = object != NULL ? json_object_get_string_member_with_default(object, "machineFile", NULL) : NULL;
      if (machine != NULL) {
         char *folder = g_path_get_dirname(path.c_str());
         // A relative machineFile starts from the scenario's folder: runs/a.json naming m.json
         // gives runs/m.json. The string belongs to the parser's tree, so the parser must live
         // until here.
         char *file = g_path_is_absolute(machine) ? g_strdup(machine) : g_build_filename(folder, machine, NULL);
         inputs.push_back(file);
         g_free(file);
         g_free(folder);
      }
      g_object_unref(parser);
   }
   JsonParser *parser = json_parser_new();
   // The machine text is read, not the machine file, because paths from RegistryFilesAdd exist
   // only in the text.
   if (json_parser_load_from_data(parser, scenario.machineText.c_str(), (gssize)scenario.machineText.size(), NULL)) {
      JsonNode *root = json_parser_get_root(parser);
      JsonObject *object = root != NULL && JSON_NODE_HOLDS_OBJECT(root) ? json_node_get_object(root) : NULL;
      JsonNode *files = object != NULL ? json_object_get_member(object, "registryFiles") : NULL;
      JsonArray *list = files != NULL && JSON_NODE_HOLDS_ARRAY(files) ? json_node_get_array(files) : NULL;
      for (guint i = 0; list != NULL && i < json_array_get_length(list); i++) {
         JsonNode *item = json_array_get_element(list, i);
         if (JSON_NODE_HOLDS_VALUE(item) && json_node_get_value_type(item) == G_TYPE_STRING) {
            inputs.push_back(json_node_get_string(item));
         }
      }
   }
   g_object_unref(parser);
   return inputs;
}

bool RegistryExportSpares(const RegistryExport &request, const std::vector<std::string> &inputs,
                          std::string *error)
{
   GStatBuf target;
   if (!request.asked || g_stat(request.file.c_str(), &target) != 0) {
      return true;   /* a file that is not there is no input */
   }
   for (const std::string &input : inputs) {
      GStatBuf read;
      // Device and inode are compared instead of names, so a link or another spelling of the path
      // is caught. An input that stat cannot find is passed over.
      if (g_stat(input.c_str(), &read) == 0 && read.st_dev == target.st_dev && read.st_ino == target.st_ino) {
         *error = std::string(kExportOption) + ": '" + request.file + "' is " +
                  (input == request.file ? "an input of the run" : "the same file as the input '" + input + "'") +
                  "; it is not written over: give another FILE";
         return false;
      }
   }
   return true;
}

// Uses winsim's one machine as scratch space and leaves it reset, so it must run before the
// scenario's machine is loaded. The text is replaced only when every file was read; a bad second
// file leaves it as it was.
bool RegistryFilesAdd(Scenario *scenario, const std::vector<std::string> &files, FILE *notes, std::string *error)
{
   if (files.empty()) {
      return true;
   }
   JsonParser *parser = json_parser_new();
   if (!json_parser_load_from_data(parser, scenario->machineText.c_str(), (gssize)scenario->machineText.size(), NULL) ||
       json_parser_get_root(parser) == NULL || !JSON_NODE_HOLDS_OBJECT(json_parser_get_root(parser))) {
      g_object_unref(parser);
      *error = "the scenario's machine is not an object";
      return false;
   }
   JsonObject *machine = json_node_get_object(json_parser_get_root(parser));
   if (!json_object_has_member(machine, "registryFiles")) {
      json_object_set_array_member(machine, "registryFiles", json_array_new());
   }
   JsonNode *list = json_object_get_member(machine, "registryFiles");
   bool ok = JSON_NODE_HOLDS_ARRAY(list);
   if (!ok) {
      *error = "the scenario's machine has a registryFiles that is not an array";
   }
   for (size_t i = 0; ok && i < files.size(); i++) {
      /* Each file is read once here, so a bad one stops the command before anything runs. */
      gchar *path = g_canonicalize_filename(files[i].c_str(), NULL);
      char *found = NULL, *failure = NULL;
      // Each file is tried on an emptied machine, apart from the ones before it.
      winsim_reset();
      ok = winsim_load_registry_file(path, &found, &failure);
      if (!ok) {
         *error = failure;
      } else {
         if (found != NULL) {
            gchar **lines = g_strsplit(found, "\n", -1);
            for (gchar **line = lines; *line != NULL; line++) {
               if (**line != '\0') {
                  fprintf(notes, "hallix-sim: %s: %s\n", files[i].c_str(), *line);
               }
            }
            g_strfreev(lines);
         }
         // The absolute path is stored, so the entry holds even if the working folder changes.
         json_array_add_string_element(json_node_get_array(list), path);
      }
      g_free(found);
      g_free(failure);
      g_free(path);
   }
   winsim_reset();
   if (ok) {
      char *text = json_to_string(json_parser_get_root(parser), FALSE);
      scenario->machineText = text;
      g_free(text);
   }
   g_object_unref(parser);
   return ok;
}

// Exports from the machine winsim holds now, so call it after the run and before any reset.
bool RegistryExportWrite(const RegistryExport &request, std::string *error)
{
   char *failure = NULL;
   if (!winsim_export_reg_file(request.key.c_str(), request.file.c_str(), &failure)) {
      *error = std::string(kExportOption) + ": " + failure;
      g_free(failure);
      return false;
   }
   return true;
}
