/*
 * setOptionFuzzer.cpp --
 *
 *    The "enableHallix" option value on a loaded plug-in whose guest has everything for
 *    "diskdrv" in place. The input is up to three values separated by NUL bytes, handed over
 *    one after another, so repeats, replacements and withdrawals are reached too; then the
 *    pre-shutdown report and the unload.
 */

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzzSupport.h"
#include "hallix.h"
#include "hallixDisk.h"
#include "hallixDriver.h"
#include "hostFixture.h"
#include "pluginReset.h"

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
   FuzzQuietLogs();
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   winsim_reset();
   HallixTestResetPluginState();
   HallixDiskResetTaskState();
   FuzzBuildDriverMachine("diskdrv");

   TestHost *host = new TestHost("");
   if (ToolsOnLoad(&host->ctx) == NULL) {
      fprintf(stderr, "the plug-in refused to load on the fixture machine\n");
      abort();
   }

   std::string input((const char *)data, size);
   size_t start = 0;
   for (int request = 0; request < 3 && start <= input.size(); request++) {
      size_t end = input.find('\0', start);
      if (end == std::string::npos) {
         end = input.size();
      }
      std::string value = input.substr(start, end - start);
      HallixServerSetOption(NULL, &host->ctx, HALLIX_OPTION_NAME, value.c_str(), &gHallixState);
      FuzzCheckNothingOpen("HallixServerSetOption");
      start = end + 1;
   }

   /* The pre-shutdown report carries the accepted service name to the hypervisor. */
   HallixService(NULL, &host->ctx, NULL, SERVICE_CONTROL_PRESHUTDOWN, 0, NULL, &gHallixState);
   FuzzCheckNothingOpen("HallixService");
   HallixShutdown(NULL, &host->ctx, &gHallixState);
   TestFreeRegistrations(&gHallixPluginData);
   delete host;
   HallixTestResetPluginState();
   FuzzCheckNothingOpen("HallixShutdown");
   return 0;
}
