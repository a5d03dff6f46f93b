#!/usr/bin/env bash
# Runs a PE program under Wine for CTest, in one prefix (Windows 10) that the first run makes and
# every later run of the test session shares, with one persistent wineserver. Nothing that Wine
# starts and leaves running (the wineserver, services) holds CTest's pipes.
# Usage: wine-run.sh DIR WINE64 WINESERVER DLLDIRS PROGRAM [ARGS...]   (DLLDIRS: dir:dir...)
#        wine-run.sh DIR WINE64 WINESERVER --stop     ends the wineserver, removes DIR
set -euo pipefail
dir=$1 wine=$2 wineserver=$3
shift 3
export WINEPREFIX="$dir/prefix" HOME="$dir/home" WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ "$1" = --stop ]; then
   [ -d "$WINEPREFIX" ] && "$wineserver" -k >/dev/null 2>&1 || true
   rm -rf "$dir"
   exit 0
fi
dllDirs=$1
shift

mkdir -p "$dir/home"
{
   flock 9
   if [ ! -f "$dir/ready" ]; then
      "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&-
      "$wineserver" -w
      "$wine" winecfg -v win10 </dev/null >/dev/null 2>&1 9>&-
      "$wineserver" -w
   fi
   # Starts the server unless one runs for the prefix already (then this one just exits). What
   # outlives this script must not hold the lock.
   setsid "$wineserver" -p </dev/null >/dev/null 2>&1 9>&- || true
   if [ ! -f "$dir/ready" ]; then
      # Wine's services, up before the first program.
      "$wine" wineboot </dev/null >/dev/null 2>&1 9>&-
      touch "$dir/ready"
   fi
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
out=$(mktemp "$dir/out.XXXXXX")
err=$(mktemp "$dir/err.XXXXXX")
status=0
"$wine" "$@" </dev/null >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit "$status"
