/*
 * loadersFuzzer.cpp --
 *
 *    hallix-sim's loaders: the input as a scenario (ScenarioParse) and as a machine file
 *    (winsim_load_machine_json), and the machine of a scenario that parsed. A machine that
 *    loaded must save to a file that loads again, as a restart does.
 */

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzzSupport.h"
#include "scenario.h"

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
   FuzzQuietLogs();
   return 0;
}

/* Loads a machine file; when it loads, its saved form must load too. */
static void
FuzzLoadMachine(const std::string &text)
{
   winsim_reset();
   char *error = NULL;
   if (!winsim_load_machine_json(text.data(), text.size(), &error)) {
      g_free(error);
      return;
   }
   char *saved = winsim_save_machine_json();
   FuzzRequire(saved != NULL, "saving a loaded machine");
   winsim_reset();
   if (!winsim_load_machine_json(saved, strlen(saved), &error)) {
      fprintf(stderr, "a saved machine does not load: %s\n%s\n", error != NULL ? error : "(no error)", saved);
      abort();
   }
   g_free(saved);
   FuzzCheckNothingOpen("loading a machine");
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string text((const char *)data, size);

   Scenario scenario;
   std::string error;
   /* A "machineFile" resolves against a folder that does not exist: the input reads no files. */
   if (ScenarioParse(text, "fuzz", "/nonexistent-hallix-fuzz", &scenario, &error)) {
      FuzzLoadMachine(scenario.machineText);
   }
   FuzzLoadMachine(text);
   return 0;
}
