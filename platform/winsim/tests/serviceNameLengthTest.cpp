/*
 * serviceNameLengthTest.cpp --
 *
 *    A machine file's service whose name is longer than a registry key name can be: refused
 *    with the place named, the machine left as it was.
 */

#include <gtest/gtest.h>
#include <glib.h>

#include <string>

#include "winsim/winsim.h"

namespace {

TEST(ServiceNameLength, LongerThanAKeyNameIsRefused)
{
   winsim_reset();
   char *before = winsim_save_machine_json();
   struct Case {
      size_t length;
      bool loads;
   } cases[] = { { 255, true }, { 256, false }, { 300, false } };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.length);
      std::string text = "{\"services\": [{\"name\": \"" + std::string(c.length, 's') + "\"}]}";
      char *error = NULL;
      EXPECT_EQ(c.loads, winsim_load_machine_json(text.data(), text.size(), &error) != FALSE) << error;
      if (!c.loads) {
         EXPECT_STREQ("services[0].name: expected a service name of at most 255 characters", error);
         char *after = winsim_save_machine_json();
         EXPECT_STREQ(before, after) << "a refused file leaves the machine as it was";
         g_free(after);
      }
      g_free(error);
      winsim_reset();
   }
   g_free(before);
   EXPECT_EQ(0, winsim_open_total());
}

}  // namespace
