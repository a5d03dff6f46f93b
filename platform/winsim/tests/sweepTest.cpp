/*
 * sweepTest.cpp --
 *
 *    The sweep's call count, its fault by call number and the power loss, across resets.
 */

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "caseName.h"
#include "winsim/winsim.h"
#include "winsim/winsim_sweep.h"

namespace {

const char16_t kKey[] = u"SOFTWARE\\Sweep";

/* Call 1 creates the key, call 2 sets a value, call 3 closes it. */
void CreateSetClose()
{
   HKEY key = NULL;
   if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL) == ERROR_SUCCESS) {
      DWORD value = 7;
      RegSetValueExW(key, u"V", 0, REG_DWORD, (const BYTE *)&value, sizeof value);
      RegCloseKey(key);
   }
}

class SweepTest : public ::testing::Test {
protected:
   void SetUp() override { winsim_reset(); }
   void TearDown() override
   {
      winsim_sweep_stop();
      winsim_reset();
   }
};

TEST_F(SweepTest, CountsAndFailsByNumberAcrossResets)
{
   winsim_sweep_start(4, ERROR_ACCESS_DENIED);
   CreateSetClose();
   winsim_reset();   /* a restart of the host: the sweep goes on */
   HKEY key = NULL;
   EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, NULL, 0, KEY_READ, NULL, &key, NULL))
      << "call 4";
   EXPECT_EQ(nullptr, key);
   EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, NULL, 0, KEY_READ, NULL, &key, NULL))
      << "only once";
   RegCloseKey(key);
   EXPECT_EQ(6u, winsim_sweep_calls());
   EXPECT_STREQ("RegCreateKeyExW", winsim_sweep_call_name(1));
   EXPECT_STREQ("RegSetValueExW", winsim_sweep_call_name(2));
   EXPECT_STREQ("RegCreateKeyExW", winsim_sweep_call_name(4));
   EXPECT_EQ(nullptr, winsim_sweep_call_name(7));
   EXPECT_EQ(0, winsim_open_total());
}

TEST_F(SweepTest, ExternalCallsCountAndFail)
{
   winsim_sweep_start(2, 1);
   EXPECT_EQ(0u, winsim_enter_call("RpcChannel_Send"));
   EXPECT_EQ(1u, winsim_enter_call("RpcChannel_Send"));
   EXPECT_STREQ("RpcChannel_Send", winsim_sweep_call_name(2));
   winsim_sweep_stop();
   EXPECT_EQ(0u, winsim_sweep_calls()) << "nothing is counted after the stop";
}

struct PowerLossCase {
   const char *name;
   unsigned k;
   bool hasKey, hasValue;
};

class PowerLoss : public SweepTest, public ::testing::WithParamInterface<PowerLossCase> {};

/* The snapshot holds the machine as it was when call k completed, whatever came after. */
TEST_P(PowerLoss, KeepsTheMachineAsAtCallK)
{
   const PowerLossCase &c = GetParam();
   SCOPED_TRACE(c.name);
   winsim_sweep_start(0, 0);
   winsim_power_loss_after(c.k);
   EXPECT_EQ(nullptr, winsim_power_loss_snapshot()) << "not yet";
   CreateSetClose();
   /* After the power loss the machine goes on, but the snapshot does not see it. */
   HKEY key = NULL;
   RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Later", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL);
   RegCloseKey(key);
   char *snapshot = winsim_power_loss_snapshot();
   ASSERT_NE(nullptr, snapshot);
   std::string text(snapshot);
   g_free(snapshot);
   EXPECT_EQ(c.hasKey, text.find("SOFTWARE\\\\Sweep") != std::string::npos) << text;
   EXPECT_EQ(c.hasValue, text.find("\"V\"") != std::string::npos) << text;
   EXPECT_EQ(std::string::npos, text.find("Later")) << text;

   /* The snapshot is a machine file: the machine starts again from it. */
   winsim_sweep_stop();
   winsim_reset();
   ASSERT_TRUE(winsim_load_machine_json(text.c_str(), text.size(), NULL));
   HKEY sweep = NULL;
   EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &sweep));
   RegCloseKey(sweep);
}

INSTANTIATE_TEST_SUITE_P(Sweep, PowerLoss,
                         ::testing::Values(PowerLossCase{ "AfterTheCreate", 1, true, false },
                                           PowerLossCase{ "AfterTheSet", 2, true, true },
                                           PowerLossCase{ "AfterTheClose", 3, true, true }),
                         CaseName<PowerLossCase>);

TEST_F(SweepTest, NoSnapshotWhenCallKIsNeverMade)
{
   winsim_sweep_start(0, 0);
   winsim_power_loss_after(10);
   CreateSetClose();
   EXPECT_EQ(nullptr, winsim_power_loss_snapshot());
}

}  // namespace
