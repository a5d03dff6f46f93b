/*
 * sweepChecks.h --
 *
 *    What a sweep's run must show, apart from how the sweep makes its runs. The engine
 *    (faultSweep.cpp) arms the machine for one run (the call that fails, the power loss, the
 *    restart it inserts) in a child process; a SweepJudge then plays the scenario with the
 *    invariants checked after every event, and lets the guest recover from what the run left
 *    (see faultSweep.h for the invariants).
 */

#ifndef HOST_SWEEP_CHECKS_H
#define HOST_SWEEP_CHECKS_H

#include <memory>
#include <string>
#include <vector>

#include "faultSweep.h"
#include "scenario.h"

/* How the engine changed one run. */
struct SweepRunPlan {
   bool count = false;      /* the run without faults that counts the calls */
   unsigned k = 0;          /* fault, power loss: the call; restart: the boundary */
   DWORD code = 0;          /* fault: the code; restart: 1 when the new load is refused its pool */
   std::string operation;   /* fault: the name of call k in the count */
   std::vector<std::string> expectedResults;   /* per event of the run as played, from the count */
};

/* What one run showed. */
struct SweepRunFindings {
   std::vector<std::string> problems;   /* broken invariants, in the order found */
   /* The SAS disks after the recovery against their expected state. */
   std::vector<std::string> unsafe;     /* online or writable where offline or read-only is expected */
   std::vector<std::string> degraded;   /* the reverse, explained and named by a warning: allowed */
   std::vector<std::string> window;     /* unsafe on a disk changed after the last save point before the power loss */
   bool inWindow = false;               /* the power went after such a change */
   std::vector<std::string> results;    /* each event's result */
   std::string againstMachine;          /* why the fault is only another machine's answer; "" */
};

class SweepJudge {
public:
   /* `scenario` is the one swept; `kind` the sweep. */
   SweepJudge(const Scenario &scenario, const std::string &pluginPath, SweepKind kind);
   ~SweepJudge();
   SweepJudge(const SweepJudge &) = delete;
   SweepJudge &operator=(const SweepJudge &) = delete;

   /*
    * Plays `asRun` (the scenario, or it with a restart inserted) on the machine the engine
    * armed, checking the invariants after every event. The sweep's call log is still there
    * when it returns.
    */
   void Run(const Scenario &asRun, const SweepRunPlan &plan, SweepRunFindings *findings);
   /* Stops the sweep's machine; the guest recovers from what the run (or the power loss) left. */
   void Recover(SweepRunFindings *findings);

private:
   struct State;
   std::unique_ptr<State> state;
};

#endif /* HOST_SWEEP_CHECKS_H */
