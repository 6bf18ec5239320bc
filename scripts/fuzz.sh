#!/usr/bin/env bash
# Runs every fuzz target (one per fuzz/*.cpp) of the given build for a bounded
# number of inputs, starting from the seed corpus in fuzz/corpus/<target>.
# Each target's inputs are shared out over several processes with seeds of
# their own, and all of them run at once. Any sanitizer report ends its
# process and fails the run; a crashing input is kept as
# <build>/fuzz/<target>-crash-*, and the fuzzer's report is shown.
#
#   FUZZ_RUNS     inputs per target (default 200000)
#   FUZZ_WORKERS  processes per target (default: one per core for every
#                 target: the targets differ a lot in cost per input, so the
#                 cheap ones finish early and leave their cores to the rest)
#
# Nothing here can hang: an input that takes longer than 30 s (stretched by
# ZOP_TEST_TIME_SCALE) or more than 2 GB is a finding like a crash, and a
# process that has used 20 minutes of processor time (stretched alike) is
# ended and fails the run. The bound is processor time, not time on the
# clock, so that load that comes after the scale was set cannot end a
# healthy process; three times as long on the clock ends one all the same.
set -euo pipefail
build=${1:-build-fuzz}
runs=${FUZZ_RUNS:-200000}
root="$(cd "$(dirname "$0")/.." && pwd)"
scale=${ZOP_TEST_TIME_SCALE:-1}
input_limit=$((30 * scale))
cpu_limit=$((1200 * scale))
wall_limit=$((3 * cpu_limit))

# Recoverable checks of UndefinedBehaviorSanitizer would only print and go on.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

shopt -s nullglob
sources=("$root"/fuzz/*.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in $root/fuzz" >&2
  exit 1
fi

cores=$(nproc)
workers=${FUZZ_WORKERS:-$cores}
names=()
shares=()
for source in "${sources[@]}"; do
  name=$(basename "$source" .cpp)
  binary="$build/fuzz/$name"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $binary is not built" >&2
    exit 1
  fi
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "fuzzing $name for $runs inputs in $workers processes"
  for worker in $(seq "$workers"); do
    share=$((runs / workers + (worker <= runs % workers ? 1 : 0)))
    work="$scratch/$name-$worker"
    mkdir "$work"
    (
      ulimit -t "$cpu_limit"
      exec timeout --kill-after=30 "$wall_limit" \
        "$binary" -runs="$share" -seed="$worker" -max_len=4096 -print_final_stats=0 \
        -timeout="$input_limit" -rss_limit_mb=2048 -artifact_prefix="$build/fuzz/$name-" \
        "$work" "${seeds[@]}"
    ) >"$work.log" 2>&1 &
    pids+=($!)
    names+=("$name-$worker")
    shares+=("$share")
  done
done

failed=0
for index in "${!pids[@]}"; do
  log="$scratch/${names[$index]}.log"
  status=0
  wait "${pids[$index]}" || status=$?
  # libFuzzer may count a run or so more than it was given (an input it runs
  # again, as for its leak check counts twice): only fewer is a fault.
  ran=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  # 124 and 137: the clock's bound; 152 (SIGXCPU): the processor time's.
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ] || [ "$status" -eq 152 ]; then
    tail -n 20 "$log"
    echo "fuzzing ${names[$index]} ran past its $cpu_limit s of processor time" \
      "(or $wall_limit s on the clock) and was ended" >&2
    failed=1
  elif [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzzing ${names[$index]} failed" >&2
    failed=1
  elif [ "${ran:-0}" -lt "${shares[$index]}" ]; then
    tail -n 20 "$log"
    echo "fuzzing ${names[$index]} did not run its ${shares[$index]} inputs" >&2
    failed=1
  else
    tail -n 1 "$log"
  fi
done
pids=()
exit "$failed"
