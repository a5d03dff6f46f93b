/*
 * emptyInputTest.cpp --
 *
 *    Inputs with nothing in them: a machine file with no JSON value at all, and string values
 *    of no bytes read through the ANSI calls.
 */

#include <gtest/gtest.h>
#include <glib.h>

#include <string>

#include "winsim/winsim.h"

namespace {

// Checks that input of no content is handled without side effects: blank machine files are
// refused, and registry strings of zero bytes come back as zero bytes. The counter takes over the
// "Json" log domain while it lives, so a test can tell that the JSON library had nothing to
// complain about. Both tests start from a reset machine and end with no handle open.
struct CriticalCount {
   int count = 0;
   guint handler;
   CriticalCount()
   {
      // The handler keeps `this`, so the object must stay where it is until the destructor removes
      // the handler.
      handler = g_log_set_handler("Json", (GLogLevelFlags)(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                  &CriticalCount::Count, this);
   }
   ~CriticalCount() { g_log_remove_handler("Json", handler); }
   static void Count(const gchar *, GLogLevelFlags, const gchar *, gpointer data)
   {
      static_cast<CriticalCount *>(data)->count++;
   }
};

TEST(EmptyInput, MachineFileWithoutAValueIsRefused)
{
   winsim_reset();
   HKEY key = NULL;
   // A key of its own gives the before and after comparison something to lose.
   ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
             ERROR_SUCCESS);
   RegCloseKey(key);
   char *before = winsim_save_machine_json();

   for (const char *text : { "", " ", "\n\t " }) {
      SCOPED_TRACE(std::string("\"") + text + "\"");
      // Made anew for each text, so the count starts at 0 and covers this load alone.
      CriticalCount json;
      char *error = NULL;
      EXPECT_FALSE(winsim_load_machine_json(text, strlen(text), &error));
      EXPECT_STREQ("machine file: expected an object at the top", error);
      g_free(error);
      EXPECT_EQ(0, json.count) << "no JSON call was handed a missing root";
      char *after = winsim_save_machine_json();
      EXPECT_STREQ(before, after) << "a refused file leaves the machine as it was";
      g_free(after);
   }
   g_free(before);
   EXPECT_EQ(0, winsim_open_total());
}

/* Assumed: Windows returns an empty string value as stored, no bytes and no terminator added. */
TEST(EmptyInput, EmptyStringValuesThroughAnsiCalls)
{
   winsim_reset();
   HKEY key = NULL;
   ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Empty", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
             ERROR_SUCCESS);
   const DWORD types[] = { REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ };
   for (DWORD type : types) {
      SCOPED_TRACE(type);
      // Size 0 stores not even a terminator; the type is all the value has.
      ASSERT_EQ(RegSetValueExA(key, "v", 0, type, (const BYTE *)"", 0), ERROR_SUCCESS);

      DWORD got = 0;
      BYTE data[8] = { 0x55 };
      // Set again before each read, since the call replaces the capacity with the 0 bytes it
      // found.
      DWORD size = sizeof data;
      EXPECT_EQ(RegQueryValueExA(key, "v", NULL, &got, data, &size), ERROR_SUCCESS);
      EXPECT_EQ(type, got);
      EXPECT_EQ(0u, size);
      EXPECT_EQ(0x55, data[0]) << "nothing written";

      char name[8];
      DWORD nameChars = sizeof name;
      size = sizeof data;
      // Each round overwrites "v", so it stays the only value and index 0 finds it.
      EXPECT_EQ(RegEnumValueA(key, 0, name, &nameChars, NULL, &got, data, &size), ERROR_SUCCESS);
      EXPECT_STREQ("v", name);
      EXPECT_EQ(0u, size);
   }
   RegCloseKey(key);
   EXPECT_EQ(0, winsim_open_total());
}

}  // namespace
