/*
 * osVersionContract.cpp --
 *
 *    VerifyVersionInfoW with masks built by VerSetConditionMask, as the load-time Windows 10
 *    check uses them. Both machines run Windows 10 (the Wine prefix is set to it, and the
 *    test program's manifest declares Windows 10 support).
 */

#include "contract.h"

namespace {

// A version to compare with the running system. Verify copies all four fields, but a field counts
// only if a condition names its type, so { 0, 0, 10240, 0 } paired with VER_BUILDNUMBER does not
// ask for major version 0.
struct Requirement {
   DWORD major, minor, build;
   WORD servicePackMajor;
};

// One step of the mask: a VER_ type bit and the comparison to apply to it. The comparison has the
// running system on its left, so VER_GREATER with a wanted major of 9 holds on Windows 10.
struct Condition {
   DWORD type;
   BYTE condition;
};

// Fills the version structure, folds the conditions into one mask and asks VerifyVersionInfoW.
// *lastError means something only when the result is FALSE; after a success it may still hold the
// value set before the call.
BOOL Verify(const Requirement &wanted, std::initializer_list<Condition> conditions, DWORD *lastError)
{
   OSVERSIONINFOEXW info;
   memset(&info, 0, sizeof info);
   // The call tells from this size which structure it was handed; the service pack field exists
   // only in the EX form.
   info.dwOSVersionInfoSize = sizeof info;
   info.dwMajorVersion = wanted.major;
   info.dwMinorVersion = wanted.minor;
   info.dwBuildNumber = wanted.build;
   info.wServicePackMajor = wanted.servicePackMajor;
   ULONGLONG mask = 0;
   DWORD typeMask = 0;
   for (const Condition &c : conditions) {
      // The new mask is the return value, so each round must feed the previous one back in or the
      // earlier conditions would be lost. The type bits are gathered alongside, because the call
      // wants both.
      mask = VerSetConditionMask(mask, c.type, c.condition);
      typeMask |= c.type;
   }
   // A value no case expects, so that ERROR_OLD_WIN_VERSION can only come from the call itself.
   SetLastError(0xDEAD);
   BOOL result = VerifyVersionInfoW(&info, typeMask, mask);
   *lastError = GetLastError();
   return result;
}

class OsVersionContract : public ContractTest {};

TEST_F(OsVersionContract, TheStructureHasWindowsSize)
{
   // Five DWORDs (20), 128 WCHARs (256), three WORDs (6) and two BYTEs (2) make 284. A four-byte
   // WCHAR or other packing would show here.
   EXPECT_EQ(284u, sizeof(OSVERSIONINFOEXW));
}

// The name becomes the suffix of the generated test's name, so it must be unique in the table and
// hold only letters, digits and underscores: Windows8_1, not 8.1.
struct TenCheckCase {
   const char *name;
   Requirement wanted;
   BOOL expected;
};

class OsVersionTenContract : public OsVersionContract, public ::testing::WithParamInterface<TenCheckCase> {};

/* Major, minor and service pack compare as one version, most significant first. */
TEST_P(OsVersionTenContract, WindowsTenPassesAndLaterVersionsFail)
{
   const TenCheckCase &c = GetParam();
   SCOPED_TRACE(c.name);
   const Condition tenCheck[] = { { VER_MAJORVERSION, VER_GREATER_EQUAL },
                                  { VER_MINORVERSION, VER_GREATER_EQUAL },
                                  { VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL } };
   DWORD lastError = 0;
   EXPECT_EQ(c.expected, Verify(c.wanted, { tenCheck[0], tenCheck[1], tenCheck[2] }, &lastError));
   if (!c.expected) {
      EXPECT_EQ((DWORD)ERROR_OLD_WIN_VERSION, lastError);
   }
}

// On 10.0 without a service pack, Minor1 ties on the major version and fails on 0 >= 1;
// Windows10Sp1 ties on both and fails on the service pack.
INSTANTIATE_TEST_SUITE_P(
   Table, OsVersionTenContract,
   ::testing::Values(TenCheckCase{ "Windows10", { 10, 0, 0, 0 }, TRUE },
                     /* 10.0 is above 6.3 although 0 < 3. */
                     TenCheckCase{ "Windows8_1", { 6, 3, 0, 0 }, TRUE },
                     /* Windows 7 SP1: the service pack counts only at 6.1. */
                     TenCheckCase{ "Windows7Sp1", { 6, 1, 0, 1 }, TRUE },
                     TenCheckCase{ "Minor1", { 10, 1, 0, 0 }, FALSE },
                     TenCheckCase{ "Major11", { 11, 0, 0, 0 }, FALSE },
                     /* Windows 10 has no service pack. */
                     TenCheckCase{ "Windows10Sp1", { 10, 0, 0, 1 }, FALSE }),
   [](const ::testing::TestParamInfo<TenCheckCase> &info) { return std::string(info.param.name); });

struct ConditionCase {
   const char *name;
   Requirement wanted;
   Condition condition;
   BOOL expected;
};

class OsVersionConditionContract : public OsVersionContract, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(OsVersionConditionContract, SingleConditionsCompareAsAsked)
{
   const ConditionCase &c = GetParam();
   SCOPED_TRACE(c.name);
   DWORD lastError = 0;
   EXPECT_EQ(c.expected, Verify(c.wanted, { c.condition }, &lastError));
   if (!c.expected) {
      EXPECT_EQ((DWORD)ERROR_OLD_WIN_VERSION, lastError);
   }
}

// With 10 running, 10 > 9 holds, while 10 > 10 and 10 < 10 both fail, so equality is shown to be
// excluded from the strict comparisons.
INSTANTIATE_TEST_SUITE_P(
   Table, OsVersionConditionContract,
   ::testing::Values(ConditionCase{ "MajorEqual", { 10, 0, 0, 0 }, { VER_MAJORVERSION, VER_EQUAL }, TRUE },
                     ConditionCase{ "MajorGreater", { 9, 0, 0, 0 }, { VER_MAJORVERSION, VER_GREATER }, TRUE },
                     ConditionCase{ "MajorNotGreater", { 10, 0, 0, 0 }, { VER_MAJORVERSION, VER_GREATER }, FALSE },
                     ConditionCase{ "MajorNotLess", { 10, 0, 0, 0 }, { VER_MAJORVERSION, VER_LESS }, FALSE },
                     ConditionCase{ "MajorLessEqual", { 11, 0, 0, 0 }, { VER_MAJORVERSION, VER_LESS_EQUAL }, TRUE },
                     /* The first Windows 10 build. */
                     ConditionCase{ "FirstBuild", { 0, 0, 10240, 0 }, { VER_BUILDNUMBER, VER_GREATER_EQUAL }, TRUE },
                     ConditionCase{ "LaterBuild", { 0, 0, 99999, 0 }, { VER_BUILDNUMBER, VER_GREATER_EQUAL }, FALSE }),
   [](const ::testing::TestParamInfo<ConditionCase> &info) { return std::string(info.param.name); });

TEST_F(OsVersionContract, TheOrderOfConditionsDoesNotChangeTheMask)
{
   ULONGLONG forward = VerSetConditionMask(VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL),
                                                               VER_MINORVERSION, VER_GREATER_EQUAL),
                                           VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
   ULONGLONG backward = VerSetConditionMask(VerSetConditionMask(VerSetConditionMask(0, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL),
                                                                VER_MINORVERSION, VER_GREATER_EQUAL),
                                            VER_MAJORVERSION, VER_GREATER_EQUAL);
   // Without this, two masks left at zero would pass as equal.
   EXPECT_NE(0u, forward);
   EXPECT_EQ(forward, backward);
   /* A type mask with no condition set for it cannot be verified. */
   OSVERSIONINFOEXW info;
   memset(&info, 0, sizeof info);
   info.dwOSVersionInfoSize = sizeof info;
   info.dwMajorVersion = 10;
   // Major 10 would match the running system, so the refusal comes from the empty condition mask
   // and not from the version.
   EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MAJORVERSION, 0));
}

} // namespace
