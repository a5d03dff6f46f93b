#!/usr/bin/env bash
# Runs a winelib test program headless in a throw-away Wine prefix set to Windows 10. The
# prefix and a home folder for it live in one temporary folder, removed afterwards, so the
# run neither reads nor writes the user's own Wine setup.
# Usage: run-under-wine.sh WINE WINESERVER PROGRAM [ARGS...]
#        run-under-wine.sh WINE WINESERVER --reboot-between FIRST SECOND PROGRAM
# The second form runs the GoogleTest program twice in the same prefix, the tests matching
# FIRST, then those matching SECOND (disabled ones included), and restarts the wineserver in
# between, which drops the volatile registry keys as a reboot of Windows does.
set -euo pipefail
. "$(dirname "$0")/fixed-layout.sh"
wine=$1
wineserver=$2
shift 2
first= second=
if [ "${1:-}" = --reboot-between ]; then
   first=$2 second=$3
   shift 3
fi

. "$(dirname "$0")/wine-prefix.sh"
if [ -z "$first" ]; then
   "$wine" "$@"
   exit
fi
"$wine" "$1" --gtest_also_run_disabled_tests --gtest_filter="$first"
"$wineserver" -k
"$wineserver" -w
"$wine" "$1" --gtest_also_run_disabled_tests --gtest_filter="$second"
