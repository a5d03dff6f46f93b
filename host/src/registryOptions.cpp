/*
 * registryOptions.cpp --
 *
 *    hallix-sim's --registry and --export-registry.
 */

#include "registryOptions.h"

#include <glib.h>
#include <json-glib/json-glib.h>
#include <string.h>

#include "winsim/winsim.h"
#include "winsim/winsim_registry_files.h"

namespace {

// Carries out the registry options before and after a run. RegistryExportTake cuts the export
// request out of argv, RegistryFilesAdd test-loads each file and appends its path to the
// scenario's machine JSON, and RegistryExportWrite saves a key from winsim's present state.
// RegistryFilesAdd resets winsim, so it belongs before the run, while the export must come before
// anything resets the machine again.
const char kExportOption[] = "--export-registry";

bool MachineKey(const std::string &key)
{
   // Without a backslash, find gives npos and substr takes the whole key, so a bare "HKLM" passes.
   // "hklm\SOFTWARE" passes too, as case is ignored, but "HKLMX\A" does not.
   size_t sep = key.find('\\');
   std::string root = key.substr(0, sep);
   return g_ascii_strcasecmp(root.c_str(), "HKEY_LOCAL_MACHINE") == 0 || g_ascii_strcasecmp(root.c_str(), "HKLM") == 0;
}

} // namespace

bool RegistryExportTake(int *argc, char **argv, RegistryExport *request, std::string *error)
{
   for (int i = 1; i < *argc; i++) {
      if (strcmp(argv[i], "--") == 0) {
         break;
      }
      if (strcmp(argv[i], kExportOption) != 0) {
         continue;
      }
      if (request->asked) {
         *error = std::string(kExportOption) + " is given once";
         return false;
      }
      // Both arguments must exist: with the option at index 1, an argc of 4 is enough and 3 is
      // not. They are taken as they stand, even if they begin with a dash.
      if (i + 2 >= *argc) {
         *error = std::string(kExportOption) + " takes a key and a file: " + kExportOption + " KEY FILE";
         return false;
      }
      request->asked = true;
      request->key = argv[i + 1];
      request->file = argv[i + 2];
      if (!MachineKey(request->key)) {
         *error = std::string(kExportOption) + ": '" + request->key +
                  "': expected HKEY_LOCAL_MACHINE or a key below it, such as HKEY_LOCAL_MACHINE\\SOFTWARE";
         return false;
      }
      // Moves the rest down by three, including the NULL that ends argv. With argc 5 and i 1,
      // argv[1] takes argv[4] and argv[2] takes the NULL, leaving argc 2.
      for (int j = i; j + 3 <= *argc; j++) {
         argv[j] = argv[j + 3];
      }
      *argc -= 3;
      // Cancels the loop's increment, so the argument that moved into this slot is examined too; a
      // second export option right behind the first is caught this way.
      i--;
   }
   return true;
}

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
   // machine and list are borrowed from the parser's tree. Changes go straight into that tree, so
   // the parser must live until the text is written out.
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
      // Each file is tried on an empty machine, so an earlier file has no influence on how this
      // one loads.
      winsim_reset();
      ok = winsim_load_registry_file(path, &found, &failure);
      if (!ok) {
         *error = failure;
      } else {
         if (found != NULL) {
            gchar **lines = g_strsplit(found, "\n", -1);
            for (gchar **line = lines; *line != NULL; line++) {
               // A newline at the end of the notes leaves an empty last piece, which is not
               // printed.
               if (**line != '\0') {
                  fprintf(notes, "hallix-sim: %s: %s\n", files[i].c_str(), *line);
               }
            }
            g_strfreev(lines);
         }
         json_array_add_string_element(json_node_get_array(list), path);
      }
      g_free(found);
      g_free(failure);
      g_free(path);
   }
   winsim_reset();
   // The scenario's text is replaced only when every file loaded; after a failure it is as it was.
   if (ok) {
      char *text = json_to_string(json_parser_get_root(parser), FALSE);
      scenario->machineText = text;
      g_free(text);
   }
   g_object_unref(parser);
   return ok;
}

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
