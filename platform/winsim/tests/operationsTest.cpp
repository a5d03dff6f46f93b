/*
 * operationsTest.cpp --
 *
 *    The table of operations the machine counts: the names and codes it gives, the nearest
 *    names it suggests, a fault armed on a name it does not hold, and the call gate refusing
 *    such a name.
 */

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "machine.h"
#include "winsim/winsim.h"
#include "winsim/mi.h"
#include "winsim/winsim_sweep.h"

namespace {

/* Collects what winsim logs (no domain) for one test. */
class WarningCapture {
public:
   WarningCapture()
   {
      // The NULL domain matches messages logged without a domain. GLib passes a message to a
      // handler only if the handler's mask covers every bit of the message's level, so the fatal
      // flag is included: without it a warning that GLib was told to treat as fatal would bypass
      // Collect and go to the default handler.
      handler_ = g_log_set_handler(NULL, (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), Collect, this);
   }
   // The registered handler holds a pointer to this object, so it must be gone before the object
   // is; later messages would otherwise write into a dead vector.
   ~WarningCapture() { g_log_remove_handler(NULL, handler_); }
   std::vector<std::pair<GLogLevelFlags, std::string>> lines;

private:
   static void Collect(const gchar *, GLogLevelFlags level, const gchar *message, gpointer self)
   {
      // GLib adds flag bits such as the fatal one to the level it passes; masking them off lets a
      // test compare the level with G_LOG_LEVEL_WARNING directly. The text is copied because the
      // message belongs to GLib and need not outlive the callback.
      static_cast<WarningCapture *>(self)->lines.emplace_back(
         (GLogLevelFlags)(level & G_LOG_LEVEL_MASK), message);
   }
   guint handler_;
};

// Returns the codes in the order the table gives them, so the comparisons in the tests check order
// as well as content.
std::vector<DWORD> Codes(const char *operation)
{
   DWORD codes[8];
   unsigned n = winsim_operation_fault_codes(operation, codes, G_N_ELEMENTS(codes));
   // The count returned is how many codes exist, not how many were written, so it may exceed the
   // buffer. The check reports that without stopping, and the min below keeps the copy inside the
   // eight elements.
   EXPECT_LE(n, G_N_ELEMENTS(codes)) << operation;
   return std::vector<DWORD>(codes, codes + std::min<unsigned>(n, G_N_ELEMENTS(codes)));
}

// Gives each test a reset machine that holds the SOFTWARE key. With that key present, an open of
// it can fail here only because a fault was armed.
class OperationsTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      winsim_reset();
      WinsimRegCreateKey(u"SOFTWARE");
   }
   void TearDown() override
   {
      // Counted before the reset, so that handles left open by the test body are still seen.
      EXPECT_EQ(winsim_open_total(), 0);
      winsim_reset();
   }
};

TEST_F(OperationsTest, TheTableListsEachNameOnceAndKnowsEveryOne)
{
   std::set<std::string> seen;
   unsigned k = 0;
   for (; winsim_operation_name(k) != NULL; k++) {
      const char *name = winsim_operation_name(k);
      SCOPED_TRACE(name);
      EXPECT_TRUE(seen.insert(name).second) << "listed twice";
      EXPECT_TRUE(winsim_operation_known(name));
      // A NULL result owns nothing, so nothing is freed here, unlike in the suggestion test below.
      EXPECT_EQ(winsim_operation_suggest(name), nullptr) << "a known name needs no suggestion";
   }
   EXPECT_GT(k, 0u);
   // The loop stopped at the first index that gave NULL. One index further must give NULL too, so
   // an index beyond the end is handled and not just the end itself.
   EXPECT_EQ(winsim_operation_name(k + 1), nullptr);
}

TEST_F(OperationsTest, NamesAreExact)
{
   EXPECT_TRUE(winsim_operation_known("RegOpenKeyExW"));
   EXPECT_TRUE(winsim_operation_known("RpcChannel_Send")) << "the host's send passes the gate too";
   // Differs from the known name in the case of its last letter alone, so the lookup is
   // case-sensitive. The next line drops the suffix, so a prefix of a known name does not match
   // either.
   EXPECT_FALSE(winsim_operation_known("RegOpenKeyExw"));
   EXPECT_FALSE(winsim_operation_known("RegOpenKeyEx"));
   EXPECT_FALSE(winsim_operation_known(""));
   EXPECT_FALSE(winsim_operation_known(NULL));
}

TEST_F(OperationsTest, FaultCodesAreTheOnesASweepFailsTheCallWith)
{
   EXPECT_EQ(Codes("RegEnumKeyExA"), (std::vector<DWORD>{ ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS, ERROR_ACCESS_DENIED }));
   EXPECT_EQ(Codes("OpenServiceW"), (std::vector<DWORD>{ ERROR_SERVICE_DOES_NOT_EXIST, ERROR_ACCESS_DENIED }));
   EXPECT_EQ(Codes("MI_Operation_GetInstance"), (std::vector<DWORD>{ MI_RESULT_FAILED, MI_RESULT_ACCESS_DENIED }));
   EXPECT_TRUE(Codes("VerSetConditionMask").empty()) << "cannot fail";
   EXPECT_TRUE(Codes("GetTickCount64").empty()) << "cannot fail";
   // An unknown name gives an empty list, just as a known call that cannot fail does;
   // winsim_operation_known is what tells the two apart.
   EXPECT_TRUE(Codes("RegEnumKeyExa").empty()) << "unknown";
}

TEST_F(OperationsTest, FaultCodesWriteNoMoreThanAsked)
{
   // The sevens mark untouched elements. With room for one code the function returns 3, writes
   // codes[0] and leaves codes[1] at 7.
   DWORD codes[3] = { 7, 7, 7 };
   EXPECT_EQ(winsim_operation_fault_codes("RegQueryValueExW", codes, 1), 3u) << "how many there are";
   EXPECT_EQ(codes[0], (DWORD)ERROR_FILE_NOT_FOUND);
   EXPECT_EQ(codes[1], 7u);
   // A NULL buffer is accepted with a size of zero, which lets a caller ask for the count first.
   EXPECT_EQ(winsim_operation_fault_codes("RegQueryValueExW", NULL, 0), 3u);
}

TEST_F(OperationsTest, SuggestionsNameTheNearestKnownNames)
{
   // Each non-NULL suggestion is a new string that the caller frees. Two near names are joined
   // with \" or \"; a misspelling such as HeapAloc, with one near name, gives that name alone.
   char *near = winsim_operation_suggest("RegOpenKeyExw");
   EXPECT_STREQ(near, "RegOpenKeyExW or RegOpenKeyExA");
   g_free(near);
   near = winsim_operation_suggest("MI_Session_Invok");
   EXPECT_STREQ(near, "MI_Session_Invoke or MI_Session_Close");
   g_free(near);
   near = winsim_operation_suggest("HeapAloc");
   EXPECT_STREQ(near, "HeapAlloc");
   g_free(near);
   EXPECT_EQ(winsim_operation_suggest("Frobnicate"), nullptr) << "nothing near";
   EXPECT_EQ(winsim_operation_suggest(NULL), nullptr);
}

const char kUnknownWarning[] = "winsim: no fault armed on 'RegOpenKeyExw', which the machine does not count; did you "
                               "mean RegOpenKeyExW or RegOpenKeyExA?";

// One refused attempt to arm a fault. The callable hides which of the two arming functions is
// used, and cases that give no warning of their own expect the misspelled-name text above.
struct ArmCase {
   const char *name;
   std::function<BOOL()> arm;
   const char *warning = kUnknownWarning;
};

// Deriving from the fixture runs its SetUp and TearDown around each parameter, so no case sees
// what an earlier one armed.
class RefusedArmingTest : public OperationsTest, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(RefusedArmingTest, ArmsNothingAndWarnsWhy)
{
   SCOPED_TRACE(GetParam().name);
   WarningCapture log;
   EXPECT_FALSE(GetParam().arm());
   // Must be fatal to the test: the next lines index the first entry, which does not exist if
   // nothing was logged.
   ASSERT_EQ(log.lines.size(), 1u);
   EXPECT_EQ(log.lines[0].first, G_LOG_LEVEL_WARNING);
   EXPECT_EQ(log.lines[0].second, GetParam().warning);

   /* Nothing was armed: the call it meant goes through, on every try. */
   for (int i = 0; i < 3; i++) {
      HKEY key = NULL;
      EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
      // Closed on each pass, since TearDown expects no handle to be open.
      RegCloseKey(key);
   }
}

// The lambda at the end turns each case's name into part of the test name, so the names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
   Operations, RefusedArmingTest,
   ::testing::Values(
      ArmCase{ "Plain", [] { return winsim_fault_arm("RegOpenKeyExw", 1, ERROR_ACCESS_DENIED, TRUE); } },
      ArmCase{ "Aimed",
               [] { return winsim_fault_arm_target("RegOpenKeyExw", "SOFTWARE", 1, ERROR_ACCESS_DENIED, TRUE); } },
      ArmCase{ "AimedWithoutTarget",
               [] { return winsim_fault_arm_target("RegOpenKeyExw", NULL, 1, ERROR_ACCESS_DENIED, TRUE); } },
      /* Only the version calls may fail without setting the last error. */
      ArmCase{ "KeptErrorOnACallThatSetsIt",
               [] { return winsim_fault_arm("RegOpenKeyExW", 1, WINSIM_FAULT_LAST_ERROR_KEPT, TRUE); },
               "winsim: no fault armed on 'RegOpenKeyExW', which always sets the last error when it fails" },
      ArmCase{ "KeptErrorAimed",
               [] { return winsim_fault_arm_target("RegOpenKeyExW", "SOFTWARE", 1, WINSIM_FAULT_LAST_ERROR_KEPT, TRUE); },
               "winsim: no fault armed on 'RegOpenKeyExW', which always sets the last error when it fails" }),
   [](const ::testing::TestParamInfo<ArmCase> &info) { return std::string(info.param.name); });

// When the suggestion is NULL the warning ends after the reason, without a \"did you mean\" part.
TEST_F(OperationsTest, ANameWithNothingNearIsRefusedAndSaysSo)
{
   WarningCapture log;
   EXPECT_FALSE(winsim_fault_arm("Frobnicate", 1, ERROR_ACCESS_DENIED, FALSE));
   ASSERT_EQ(log.lines.size(), 1u);
   EXPECT_EQ(log.lines[0].second, "winsim: no fault armed on 'Frobnicate', which the machine does not count");
}

/* No sweep fails a call without a last error. */
TEST_F(OperationsTest, NoSweepCodeKeepsTheLastError)
{
   for (unsigned k = 0; winsim_operation_name(k) != NULL; k++) {
      DWORD codes[8];
      unsigned count = winsim_operation_fault_codes(winsim_operation_name(k), codes, 8);
      // The count may be larger than the buffer, so the loop is bounded by both.
      for (unsigned i = 0; i < count && i < 8; i++) {
         EXPECT_NE(codes[i], WINSIM_FAULT_LAST_ERROR_KEPT) << winsim_operation_name(k);
      }
   }
}

TEST_F(OperationsTest, AKnownNameArms)
{
   WarningCapture log;
   EXPECT_TRUE(winsim_fault_arm("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED, FALSE));
   EXPECT_TRUE(log.lines.empty());
   HKEY key = NULL;
   // The fault is armed for the first call, so this one fails although SOFTWARE exists. The key
   // stays NULL and there is nothing to close.
   EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
   EXPECT_EQ(key, nullptr);
}

using OperationsDeathTest = OperationsTest;

/* A call the table does not hold could be neither armed nor swept: the gate stops at once. */
TEST_F(OperationsDeathTest, TheGateRefusesANameTheTableDoesNotHold)
{
   // In this style the child process runs the test binary again from its start and executes this
   // test in it, rather than going on from a fork of the current state.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(winsim_enter_call("RpcChannel_Sent"), "'RpcChannel_Sent' passed the call gate");
   // The death took place in the child, so this process continues. The correct name, one letter
   // away, passes the gate and returns 0 because no fault is armed.
   EXPECT_EQ(winsim_enter_call("RpcChannel_Send"), 0u);
}

} // namespace
