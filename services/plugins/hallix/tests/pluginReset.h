/*
 * pluginReset.h --
 *
 *    Puts the plug-in's static records back to what they are before the library's first load,
 *    so every test starts from a fresh load.
 */

#ifndef HALLIX_TESTS_PLUGIN_RESET_H
#define HALLIX_TESTS_PLUGIN_RESET_H

#include <string.h>

#include "hallix.h"

static inline void
HallixTestResetPluginState(void)
{
   HallixReleaseDriverTexts(&gHallixState.driver);
   memset(&gHallixState, 0, sizeof gHallixState);
   gHallixPluginData.registrations = NULL;
   gHallixPluginData.reserved = NULL;
   gHallixPluginData.privateState = NULL;
}

#endif /* HALLIX_TESTS_PLUGIN_RESET_H */
