/*
 * registryManyValuesTest.cpp --
 *
 *    A key with many values: each is found by its name in any letter case, kept in creation
 *    order, overwritten in place, and still found after values before it were deleted (the
 *    names are looked up through an index, not by walking the values).
 */

#include <gtest/gtest.h>

#include <glib.h>

#include <string>

#include "winsim/winsim.h"

namespace {

const unsigned kValues = 600;

std::string Name(unsigned i, bool upper)
{
   char text[32];
   g_snprintf(text, sizeof text, upper ? "DISK_0X%X" : "disk_0x%x", i);
   return text;
}

std::u16string Wide(const std::string &ascii)
{
   return std::u16string(ascii.begin(), ascii.end());
}

bool Query(HKEY key, const std::string &name, DWORD *data)
{
   DWORD type = 0, size = sizeof *data;
   return RegQueryValueExA(key, name.c_str(), NULL, &type, (BYTE *)data, &size) == ERROR_SUCCESS;
}

std::string EnumName(HKEY key, DWORD index)
{
   char name[64];
   DWORD length = sizeof name;
   if (RegEnumValueA(key, index, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
      return "(none)";
   }
   return name;
}

TEST(RegistryManyValues, FoundKeptInOrderAndAfterDeletes)
{
   winsim_reset();
   HKEY key = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Many", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                            &key, NULL));
   for (unsigned i = 0; i < kValues; i++) {
      DWORD data = i;
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, Name(i, false).c_str(), 0, REG_DWORD, (const BYTE *)&data, 4));
   }
   /* Overwriting through another letter case keeps the place and the first spelling. */
   DWORD data = 7777;
   ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, Name(5, true).c_str(), 0, REG_DWORD, (const BYTE *)&data, 4));
   EXPECT_EQ(Name(5, false), EnumName(key, 5));
   DWORD values = 0;
   ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, &values, NULL, NULL, NULL, NULL));
   EXPECT_EQ(kValues, values);

   /* Deleting values moves the later ones up; every remaining one is still found. */
   for (unsigned i = 0; i < kValues; i += 3) {
      ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, Wide(Name(i, i % 2 == 0)).c_str())) << i;
   }
   EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, Wide(Name(0, false)).c_str()));
   for (unsigned i = 0; i < kValues; i++) {
      DWORD read = 0;
      bool found = Query(key, Name(i, i % 2 == 1), &read);
      EXPECT_EQ(i % 3 != 0, found) << i;
      if (found) {
         EXPECT_EQ(i == 5 ? 7777u : i, read) << i;
      }
   }
   EXPECT_EQ(Name(1, false), EnumName(key, 0));
   EXPECT_EQ(Name(kValues - 1, false), EnumName(key, kValues - kValues / 3 - 1));

   /* A value set after the deletes goes last and is found. */
   data = 1;
   ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "late", 0, REG_DWORD, (const BYTE *)&data, 4));
   EXPECT_EQ("late", EnumName(key, kValues - kValues / 3));
   EXPECT_TRUE(Query(key, "LATE", &data));
   RegCloseKey(key);

   /* A deleted tree forgets its values: the same names start afresh. */
   ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Many"));
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Many", 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                            &key, NULL));
   EXPECT_FALSE(Query(key, Name(1, false), &data));
   RegCloseKey(key);
   EXPECT_EQ(0, winsim_open_total());
}

} // namespace
