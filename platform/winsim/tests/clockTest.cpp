/*
 * clockTest.cpp --
 *
 *    The machine's clock: Sleep moves it on at once, a restart (the machine file) keeps it, a
 *    reboot starts it again. Events, and waits on them that time out on the clock; a held clock
 *    blocks the waits until it is moved.
 */

#include <glib.h>
#include <gtest/gtest.h>
#include <string.h>

#include <thread>

#include "winsim/winsim.h"
#include "refusalText.h"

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
      EXPECT_EQ("uptimeMs: expected the milliseconds since the boot, 0 or more", RefusalText(error));
      g_free(error);
   }
}

/* Unheld, a wait that times out moves the clock by its time; a set event ends it at once. */
TEST(ClockEvents, WaitsTimeOutOnTheClock)
{
   winsim_reset();
   HANDLE manual = CreateEventW(NULL, TRUE, FALSE, NULL);
   HANDLE automatic = CreateEventW(NULL, FALSE, TRUE, NULL);
   ASSERT_NE(nullptr, manual);
   ASSERT_NE(nullptr, automatic);
   EXPECT_NE(manual, automatic);
   EXPECT_EQ(2, winsim_open_counts().events);

   EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(manual, 5000));
   EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(manual, 0));
   EXPECT_EQ(5000u, GetTickCount64());
   EXPECT_TRUE(SetEvent(manual));
   EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(manual, 5000));
   EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(manual, INFINITE)) << "a manual-reset event stays set";
   /* An auto-reset event made set releases one wait, then is clear. */
   EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(automatic, 1000));
   EXPECT_EQ((DWORD)WAIT_TIMEOUT, WaitForSingleObject(automatic, 1000));
   EXPECT_EQ(6000u, GetTickCount64());

   EXPECT_TRUE(CloseHandle(manual));
   EXPECT_TRUE(CloseHandle(automatic));
   EXPECT_EQ(0, winsim_open_total());
}

/* Handles that are no event, and named events (not simulated: assumed unused), are refused. */
TEST(ClockEvents, WrongHandlesAndNamesAreRefused)
{
   winsim_reset();
   HANDLE bogus = (HANDLE)(uintptr_t)0x1234;
   SetLastError(0);
   EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(bogus, 10));
   EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
   EXPECT_FALSE(SetEvent(bogus));
   EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
   EXPECT_FALSE(CloseHandle(bogus));
   EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
   EXPECT_EQ(nullptr, CreateEventW(NULL, TRUE, FALSE, u"Global\\named"));
   EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());

   HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
   EXPECT_TRUE(CloseHandle(event));
   EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(event, 10)) << "a closed handle";
   EXPECT_EQ(0u, GetTickCount64());

   /* A failed wait is the machine's answer too, and leaves the clock. */
   event = CreateEventW(NULL, TRUE, FALSE, NULL);
   ASSERT_TRUE(winsim_fault_arm("WaitForSingleObject", 1, ERROR_INVALID_HANDLE, FALSE));
   EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(event, 10));
   EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
   EXPECT_EQ(0u, GetTickCount64());
   ASSERT_TRUE(winsim_fault_arm("CloseHandle", 1, ERROR_INVALID_HANDLE, FALSE));
   EXPECT_FALSE(CloseHandle(event));
   EXPECT_EQ(1, winsim_open_counts().events) << "a failed close leaves the event open";
   EXPECT_TRUE(CloseHandle(event));
   winsim_fault_clear();
}

/*
 * Held, a thread's Sleep and timed wait block until the clock is moved to their end, or the
 * event is set; wait_for_sleepers tells when it blocks, and a woken one no longer counts.
 */
TEST(ClockEvents, HeldClockBlocksUntilMoved)
{
   winsim_reset();
   winsim_clock_hold(TRUE);
   HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
   DWORD results[3] = { 0, 0, 0 };
   ULONGLONG times[3] = { 0, 0, 0 };
   std::thread sleeper([&] {
      results[0] = WaitForSingleObject(event, 5000);
      times[0] = GetTickCount64();
      Sleep(1000);
      times[1] = GetTickCount64();
      results[2] = WaitForSingleObject(event, 60000);
      times[2] = GetTickCount64();
   });
   ASSERT_TRUE(winsim_clock_wait_for_sleepers(1, 20000));
   winsim_clock_advance(4999);
   EXPECT_TRUE(winsim_clock_wait_for_sleepers(1, 0)) << "not its time yet";
   winsim_clock_advance(1);
   ASSERT_TRUE(winsim_clock_wait_for_sleepers(1, 20000)) << "in Sleep";
   winsim_clock_advance(2000);
   ASSERT_TRUE(winsim_clock_wait_for_sleepers(1, 20000)) << "in the second wait";
   EXPECT_TRUE(SetEvent(event));
   sleeper.join();
   EXPECT_FALSE(winsim_clock_wait_for_sleepers(1, 0));
   EXPECT_EQ((DWORD)WAIT_TIMEOUT, results[0]);
   EXPECT_EQ(5000u, times[0]);
   EXPECT_EQ(7000u, times[1]) << "a Sleep ends when the clock has passed its end";
   EXPECT_EQ((DWORD)WAIT_OBJECT_0, results[2]);
   EXPECT_EQ(7000u, times[2]) << "the event ended it; no time passed";
   EXPECT_TRUE(CloseHandle(event));

   /* A reset releases the hold, and a thread still blocked goes on. */
   std::thread late([] { Sleep(1000); });
   ASSERT_TRUE(winsim_clock_wait_for_sleepers(1, 20000));
   winsim_reset();
   late.join();
   Sleep(500);
   EXPECT_EQ(500u, GetTickCount64());
}

}  // namespace
