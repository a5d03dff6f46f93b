/*
 * driversFixture.h --
 *
 *    A fresh machine for each test of the driver side (services, files, versions, modules,
 *    installer), checked at the end for anything left open.
 */

#ifndef WINSIM_TESTS_DRIVERS_FIXTURE_H
#define WINSIM_TESTS_DRIVERS_FIXTURE_H

#include <glib.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "winsim/winsim.h"
#include "refusalText.h"
#include "winsim/winsim_drivers.h"

class DriversMachine : public ::testing::Test {
public:   /* the cases of parameterised tests drive it */
   void SetUp() override { winsim_reset(); }
   void TearDown() override
   {
      EXPECT_EQ(winsim_open_total(), 0);
      winsim_reset();
   }

   /* Loads a machine file; fails the test with the machine's message when it is refused. */
   static void Load(const std::string &json)
   {
      char *error = NULL;
      BOOL ok = winsim_load_machine_json(json.c_str(), json.size(), &error);
      EXPECT_TRUE(ok) << (error != NULL ? error : "");
      g_free(error);
   }
   /* The message of a refused machine file ("" when it was accepted). */
   static std::string Refusal(const std::string &json)
   {
      char *error = NULL;
      BOOL ok = winsim_load_machine_json(json.c_str(), json.size(), &error);
      std::string text = ok ? "" : (error != NULL ? error : "(no message)");
      g_free(error);
      return text;
   }
   /* Each machine file (first) is refused with its message (second). */
   static void ExpectRefusals(std::initializer_list<std::pair<const char *, const char *>> cases)
   {
      for (const auto &c : cases) {
         EXPECT_EQ(RefusalText(Refusal(c.first)), c.second) << c.first;
      }
   }
   /* The machine file is refused with its message, and the machine is left as it was. */
   static void ExpectRefused(const char *json, const char *message)
   {
      SCOPED_TRACE(json);
      char *before = winsim_save_machine_json();
      EXPECT_EQ(RefusalText(Refusal(json)), message);
      char *after = winsim_save_machine_json();
      EXPECT_STREQ(before, after) << "a refused file leaves the machine as it was";
      g_free(after);
      g_free(before);
   }
   /* Saves the machine and loads it back. */
   static std::string RoundTrip()
   {
      char *saved = winsim_save_machine_json();
      std::string text(saved);
      g_free(saved);
      winsim_reset();
      Load(text);
      return text;
   }
};

/* A machine file a section refuses, and the message naming the place. */
struct MachineRefusal {
   const char *name;
   const char *json;
   const char *message;
};

#endif /* WINSIM_TESTS_DRIVERS_FIXTURE_H */
