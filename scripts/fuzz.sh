#!/usr/bin/env bash
# Runs every fuzz target of the given build for a bounded number of inputs,
# starting from the seed corpus in fuzz/corpus/<target>.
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
  "$build/$name" -runs="$runs" -seed=1 -max_len=4096 "$work" "${seeds[@]}" 2>&1 | tail -n 3
  rm -rf "$work"
done
