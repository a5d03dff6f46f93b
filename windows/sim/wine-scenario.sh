#!/usr/bin/env bash
# Runs one scenario with hallix-sim.exe under Wine, in a prefix of its own: a copy of a template
# prefix (Windows 10, made once by the first run and shared by the later ones) with its own
# wineserver, so that runs go side by side. A reboot ends hallix-sim.exe (exit status 4) with a
# resume file; the wineserver is restarted, which drops the volatile keys as a reboot does, and
# the program goes on with --resume. The segments' stories are printed one after the other as
# one report. The copy is removed at the end, whatever happened.
# Usage: wine-scenario.sh DIR WINE64 WINESERVER DEPSBIN SYSTEM32DLLS APPFILES SCENARIO [ARGS...]
#        wine-scenario.sh DIR WINE64 WINESERVER DEPSBIN SYSTEM32DLLS APPFILES --remove
# SYSTEM32DLLS go into the prefix's System32; APPFILES (hallix-sim.exe first) into the folder
# the program runs from; both are lists dir/a:dir/b. DEPSBIN is where the GLib DLLs are.
# WINE_SCENARIO_LIMIT: seconds the whole run may take (default 300).
set -Eeuo pipefail
. "$(dirname "$0")/../../contract/wine/fixed-layout.sh"
# A step that fails says which, rather than end the run without a word.
trap 'echo "wine-scenario: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
dir=$1 wine=$2 wineserver=$3 depsBin=$4 system32Dlls=$5 appFiles=$6
shift 6
template="$dir/template"
export WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
unset DISPLAY WAYLAND_DISPLAY
if [ "$1" = --remove ]; then
   rm -rf "$template" "$dir/lock"
   exit 0
fi
scenario=$1
shift
limit=${WINE_SCENARIO_LIMIT:-300}
mkdir -p "$dir"

# The template: made once, its wineserver ended, so that it can be copied as it is on disk.
{
   flock 9
   if [ ! -f "$template/ready" ]; then
      rm -rf "$template"
      mkdir -p "$template/home"
      (
         export WINEPREFIX="$template/prefix" HOME="$template/home" WINEDLLOVERRIDES="mscoree,mshtml="
         "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&-
         "$wineserver" -w
         "$wine" winecfg -v win10 </dev/null >/dev/null 2>&1 9>&-
         "$wineserver" -w
      )
      touch "$template/ready"
   fi
} 9>"$dir/lock"

run=$(mktemp -d "$dir/run.XXXXXX")
export WINEPREFIX="$run/prefix" HOME="$run/home"
export WINEDLLOVERRIDES="mscoree,mshtml=;newdev,mi=n"
cleanup() {
   "$wineserver" -k >/dev/null 2>&1 || true
   "$wineserver" -w >/dev/null 2>&1 || true
   rm -rf "$run"
}
trap cleanup EXIT
cp -a "$template/prefix" "$template/home" "$run/"
# A second volume, D:, for machines that keep files outside the system drive.
mkdir -p "$WINEPREFIX/drive_d"
ln -s ../drive_d "$WINEPREFIX/dosdevices/d:"

IFS=: read -ra dlls <<<"$system32Dlls"
cp "${dlls[@]}" "$WINEPREFIX/drive_c/windows/system32/"
IFS=: read -ra files <<<"$appFiles"
mkdir -p "$run/app"
cp "${files[@]}" "$run/app/"
program="$run/app/$(basename "${files[0]}")"
winPath() { printf 'Z:%s' "${1//\//\\}"; }
export WINEPATH="$(winPath "$depsBin")"
resume="$run/resume.json"

# The wineserver of this prefix and Wine's services, up before the program; nothing that
# outlives a segment holds this script's output.
boot() {
   setsid "$wineserver" -p </dev/null >/dev/null 2>&1
   "$wine" wineboot </dev/null >"$run/boot" 2>&1 || { cat "$run/boot" >&2; return 1; }
}

# One segment, its output shown once it has ended (a service it starts may outlive it).
segment() {
   local out="$run/out" err="$run/err" status=0 left
   left=$((deadline - $(date +%s)))
   if [ "$left" -le 0 ]; then
      echo "wine-scenario: the run took longer than ${limit}s" >&2
      return 124
   fi
   WINEDLLOVERRIDES="$WINEDLLOVERRIDES;cfgmgr32=n" timeout -k 5 "$left" "$wine" "$program" "$@" \
      </dev/null >"$out" 2>"$err" || status=$?
   tr -d '\r' <"$out"
   tr -d '\r' <"$err" >&2
   if [ "$status" -eq 124 ]; then
      echo "wine-scenario: the run took longer than ${limit}s" >&2
   fi
   return "$status"
}

deadline=$(($(date +%s) + limit))
boot
# A machine of another Windows: the prefix says so before the program starts, which keeps the
# version it started with.
version=$(segment --windows-version "$@" "$(winPath "$scenario")")
if [ -n "$version" ]; then
   "$wine" winecfg -v "$version" </dev/null >/dev/null 2>&1
fi
args=(--plugin "$(winPath "$run/app/hallix.dll")" --segments "$(winPath "$resume")" "$@" "$(winPath "$scenario")")
status=0
segment "${args[@]}" || status=$?
while [ "$status" -eq 4 ]; do
   "$wineserver" -k
   "$wineserver" -w
   boot
   status=0
   segment --resume "$(winPath "$resume")" "${args[@]}" || status=$?
done
exit "$status"
