/*
 * regFileFuzzer.cpp --
 *
 *    The .reg reader: a file that loads must export (or be refused for a name a .reg file
 *    cannot carry), and the export must load into an empty machine as the same registry and
 *    export again to the very same bytes.
 */

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzzSupport.h"
#include "winsim/winsim_registry_files.h"

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
   FuzzQuietLogs();
   return 0;
}

static std::string
SavedMachine(void)
{
   char *json = winsim_save_machine_json();
   FuzzRequire(json != NULL, "saving the machine");
   std::string text = json;
   g_free(json);
   return text;
}

/* The whole registry as a .reg file; empty with *refusal set when it cannot be written. */
static std::string
Exported(std::string *refusal)
{
   size_t length = 0;
   char *error = NULL;
   void *bytes = winsim_export_reg_data("HKEY_LOCAL_MACHINE", &length, &error);
   *refusal = error != NULL ? error : "";
   g_free(error);
   std::string out = bytes != NULL ? std::string((const char *)bytes, length) : std::string();
   g_free(bytes);
   if ((bytes == NULL) == refusal->empty()) {
      fprintf(stderr, "an export gives either its bytes or a refusal\n");
      abort();
   }
   return out;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   winsim_reset();
   const std::string empty = SavedMachine();
   char *error = NULL, *notes = NULL;
   BOOL loaded = winsim_load_reg_data(data, size, &notes, &error);
   g_free(notes);
   if (!loaded) {
      FuzzRequire(error != NULL, "a refusal names its place");
      g_free(error);
      FuzzRequire(SavedMachine() == empty, "a refused file leaves the machine as it was");
      return 0;
   }
   const std::string machine = SavedMachine();
   std::string refusal;
   const std::string exported = Exported(&refusal);
   if (exported.empty()) {
      if (refusal.find("holds a line break or NUL, which a .reg file cannot") == std::string::npos) {
         fprintf(stderr, "an export refused: %s\n", refusal.c_str());
         abort();
      }
      return 0;
   }
   winsim_reset();
   if (!winsim_load_reg_data(exported.data(), exported.size(), NULL, &error)) {
      fprintf(stderr, "an export does not load: %s\n", error != NULL ? error : "(no error)");
      abort();
   }
   if (SavedMachine() != machine) {
      fprintf(stderr, "an export loads as another registry:\n%s\n---\n%s\n", machine.c_str(), SavedMachine().c_str());
      abort();
   }
   if (Exported(&refusal) != exported) {
      fprintf(stderr, "an export of the export differs\n");
      abort();
   }
   FuzzCheckNothingOpen("loading a .reg file");
   winsim_reset();
   return 0;
}
