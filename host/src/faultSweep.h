/*
 * faultSweep.h --
 *
 *    The fault sweep, the crash sweep and the restart sweep over a whole scenario.
 *
 *    Fault sweep: the scenario runs once counting every platform call (registry, services,
 *    files, versions, modules, installer, management interface, device tree, heap, the RPC
 *    send), then once for each call k with call k failed, with each code that
 *    winsim_operation_fault_codes gives its operation. Crash sweep: the scenario runs once for each call k with the power
 *    lost when call k completes. Restart sweep: the scenario runs once for each event boundary
 *    at which the plug-in is loaded, with a service restart inserted there, and once more with
 *    a restart whose new load is refused its pool task.
 *
 *    Each run is a child process, so a crash or a sanitizer report is a finding, not the end of
 *    the sweep. After every event of every run the invariants are checked:
 *     - nothing winsim counts is open;
 *     - the store is absent, as the scenario gave it, or in the writer's form, holding SAS
 *       disks only;
 *     - a configuration-done report with 1 comes with a store, one that records no set flag of
 *       a SAS disk as clear, and with the driver package in the driver store;
 *     - every handler result is one the handler can return (a set-option result as in the
 *       run without faults).
 *    Then the guest recovers as it would: the machine as the run left it (as the power loss
 *    left it) reboots, the plug-in loads, and its pool runs the load-time restore; no request
 *    follows. Each SAS disk (by index: two disks may share a location) is then judged against
 *    its expected state (its state before the first request, moved by every administrator's
 *    setDisk since): unsafe (online where offline is expected, or writable where read-only is)
 *    is a finding; degraded (the reverse) is allowed only when a fault, a power loss, a pool
 *    refused or the machine's own answers explain it and a warning of the run names the disk
 *    (by path or by its bus:adapter:address); else it is a finding too. Crash sweep: a power
 *    loss after an administrator's change and before the next save point (a pre-shutdown done,
 *    or a request that wrote the store) is the inherent window; an unsafe disk that change
 *    moved is counted apart.
 *    A run whose fault is ERROR_FILE_NOT_FOUND from RegOpenKeyEx* of a key that exists is an
 *    answer Windows gives only for another machine: it is counted apart ("answers against the
 *    machine"), not as a finding; a crash in it still is one.
 *    Crash sweep, besides: the load-time restore sets no disk to a state it never had before
 *    the power loss, and after a complete request, pre-shutdown and reboot every disk is back
 *    in its reference state.
 */

#ifndef HOST_FAULT_SWEEP_H
#define HOST_FAULT_SWEEP_H

#include <stdio.h>

#include <string>
#include <vector>

#include "scenario.h"

enum class SweepKind { Fault, PowerLoss, Restart };

struct SweepOptions {
   SweepKind kind = SweepKind::Fault;
   unsigned jobs = 0;        /* runs at once; 0: one per processor */
   bool verbose = false;     /* a line per run, not only per finding */
   FILE *progress = NULL;    /* a terminal to keep a line of progress on; NULL none */
   std::string progressPrefix;   /* put before the scenario's name on that line ("file 2/5 ") */
};

/* A finding: the run ("call 7 RegOpenKeyExW fails with 5", "without faults") and what broke. */
struct SweepProblem {
   std::string run;
   std::string problem;
};

struct SweepFigures {
   unsigned calls = 0;        /* platform calls of the run without faults */
   unsigned runs = 0;         /* runs with a fault, a power loss or a restart */
   unsigned findings = 0;     /* runs that broke an invariant */
   unsigned crashPoints = 0;  /* runs whose child crashed, hung or had a sanitizer report */
   unsigned drifted = 0;      /* runs whose call k was another operation than in the count */
   unsigned againstMachine = 0;   /* runs whose fault is another machine's answer, counted apart */
   unsigned againstVersion = 0;   /* of them, a version check failed on a Windows that passed it */
   unsigned unsafeRuns = 0;   /* runs that left a SAS disk online or writable where it should not be */
   unsigned unsafeDisks = 0;  /* and such disks, over all runs */
   unsigned degradedRuns = 0; /* runs that left a SAS disk offline or read-only, explained and warned of */
   unsigned windowRuns = 0;   /* crash sweep: power losses after an administrator's change, before a save point */
   unsigned windowUnsafeRuns = 0;   /* of them, runs with that disk unsafe (counted apart, not findings) */
   double seconds = 0;        /* the whole sweep, wall time */
   bool countFailed = false;  /* the run without faults could not be made */
   std::vector<SweepProblem> problems;   /* every finding, in the order printed */
};

/* One scenario file's sweep, for the report. */
struct SweepFileFigures {
   std::string file;       /* "" the built-in scenario */
   std::string scenario;   /* its name */
   SweepFigures figures;
};

/*
 * Runs the sweep, printing each finding (scenario, the call, power loss or restart, what broke)
 * and then one line of figures to `out`:
 *    "<fault|crash|restart> sweep NAME: C calls, R runs, F findings, P crash points, U unsafe runs
 *     (D disks), G degraded runs, W inherent-window runs (X unsafe on the changed disk) (S s)"
 * Returns 0 when no invariant broke, 1 when one did, 3 when the run without faults could not
 * be made. With `out` NULL nothing is printed, the figures hold it all.
 */
int FaultSweepRun(const Scenario &scenario, const std::string &pluginPath, const SweepOptions &options,
                  FILE *out, SweepFigures *figures);

/* The exit status the figures give, as FaultSweepRun returns it. */
int SweepStatus(const SweepFigures &figures);
/* The figures line FaultSweepRun prints, without its line break. */
std::string SweepFiguresLine(SweepKind kind, const std::string &name, const SweepFigures &figures);
/* Adds one sweep's figures and findings to a total. */
void SweepFiguresAdd(SweepFigures *total, const SweepFigures &figures);
/*
 * The sweeps of several files as a JSON report: "format", "sweep" (fault, crash, restart),
 * "files" (each with its figures and "problems"), "total" and "passed".
 */
std::string SweepReportToJson(SweepKind kind, const std::vector<SweepFileFigures> &files, const SweepFigures &total);

#endif /* HOST_FAULT_SWEEP_H */
