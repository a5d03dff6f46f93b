/*
 * clockTest.cpp --
 *
 *    The machine's clock: Sleep moves it on at once, a restart (the machine file) keeps it, a
 *    reboot starts it again.
 */

#include <glib.h>
#include <gtest/gtest.h>
#include <string.h>

#include "winsim/winsim.h"

namespace {

TEST(Clock, SleepRestartAndReboot)
{
   winsim_reset();
   EXPECT_EQ(0u, GetTickCount64());
   Sleep(5000);
   Sleep(0);
   winsim_clock_advance(250);
   EXPECT_EQ(5250u, GetTickCount64());

   /* A restart of the host process: the same boot, the same uptime. */
   char *machine = winsim_save_machine_json();
   ASSERT_NE(nullptr, strstr(machine, "\"uptimeMs\""));
   winsim_reset();
   EXPECT_EQ(0u, GetTickCount64());
   char *error = NULL;
   ASSERT_TRUE(winsim_load_machine_json(machine, strlen(machine), &error)) << error;
   g_free(machine);
   EXPECT_EQ(5250u, GetTickCount64());

   winsim_reboot();
   EXPECT_EQ(0u, GetTickCount64());
   machine = winsim_save_machine_json();
   EXPECT_EQ(nullptr, strstr(machine, "uptimeMs")) << "a fresh boot writes no uptime";
   g_free(machine);
}

TEST(Clock, MalformedUptimeIsRefused)
{
   winsim_reset();
   const char *bad[] = { R"({"uptimeMs": -1})", R"({"uptimeMs": "5"})", R"({"uptimeMs": 1.5})" };
   for (const char *text : bad) {
      char *error = NULL;
      EXPECT_FALSE(winsim_load_machine_json(text, strlen(text), &error)) << text;
      EXPECT_STREQ("uptimeMs: expected the milliseconds since the boot, 0 or more", error);
      g_free(error);
   }
}

}  // namespace
