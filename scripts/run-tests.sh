#!/usr/bin/env bash
# Every test, in steps (each builds the tree it needs):
#   asan      ASan+UBSan build; every CTest test but the sweeps
#   sweeps    optimised build; the fault, crash and restart sweeps (CTest label sweep)
#   race      ThreadSanitizer build; the race tests
#   wine      the platform contract suite under Wine
#   windows   the Windows DLLs cross-built and checked, then every scenario under Wine
#   coverage  line and branch coverage of the plug-in
#   mutants   the mutation smoke
#   fuzz      each libFuzzer target for a minute
# Usage: scripts/run-tests.sh [--list] [STEP...]   (no step: all of them, in this order)
# Ends with a table of each step's wall time and the total.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all_steps=(asan sweeps race wine windows coverage mutants fuzz)
if [ "${1:-}" = --list ]; then
   printf '%s\n' "${all_steps[@]}"
   exit 0
fi
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
   sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
   exit 0
fi
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=("${all_steps[@]}")
for step in "${steps[@]}"; do
   case " ${all_steps[*]} " in
   *" $step "*) ;;
   *) echo "run-tests.sh: unknown step '$step' (steps: ${all_steps[*]})" >&2; exit 2 ;;
   esac
done

. "$root/scripts/deps.sh"
jobs=$(nproc)

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# GLib's slab allocator would keep a leaked GArray reachable, out of LeakSanitizer's sight.
export G_SLICE=always-malloc
# Scenario runs and sweep children make and remove a folder each; on a disk mounted with
# online discard that costs milliseconds a time, on tmpfs nothing.
scratch=""
if [ -z "${HALLIX_TEST_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
   scratch=$(mktemp -d /dev/shm/hallix-tests.XXXXXX)
   export TMPDIR="$scratch"
elif [ -n "${HALLIX_TEST_TMPDIR:-}" ]; then
   export TMPDIR="$HALLIX_TEST_TMPDIR"
fi

step_asan() {
   local build="$root/build/asan"
   cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DHALLIX_SANITIZE=ON
   cmake --build "$build" -j "$jobs"
   ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE '^sweep$'
}

# The sweeps' worth is the plug-in's logic under every fault; every unit test and scenario they
# replay runs under ASan and UBSan in the asan step.
step_sweeps() {
   local build="$root/build/sweeps"
   cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALLIX_BENCH=OFF
   cmake --build "$build" -j "$jobs" --target hallix_sim_sweep_tests
   ctest --test-dir "$build" --output-on-failure -j "$jobs" -L '^sweep$'
}

step_race() {
   local build="$root/build/tsan"
   cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DHALLIX_TSAN=ON
   cmake --build "$build" --target hallix_race_tests -j "$jobs"
   ctest --test-dir "$build" --output-on-failure -L race
}

step_wine() {
   local build="$root/build/wine"
   hallix_install_deps wine wine64 wine64-tools libwine-dev
   cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DHALLIX_WINE=ON
   cmake --build "$build" --target contract_wine -j "$jobs"
   ctest --test-dir "$build" -L wine --output-on-failure
}

step_windows() {
   "$root/windows/run-windows-tests.sh" "$root/build/win"
}

# Line and branch coverage of the plug-in; then the mutation run's smoke sample, which fails on a
# surviving mutant that scripts/mutate/equivalent.txt does not list.
step_coverage() {
   "$root/scripts/coverage.sh" "$root/build/coverage"
}

step_mutants() {
   "$root/scripts/mutate.sh" --smoke --work "$root/build/mutate-smoke"
}

# Each libFuzzer target for a minute (clang, ASan+UBSan); any crash, leak or report fails.
step_fuzz() {
   hallix_install_deps clang libclang-rt-14-dev
   HALLIX_FUZZ_BUILD="$root/build/fuzz" "$root/fuzz/run-fuzzers.sh" 60
}

done_steps=()
done_times=()
run_started=$(date +%s)
current=""
current_started=0

table() {
   local status=$?
   trap - EXIT
   if [ -n "$current" ]; then
      done_steps+=("$current (failed)")
      done_times+=($(($(date +%s) - current_started)))
   fi
   echo
   echo "== steps ($jobs processors)"
   local i
   for i in "${!done_steps[@]}"; do
      printf '  %-20s %5d s  %s\n' "${done_steps[$i]}" "${done_times[$i]}" \
         "$(printf '%d min %02d s' $((done_times[$i] / 60)) $((done_times[$i] % 60)))"
   done
   local total=$(($(date +%s) - run_started))
   printf '  %-20s %5d s  %s\n' total "$total" "$(printf '%d min %02d s' $((total / 60)) $((total % 60)))"
   [ -z "$scratch" ] || rm -rf "$scratch"
   exit "$status"
}
trap table EXIT

current=deps
current_started=$(date +%s)
hallix_install_deps wine wine64 wine64-tools libwine-dev mingw-w64 gcovr ccache python3 git clang libclang-rt-14-dev
done_steps+=(deps)
done_times+=($(($(date +%s) - current_started)))
for step in "${steps[@]}"; do
   current=$step
   current_started=$(date +%s)
   echo "== step $step"
   "step_$step"
   done_steps+=("$step")
   done_times+=($(($(date +%s) - current_started)))
   current=""
done
