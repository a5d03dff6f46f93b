/*
 * probeMain.cpp --
 *
 *    regfile_probe.exe: writes the probe's keys and values into the registry it runs on.
 */

#include <stdio.h>

#include "regFileProbe.h"

int main(void)
{
   LSTATUS status = RegProbeWrite();
   if (status != ERROR_SUCCESS) {
      fprintf(stderr, "regfile_probe: writing HKEY_LOCAL_MACHINE\\%s failed with %ld\n", REG_PROBE_KEY, (long)status);
      return 1;
   }
   return 0;
}
