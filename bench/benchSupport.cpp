/*
 * benchSupport.cpp --
 *
 *    The measured region, the allocation count, the machines and the host pieces of the
 *    benchmarks.
 *
 *    Allocations are counted by replacing malloc, calloc and realloc in the program. Each one
 *    made inside a measured region is given to its maker by walking its stack: the first frame
 *    in the simulated machine's library makes it the platform's; the first frame in the program
 *    (where the plug-in is linked in) makes it the plug-in's, or logging's when that frame is
 *    the plug-in's log helper; g_log itself is logging too. Frames of GLib, the C library and
 *    the host library are passed over, so what they allocate goes to whoever called them.
 */

#include "benchSupport.h"
#include "diskMachine.h"

#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <dlfcn.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <glib.h>

#include "winsim/winsim.h"
#include "winsim/winsim_drivers.h"
#include "winsim/winsim_storage.h"

#ifdef HALLIX_BENCH_HAVE_CALLGRIND
#include <valgrind/callgrind.h>
#else
// Without callgrind's header the program reports that it is not under valgrind and the three
// region macros expand to nothing, so the code below needs no further conditionals.
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

// Set from "--count_allocs" in BenchInit; BenchRegionBegin copies it into gCounting, the switch
// the allocator hook reads.
bool gCountWanted = false;
// Constant-initialised, so an allocation made before main already finds the switch off.
std::atomic<bool> gCounting(false);
std::atomic<unsigned long> gPlugin(0), gLogging(0), gPlatform(0);
// One flag per thread: an allocation made while the hook itself walks the stack on this thread is
// neither counted nor walked again, while other threads go on counting.
__thread bool tInHook = false;

// Half-open: end is the first address past the code.
struct Range {
   uintptr_t start, end;
};

struct Symbol {
   uintptr_t start, end;
   bool logging;
};

// Filled once by CollectCode during BenchInit and read without a lock by the hook afterwards.
std::vector<Range> gWinsimCode;
std::vector<Range> gProgramCode;
std::vector<Symbol> gProgramSymbols;   /* sorted by start */

bool InRanges(const std::vector<Range> &ranges, uintptr_t address)
{
   for (const Range &r : ranges) {
      if (address >= r.start && address < r.end) {
         return true;
      }
   }
   return false;
}

// Called by dl_iterate_phdr for each loaded object. It keeps the executable ranges of the program
// and of the simulated machine; other objects leave `into` NULL and are skipped. Returning 0 lets
// the iteration go on.
int CollectCode(struct dl_phdr_info *info, size_t, void *)
{
   const char *name = info->dlpi_name != NULL ? info->dlpi_name : "";
   std::vector<Range> *into = NULL;
   if (name[0] == '\0' && gProgramCode.empty()) {
      into = &gProgramCode;            /* the program comes first, without a name */
   } else if (strstr(name, "libwinsim") != NULL) {
      into = &gWinsimCode;
   }
   for (int i = 0; into != NULL && i < info->dlpi_phnum; i++) {
      const ElfW(Phdr) &ph = info->dlpi_phdr[i];
      // Return addresses lie in executable segments, so data segments are left out. The addresses
      // in the headers are relative to the load address: with dlpi_addr 0x555555554000 and p_vaddr
      // 0x1000 the range starts at 0x555555555000.
      if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
         into->push_back(Range{ info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz });
      }
   }
   if (name[0] == '\0' && into == &gProgramCode) {
      /* The program's symbol table tells the log helper's functions from the rest. */
      gchar *image = NULL;
      gsize size = 0;
      // The full symbol table is not part of the loaded image, so it is read from the executable
      // on disk. If the read fails or the program is stripped, gProgramSymbols stays empty and
      // program frames count as the plug-in's.
      if (g_file_get_contents("/proc/self/exe", &image, &size, NULL) && size >= sizeof(ElfW(Ehdr))) {
         const ElfW(Ehdr) *eh = (const ElfW(Ehdr) *)image;
         const ElfW(Shdr) *sections = (const ElfW(Shdr) *)(image + eh->e_shoff);
         for (int s = 0; s < eh->e_shnum; s++) {
            if (sections[s].sh_type != SHT_SYMTAB) {
               continue;
            }
            const ElfW(Sym) *syms = (const ElfW(Sym) *)(image + sections[s].sh_offset);
            // sh_link of a symbol table is the index of the section that holds its names.
            const char *names = image + sections[sections[s].sh_link].sh_offset;
            size_t count = sections[s].sh_size / sizeof(ElfW(Sym));
            for (size_t k = 0; k < count; k++) {
               // Symbols that are not functions, or have no size, cannot contain a return address.
               if (ELF64_ST_TYPE(syms[k].st_info) != STT_FUNC || syms[k].st_size == 0) {
                  continue;
               }
               const char *symbol = names + syms[k].st_name;
               bool logging = strstr(symbol, "HallixLog") != NULL || strstr(symbol, "HallixFormatW") != NULL ||
                              strstr(symbol, "HallixAppendConversion") != NULL ||
                              strstr(symbol, "HallixAppendUtf16") != NULL;
               uintptr_t start = info->dlpi_addr + syms[k].st_value;
               gProgramSymbols.push_back(Symbol{ start, start + syms[k].st_size, logging });
            }
         }
      }
      g_free(image);
      // ProgramFrameIsLogging does a binary search, which needs this order.
      std::sort(gProgramSymbols.begin(), gProgramSymbols.end(),
                [](const Symbol &a, const Symbol &b) { return a.start < b.start; });
   }
   return 0;
}

// upper_bound gives the first symbol that starts after the address, so the one before it is the
// candidate. The check against its end rejects addresses in gaps between functions.
bool ProgramFrameIsLogging(uintptr_t address)
{
   auto it = std::upper_bound(gProgramSymbols.begin(), gProgramSymbols.end(), address,
                              [](uintptr_t a, const Symbol &s) { return a < s.start; });
   if (it == gProgramSymbols.begin()) {
      return false;
   }
   --it;
   return address < it->end && it->logging;
}

// The walk goes from the innermost frame outwards, so g_log is met before the plug-in function
// that called it. Without this test its allocations would go to that caller.
bool IsGLibLogFrame(uintptr_t address)
{
   Dl_info info;
   if (dladdr((void *)address, &info) == 0 || info.dli_sname == NULL) {
      return false;
   }
   return strcmp(info.dli_sname, "g_logv") == 0 || strcmp(info.dli_sname, "g_log") == 0;
}

[[maybe_unused]] void CountAllocation(void)
{
   // Tested before any other work, so outside a region an allocation costs little more than a load
   // and a branch.
   if (!gCounting.load(std::memory_order_relaxed) || tInHook) {
      return;
   }
   tInHook = true;
   void *frames[96];
   int n = backtrace(frames, 96);
   // The plug-in is the default: if none of the frames match, or the stack is deeper than the 96
   // frames kept, the allocation counts as its own.
   std::atomic<unsigned long> *maker = &gPlugin;
   /* Frame 0 is this function, frame 1 the replaced allocator. */
   for (int i = 2; i < n; i++) {
      // A return address points behind the call. One byte less lies inside the call instruction,
      // which matters when the call is the last instruction of a function and the return address
      // already belongs to the next one.
      uintptr_t address = (uintptr_t)frames[i] - 1;
      if (InRanges(gWinsimCode, address)) {
         maker = &gPlatform;
         break;
      }
      if (InRanges(gProgramCode, address)) {
         maker = ProgramFrameIsLogging(address) ? &gLogging : &gPlugin;
         break;
      }
      if (IsGLibLogFrame(address)) {
         maker = &gLogging;
         break;
      }
   }
   maker->fetch_add(1, std::memory_order_relaxed);
   tInHook = false;
}

// The task is not going to run, so its data is released here at once, and a nonzero id tells the
// caller that it was accepted.
guint KeepTask(HostContext *, HostTaskFunc, gpointer data, GDestroyNotify dtor)
{
   if (dtor != NULL) {
      dtor(data);
   }
   return 1;
}

void DropLine(const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

// RegCreateKeyExA opens the key or creates it with its missing parents. The handle is closed
// whether or not the value could be written, so the open count that EndClean checks is unaffected.
bool SetDword(const char *key, const char *name, DWORD value)
{
   HKEY handle = NULL;
   if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &handle, NULL) != ERROR_SUCCESS) {
      return false;
   }
   bool ok = RegSetValueExA(handle, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value) == ERROR_SUCCESS;
   RegCloseKey(handle);
   return ok;
}

bool SetText(const char *key, const char *name, const char *text)
{
   HKEY handle = NULL;
   if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &handle, NULL) != ERROR_SUCCESS) {
      return false;
   }
   // The size of a REG_SZ value includes the terminator, hence the added 1.
   bool ok = RegSetValueExA(handle, name, 0, REG_SZ, (const BYTE *)text, (DWORD)strlen(text) + 1) == ERROR_SUCCESS;
   RegCloseKey(handle);
   return ok;
}

} // namespace

#ifdef HALLIX_BENCH_COUNT_ALLOCS
extern "C" {
// glibc's own entry points reach the real allocator without a symbol lookup, which could itself
// allocate and recurse. Blocks still come from glibc's heap, so free needs no replacement.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);

void *malloc(size_t size)
{
   CountAllocation();
   return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
   CountAllocation();
   return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size)
{
   CountAllocation();
   return __libc_realloc(block, size);
}
}
#endif

bool BenchUnderValgrind(void)
{
   return RUNNING_ON_VALGRIND != 0;
}

void BenchInit(int *argc, char **argv)
{
   // Closes the gaps in place: { "bench", "--count_allocs", "--x" } becomes { "bench", "--x" }
   // with *argc 2. main rejects arguments the benchmark library does not know, so the option must
   // be gone by then.
   int kept = 1;
   for (int i = 1; i < *argc; i++) {
      if (strcmp(argv[i], "--count_allocs") == 0) {
         gCountWanted = true;
      } else {
         argv[kept++] = argv[i];
      }
   }
   *argc = kept;
   dl_iterate_phdr(CollectCode, NULL);
   /* The first backtrace loads the unwinder, which allocates: not inside a count. */
   void *frames[4];
   backtrace(frames, 4);
   // GLib passes a message with the fatal or recursion flag to a handler only if its mask includes
   // that flag, so both are added to the levels.
   g_log_set_handler("hallix", (GLogLevelFlags)(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                     DropLine, NULL);
}

void BenchRegionBegin(void)
{
   // The collect macro flips a state, so Begin and End must be called in pairs. Counting is
   // switched on last here and off first in BenchRegionEnd, which keeps the other switches outside
   // the count.
   CALLGRIND_START_INSTRUMENTATION;
   CALLGRIND_TOGGLE_COLLECT;
#ifdef HALLIX_BENCH_COUNT_ALLOCS
   gCounting.store(gCountWanted && !BenchUnderValgrind(), std::memory_order_relaxed);
#endif
}

void BenchRegionEnd(void)
{
   gCounting.store(false, std::memory_order_relaxed);
   CALLGRIND_TOGGLE_COLLECT;
   CALLGRIND_STOP_INSTRUMENTATION;
}

BenchAllocCounts BenchAllocsTaken(void)
{
   // Reads the totals without clearing them; call it between regions, as the three loads are not
   // one snapshot.
   return BenchAllocCounts{ gPlugin.load(), gLogging.load(), gPlatform.load() };
}

void BenchAllocsReset(void)
{
   gPlugin = 0;
   gLogging = 0;
   gPlatform = 0;
}

void BenchReportAllocs(benchmark::State &state, unsigned disks)
{
#ifdef HALLIX_BENCH_COUNT_ALLOCS
   // Zero iterations would divide by zero below. Loop resets the totals at its start, so they
   // belong to the current run.
   if (!gCountWanted || BenchUnderValgrind() || state.iterations() == 0) {
      return;
   }
   BenchAllocCounts taken = BenchAllocsTaken();
   double iterations = (double)state.iterations();
   state.counters["allocs_plugin"] = (double)taken.plugin / iterations;
   state.counters["allocs_logging"] = (double)taken.logging / iterations;
   state.counters["allocs_platform"] = (double)taken.platform / iterations;
   // With 4 iterations over 64 disks, 1024 plug-in allocations give 256 per iteration and 4 per
   // disk. Callers pass 0 when a figure per disk has no meaning.
   if (disks > 0) {
      state.counters["allocs_plugin_per_disk"] = (double)taken.plugin / iterations / disks;
   }
#else
   (void)state;
   (void)disks;
#endif
}

bool BenchBuildSasMachine(unsigned adapters, unsigned disks)
{
   winsim_reset();
   // `adapters` must not be 0 and should divide `disks`: 20 disks on 8 adapters would ask for 20 /
   // 8 = 2 on each, 16 in all, and the count check would return false.
   return winsim_storage_populate(adapters, disks / adapters, WINSIM_BUS_TYPE_SAS) &&
          winsim_storage_disk_count() == disks;
}

bool BenchBuildDefaultMachine(void)
{
   static const char *const exports[] = { "DiInstallDriverW", NULL };

   // The reset comes first because it clears what the steps below add. The chain stops at the
   // first step that fails.
   winsim_reset();
   if (!SetDword("SOFTWARE\\Policies\\Korvane, Inc.\\Korvane Tools\\Hallix", "Enabled", 1) ||
       !winsim_add_module("newdev.dll", NULL, exports) ||
       !winsim_add_file("C:\\Drivers\\diskdrv\\diskdrv.sys", "2.0.0.0") ||
       !winsim_add_inf("C:\\Drivers\\diskdrv\\diskdrv.inf", "diskdrv", "diskdrv.sys", TRUE) ||
       !winsim_add_file("C:\\Windows\\System32\\drivers\\diskdrv.sys", "1.9.9.9") ||
       !SetText("SOFTWARE\\Korvane, Inc.\\Korvane Drivers", "diskdrv.installPath",
                "C:\\Drivers\\diskdrv\\diskdrv.sys")) {
      return false;
   }
   winsim_add_service("diskdrv", SERVICE_KERNEL_DRIVER, SERVICE_RUNNING);
   winsim_set_service_image_path("diskdrv", "\\SystemRoot\\System32\\drivers\\diskdrv.sys");
   return TestAddDiskMachine();
}

// Sets the state of the disks rather than testing it. It stops at the first disk that refuses, and
// the disks before that one keep their new state.
bool BenchAllDisksAre(bool offline, bool readOnly)
{
   unsigned count = winsim_storage_disk_count();
   for (unsigned i = 0; i < count; i++) {
      if (!winsim_storage_set_disk_state((int)i, offline, readOnly,
                                         offline ? WINSIM_OFFLINE_REASON_POLICY : WINSIM_OFFLINE_REASON_NONE)) {
         return false;
      }
   }
   return true;
}

bool BenchApplySanPolicy(void)
{
   return BenchAllDisksAre(true, true);
}

HostThreadPool *BenchKeepingPool(void)
{
   // Static, so the pointer stays valid for any host built on it, and the members after the first
   // are zero.
   static HostThreadPool pool = { KeepTask };
   return &pool;
}
