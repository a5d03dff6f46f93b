#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# through CTest; then builds the plug-in's tests with ThreadSanitizer and runs the race tests;
# then runs the platform contract suite under Wine; then cross-builds the Windows DLLs and checks
# them; then reports the plug-in's coverage and runs the mutation smoke; then fuzzes each
# libFuzzer target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
hallix_install_deps wine wine64 wine64-tools libwine-dev mingw-w64
jobs=$(nproc)

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# GLib's slab allocator would keep a leaked GArray reachable, out of LeakSanitizer's sight.
export G_SLICE=always-malloc
asan="$root/build/asan"
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DHALLIX_SANITIZE=ON
cmake --build "$asan" -j "$jobs"
ctest --test-dir "$asan" --output-on-failure -j "$jobs"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=Debug -DHALLIX_TSAN=ON
cmake --build "$tsan" --target hallix_race_tests -j "$jobs"
ctest --test-dir "$tsan" --output-on-failure -L race

wine="$root/build/wine"
cmake -S "$root" -B "$wine" -DCMAKE_BUILD_TYPE=Debug -DHALLIX_WINE=ON
cmake --build "$wine" --target contract_wine -j "$jobs"
ctest --test-dir "$wine" -L wine --output-on-failure

"$root/windows/run-windows-tests.sh" "$root/build/win"

# Line and branch coverage of the plug-in; then the mutation run's smoke sample, which fails on a
# surviving mutant that scripts/mutate/equivalent.txt does not list.
"$root/scripts/coverage.sh" "$root/build/coverage"
"$root/scripts/mutate.sh" --smoke --work "$root/build/mutate-smoke"

# Fuzz each libFuzzer target for a minute (clang, ASan+UBSan); any crash, leak or report fails.
hallix_install_deps clang libclang-rt-14-dev
HALLIX_FUZZ_BUILD="$root/build/fuzz" "$root/fuzz/run-fuzzers.sh" 60
