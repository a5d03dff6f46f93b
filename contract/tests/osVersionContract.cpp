/*
 * osVersionContract.cpp --
 *
 *    VerifyVersionInfoW with masks built by VerSetConditionMask, as the load-time Windows 10
 *    check uses them. Both machines run Windows 10 (the Wine prefix is set to it, and the
 *    test program's manifest declares Windows 10 support).
 */

#include "contract.h"

namespace {

struct Requirement {
   DWORD major, minor, build;
   WORD servicePackMajor;
};

struct Condition {
   DWORD type;
   BYTE condition;
};

BOOL Verify(const Requirement &wanted, std::initializer_list<Condition> conditions, DWORD *lastError)
{
   OSVERSIONINFOEXW info;
   memset(&info, 0, sizeof info);
   info.dwOSVersionInfoSize = sizeof info;
   info.dwMajorVersion = wanted.major;
   info.dwMinorVersion = wanted.minor;
   info.dwBuildNumber = wanted.build;
   info.wServicePackMajor = wanted.servicePackMajor;
   ULONGLONG mask = 0;
   DWORD typeMask = 0;
   for (const Condition &c : conditions) {
      mask = VerSetConditionMask(mask, c.type, c.condition);
      typeMask |= c.type;
   }
   SetLastError(0xDEAD);
   BOOL result = VerifyVersionInfoW(&info, typeMask, mask);
   *lastError = GetLastError();
   return result;
}

class OsVersionContract : public ContractTest {};

TEST_F(OsVersionContract, TheStructureHasWindowsSize)
{
   EXPECT_EQ(284u, sizeof(OSVERSIONINFOEXW));
}

/* Major, minor and service pack compare as one version, most significant first. */
TEST_F(OsVersionContract, WindowsTenPassesAndLaterVersionsFail)
{
   const Condition tenCheck[] = { { VER_MAJORVERSION, VER_GREATER_EQUAL },
                                  { VER_MINORVERSION, VER_GREATER_EQUAL },
                                  { VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL } };
   struct Case {
      Requirement wanted;
      BOOL expected;
   };
   const Case cases[] = {
      { { 10, 0, 0, 0 }, TRUE },
      { { 6, 3, 0, 0 }, TRUE },    /* 10.0 is above 6.3 although 0 < 3 */
      { { 6, 1, 0, 1 }, TRUE },    /* Windows 7 SP1: the service pack counts only at 6.1 */
      { { 10, 1, 0, 0 }, FALSE },
      { { 11, 0, 0, 0 }, FALSE },
      { { 10, 0, 0, 1 }, FALSE },  /* Windows 10 has no service pack */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.wanted.major << "." << c.wanted.minor << " SP" << c.wanted.servicePackMajor);
      DWORD lastError = 0;
      EXPECT_EQ(c.expected, Verify(c.wanted, { tenCheck[0], tenCheck[1], tenCheck[2] }, &lastError));
      if (!c.expected) {
         EXPECT_EQ((DWORD)ERROR_OLD_WIN_VERSION, lastError);
      }
   }
}

TEST_F(OsVersionContract, SingleConditionsCompareAsAsked)
{
   struct Case {
      Requirement wanted;
      Condition condition;
      BOOL expected;
   };
   const Case cases[] = {
      { { 10, 0, 0, 0 }, { VER_MAJORVERSION, VER_EQUAL }, TRUE },
      { { 9, 0, 0, 0 }, { VER_MAJORVERSION, VER_GREATER }, TRUE },
      { { 10, 0, 0, 0 }, { VER_MAJORVERSION, VER_GREATER }, FALSE },
      { { 10, 0, 0, 0 }, { VER_MAJORVERSION, VER_LESS }, FALSE },
      { { 11, 0, 0, 0 }, { VER_MAJORVERSION, VER_LESS_EQUAL }, TRUE },
      { { 0, 0, 10240, 0 }, { VER_BUILDNUMBER, VER_GREATER_EQUAL }, TRUE },  /* the first Windows 10 build */
      { { 0, 0, 99999, 0 }, { VER_BUILDNUMBER, VER_GREATER_EQUAL }, FALSE },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << c.condition.type << " condition " << (int)c.condition.condition
                                      << " value " << c.wanted.major << "/" << c.wanted.build);
      DWORD lastError = 0;
      EXPECT_EQ(c.expected, Verify(c.wanted, { c.condition }, &lastError));
      if (!c.expected) {
         EXPECT_EQ((DWORD)ERROR_OLD_WIN_VERSION, lastError);
      }
   }
}

TEST_F(OsVersionContract, TheOrderOfConditionsDoesNotChangeTheMask)
{
   ULONGLONG forward = VerSetConditionMask(VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL),
                                                               VER_MINORVERSION, VER_GREATER_EQUAL),
                                           VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
   ULONGLONG backward = VerSetConditionMask(VerSetConditionMask(VerSetConditionMask(0, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL),
                                                                VER_MINORVERSION, VER_GREATER_EQUAL),
                                            VER_MAJORVERSION, VER_GREATER_EQUAL);
   EXPECT_NE(0u, forward);
   EXPECT_EQ(forward, backward);
   /* A type mask with no condition set for it cannot be verified. */
   OSVERSIONINFOEXW info;
   memset(&info, 0, sizeof info);
   info.dwOSVersionInfoSize = sizeof info;
   info.dwMajorVersion = 10;
   EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MAJORVERSION, 0));
}

} // namespace
