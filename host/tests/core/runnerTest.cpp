/*
 * runnerTest.cpp --
 *
 *    The runner on scenarios built in code, for what a scenario file cannot reach: the parser
 *    refuses a misspelt operation, so here the runner itself must stop at a fault that arms
 *    nothing rather than let the expectations pass without it.
 */

#include <gtest/gtest.h>

#include <string>

#include "runner.h"
#include "scenario.h"
#include "winsim/winsim.h"

namespace {

struct ArmCase {
   const char *name;
   const char *operation;
   const char *target;     /* "" arms every call of the operation */
   RunStatus status;
   size_t eventsPlayed;
   const char *hostError;
};

void PrintTo(const ArmCase &c, std::ostream *os)
{
   *os << c.name;
}

class FaultArming : public ::testing::TestWithParam<ArmCase> {};

TEST_P(FaultArming, AFaultThatArmsNothingStopsTheRun)
{
   const ArmCase &c = GetParam();
   Scenario scenario;
   scenario.name = c.name;
   scenario.machineText = "{}";
   Event fault;
   fault.kind = EventKind::Fault;
   fault.place = "events[0]";
   fault.operation = c.operation;
   fault.target = c.target;
   fault.code = 5;
   Event load;
   load.kind = EventKind::Load;
   load.place = "events[1]";
   scenario.events = { fault, load };

   RunObserver quiet;
   RunReport report;
   EXPECT_EQ(c.status, RunScenario(scenario, HALLIX_SIM_PROBE, &quiet, &report));
   EXPECT_EQ(c.hostError, report.hostError);
   EXPECT_EQ(c.eventsPlayed, report.events.size()) << "no event runs after the fault that armed nothing";
   EXPECT_EQ(0, report.openAfter);
   EXPECT_EQ(0, winsim_open_total());
   winsim_fault_clear();
}

INSTANTIATE_TEST_SUITE_P(
   Runner, FaultArming,
   ::testing::Values(
      ArmCase{ "misspelt", "RegOpenKeyExw", "", RunStatus::HostError, 1,
               "events[0]: the machine armed no fault on 'RegOpenKeyExw'" },
      ArmCase{ "misspeltAimed", "RegOpenKeyExw", "SOFTWARE\\HallixSimProbe", RunStatus::HostError, 1,
               "events[0]: the machine armed no fault on 'RegOpenKeyExw'" },
      ArmCase{ "known", "RegCreateKeyExA", "", RunStatus::Passed, 2, "" },
      ArmCase{ "knownAimed", "RegCreateKeyExA", "SOFTWARE\\HallixSimProbe", RunStatus::Passed, 2, "" }),
   [](const ::testing::TestParamInfo<ArmCase> &info) { return std::string(info.param.name); });

} // namespace
