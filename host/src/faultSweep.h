/*
 * faultSweep.h --
 *
 *    The fault sweep and the crash sweep over a whole scenario.
 *
 *    Fault sweep: the scenario runs once counting every platform call (registry, services,
 *    files, versions, modules, installer, management interface, device tree, the RPC send),
 *    then once for each call k with call k failed, with each code of FaultSweepCodes for its
 *    operation. Crash sweep: the scenario runs once for each call k with the power lost when
 *    call k completes; the machine as it was then reboots, the plug-in loads (the load-time
 *    restore), and a complete request, pre-shutdown and reboot follow.
 *
 *    Each run is a child process, so a crash or a sanitizer report is a finding, not the end of
 *    the sweep. After every event of every run the invariants are checked:
 *     - nothing winsim counts is open;
 *     - the store is absent, as the scenario gave it, or whole: one entry for every SAS disk
 *       and nothing else, in the writer's form;
 *     - a configuration-done report with 1 comes with a whole store that holds every SAS
 *       disk's state as it is, and with the driver package in the driver store;
 *     - every handler result is one the handler can return (a set-option result as in the
 *       run without faults).
 *    Crash sweep, besides: the load-time restore sets no disk to a state it never had before
 *    the power loss, and after the next complete request and reboot every disk is as it was
 *    before the scenario.
 */

#ifndef HOST_FAULT_SWEEP_H
#define HOST_FAULT_SWEEP_H

#include <stdio.h>

#include <string>
#include <vector>

#include "scenario.h"
#include "winsim/win32.h"

struct SweepOptions {
   bool powerLoss = false;   /* the crash sweep instead of the fault sweep */
   unsigned jobs = 0;        /* runs at once; 0: one per processor */
   bool verbose = false;     /* a line per run, not only per finding */
};

struct SweepFigures {
   unsigned calls = 0;       /* platform calls of the run without faults */
   unsigned runs = 0;        /* runs with a fault or a power loss */
   unsigned findings = 0;    /* runs that broke an invariant */
   unsigned drifted = 0;     /* runs whose call k was another operation than in the count */
};

/* The codes a sweep fails one call of `operation` with; empty for a call that cannot fail. */
std::vector<DWORD> FaultSweepCodes(const std::string &operation);

/*
 * Runs the sweep, printing each finding (scenario, call, operation, code, what broke) and the
 * figures to `out`. Returns 0 when no invariant broke, 1 when one did, 3 when the run without
 * faults could not be made.
 */
int FaultSweepRun(const Scenario &scenario, const std::string &pluginPath, const SweepOptions &options,
                  FILE *out, SweepFigures *figures);

#endif /* HOST_FAULT_SWEEP_H */
