#!/usr/bin/env bash
# Builds the benchmarks without sanitizers, runs each under callgrind (instruction counts are
# repeatable on a busy machine, unlike wall time), splits the plug-in's own instructions from
# the simulated platform's, counts the plug-in's allocations, and prints every figure with its
# target. Exits 1 when a target is missed.
# Usage: bench/run-callgrind.sh [BUILD_DIR] [PROFILE_DIR]
#   BUILD_DIR defaults to build/bench in the checkout, PROFILE_DIR to BUILD_DIR/callgrind.
#   --help prints this and does nothing else.
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
   sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
   exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
hallix_install_deps libbenchmark-dev valgrind python3
build=${1:-$root/build/bench}
profiles=${2:-$build/callgrind}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALLIX_BENCH=ON -DHALLIX_TESTS=OFF \
      -DHALLIX_SANITIZE=OFF -DHALLIX_TSAN=OFF >/dev/null
cmake --build "$build" --target hallix_bench -j "$(nproc)" >/dev/null
exec python3 "$root/bench/callgrindReport.py" "$build/bench/hallix_bench" "$profiles"
