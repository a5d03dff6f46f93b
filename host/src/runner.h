/*
 * runner.h --
 *
 *    Runs a scenario: loads the machine, builds the host, plays the events one after the
 *    other and checks the expectations. After each event the host waits for the pool's tasks,
 *    so every line and message belongs to the event that caused it.
 */

#ifndef HOST_RUNNER_H
#define HOST_RUNNER_H

#include <string>
#include <vector>

#include "expect.h"
#include "scenario.h"

struct TimelineEntry {
   enum Kind { LOG, RPC } kind = LOG;
   LogRecord log;
   RpcRecord rpc;
};

struct EventOutcome {
   const Event *event = NULL;
   int number = 0;                       /* 1, 2, ... */
   std::string title;                    /* "capabilities set=true" */
   std::vector<TimelineEntry> timeline;  /* log lines and RPC messages in order */
   std::vector<CallRecord> calls;        /* platform calls made during the event */
   std::vector<std::string> hostLines;   /* what the host itself has to say */
   JsonPtr disksAtBoot;                  /* restart, reboot: before the plug-in loads */
   JsonPtr disks;                        /* after the event and the pool's tasks */
   JsonPtr saved;                        /* with RunReport::recordSaved: MachineSavedState() then */
   JsonPtr result;
   std::string resultText;
   std::vector<CheckResult> checks;
};

struct RunReport {
   std::string scenarioName;
   std::string description;
   std::string pluginPath;
   JsonPtr disksBefore;
   JsonPtr disksAfter;
   bool recordSaved = false;                   /* keep the saved state after each event */
   std::vector<EventOutcome> events;
   std::vector<TimelineEntry> finalTimeline;   /* lines of the final unload */
   std::vector<CallRecord> finalCalls;         /* calls of the final unload */
   std::vector<CheckResult> finalChecks;
   int openAfter = 0;
   std::string hostError;                      /* the run stopped: machine or plug-in failed */
};

/* Called when the run has begun, after each event and at its end. */
struct RunObserver {
   virtual ~RunObserver() {}
   virtual void Begin(const RunReport &report) {}
   /* Instead of Begin: the run goes on from an earlier boot segment, whose events it holds. */
   virtual void Resumed(const RunReport &report) {}
   virtual void EventDone(const RunReport &report, const EventOutcome &outcome) {}
   virtual void End(const RunReport &report) {}
};

enum class RunStatus {
   Passed,        /* every expectation met */
   Failed,        /* an expectation failed */
   BadMachine,    /* the machine was refused; nothing ran */
   HostError,     /* the plug-in did not load, or a restart lost the machine */
   Rebooting,     /* in boot segments: a reboot ended this segment, the resume file holds the run */
};

/*
 * A run in boot segments (bootSegment.h), where a reboot of the machine ends the process:
 * `file` is where a reboot leaves the run; with `resume` the run goes on from it, on the
 * machine as the reboot left it.
 */
struct BootSegments {
   std::string file;
   bool resume = false;
};

RunStatus RunScenario(const Scenario &scenario, const std::string &pluginPath, RunObserver *observer,
                      RunReport *report, const BootSegments *segments = NULL);

#endif /* HOST_RUNNER_H */
