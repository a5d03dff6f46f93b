/*
 * osversionTest.cpp --
 *
 *    VerSetConditionMask and VerifyVersionInfoW over the machine's version, set by the control
 *    call or by the machine file's "os" section.
 */

#include <gtest/gtest.h>

#include <glib.h>

#include <cstring>
#include <string>

#include "winsim/winsim.h"

namespace {

// Checks version comparison by giving the simulated machine a version and asking whether it meets
// a wanted one. A test fills an OSVERSIONINFOEXW, builds a condition mask by passing it through
// VerSetConditionMask once per field, and hands both to VerifyVersionInfoW with a type mask naming
// the fields to compare. The fixture resets the machine before each test, and the version is then
// set directly or loaded from JSON. Most outcomes are read from both the return value and the last
// error, so tests clear the last error first where a stale value could mislead.
struct Machine {
   const char *name;
   DWORD major, minor, build;
   WORD servicePack;
};

const Machine kWindows81 = { "Windows 8.1", 6, 3, 9600, 0 };
// Also the version a machine has when its file names none: the JSON test expects these numbers
// from an empty object. Windows 11 below shares 10.0 with it, so only the build tells the two
// apart.
const Machine kWindows10 = { "Windows 10", 10, 0, 19045, 0 };
const Machine kWindows11 = { "Windows 11", 10, 0, 22631, 0 };

class OsVersionTest : public ::testing::Test {
protected:
   void SetUp() override { winsim_reset(); }

   static void Boot(const Machine &machine)
   {
      winsim_set_os_version(machine.major, machine.minor, machine.build, machine.servicePack);
   }

   // Builds a request in which everything not given is zero. Zeros are harmless because a field is
   // compared only if the type mask names it; a test may leave the build at 0 and not ask for it.
   static OSVERSIONINFOEXW Wanted(DWORD major, DWORD minor, DWORD build = 0, WORD servicePack = 0)
   {
      OSVERSIONINFOEXW info;
      memset(&info, 0, sizeof info);
      // Windows requires the structure's size to be filled in before the call.
      info.dwOSVersionInfoSize = sizeof info;
      info.dwMajorVersion = major;
      info.dwMinorVersion = minor;
      info.dwBuildNumber = build;
      info.wServicePackMajor = servicePack;
      return info;
   }
};

TEST_F(OsVersionTest, StructureHasTheWindowsLayout)
{
   // Five DWORDs make 20 bytes, the 128 UTF-16 units of the service pack text 256, three WORDs 6
   // and two BYTEs 2: 284 together. With a four-byte wide character type the text alone would take
   // 512.
   EXPECT_EQ(sizeof(OSVERSIONINFOEXW), 284u);
}

TEST_F(OsVersionTest, ConditionMaskPutsThreeBitsPerField)
{
   // A field's shift is three times the position of its type bit. VER_SERVICEPACKMAJOR is 0x20,
   // bit 5, so its condition starts at bit 15. For the condition 0x0B, binary 1011, the low three
   // bits are 011, which gives 3.
   struct Case {
      ULONGLONG start;
      DWORD type;
      BYTE condition;
      ULONGLONG expected;
   } cases[] = {
      { 0, VER_MINORVERSION, VER_GREATER_EQUAL, 3ull << 0 },
      { 0, VER_MAJORVERSION, VER_GREATER_EQUAL, 3ull << 3 },
      { 0, VER_BUILDNUMBER, VER_EQUAL, 1ull << 6 },
      { 0, VER_PLATFORMID, VER_EQUAL, 1ull << 9 },
      { 0, VER_SERVICEPACKMINOR, VER_LESS, 4ull << 12 },
      { 0, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL, 3ull << 15 },
      { 0, VER_SUITENAME, VER_AND, 6ull << 18 },
      { 0, VER_PRODUCT_TYPE, VER_EQUAL, 1ull << 21 },
      /* Several type bits: only the highest is set. */
      { 0, VER_MAJORVERSION | VER_SERVICEPACKMAJOR, VER_GREATER, 2ull << 15 },
      /* Zero type mask or condition changes nothing; only three bits of the condition count. */
      { 0x55, 0, VER_EQUAL, 0x55 },
      { 0x55, VER_MAJORVERSION, 0, 0x55 },
      { 0, VER_MINORVERSION, 0x0B, 3 },
      /* The condition is ORed in: setting a field twice combines both. */
      { 1ull << 3, VER_MAJORVERSION, VER_GREATER, 3ull << 3 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.type);
      EXPECT_EQ(VerSetConditionMask(c.start, c.type, c.condition), c.expected);
   }
}

/* The load-time check of the plug-in: at least 10.0 with service pack 0. */
TEST_F(OsVersionTest, AtLeastWindows10OnEachMachine)
{
   const struct {
      Machine machine;
      BOOL expected;
   } cases[] = { { kWindows81, FALSE }, { kWindows10, TRUE }, { kWindows11, TRUE } };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.machine.name);
      Boot(c.machine);
      OSVERSIONINFOEXW wanted = Wanted(10, 0);
      ULONGLONG mask = 0;
      // The mask is returned and not changed in place, so each result must feed the next call;
      // dropping one would lose the conditions set so far.
      mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
      mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
      mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
      // Cleared so that the check below can show that a successful comparison leaves the last
      // error at 0.
      SetLastError(0);
      EXPECT_EQ(VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask),
                c.expected);
      // ERROR_OLD_WIN_VERSION means that the comparison was made and not met, which callers can
      // tell from a call that failed for another reason.
      EXPECT_EQ(GetLastError(), c.expected ? 0u : (DWORD)ERROR_OLD_WIN_VERSION);
   }
}

/* The "os" section sets what it names; the fields it leaves out keep Windows 10's. */
TEST_F(OsVersionTest, MachineFileSetsTheFieldsItNames)
{
   const struct {
      const char *name;
      const char *json;
      Machine seen;
   } cases[] = {
      { "Nothing", "{}", kWindows10 },
      { "WholeVersion", R"({"os": {"major": 6, "minor": 3, "build": 9600, "servicePackMajor": 0}})", kWindows81 },
      { "BuildOnly", R"({"os": {"build": 22631}})", kWindows11 },
      { "ServicePackOnly", R"({"os": {"servicePackMajor": 2}})", { "Windows 10 SP2", 10, 0, 19045, 2 } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // Starts from a version other than the default. The empty object must then give Windows 10,
      // which shows that loading replaces the whole version and does not merge into the one set
      // before.
      Boot(kWindows81);
      char *error = NULL;
      ASSERT_TRUE(winsim_load_machine_json(c.json, strlen(c.json), &error)) << error;
      OSVERSIONINFOEXW wanted = Wanted(c.seen.major, c.seen.minor, c.seen.build, c.seen.servicePack);
      ULONGLONG mask = 0;
      // Equality on all four fields pins the version exactly, where a \"greater or equal\" could
      // hide a wrong field. The conditions add up to 0x8049: 1 for the minor, 1<<3 for the major,
      // 1<<6 for the build and 1<<15 for the service pack.
      for (DWORD field : { VER_MAJORVERSION, VER_MINORVERSION, VER_BUILDNUMBER, VER_SERVICEPACKMAJOR }) {
         mask = VerSetConditionMask(mask, field, VER_EQUAL);
      }
      EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_BUILDNUMBER |
                                                 VER_SERVICEPACKMAJOR,
                                     mask));
      char *saved = winsim_save_machine_json();
      // The saved text must carry the build too, including when it came from the default. The
      // search depends on the writer putting a space on both sides of the colon.
      EXPECT_NE(std::string(saved).find("\"build\" : " + std::to_string(c.seen.build)), std::string::npos) << saved;
      g_free(saved);
   }
}

TEST_F(OsVersionTest, FieldsAreComparedAsWindowsDocuments)
{
   struct Field {
      DWORD type;
      BYTE condition;
   };
   const struct Case {
      const char *what;
      Machine machine;
      OSVERSIONINFOEXW wanted;
      // A case may fill fewer than three entries. The rest are zero, and a zero type adds nothing
      // to the type mask and leaves the condition mask as it is.
      Field fields[3];
      BOOL expected;
   } cases[] = {
      /* Hierarchy: a greater major decides; the lower minor is not looked at. */
      { "10.0 >= 6.3", kWindows10, Wanted(6, 3), { { VER_MAJORVERSION, VER_GREATER_EQUAL }, { VER_MINORVERSION, VER_GREATER_EQUAL } }, TRUE },
      { "6.3 >= 10.0", kWindows81, Wanted(10, 0), { { VER_MAJORVERSION, VER_GREATER_EQUAL }, { VER_MINORVERSION, VER_GREATER_EQUAL } }, FALSE },
      { "6.3 >= 6.2", kWindows81, Wanted(6, 2), { { VER_MAJORVERSION, VER_GREATER_EQUAL }, { VER_MINORVERSION, VER_GREATER_EQUAL } }, TRUE },
      { "6.3 >= 6.4", kWindows81, Wanted(6, 4), { { VER_MAJORVERSION, VER_GREATER_EQUAL }, { VER_MINORVERSION, VER_GREATER_EQUAL } }, FALSE },
      /* Equal major passes the decision down: 6.3 > 6.2 although 6 > 6 is false. */
      { "6.3 > 6.2", kWindows81, Wanted(6, 2), { { VER_MAJORVERSION, VER_GREATER }, { VER_MINORVERSION, VER_GREATER } }, TRUE },
      { "6.3 < 10.5", kWindows81, Wanted(10, 5), { { VER_MAJORVERSION, VER_LESS }, { VER_MINORVERSION, VER_LESS } }, TRUE },
      { "minor alone 3 >= 4", kWindows81, Wanted(0, 4), { { VER_MINORVERSION, VER_GREATER_EQUAL } }, FALSE },
      { "service pack 0 >= 1", kWindows10, Wanted(10, 0, 0, 1), { { VER_MAJORVERSION, VER_GREATER_EQUAL }, { VER_MINORVERSION, VER_GREATER_EQUAL }, { VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL } }, FALSE },
      { "service pack not looked at under a greater major", kWindows10, Wanted(6, 0, 0, 1), { { VER_MAJORVERSION, VER_GREATER_EQUAL }, { VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL } }, TRUE },
      /* The build is compared on its own, outside the hierarchy. */
      { "Windows 11 build", kWindows11, Wanted(0, 0, 22000), { { VER_BUILDNUMBER, VER_GREATER_EQUAL } }, TRUE },
      { "Windows 10 is not build 22000", kWindows10, Wanted(6, 0, 22000), { { VER_MAJORVERSION, VER_GREATER_EQUAL }, { VER_BUILDNUMBER, VER_GREATER_EQUAL } }, FALSE },
      { "build equal", kWindows10, Wanted(0, 0, 19045), { { VER_BUILDNUMBER, VER_EQUAL } }, TRUE },
      { "build less or equal", kWindows11, Wanted(0, 0, 19045), { { VER_BUILDNUMBER, VER_LESS_EQUAL } }, FALSE },
      /* A field asked for without a condition never holds (assumed, as ReactOS and Wine do). */
      { "minor without condition", kWindows10, Wanted(10, 0), { { VER_MAJORVERSION, VER_GREATER_EQUAL }, { VER_MINORVERSION, 0 } }, FALSE },
      { "build without condition", kWindows10, Wanted(6, 0), { { VER_MAJORVERSION, VER_GREATER_EQUAL }, { VER_BUILDNUMBER, 0 } }, FALSE },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      Boot(c.machine);
      DWORD typeMask = 0;
      ULONGLONG mask = 0;
      // Both masks are built from the same entries, so a field listed with condition 0 is asked
      // for but has no condition bits.
      for (const Field &field : c.fields) {
         typeMask |= field.type;
         mask = VerSetConditionMask(mask, field.type, field.condition);
      }
      // The table is const and the call takes a pointer to a non-const structure, so it gets a
      // copy.
      OSVERSIONINFOEXW wanted = c.wanted;
      SetLastError(0);
      // For \"service pack 0 >= 1\", 10 equals 10 and 0 equals 0, so the decision falls to the
      // service pack, and 0 >= 1 is false. For \"Windows 10 is not build 22000\", the major 10
      // beats 6, yet the build is tested separately and 19045 is below 22000, so the whole result
      // is false.
      EXPECT_EQ(VerifyVersionInfoW(&wanted, typeMask, mask), c.expected);
      EXPECT_EQ(GetLastError(), c.expected ? 0u : (DWORD)ERROR_OLD_WIN_VERSION);
   }
}

TEST_F(OsVersionTest, PlatformSuiteAndProductType)
{
   // The version stays zero because no call here names a version field; each one compares just the
   // field in its own type mask.
   OSVERSIONINFOEXW wanted = Wanted(0, 0);
   wanted.dwPlatformId = VER_PLATFORM_WIN32_NT;
   wanted.wProductType = VER_NT_WORKSTATION;
   EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_PLATFORMID, VerSetConditionMask(0, VER_PLATFORMID, VER_EQUAL)));
   EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_PRODUCT_TYPE, VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL)));
   wanted.wProductType = VER_NT_SERVER;
   EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_PRODUCT_TYPE, VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL)));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_OLD_WIN_VERSION);
   /* A desktop reports the single-user terminal services suite and no other. */
   wanted.wSuiteMask = 0x0100 | 0x0010;
   // The wanted mask has two bits and the machine has one of them. VER_AND needs both and fails,
   // VER_OR needs one in common and succeeds.
   EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_SUITENAME, VerSetConditionMask(0, VER_SUITENAME, VER_AND)));
   EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_SUITENAME, VerSetConditionMask(0, VER_SUITENAME, VER_OR)));
   SetLastError(0);
   // Equality is not a condition the suite field accepts, so the last error reports a bad argument
   // and not an unmet version.
   EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_SUITENAME, VerSetConditionMask(0, VER_SUITENAME, VER_EQUAL)));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_ARGUMENTS);
}

// Two ways to ask for nothing: no field named, and no condition in the whole mask. The second
// differs from the \"without condition\" cases above, where another field had a condition and the
// call ended as an unmet version instead.
TEST_F(OsVersionTest, EmptyMasksAreBadArguments)
{
   OSVERSIONINFOEXW wanted = Wanted(10, 0);
   SetLastError(0);
   EXPECT_FALSE(VerifyVersionInfoW(&wanted, 0, VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL)));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_ARGUMENTS);
   SetLastError(0);
   EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION, 0));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_ARGUMENTS);
}

TEST_F(OsVersionTest, InjectedFaultIsTheLastError)
{
   // The machine is 10.0 after the reset, so this request is met. The first call can therefore
   // fail only through the fault, and the second shows that the fault was used up.
   OSVERSIONINFOEXW wanted = Wanted(6, 0);
   ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
   winsim_fault_arm("VerifyVersionInfoW", 1, ERROR_NOT_ENOUGH_MEMORY, FALSE);
   EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION, mask));
   EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
   EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION, mask));
   // The call that failed is counted as well. The mask was built once and used twice, so
   // VerSetConditionMask counts 1.
   EXPECT_EQ(winsim_calls_of("VerifyVersionInfoW"), 2u);
   EXPECT_EQ(winsim_calls_of("VerSetConditionMask"), 1u);
}

} // namespace
