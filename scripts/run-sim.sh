#!/usr/bin/env bash
# Builds hallix-sim and the plug-in, then runs hallix-sim with the arguments given (without
# any, the default scenario). The build is build/sim in the checkout, or $HALLIX_SIM_BUILD.
# Usage: scripts/run-sim.sh [HALLIX-SIM OPTION...] [SCENARIO.json...]
#   --help prints this, and hallix-sim's own options once it is built, and builds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALLIX_SIM_BUILD:-$root/build/sim}
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
   sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
   echo
   if [ -x "$build/host/hallix-sim" ]; then
      "$build/host/hallix-sim" --help
   else
      echo "hallix-sim is not built yet; once scripts/run-sim.sh has built it, --help lists its options too."
   fi
   exit 0
fi
. "$root/scripts/deps.sh"
hallix_install_deps
echo "run-sim.sh: building hallix-sim in $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALLIX_TESTS=OFF >/dev/null
cmake --build "$build" --target hallix-sim hallix -j "$(nproc)" >/dev/null
exec "$build/host/hallix-sim" "$@"
