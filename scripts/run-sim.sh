#!/usr/bin/env bash
# Builds hallix-sim and the plug-in, then runs hallix-sim (the default scenario without arguments).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
hallix_install_deps
build="$root/build/sim"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALLIX_TESTS=OFF >/dev/null
cmake --build "$build" --target hallix-sim hallix -j "$(nproc)" >/dev/null
exec "$build/host/hallix-sim" "$@"
