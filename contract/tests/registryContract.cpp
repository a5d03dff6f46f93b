/*
 * registryContract.cpp --
 *
 *    The registry calls the plug-in makes (policy read, driver discovery, the disk-state
 *    store), each under a scratch key HKLM\SOFTWARE\HallixContract.
 */

#include "contract.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

const WCHAR kRoot[] = CONTRACT_W("SOFTWARE\\HallixContract");

// Gives each test an empty scratch key, open as root with all access, and removes it afterwards.
// Derived fixtures must call this SetUp before they create anything, as the helpers work below
// root, and close their own handles before this TearDown.
class RegistryContract : public ContractTest {
protected:
   void SetUp() override
   {
      ContractTest::SetUp();
      // Clears what an interrupted run may have left, since tests count and list what is under
      // root. The result is ignored because the key is normally absent.
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRoot);
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRoot, 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                               &root, NULL));
   }

   void TearDown() override
   {
      // Closed before the deletion, because a deleted key lingers until its last handle is closed.
      // The deletion must succeed, so a test may empty the scratch key but not remove it.
      RegCloseKey(root);
      EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRoot));
      ContractTest::TearDown();
   }

   /* A subkey of the scratch key, created with all access; the caller closes it. */
   HKEY Create(const WCHAR *path)
   {
      HKEY key = NULL;
      EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL));
      return key;
   }

   // For tests that need the key to exist but not a handle to it. Missing parents are created on
   // the way, as RegCreateKeyExW makes the whole path.
   void MakeSubkey(const WCHAR *path)
   {
      HKEY key = Create(path);
      RegCloseKey(key);
   }

   // Stores the text as UTF-16 with its terminator, which the registry counts as data:
   // "C:\Drivers" has 10 characters and is stored as 11 * 2 = 22 bytes. A reader can then treat
   // the data as a terminated string.
   void SetString(HKEY key, const WCHAR *name, const std::string &text, DWORD type = REG_SZ)
   {
      ContractWide wide = ContractUtf16(text);
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE *>(wide.c_str()),
                                              (DWORD)((wide.size() + 1) * sizeof(WCHAR))));
   }

   void SetDword(HKEY key, const WCHAR *name, DWORD value)
   {
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                              sizeof value));
   }

   bool Exists(const WCHAR *path) { return ContractKeyExists(root, ContractUtf8(path)); }

   /* Names of the subkeys in enumeration order, until ERROR_NO_MORE_ITEMS. */
   std::vector<std::string> SubkeyNames(HKEY key)
   {
      std::vector<std::string> names;
      for (DWORD index = 0;; index++) {
         WCHAR name[64];
         // Set anew in each round, because the call replaces the capacity with the length of the
         // name. Carried over, the 3 left by "mid" would make "zeta" fail with ERROR_MORE_DATA.
         DWORD cch = 64;
         LSTATUS rc = RegEnumKeyExW(key, index, name, &cch, NULL, NULL, NULL, NULL);
         if (rc == ERROR_NO_MORE_ITEMS) {
            break;
         }
         EXPECT_EQ(ERROR_SUCCESS, rc) << "index " << index;
         // Stops at the first unexpected error, and after 65 names in case the enumeration never
         // reports its end.
         if (rc != ERROR_SUCCESS || index > 64) {
            break;
         }
         // The returned length leaves out the terminator. Comparing it with a UTF-8 size works
         // because the names used here are ASCII, one byte to a character.
         EXPECT_EQ(ContractUtf8(name).size(), cch);
         names.push_back(ContractUtf8(name));
      }
      return names;
   }

   HKEY root = NULL;
};

TEST_F(RegistryContract, CreateReportsNewThenExistingAndMakesIntermediateKeys)
{
   HKEY key = NULL;
   DWORD disposition = 0;
   // One call makes a, a\b and a\b\c; the disposition speaks of the last key in the path.
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, CONTRACT_W("a\\b\\c"), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                                            &disposition));
   EXPECT_EQ((DWORD)REG_CREATED_NEW_KEY, disposition);
   RegCloseKey(key);
   EXPECT_TRUE(Exists(CONTRACT_W("a")));
   EXPECT_TRUE(Exists(CONTRACT_W("a\\b")));

   // Reset so that the second answer cannot be the first one left in place.
   disposition = 0;
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, CONTRACT_W("a\\b\\c"), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                                            &disposition));
   EXPECT_EQ((DWORD)REG_OPENED_EXISTING_KEY, disposition);
   RegCloseKey(key);
}

/* RegCreateKeyEx refuses a Reserved other than zero; RegSetValueEx does not look at it (seen under Wine). */
TEST_F(RegistryContract, ReservedIsCheckedByCreateKeyNotBySetValue)
{
   HKEY key = NULL;
   DWORD disposition = 0;
   EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(root, CONTRACT_W("reserved"), 1, NULL, 0, KEY_ALL_ACCESS, NULL,
                                                      &key, &disposition));
   // The refused call must not have created the key; the next call then creates it with Reserved
   // at zero.
   EXPECT_FALSE(Exists(CONTRACT_W("reserved")));
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, CONTRACT_W("reserved"), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                                            &disposition));
   DWORD value = 7;
   EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, CONTRACT_W("v"), 1, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                           sizeof value));
   DWORD read = 0;
   DWORD size = sizeof read;
   EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, CONTRACT_W("v"), NULL, NULL, reinterpret_cast<BYTE *>(&read), &size));
   // Reading 7 back shows that the value was really stored in spite of the nonzero Reserved, not
   // just that the call reported success.
   EXPECT_EQ(7u, read);
   RegCloseKey(key);
}

TEST_F(RegistryContract, OpeningAMissingKeyFailsWithFileNotFoundAndNoHandle)
{
   // A handle value that is not NULL, so that finding NULL afterwards proves the failed call wrote
   // to it. It is set again before the second call for the same reason.
   HKEY key = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
   EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(root, CONTRACT_W("missing"), 0, KEY_QUERY_VALUE, &key));
   /* Assumed: a failed open leaves NULL in *phkResult (what Windows 10 does). */
   EXPECT_EQ(NULL, key);
   key = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
   // Here the parent is missing as well, and the narrow form must give the same error as the wide
   // one.
   EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(root, "missing\\deeper", 0, KEY_QUERY_VALUE, &key));
   EXPECT_EQ(NULL, key);
}

/* Each call checks the right it needs on the handle it is given. */
struct AccessCase {
   const char *name;
   REGSAM access;
   LSTATUS (*call)(HKEY root, HKEY key);   /* a call on HKLM\...\k opened with `access` */
   LSTATUS expected;
   const char *difference = NULL;          /* a known difference of the platform, and its answer */
   LSTATUS differenceAnswer = ERROR_SUCCESS;
};

/* A key k with a DWORD v and a subkey. */
class RegistryAccessContract : public RegistryContract, public ::testing::WithParamInterface<AccessCase> {
protected:
   // The handles used for seeding are closed again, so the test reaches k only through the handle
   // it opens with the rights of its case. The value v and the subkey give the enumerating calls
   // an entry at index 0; on an empty key they would answer ERROR_NO_MORE_ITEMS instead.
   void SetUp() override
   {
      RegistryContract::SetUp();
      HKEY seed = Create(CONTRACT_W("k"));
      SetDword(seed, CONTRACT_W("v"), 7);
      RegCloseKey(seed);
      MakeSubkey(CONTRACT_W("k\\child"));
   }
};

// Opening k must succeed for each set of rights in the table; the access check under test happens
// later, when the case's call uses the handle.
TEST_P(RegistryAccessContract, CallsNeedTheAccessTheirHandleWasOpenedWith)
{
   const AccessCase &c = GetParam();
   SCOPED_TRACE(c.name);
   HKEY key = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(root, CONTRACT_W("k"), 0, c.access, &key));
   // The platform's own answer replaces the expected one only where the case names a difference
   // and ContractKnownDifference confirms it. A case without a name keeps its expected result on
   // both platforms.
   LSTATUS expected = c.difference != NULL && ContractKnownDifference(c.difference) ? c.differenceAnswer : c.expected;
   EXPECT_EQ(expected, c.call(root, key));
   RegCloseKey(key);
}

// The unnamed first parameter is the scratch key, which only CreateNewSubkey needs; it is here to
// fit the function pointer in AccessCase.
LSTATUS SetValue(HKEY, HKEY key)
{
   DWORD data = 1;
   return RegSetValueExW(key, CONTRACT_W("v"), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data), sizeof data);
}

LSTATUS QueryValue(HKEY, HKEY key)
{
   DWORD data = 1, size = sizeof data;
   return RegQueryValueExW(key, CONTRACT_W("v"), NULL, NULL, reinterpret_cast<BYTE *>(&data), &size);
}

// Index 0 is the subkey "child" made in SetUp, and 16 characters are enough for it, so a refusal
// can only be about access.
LSTATUS EnumKey(HKEY, HKEY key)
{
   WCHAR name[16];
   DWORD cch = 16;
   return RegEnumKeyExW(key, 0, name, &cch, NULL, NULL, NULL, NULL);
}

LSTATUS EnumValue(HKEY, HKEY key)
{
   WCHAR name[16];
   DWORD cch = 16;
   return RegEnumValueW(key, 0, name, &cch, NULL, NULL, NULL, NULL);
}

// Asks for KEY_READ on the new key, so the outcome depends on the parent handle and not on rights
// wanted for the child. After a success the subkey is removed again; after a failure the handle
// must be NULL.
LSTATUS CreateNewSubkey(HKEY root, HKEY key)
{
   HKEY sub = NULL;
   LSTATUS rc = RegCreateKeyExW(key, CONTRACT_W("new"), 0, NULL, 0, KEY_READ, NULL, &sub, NULL);
   if (rc == ERROR_SUCCESS) {
      RegCloseKey(sub);
      // Deleted by its path from root, which has all access, because the handle under test may
      // hold KEY_READ alone.
      RegDeleteKeyW(root, CONTRACT_W("k\\new"));
   } else {
      EXPECT_EQ(NULL, sub);
   }
   return rc;
}

LSTATUS QueryInfo(HKEY, HKEY key)
{
   DWORD subkeys = 0;
   return RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
}

// The combined rights matter here: KEY_WRITE allows setting values and creating subkeys but not
// reading values, while KEY_READ includes both KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS.
INSTANTIATE_TEST_SUITE_P(
   Table, RegistryAccessContract,
   ::testing::Values(AccessCase{ "SetWithQueryAccess", KEY_QUERY_VALUE, SetValue, ERROR_ACCESS_DENIED },
                     AccessCase{ "SetWithSetAccess", KEY_SET_VALUE, SetValue, ERROR_SUCCESS },
                     AccessCase{ "QueryWithWriteAccess", KEY_WRITE, QueryValue, ERROR_ACCESS_DENIED },
                     AccessCase{ "QueryWithQueryAccess", KEY_QUERY_VALUE, QueryValue, ERROR_SUCCESS },
                     AccessCase{ "EnumKeyWithQueryAccess", KEY_QUERY_VALUE, EnumKey, ERROR_ACCESS_DENIED },
                     AccessCase{ "EnumKeyWithEnumerateAccess", KEY_ENUMERATE_SUB_KEYS, EnumKey, ERROR_SUCCESS },
                     AccessCase{ "EnumValueWithEnumerateAccess", KEY_ENUMERATE_SUB_KEYS, EnumValue, ERROR_ACCESS_DENIED },
                     AccessCase{ "EnumValueWithReadAccess", KEY_READ, EnumValue, ERROR_SUCCESS },
                     /* Creating checks the parent key's security descriptor, not the handle's access. */
                     AccessCase{ "CreateWithReadAccess", KEY_READ, CreateNewSubkey, ERROR_SUCCESS },
                     AccessCase{ "CreateWithCreateAccess", KEY_CREATE_SUB_KEY, CreateNewSubkey, ERROR_SUCCESS },
                     AccessCase{ "QueryInfoWithSetAccess", KEY_SET_VALUE, QueryInfo, ERROR_ACCESS_DENIED,
                                 "RegQueryInfoKeyW.access", ERROR_SUCCESS },
                     AccessCase{ "QueryInfoWithReadAccess", KEY_READ, QueryInfo, ERROR_SUCCESS }),
   [](const ::testing::TestParamInfo<AccessCase> &info) { return std::string(info.param.name); });

// What a read of one value of the "typed" key must report. The size is in bytes and includes the
// terminator of a text: 22 for "C:\Drivers" and 30 for "%SystemRoot%\x", which is returned
// unexpanded.
struct TypedCase {
   const char *name;
   const WCHAR *value;
   DWORD type;
   DWORD size;
};

/* A key "typed" with a text, an expandable text, a DWORD and three bytes. */
class RegistryTypedContract : public RegistryContract {
protected:
   void SetUp() override
   {
      RegistryContract::SetUp();
      key = Create(CONTRACT_W("typed"));
      SetString(key, CONTRACT_W("text"), "C:\\Drivers");
      SetString(key, CONTRACT_W("expand"), "%SystemRoot%\\x", REG_EXPAND_SZ);
      // Four different bytes, so that a swapped order or a partial read would change the number.
      SetDword(key, CONTRACT_W("number"), 0x01020304);
      const BYTE binary[3] = { 1, 2, 3 };
      ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, CONTRACT_W("binary"), 0, REG_BINARY, binary, sizeof binary));
   }
   void TearDown() override
   {
      // Must come before the base TearDown, which deletes the tree this key is in.
      RegCloseKey(key);
      RegistryContract::TearDown();
   }
   HKEY key = NULL;
};

class RegistryTypedReadContract : public RegistryTypedContract, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(RegistryTypedReadContract, TypedReadsGiveTypeAndSizeInBytes)
{
   const TypedCase &c = GetParam();
   SCOPED_TRACE(c.name);
   /* No buffer: the size alone. */
   DWORD type = 0, size = 0;
   EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, c.value, NULL, &type, NULL, &size));
   EXPECT_EQ(c.type, type);
   EXPECT_EQ(c.size, size);
   /* A buffer larger than needed: the size is what was written. */
   BYTE data[128];
   // The filler shows where writing stopped. For the three binary bytes, data[3] must still be
   // 0xEE after the read.
   memset(data, 0xEE, sizeof data);
   type = 0;
   // The size goes in as the capacity of the buffer and comes out as the number of bytes stored,
   // so it must be set again after the query without a buffer.
   size = sizeof data;
   EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, c.value, NULL, &type, data, &size));
   EXPECT_EQ(c.type, type);
   EXPECT_EQ(c.size, size);
   EXPECT_EQ(0xEE, data[c.size]);
}

INSTANTIATE_TEST_SUITE_P(
   Table, RegistryTypedReadContract,
   ::testing::Values(TypedCase{ "Text", CONTRACT_W("text"), REG_SZ, (DWORD)sizeof(CONTRACT_W("C:\\Drivers")) },
                     TypedCase{ "Expandable", CONTRACT_W("expand"), REG_EXPAND_SZ,
                                (DWORD)sizeof(CONTRACT_W("%SystemRoot%\\x")) },
                     TypedCase{ "Dword", CONTRACT_W("number"), REG_DWORD, 4 },
                     TypedCase{ "Binary", CONTRACT_W("binary"), REG_BINARY, 3 }),
   [](const ::testing::TestParamInfo<TypedCase> &info) { return std::string(info.param.name); });

TEST_F(RegistryTypedContract, ReadsGiveTheDataAndAMissingValueIsNotFound)
{
   WCHAR text[32];
   DWORD size = sizeof text;
   ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, CONTRACT_W("text"), NULL, NULL, reinterpret_cast<BYTE *>(text), &size));
   // Works on the buffer as a terminated string, which holds because SetString stored the
   // terminator with the text.
   EXPECT_EQ("C:\\Drivers", ContractUtf8(text));
   DWORD number = 0;
   size = sizeof number;
   ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, CONTRACT_W("number"), NULL, NULL, reinterpret_cast<BYTE *>(&number), &size));
   EXPECT_EQ(0x01020304u, number);

   DWORD type = 77;
   size = 4;
   EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, CONTRACT_W("absent"), NULL, &type, reinterpret_cast<BYTE *>(&number), &size));
}

struct ShortBufferCase {
   const char *name;
   DWORD shortBy;           /* the capacity is the size needed less this, or 1 byte when 0 */
};

class RegistryShortBufferContract : public RegistryContract, public ::testing::WithParamInterface<ShortBufferCase> {};

// A query that does not fit must still report the type and the full size, so that a caller can
// allocate and ask again.
TEST_P(RegistryShortBufferContract, QueryGivesMoreDataWithTheSizeAndType)
{
   const ShortBufferCase &c = GetParam();
   SCOPED_TRACE(c.name);
   HKEY key = Create(CONTRACT_W("short"));
   SetString(key, CONTRACT_W("text"), "abcdef");
   const DWORD needed = (DWORD)sizeof(CONTRACT_W("abcdef"));
   BYTE data[64];
   // "abcdef" needs 7 * 2 = 14 bytes. The cases offer 13, where only half of the terminator is cut
   // off, and 1, which does not hold even one character.
   DWORD type = 0, size = c.shortBy != 0 ? needed - c.shortBy : 1;
   EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, CONTRACT_W("text"), NULL, &type, data, &size));
   EXPECT_EQ(needed, size);
   EXPECT_EQ((DWORD)REG_SZ, type);
   RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryShortBufferContract,
                         ::testing::Values(ShortBufferCase{ "OneByteShort", 1 }, ShortBufferCase{ "OneByte", 0 }),
                         [](const ::testing::TestParamInfo<ShortBufferCase> &info) {
                            return std::string(info.param.name);
                         });

TEST_F(RegistryContract, EnumeratingIntoShortBuffersGivesMoreData)
{
   HKEY key = Create(CONTRACT_W("enum"));
   MakeSubkey(CONTRACT_W("enum\\abcdef"));
   SetDword(key, CONTRACT_W("0x12345"), 3);

   /* A key name of 6 characters needs 7 with its terminator. */
   WCHAR name[32];
   // Room for the letters but not for the terminator, which the capacity has to include. With 7
   // the call succeeds and returns 6, the length without it.
   DWORD cch = 6;
   EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExW(key, 0, name, &cch, NULL, NULL, NULL, NULL));
   /* Assumed: the count is left as it was (Windows reports no size here; RegQueryInfoKey does). */
   EXPECT_EQ(6u, cch);
   cch = 7;
   EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key, 0, name, &cch, NULL, NULL, NULL, NULL));
   EXPECT_EQ(6u, cch);
   EXPECT_EQ("abcdef", ContractUtf8(name));

   /* The value name does not fit. */
   DWORD data = 0, size = sizeof data, type = 0;
   // "0x12345" has 7 characters and needs 8 with its terminator, so this is one short. The data
   // would fit, which leaves the name as the only cause.
   cch = 7;
   EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &cch, NULL, &type, reinterpret_cast<BYTE *>(&data), &size));
   EXPECT_EQ(7u, cch);

   /* The data does not fit: the size needed is reported. */
   BYTE tiny[2];
   size = sizeof tiny;
   // Now the name fits easily and the 4 bytes of the DWORD do not fit into 2, so the error comes
   // from the data alone.
   cch = 32;
   EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &cch, NULL, &type, tiny, &size));
   EXPECT_EQ(4u, size);
   EXPECT_EQ((DWORD)REG_DWORD, type);

   /* The narrow form the disk-state store uses, with no type asked for. */
   char narrow[32];
   // Both counts were changed by the calls before and must describe the new buffers again.
   cch = 32;
   size = sizeof data;
   ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(key, 0, narrow, &cch, NULL, NULL, reinterpret_cast<BYTE *>(&data), &size));
   EXPECT_STREQ("0x12345", narrow);
   EXPECT_EQ(7u, cch);
   EXPECT_EQ(4u, size);
   EXPECT_EQ(3u, data);
   RegCloseKey(key);
}

/* Four subkeys and four values of the same names, made in an order that is not sorted. */
class RegistryOrderContract : public RegistryContract {
protected:
   void SetUp() override
   {
      RegistryContract::SetUp();
      key = Create(CONTRACT_W("order"));
      // The spelling order, the sorted order and the creation order all differ: "Alpha" sorts
      // first ignoring case but is made second, and "zeta" is made first but sorts last.
      for (const WCHAR *name : { CONTRACT_W("zeta"), CONTRACT_W("Alpha"), CONTRACT_W("mid"), CONTRACT_W("beta") }) {
         HKEY sub = NULL;
         // KEY_READ is enough, as the subkey is closed at once; the value of the same name is set
         // on the parent.
         ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key, name, 0, NULL, 0, KEY_READ, NULL, &sub, NULL));
         RegCloseKey(sub);
         SetDword(key, name, 1);
      }
   }

   void TearDown() override
   {
      RegCloseKey(key);
      RegistryContract::TearDown();
   }

   HKEY key = NULL;
};

/* Windows keeps a key's subkeys sorted by name, ignoring case, and enumerates them so. */
TEST_F(RegistryOrderContract, SubkeysEnumerateSortedByName)
{
   EXPECT_EQ((std::vector<std::string>{ "Alpha", "beta", "mid", "zeta" }), SubkeyNames(key));
}

/* Values come in the order they were first set. Past the last index: ERROR_NO_MORE_ITEMS. */
TEST_F(RegistryOrderContract, ValuesEnumerateInSetOrderAndEveryListEnds)
{
   std::vector<std::string> values;
   // Runs past the four values that were set, so a surplus entry would show up in the comparison
   // below.
   for (DWORD index = 0; index < 8; index++) {
      char name[32];
      DWORD cch = sizeof name;
      if (RegEnumValueA(key, index, name, &cch, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) {
         break;
      }
      values.push_back(name);
   }
   // A platform with this known difference lists the values sorted by name, like subkeys, instead
   // of in the order they were set.
   if (ContractKnownDifference("RegEnumValue.order")) {
      EXPECT_EQ((std::vector<std::string>{ "Alpha", "beta", "mid", "zeta" }), values);
   } else {
      EXPECT_EQ((std::vector<std::string>{ "zeta", "Alpha", "mid", "beta" }), values);
   }

   WCHAR name[32];
   DWORD cch = 32;
   // Four entries take the indexes 0 to 3, so 4 is the first one past the end; 40 shows that the
   // answer is the same far beyond it.
   EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key, 4, name, &cch, NULL, NULL, NULL, NULL));
   cch = 32;
   EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key, 40, name, &cch, NULL, NULL, NULL, NULL));
   cch = 32;
   EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 4, name, &cch, NULL, NULL, NULL, NULL));
   char narrow[32];
   cch = 32;
   // The scratch key has one subkey, "order", so index 1 is already past its end. This covers the
   // narrow form.
   EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExA(root, 1, narrow, &cch, NULL, NULL, NULL, NULL));
}

TEST_F(RegistryContract, DeleteTreeRemovesEverythingBelowAndReportsAMissingKey)
{
   // Values are set on the deepest key and on the top one, so the deletion has to deal with nested
   // keys as well as with values at both ends.
   HKEY key = Create(CONTRACT_W("tree\\x\\y"));
   SetDword(key, CONTRACT_W("v"), 1);
   RegCloseKey(key);
   key = Create(CONTRACT_W("tree"));
   SetDword(key, CONTRACT_W("top"), 1);
   RegCloseKey(key);

   EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(root, CONTRACT_W("tree")));
   EXPECT_FALSE(Exists(CONTRACT_W("tree")));
   EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(root, CONTRACT_W("tree")));
   // A path whose parent is missing gives the same error as a missing last key.
   EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(root, CONTRACT_W("never\\there")));

   /* No subkey name: the key's contents go, the key stays. */
   key = Create(CONTRACT_W("kept\\inner"));
   RegCloseKey(key);
   key = Create(CONTRACT_W("kept"));
   SetDword(key, CONTRACT_W("v"), 1);
   EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(key, NULL));
   // Starting from 9 shows that the zeros below were written by the call and were not there
   // before. The handle is still usable, because the key itself was kept.
   DWORD subkeys = 9, values = 9;
   EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL,
                                             NULL, NULL));
   EXPECT_EQ(0u, subkeys);
   EXPECT_EQ(0u, values);
   RegCloseKey(key);
   EXPECT_TRUE(Exists(CONTRACT_W("kept")));
}

TEST_F(RegistryContract, DeleteKeyRefusesAKeyWithSubkeys)
{
   MakeSubkey(CONTRACT_W("parent\\child"));
   // Unlike RegDeleteTreeW this call does not descend, so the child must go first. The refusal
   // must also leave the child in place.
   EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(root, CONTRACT_W("parent")));
   EXPECT_TRUE(Exists(CONTRACT_W("parent\\child")));
   EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(root, CONTRACT_W("parent\\child")));
   EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(root, CONTRACT_W("parent")));
   EXPECT_FALSE(Exists(CONTRACT_W("parent")));
   EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(root, CONTRACT_W("parent")));
}

TEST_F(RegistryContract, QueryInfoCountsSubkeysValuesAndLongestNames)
{
   HKEY key = Create(CONTRACT_W("info"));
   DWORD subkeys = 9, values = 9;
   ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL,
                                             NULL, NULL));
   EXPECT_EQ(0u, subkeys);
   EXPECT_EQ(0u, values);

   MakeSubkey(CONTRACT_W("info\\0x1:0x2"));
   MakeSubkey(CONTRACT_W("info\\longer-name"));
   // One level too deep to count. If it were included, there would be three subkeys and the
   // longest name would have 22 characters instead of 11.
   MakeSubkey(CONTRACT_W("info\\longer-name\\grandchild-not-counted"));
   SetDword(key, CONTRACT_W("a"), 1);
   SetString(key, CONTRACT_W("value-name"), "123456789");
   SetDword(key, CONTRACT_W("b"), 2);

   DWORD maxSubkey = 0, maxValueName = 0, maxValue = 0;
   ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, NULL, NULL, NULL, &subkeys, &maxSubkey, NULL, &values,
                                             &maxValueName, &maxValue, NULL, NULL));
   EXPECT_EQ(2u, subkeys);
   EXPECT_EQ(3u, values);
   /* Lengths in characters without the terminator; the longest data in bytes. */
   EXPECT_EQ(11u, maxSubkey);
   EXPECT_EQ(10u, maxValueName);
   // The text takes (9 + 1) * 2 = 20 bytes and is longer than the 4 bytes of either DWORD. Here
   // the terminator counts, while in the name lengths above it does not.
   EXPECT_EQ((DWORD)sizeof(CONTRACT_W("123456789")), maxValue);
   RegCloseKey(key);
}

TEST_F(RegistryContract, NamesIgnoreCaseButKeepTheirSpelling)
{
   HKEY key = Create(CONTRACT_W("MixedCase"));
   SetDword(key, CONTRACT_W("Enabled"), 1);
   RegCloseKey(key);

   DWORD disposition = 0;
   // Opens the key made as "MixedCase"; a comparison that respected case would create a second key
   // and report REG_CREATED_NEW_KEY.
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, CONTRACT_W("MIXEDCASE"), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                                            &disposition));
   EXPECT_EQ((DWORD)REG_OPENED_EXISTING_KEY, disposition);
   DWORD data = 0, size = sizeof data;
   EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, CONTRACT_W("ENABLED"), NULL, NULL, reinterpret_cast<BYTE *>(&data), &size));
   EXPECT_EQ(1u, data);
   /* Setting under another spelling overwrites the value and keeps the first spelling. */
   SetDword(key, CONTRACT_W("enabled"), 2);
   WCHAR name[32];
   DWORD cch = 32;
   size = sizeof data;
   ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 0, name, &cch, NULL, NULL, reinterpret_cast<BYTE *>(&data), &size));
   EXPECT_EQ("Enabled", ContractUtf8(name));
   EXPECT_EQ(2u, data);
   cch = 32;
   // Nothing at index 1 proves that "enabled" replaced the data of "Enabled" and did not add a
   // second value.
   EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key, 1, name, &cch, NULL, NULL, NULL, NULL));
   RegCloseKey(key);

   // One name, in its first spelling, although the key was also reached as "MIXEDCASE".
   EXPECT_EQ((std::vector<std::string>{ "MixedCase" }), SubkeyNames(root));
   HKEY narrow = NULL;
   EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(root, "mixedcase", 0, KEY_READ, &narrow));
   RegCloseKey(narrow);
}

/* The disk-state store's round trip: narrow adapter keys and REG_DWORD values under a wide key. */
TEST_F(RegistryContract, NarrowCallsRoundTripTheStoreLayout)
{
   HKEY store = Create(CONTRACT_W("OnlineDisks"));
   HKEY adapter = NULL;
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(store, "0x2:0x10", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &adapter, NULL));
   DWORD flags = 3;
   ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(adapter, "0x5", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&flags),
                                           sizeof flags));
   RegCloseKey(adapter);

   char name[32];
   DWORD cch = 32;
   ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(store, 0, name, &cch, NULL, NULL, NULL, NULL));
   EXPECT_STREQ("0x2:0x10", name);
   EXPECT_EQ(8u, cch);
   // The adapter key is opened by the name just enumerated and not by a literal, so this also
   // checks that a narrow name can be passed straight back to a narrow open.
   ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(store, name, 0, KEY_READ, &adapter));
   DWORD type = 0, data = 0, size = sizeof data;
   ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(adapter, "0x5", NULL, &type, reinterpret_cast<BYTE *>(&data), &size));
   EXPECT_EQ((DWORD)REG_DWORD, type);
   EXPECT_EQ(3u, data);
   RegCloseKey(adapter);
   RegCloseKey(store);
}

/*
 * Volatile keys, as the reboot mark uses them: a volatile key may sit under a durable one and
 * is listed with its siblings; a durable key under it is ERROR_CHILD_MUST_BE_VOLATILE.
 */
TEST_F(RegistryContract, VolatileKeyIsListedAndTakesOnlyVolatileChildren)
{
   HKEY mark = NULL;
   DWORD disposition = 0;
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, CONTRACT_W("RebootPending"), 0, NULL, REG_OPTION_VOLATILE,
                                            KEY_ALL_ACCESS, NULL, &mark, &disposition));
   EXPECT_EQ((DWORD)REG_CREATED_NEW_KEY, disposition);
   MakeSubkey(CONTRACT_W("Store"));
   MakeSubkey(CONTRACT_W("Adapter"));
   // RebootPending was made first but is listed second: a volatile key takes its sorted place
   // among durable ones.
   EXPECT_EQ((std::vector<std::string>{ "Adapter", "RebootPending", "Store" }), SubkeyNames(root));

   // Not NULL, so that the check after the refused call can tell a written NULL from an untouched
   // variable.
   HKEY child = (HKEY)(ULONG_PTR)0x1234;
   EXPECT_EQ(ERROR_CHILD_MUST_BE_VOLATILE, RegCreateKeyExW(mark, CONTRACT_W("Durable"), 0, NULL,
                                                           REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &child,
                                                           NULL));
   EXPECT_EQ((HKEY)NULL, child);
   EXPECT_FALSE(Exists(CONTRACT_W("RebootPending\\Durable")));
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(mark, CONTRACT_W("Volatile"), 0, NULL, REG_OPTION_VOLATILE,
                                            KEY_ALL_ACCESS, NULL, &child, NULL));
   RegCloseKey(child);
   EXPECT_EQ(std::vector<std::string>{ "Volatile" }, SubkeyNames(mark));
   RegCloseKey(mark);

   /* Opening an existing durable key with the option leaves it durable. */
   HKEY store = NULL;
   // The option takes effect only when a key is created, and Store exists already.
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, CONTRACT_W("Store"), 0, NULL, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                            NULL, &store, &disposition));
   EXPECT_EQ((DWORD)REG_OPENED_EXISTING_KEY, disposition);
   // This success is the proof: under a volatile Store, a durable child would be refused with
   // ERROR_CHILD_MUST_BE_VOLATILE, as it was under RebootPending.
   ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(store, CONTRACT_W("Entry"), 0, NULL, REG_OPTION_NON_VOLATILE,
                                            KEY_ALL_ACCESS, NULL, &child, NULL));
   RegCloseKey(child);
   RegCloseKey(store);
}

/* The reboot case has a scratch key of its own: its first half leaves it for the second. */
const WCHAR kRebootRoot[] = CONTRACT_W("SOFTWARE\\HallixContractReboot");

// The two helpers work under kRebootRoot and leave the inherited root alone, because TearDown
// deletes that one after each test and nothing in it could last until the second half. The first
// helper must run, and the platform restart, before the second.
class RegistryRebootContract : public RegistryContract {
protected:
   /* Before the reboot: a volatile key beside a durable one, each with a value, both listed. */
   void CreateVolatileBesideDurable()
   {
      // An earlier first half may have left this key without a second half to remove it, and its
      // entries would spoil the list checked below.
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRebootRoot);
      HKEY top = NULL, mark = NULL, store = NULL;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRebootRoot, 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                               &top, NULL));
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(top, CONTRACT_W("RebootPending"), 0, NULL, REG_OPTION_VOLATILE,
                                               KEY_ALL_ACCESS, NULL, &mark, NULL));
      SetDword(mark, CONTRACT_W("v"), 1);
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(top, CONTRACT_W("Store"), 0, NULL, REG_OPTION_NON_VOLATILE,
                                               KEY_ALL_ACCESS, NULL, &store, NULL));
      SetDword(store, CONTRACT_W("v"), 2);
      /* One call that creates two keys makes both volatile. */
      HKEY now = NULL;
      // Session does not exist yet, so the one call creates it too. Had it become durable, it
      // would still be listed next to Store after the reboot and fail the check there.
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(top, CONTRACT_W("Session\\Now"), 0, NULL, REG_OPTION_VOLATILE,
                                               KEY_ALL_ACCESS, NULL, &now, NULL));
      RegCloseKey(now);
      EXPECT_EQ((std::vector<std::string>{ "RebootPending", "Session", "Store" }), SubkeyNames(top));
      RegCloseKey(store);
      RegCloseKey(mark);
      RegCloseKey(top);
   }

   /* After it: the volatile keys are gone, the durable one is there with its value. */
   void CheckVolatileGoneDurableKept()
   {
      HKEY top = NULL;
      ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRebootRoot, 0, KEY_ALL_ACCESS, &top));
      // Session and RebootPending must both be gone; the list shows this for the pair, and the
      // open that follows shows the error a caller gets.
      EXPECT_EQ(std::vector<std::string>{ "Store" }, SubkeyNames(top));
      HKEY mark = (HKEY)(ULONG_PTR)0x1234;
      EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(top, CONTRACT_W("RebootPending"), 0, KEY_READ, &mark));
      EXPECT_EQ((HKEY)NULL, mark);
      DWORD value = 0, size = sizeof value, type = 0;
      HKEY store = NULL;
      ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(top, CONTRACT_W("Store"), 0, KEY_READ, &store));
      EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(store, CONTRACT_W("v"), NULL, &type, (LPBYTE)&value, &size));
      // The value 2 belongs to Store, while the volatile key held 1, so the data is known to come
      // from the right key.
      EXPECT_EQ(2u, value);
      RegCloseKey(store);
      RegCloseKey(top);
      // Nothing else removes this key after a completed run, as the inherited TearDown knows only
      // kRoot.
      EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRebootRoot));
   }
};

TEST_F(RegistryRebootContract, ARebootDropsTheVolatileKeyAndKeepsItsDurableSibling)
{
   CreateVolatileBesideDurable();
   // Without a reboot in this process the volatile keys would still be there, so the check cannot
   // run. The key is removed here because the second helper, which normally does it, is skipped.
   if (!ContractRebootInProcess()) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRebootRoot);
      GTEST_SKIP() << "this platform reboots between two runs: the DISABLED_Reboot halves";
   }
   CheckVolatileGoneDurableKept();
}

/* The same in two runs, with the platform rebooted between them (Wine: wine.contract.reboot). */
TEST_F(RegistryRebootContract, DISABLED_RebootFirstHalf)
{
   // Leaves kRebootRoot behind on purpose. GoogleTest passes over tests with the DISABLED_ prefix
   // unless asked for them, so an ordinary run does not leave the key.
   CreateVolatileBesideDurable();
}

TEST_F(RegistryRebootContract, DISABLED_RebootSecondHalf)
{
   // Depends on the first half and a reboot after it. If the key is missing, the check stops at
   // its first open.
   CheckVolatileGoneDurableKept();
}

} // namespace
