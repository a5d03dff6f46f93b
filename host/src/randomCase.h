/*
 * randomCase.h --
 *
 *    Random runs: a guest machine, a sequence of host events, platform faults and perhaps a
 *    power loss, all drawn from a seed and a run number. A case is kept as parts a shrinker
 *    can drop (events, faults, disks) and turned into an ordinary scenario, which the runner
 *    plays like any other.
 */

#ifndef HOST_RANDOM_CASE_H
#define HOST_RANDOM_CASE_H

#include <glib.h>
#include <stdint.h>

#include <string>
#include <vector>

/* xoshiro256** seeded through splitmix64: the same numbers on every build and platform. */
class RandomSource {
public:
   RandomSource(uint64_t seed, uint64_t stream);
   uint64_t Next();
   /* 0 .. n - 1 (n > 0). */
   unsigned Below(unsigned n);
   /* true with probability percent / 100. */
   bool Chance(unsigned percent);

private:
   uint64_t s[4];
};

struct RandomDisk {
   unsigned adapter = 0;     /* index into the machine's adapters */
   unsigned address = 0;
   unsigned busType = 10;    /* 10 SAS */
   bool offline = false, readOnly = false;
   unsigned offlineReason = 1;
   bool clustered = false;
   bool ownPath = false;     /* shares its location with another disk */
   unsigned pathTag = 0;
};

struct RandomMachine {
   unsigned osMajor = 10, osMinor = 0, osBuild = 19045;
   int policy = 1;                  /* the opt-in policy value; -1 none */
   bool serviceExists = true;
   std::string imageVersion = "1.9.0.0";
   bool rebootNeeded = true;
   unsigned installerFailure = 0;
   bool setAttributesRefused = false;
   std::string onlineOfflineReason = "null";   /* "null", "0", "kept" */
   bool serviceAtReboot = false;
   bool imagePathText = false;
   bool clusteredOnlineAllowed = false;
   unsigned lateSasArrivalMs = 0;
   unsigned adapters = 1;
   std::vector<RandomDisk> disks;
};

/* A fault on the kth call of the whole run (k counted in the run without these faults). */
struct RandomCallFault {
   unsigned call = 0;
   unsigned code = 0;
   std::string operation;   /* what call k was in that run, for the reader */
};

struct RandomCase {
   uint64_t seed = 0;
   unsigned run = 0;
   RandomMachine machine;
   std::string config = "[hallix]\ndisabled=false\n";
   std::string pool = "run";
   /* The host events as scenario event objects (JSON text), fault events among them. */
   std::vector<std::string> events;
   std::vector<RandomCallFault> callFaults;
   unsigned powerLossCall = 0;      /* 0: no power loss */
   std::string powerLossOperation;
};

/* Draws the machine and the events of run `run` of `seed` (no call faults, no power loss yet). */
RandomCase RandomCaseDraw(uint64_t seed, unsigned run);

/*
 * Draws the faults on calls of the whole run and the power loss, from the calls the run made
 * without them (`calls[k - 1]`, the operation of call k). Drawn from the case's own stream,
 * after RandomCaseDraw's numbers.
 */
void RandomCaseDrawCallFaults(RandomCase *c, const std::vector<std::string> &calls);

/* The case as a scenario file (JSON text); without the call faults and power loss when `bare`. */
std::string RandomCaseScenario(const RandomCase &c, bool bare, const std::string &description = "");

/* How many platform faults the case has (fault events and call faults). */
unsigned RandomCaseFaults(const RandomCase &c);

#endif /* HOST_RANDOM_CASE_H */
