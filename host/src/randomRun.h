/*
 * randomRun.h --
 *
 *    hallix-sim --random: runs drawn from a seed, each played in a child process, judged by
 *    the oracle (randomOracle.h) after the guest's recovery: the machine as the run (or the
 *    power loss) left it boots when a driver change waits, else the service starts again; the
 *    plug-in loads and its pool runs the load-time restore.
 */

#ifndef HOST_RANDOM_RUN_H
#define HOST_RANDOM_RUN_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "randomCase.h"
#include "randomOracle.h"

struct RandomOptions {
   uint64_t seed = 1;
   unsigned first = 0;          /* the first run number */
   unsigned runs = 100;
   unsigned jobs = 0;           /* 0: one per processor */
   double seconds = 0;          /* > 0: stop starting runs after this long */
   bool shrink = true;          /* shrink a failing run of each kind and write it out */
   std::string outDir = ".";    /* where shrunk scenarios go */
   bool verbose = false;
};

/* What one run showed, as the child tells it. */
struct RandomOutcome {
   std::vector<OracleFinding> findings;   /* crash, hang, sanitizer, memory among them */
   unsigned faults = 0;
   bool powerLoss = false;
   unsigned windowDisks = 0;
   unsigned degradedDisks = 0;
   std::vector<std::string> table;        /* per disk: expected, found, judgement; the faults */
   std::string scenario;                  /* the run as a scenario file */
   std::vector<RandomCallFault> callFaults;   /* as drawn for the run */
   unsigned powerLossCall = 0;
   std::string powerLossOperation;
   /* A replay's: the store (entries, seal), the mark and the pending packages after each event. */
   std::vector<std::string> states;
};

/*
 * A machine that breaks the promise on purpose, to show the oracle catches it: the store the
 * run leaves loses one entry before the recovery, as if a save had dropped it.
 */
enum class RandomBreak { None, SaveDropsEntry };

/* A case with its call faults drawn: the run without them is played once to count the calls. */
RandomCase RandomCaseComplete(uint64_t seed, unsigned run, const std::string &pluginPath);

/* Plays one case in this process and judges it; with `states`, keeps the store after each event. */
RandomOutcome RandomPlayCase(const RandomCase &c, const std::string &pluginPath,
                             RandomBreak broken = RandomBreak::None, bool states = false);

/*
 * Plays a scenario, lets the guest recover and judges it (`machine`: what the judge knows of the
 * machine's answers); the scenario's own expectations play no part.
 */
void RandomPlayAndJudge(const Scenario &scenario, const RandomMachine &machine, const std::string &pluginPath,
                        RandomBreak broken, RandomOutcome *outcome, bool states = false);
/* What the judge needs of a machine file: clustered disks, shared locations, the storage answers. */
RandomMachine RandomMachineOf(const std::string &machineText);
/* hallix-sim --judge: a scenario file played, recovered and judged as a random run is. */
int RandomJudgeScenario(const Scenario &scenario, const std::string &pluginPath, FILE *out);

/* Plays the case in a child process (crash, hang and memory bound caught). */
RandomOutcome RandomPlayCaseInChild(const RandomCase &c, const std::string &pluginPath, bool complete,
                                    RandomBreak broken = RandomBreak::None);

/*
 * Plays options.runs runs, prints each finding, a shrunk scenario per kind, and the figures line:
 *    "random seed S: R runs in T s (X runs/s, J jobs); findings: ...; faults per run ..."
 * Returns 0 without findings, 1 with.
 */
int RandomRunMany(const RandomOptions &options, const std::string &pluginPath, FILE *out);

/* Replays run N of seed S and prints the scenario, the disk judgements and the findings. */
int RandomReplay(uint64_t seed, unsigned run, const std::string &pluginPath, FILE *out);

/* A finding without what changes from run to run (disk numbers, call numbers): its class. */
std::string RandomFindingClass(const OracleFinding &finding);

/* Shrinks a failing case while it still has a finding of the class. */
RandomCase RandomShrink(const RandomCase &c, const std::string &findingClass, const std::string &pluginPath);

/* The case as a scenario file that expects what the oracle expected of the disks it found wrong. */
std::string RandomFindingScenario(const RandomCase &c, const RandomOutcome &outcome);

#endif /* HOST_RANDOM_RUN_H */
