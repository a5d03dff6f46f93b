#!/usr/bin/env bash
# Runs a PE program under Wine for CTest, in one prefix (Windows 10) that the first run makes and
# every later run of the test session shares, with one persistent wineserver. Nothing that Wine
# starts and leaves running (the wineserver, services) holds CTest's pipes.
# Usage: wine-run.sh DIR WINE64 WINESERVER DLLDIRS PROGRAM [ARGS...]   (DLLDIRS: dir:dir...)
#        wine-run.sh DIR WINE64 WINESERVER DLLDIRS --reboot-between FIRST SECOND PROGRAM
#        wine-run.sh DIR WINE64 WINESERVER DLLDIRS --windows-version VERSION PROGRAM [ARGS...]
#        wine-run.sh DIR WINE64 WINESERVER --stop     ends the wineserver, removes DIR
# The second form runs the GoogleTest program's tests matching FIRST, restarts the wineserver,
# which drops the volatile registry keys as a reboot of Windows does, then runs those matching
# SECOND (disabled ones included). The third runs the program with Wine answering as the Windows
# VERSION (winecfg's names: win81, ...), and sets the prefix back to Windows 10 afterwards.
set -euo pipefail
. "$(dirname "$0")/../contract/wine/fixed-layout.sh"
dir=$1 wine=$2 wineserver=$3
shift 3
export WINEPREFIX="$dir/prefix" HOME="$dir/home" WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY
if [ "$1" = --stop ]; then
   [ -d "$WINEPREFIX" ] && "$wineserver" -k >/dev/null 2>&1 || true
   rm -rf "$dir"
   exit 0
fi
dllDirs=$1
shift

# Starts the persistent server unless one runs for the prefix already (then this one just
# exits), and with it Wine's services, up before the first program. What outlives this script
# must not hold the lock (descriptor 9).
start_machine() {
   if setsid "$wineserver" -p </dev/null >/dev/null 2>&1 9>&-; then
      "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
   fi
}

mkdir -p "$dir/home"
{
   flock 9
   if [ ! -f "$dir/ready" ]; then
      "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&-
      "$wineserver" -w
      "$wine" winecfg -v win10 </dev/null >/dev/null 2>&1 9>&-
      "$wineserver" -w
      touch "$dir/ready"
   fi
   start_machine
} 9>"$dir/lock"

# The DLLs the program needs that do not lie beside it, as Windows paths on Wine's Z: drive.
winePath=""
IFS=: read -ra dirs <<<"$dllDirs"
for d in "${dirs[@]}"; do
   winePath="$winePath${winePath:+;}Z:${d//\//\\}"
done
export WINEPATH="$winePath"

# The program writes into files, shown once it has ended: a Wine process it starts (a service)
# outlives it, and must not keep CTest's pipe open.
run() {
   local out err status=0
   out=$(mktemp "$dir/out.XXXXXX")
   err=$(mktemp "$dir/err.XXXXXX")
   "$wine" "$@" </dev/null >"$out" 2>"$err" || status=$?
   cat "$out"
   cat "$err" >&2
   rm -f "$out" "$err"
   return "$status"
}

if [ "${1:-}" = --windows-version ]; then
   version=$2
   shift 2
   run winecfg -v "$version"
   status=0
   run "$@" || status=$?
   run winecfg -v win10
   exit "$status"
fi
if [ "${1:-}" != --reboot-between ]; then
   run "$@"
   exit
fi
first=$2 second=$3 program=$4
run "$program" --gtest_also_run_disabled_tests --gtest_filter="$first"
{
   flock 9
   "$wineserver" -k
   "$wineserver" -w
   start_machine
} 9>"$dir/lock"
run "$program" --gtest_also_run_disabled_tests --gtest_filter="$second"
