#!/bin/sh
# Configures a clang build with the fuzz targets, builds them and runs each for a bounded time
# (seconds per target, default 15) from its seed corpus and dictionary. Fails on the first
# crash, leak, timeout or sanitizer report; the input that caused it is kept in the build dir.
# Usage: fuzz/run-fuzzers.sh [SECONDS]
#   The build is build/fuzz in the checkout, or $HALLIX_FUZZ_BUILD; $HALLIX_FUZZ_JOBS targets
#   run at once (default one per processor). --help prints this and does nothing else.
set -eu
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
   sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
   exit 0
fi

seconds=${1:-15}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALLIX_FUZZ_BUILD:-$root/build/fuzz}
jobs=${HALLIX_FUZZ_JOBS:-$(nproc)}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DHALLIX_FUZZ=ON -DHALLIX_SANITIZE=ON -DHALLIX_TESTS=OFF >/dev/null
cmake --build "$build" --target hallix_fuzzers -j "$jobs"

# json-glib leaks what follows a complete document ("5{}" parses as 5). Its stacks end inside
# GLib, so no suppression can single it out: the fuzzers keep GLib's slab allocator, which holds
# such blocks out of LeakSanitizer's sight (the tests run with it off).
unset G_SLICE

# The targets run in batches of one per processor, each for its whole time.
fuzz_one() {
   target=$1
   # New inputs go to a scratch corpus; the committed seeds stay as they are.
   work="$build/fuzz-work/$target"
   artifacts="$build/fuzz-artifacts/$target"
   mkdir -p "$work" "$artifacts"
   extra=""
   # Paths of more than 2048 characters must be reachable.
   [ "$target" = diskPath ] && extra="-max_len=8192"
   "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 -print_final_stats=1 \
      -dict="$root/fuzz/$target.dict" -artifact_prefix="$artifacts/" $extra \
      "$work" "$root/fuzz/corpus/$target" >"$build/fuzz-$target.log" 2>&1
}

# Waits for the targets of one batch and reports each.
finish_batch() {
   set -- $batch
   for pid in $pids; do
      target=$1
      shift
      if ! wait "$pid"; then
         echo "fuzz: $target FAILED, see $build/fuzz-$target.log and $build/fuzz-artifacts/$target/" >&2
         tail -n 40 "$build/fuzz-$target.log" >&2
         status=1
      fi
      grep -E '^stat::number_of_executed_units' "$build/fuzz-$target.log" | sed "s/^/$target: /" || true
   done
   pids=""
   batch=""
   running=0
}

status=0
pids=""
batch=""
running=0
for target in setOption store diskPath loaders regFile; do
   echo "fuzz: $target for ${seconds}s"
   fuzz_one "$target" &
   pids="$pids $!"
   batch="$batch $target"
   running=$((running + 1))
   [ "$running" -lt "$jobs" ] || finish_batch
done
[ "$running" -eq 0 ] || finish_batch
exit $status
