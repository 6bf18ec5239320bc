#!/usr/bin/env bash
# Runs every fuzz target of the given build for a bounded number of inputs,
# starting from the seed corpus in fuzz/corpus/<target>. A crashing input is
# kept as <build>/fuzz/crash-* and the run fails with the fuzzer's report.
set -euo pipefail
build=${1:-build-fuzz}
runs=${FUZZ_RUNS:-200000}
root="$(cd "$(dirname "$0")/.." && pwd)"
shopt -s nullglob
for source in "$root"/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  corpus="$root/fuzz/corpus/$name"
  work=$(mktemp -d)
  seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  echo "fuzzing $name for $runs inputs"
  if ! "$build/fuzz/$name" -runs="$runs" -seed=1 -max_len=4096 -artifact_prefix="$build/fuzz/" \
      "$work" "${seeds[@]}" >"$work/log" 2>&1; then
    tail -n 60 "$work/log"
    rm -rf "$work"
    echo "fuzzing $name failed" >&2
    exit 1
  fi
  tail -n 1 "$work/log"
  rm -rf "$work"
done
