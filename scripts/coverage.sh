#!/usr/bin/env bash
# Line and branch coverage of the plug-in's own code (services/plugins/hallix/*.cpp) by the
# plug-in's tests and the scenarios: prints both per file and writes an HTML report.
# Usage: scripts/coverage.sh [BUILD_DIR]
#   BUILD_DIR defaults to build/coverage in the checkout; the report goes to BUILD_DIR/coverage/.
#   --help prints this and does nothing else.
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
   sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
   exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
hallix_install_deps gcovr
build=${1:-"$root/build/coverage"}
jobs=$(nproc)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DHALLIX_BENCH=OFF \
      -DCMAKE_C_FLAGS=--coverage -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage \
      -DCMAKE_SHARED_LINKER_FLAGS=--coverage -DCMAKE_MODULE_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
find "$build" -name '*.gcda' -delete
# Every test that runs plug-in code: its unit and race tests, the contract form of its registry
# tests, and the scenarios (the sweeps add no branch the scenarios do not take). The export
# check is left out: coverage adds the gcov runtime's symbols to the module.
ctest --test-dir "$build" -j "$jobs" -E '^Scenario/(Fault|Crash|Restart)Sweep|exports_only' >/dev/null || {
   echo "coverage: some test failed; run ctest --test-dir $build --output-on-failure" >&2
   exit 1
}
mkdir -p "$build/coverage"
# Only this build's data: searched from the root, gcovr would also read other build folders'.
filter=(--root "$root" --filter "$root/services/plugins/hallix/[^/]*\.cpp" --exclude-throw-branches
        --exclude-unreachable-branches --object-directory "$build" --exclude-directories "$build/CMakeFiles"
        "$build")
echo "== lines"
gcovr "${filter[@]}"
echo "== branches"
gcovr "${filter[@]}" --branches
gcovr "${filter[@]}" --html-details "$build/coverage/index.html"
echo "HTML report: $build/coverage/index.html"
