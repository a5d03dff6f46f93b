#!/usr/bin/env bash
# Every script of the checkout answers --help with its usage and does nothing else: exit status
# 0, a "Usage:" line on standard output, nothing on standard error, no build tool or package
# manager started, and no file made in the checkout. And no script keeps a build in a fixed
# folder under /tmp, which every checkout would share. And run-sim.sh says, in one line on
# standard error, that it builds, and where, before it runs what it built.
#   scripts/tests/helpTest.sh [ROOT]   (default: the checkout this file is in)
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
# Named from the checkout, whatever folder CTest runs this in.
scripts=($(cd "$root" && echo scripts/*.sh) fuzz/run-fuzzers.sh bench/run-callgrind.sh windows/run-windows-tests.sh
         windows/sign.sh)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/hallix-help-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Stand-ins for what a script that went on would start; each notes that it was started.
mkdir "$scratch/bin"
for tool in cmake ctest make ninja apt-get apt sudo dpkg-query clang clang++ gcc g++ gcovr valgrind wine wine64 \
            python3 git x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++; do
   printf '#!/bin/sh\necho "%s $*" >>"%s/started"\nexit 1\n' "$tool" "$scratch" >"$scratch/bin/$tool"
   chmod +x "$scratch/bin/$tool"
done

# The checkout but its build folders' contents and git's files; the build folders by name.
tree() {
   (cd "$root" && find . \( -path ./.git -o -path ./build \) -prune -o -print | sort
    [ ! -d build ] || ls -A build)
}
before=$(tree)
failed=0
for script in "${scripts[@]}"; do
   if [ ! -f "$root/$script" ]; then
      echo "FAILED $script: no such script"
      failed=1
      continue
   fi
   shell=bash
   head -n 1 "$root/$script" | grep -q '^#!/bin/sh' && shell=sh
   status=0
   (cd "$scratch" && PATH="$scratch/bin:$PATH" "$shell" "$root/$script" --help >"$scratch/out" 2>"$scratch/err") ||
      status=$?
   problem=""
   [ "$status" -eq 0 ] || problem="exit status $status"
   grep -q 'Usage:' "$scratch/out" || problem="$problem; no Usage: line"
   [ ! -s "$scratch/err" ] || problem="$problem; standard error: $(head -c 300 "$scratch/err")"
   if [ -s "$scratch/started" ]; then
      problem="$problem; started: $(tr '\n' ';' <"$scratch/started")"
      rm "$scratch/started"
   fi
   if [ -n "$problem" ]; then
      echo "FAILED $script --help: ${problem#; }"
      failed=1
   else
      echo "ok $script --help"
   fi
done
after=$(tree)
if [ "$before" != "$after" ]; then
   echo "FAILED: --help changed the checkout:"
   diff <(echo "$before") <(echo "$after") || true
   failed=1
fi
# A build folder's default under /tmp (or $TMPDIR) would be shared by every checkout.
if (cd "$root" && grep -nE '(/tmp|TMPDIR)[^ ]*/[^ ]*build' "${scripts[@]}"); then
   echo "FAILED: a build folder under /tmp (above)"
   failed=1
fi

# run-sim.sh with stand-ins that build nothing: the packages present, cmake content, and a
# hallix-sim in the folder given that tells its arguments.
mkdir "$scratch/installed" "$scratch/sim" "$scratch/sim/host"
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$scratch/installed/dpkg-query"
printf '#!/bin/sh\necho "cmake $*" >>"%s/built"\n' "$scratch" >"$scratch/installed/cmake"
printf '#!/bin/sh\necho "hallix-sim $*"\n' >"$scratch/sim/host/hallix-sim"
chmod +x "$scratch/installed/dpkg-query" "$scratch/installed/cmake" "$scratch/sim/host/hallix-sim"
out=$(cd "$scratch" && PATH="$scratch/installed:$scratch/bin:$PATH" HALLIX_SIM_BUILD="$scratch/sim" \
      bash "$root/scripts/run-sim.sh" --sweep FILE 2>"$scratch/err") || out="exit status $?"
if [ "$out" != "hallix-sim --sweep FILE" ] || [ "$(cat "$scratch/err")" != "run-sim.sh: building hallix-sim in $scratch/sim" ] ||
   ! grep -q -- "-B $scratch/sim " "$scratch/built" || [ -s "$scratch/started" ]; then
   echo "FAILED run-sim.sh: printed '$out', on standard error '$(cat "$scratch/err")'," \
        "cmake: $(tr '\n' ';' <"$scratch/built" 2>/dev/null)"
   failed=1
else
   echo "ok run-sim.sh says it builds, in the folder given"
fi
exit "$failed"
