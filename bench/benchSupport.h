/*
 * benchSupport.h --
 *
 *    What the benchmarks share: the measured region (wall time, callgrind collection and the
 *    allocation count switched on and off together), the machines they run on, a host pool that
 *    keeps the load-time task without running it, and a log handler that drops every line as
 *    the service does with debug logging off.
 */

#ifndef HALLIX_BENCH_SUPPORT_H
#define HALLIX_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include "kvtools/toolsPlugin.h"

/* Who made an allocation inside the measured region. */
struct BenchAllocCounts {
   unsigned long plugin;     /* the plug-in's own code, the host library and GLib it calls */
   unsigned long logging;    /* formatting log lines: the plug-in's log helper and g_log */
   unsigned long platform;   /* the simulated machine */
};

/* True when the program runs under valgrind: one iteration per benchmark, no allocation count. */
bool BenchUnderValgrind(void);

/*
 * Sets up what every benchmark needs; call once before the benchmarks run. Takes the option
 * "--count_allocs" out of the arguments: with it the measured regions count allocations (each
 * one walks its stack, so the times are then no use).
 */
void BenchInit(int *argc, char **argv);

/*
 * The measured region: turns on callgrind's instrumentation and collection, so that neither the
 * instructions nor the calls of anything outside it count, and the allocation count. Wall time is
 * the caller's (state.ResumeTiming / PauseTiming around the region).
 */
void BenchRegionBegin(void);
void BenchRegionEnd(void);
/* What the regions since the last reset allocated. */
BenchAllocCounts BenchAllocsTaken(void);
void BenchAllocsReset(void);

/* A machine with `adapters` adapters and `disks` online writable SAS disks spread evenly. */
bool BenchBuildSasMachine(unsigned adapters, unsigned disks);
/*
 * The default machine of the request workflow: the opt-in policy on, the shipped driver
 * "diskdrv" 2.0.0.0 with its INF while 1.9.9.9 is in use, newdev.dll, and two adapters with
 * four SAS disks (one offline, one read-only, one both) and a SATA disk.
 */
bool BenchBuildDefaultMachine(void);
/* Every disk offline (policy) and read-only, as after a storage driver change. */
bool BenchApplySanPolicy(void);
/* Every disk online and writable. */
bool BenchAllDisksAre(bool offline, bool readOnly);

/* A host thread pool whose submitTask accepts the task and never runs it. */
HostThreadPool *BenchKeepingPool(void);

/* Adds the allocation counts of the measured regions, per iteration and per disk. */
void BenchReportAllocs(benchmark::State &state, unsigned disks);

#endif /* HALLIX_BENCH_SUPPORT_H */
