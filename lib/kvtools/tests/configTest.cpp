/* Configuration lookups and array wrapping. */

#include <gtest/gtest.h>

#include "kvtools/kvtools.h"

namespace {

// Runs KVTools_ConfigGetBoolean over a table of configuration texts and KVTools_WrapArray through
// direct calls. Each table row is parsed into a fresh GKeyFile, looked up under the fixed group
// "hallix" and key "disabled", and compared with the result the row expects. The array tests cover
// copied elements, an empty array and refused arguments.
struct BooleanCase {
   const char *ini;       /* the configuration text */
   gboolean defValue;
   gboolean expected;
};

class ConfigGetBoolean : public ::testing::TestWithParam<BooleanCase> {};

TEST_P(ConfigGetBoolean, GivesTheValueOrTheDefault)
{
   const BooleanCase &c = GetParam();
   GKeyFile *config = g_key_file_new();
   // A length of -1 makes GLib read up to the NUL. The empty text must load as well, since one row
   // needs a configuration without groups.
   ASSERT_TRUE(g_key_file_load_from_data(config, c.ini, (gsize)-1, G_KEY_FILE_NONE, NULL)) << c.ini;
   EXPECT_EQ(KVTools_ConfigGetBoolean(config, "hallix", "disabled", c.defValue), c.expected) << c.ini;
   g_key_file_free(config);
}

// Where the stored value is a valid boolean, the row's default is its opposite, so a lookup that
// wrongly fell back would fail the test.
INSTANTIATE_TEST_SUITE_P(
   Table, ConfigGetBoolean,
   ::testing::Values(BooleanCase{ "[hallix]\ndisabled=true\n", FALSE, TRUE },
                     BooleanCase{ "[hallix]\ndisabled=false\n", TRUE, FALSE },
                     BooleanCase{ "[hallix]\ndisabled=1\n", FALSE, TRUE },
                     BooleanCase{ "[hallix]\ndisabled=0\n", TRUE, FALSE },
                     BooleanCase{ "[hallix]\ndisabled = true \n", FALSE, TRUE },
                     /* Not a boolean: the default, whichever it is. */
                     BooleanCase{ "[hallix]\ndisabled=yes\n", FALSE, FALSE },
                     BooleanCase{ "[hallix]\ndisabled=yes\n", TRUE, TRUE },
                     BooleanCase{ "[hallix]\ndisabled=\n", TRUE, TRUE },
                     BooleanCase{ "[hallix]\ndisabled=2\n", FALSE, FALSE },
                     /* Absent key, absent group, other group's key. */
                     BooleanCase{ "[hallix]\nother=true\n", TRUE, TRUE },
                     BooleanCase{ "", FALSE, FALSE },
                     BooleanCase{ "[other]\ndisabled=true\n", FALSE, FALSE }));

TEST(ConfigGetBooleanArgs, NoConfigGivesTheDefault)
{
   EXPECT_TRUE(KVTools_ConfigGetBoolean(NULL, "hallix", "disabled", TRUE));
   EXPECT_FALSE(KVTools_ConfigGetBoolean(NULL, "hallix", "disabled", FALSE));
}

struct Record {
   const char *name;
   int value;
};

TEST(WrapArray, CopiesTheElements)
{
   Record records[3] = { { "a", 1 }, { "b", 2 }, { "c", 3 } };
   GArray *array = KVTools_WrapArray(records, sizeof records[0], 3);
   ASSERT_NE(array, nullptr);
   ASSERT_EQ(array->len, 3u);
   EXPECT_EQ(g_array_get_element_size(array), sizeof(Record));
   records[1].value = 99;  /* the array holds copies, not the caller's storage */
   for (guint i = 0; i < 3; i++) {
      // Element i started as i + 1, so element 1 must still read 2 although its source now holds
      // 99.
      EXPECT_EQ(g_array_index(array, Record, i).value, (int)i + 1);
   }
   EXPECT_STREQ(g_array_index(array, Record, 2).name, "c");
   g_array_free(array, TRUE);
}

TEST(WrapArray, ZeroCountGivesAnEmptyArray)
{
   // NULL is accepted here only because the count is 0.
   GArray *array = KVTools_WrapArray(NULL, sizeof(Record), 0);
   ASSERT_NE(array, nullptr);
   EXPECT_EQ(array->len, 0u);
   g_array_free(array, TRUE);
}

TEST(WrapArray, RefusesMissingElementsOrZeroSize)
{
   Record record = { "a", 1 };
   EXPECT_EQ(KVTools_WrapArray(NULL, sizeof(Record), 2), nullptr);
   EXPECT_EQ(KVTools_WrapArray(&record, 0, 1), nullptr);
}

} // namespace
