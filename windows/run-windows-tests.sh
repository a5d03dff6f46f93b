#!/usr/bin/env bash
# The Windows build and its checks: GLib for Windows from Debian's sources (cached by version),
# then kvtools.dll and hallix.dll cross-compiled with mingw-w64, then the CTest tests labelled
# windows, then every scenario under Wine (label wine-scenario). Everything goes under DIR (default build/win).
# Usage: windows/run-windows-tests.sh [DIR]     (--help prints this and does nothing else)
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
   sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
   exit 0
fi
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/win}
. "$root/scripts/deps.sh"
hallix_install_deps wine wine64 mingw-w64 osslsigncode openssl
"$root/scripts/build-windows-deps.sh" "$dir/deps"
cmake -S "$root" -B "$dir/main" -DHALLIX_WINDOWS=ON -DHALLIX_WINDOWS_DEPS="$dir/deps/prefix"
cmake --build "$dir/main" --target hallix_windows -j "$(nproc)"
ctest --test-dir "$dir/main" -L windows --output-on-failure
# Every scenario under Wine, each in a prefix of its own, side by side.
ctest --test-dir "$dir/main" -L wine-scenario -j "$(nproc)" --output-on-failure
