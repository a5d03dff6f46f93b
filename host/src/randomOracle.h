/*
 * randomOracle.h --
 *
 *    Judges a random run by the promise alone: every SAS disk, after the run and the guest's
 *    recovery, against its state before the request moved by each administrator change. It
 *    reads the events the host played and the disks, logs and messages they showed, never how
 *    the plug-in keeps its store.
 *
 *    unsafe      online where offline is expected, or writable where read-only is: never
 *                allowed, but in the two inherent windows (counted apart): an administrator's
 *                change that no save point followed before a boot (a power loss, a reboot
 *                without pre-shutdown, the recovery's reboot), and a change after a boot
 *                before the load-time restore ran; there the disk may come back as it was
 *                at the last save point.
 *    degraded    offline or read-only where it should not be: allowed only when a warning
 *                names the disk (its location or a path it had) and a fault fired, the power
 *                was lost, or the machine answered so for that disk (clustered, SetAttributes
 *                refused on an offline disk, arriving after the restore's wait, sharing its
 *                location).
 *    exact       anything else. A disk on another bus must be exact.
 *    Besides: a report of 1 without the package in the driver store or with a save that
 *    named a disk it could not save, anything open after an unload, a run the host stopped.
 */

#ifndef HOST_RANDOM_ORACLE_H
#define HOST_RANDOM_ORACLE_H

#include <string>
#include <vector>

#include "randomCase.h"
#include "runner.h"
#include "scenario.h"

struct OracleFinding {
   std::string kind;   /* "unsafe", "degraded", "report", "leak", "host" */
   std::string text;
};

/* A call a fault failed in the run. */
struct InjectedCall {
   unsigned call = 0;
   std::string operation;
   std::string target;
   DWORD code = 0;
};

struct OracleInput {
   const RandomMachine *machine = NULL;
   const Scenario *scenario = NULL;      /* as played */
   const RunReport *run = NULL;
   const RunReport *recovery = NULL;
   bool recoveryRebooted = false;        /* the recovery booted the machine (a driver change, a power loss) */
   bool powerLost = false;               /* the power went during the run */
   std::vector<InjectedCall> injected;
   std::vector<std::string> reportProblems;   /* what the run's reports of 1 were sent without */
};

struct OracleVerdict {
   std::vector<OracleFinding> findings;
   unsigned windowDisks = 0;       /* disks judged by an inherent window */
   unsigned degradedDisks = 0;     /* degraded, warned and explained */
   std::vector<std::string> table; /* one line per disk: expected, actual, judgement */
   /* Disk table rows ({"index", "offline", "readOnly"}, JSON) of the disks found wrong, as expected. */
   std::vector<std::string> expectedRows;
   std::vector<std::string> warnings;   /* every warning of the run and the recovery */
};

OracleVerdict OracleJudge(const OracleInput &input);

/* The location a disk row of a disk table has, as the plug-in logs it ("2:10:0"). */
std::string OracleLocation(JsonObject *row);

#endif /* HOST_RANDOM_ORACLE_H */
