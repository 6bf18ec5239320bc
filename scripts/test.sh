#!/usr/bin/env bash
# Sets everything up and runs every test: the unit tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, a bounded fuzzing run of every fuzz target,
# what runs on Windows built with MinGW-w64 and tested under Wine, and the
# whole suite (unit and end-to-end tests, a short run of each
# benchmark) on the normal build. The three builds and their runs go side by
# side; any of them failing fails the script. Ends with CTest's summary of the
# whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

logs=$(mktemp -d)
pids=()
names=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT

# Runs a command in the background with its output in $logs/NAME.log, and
# its time in seconds at the end of it.
start() {
  local name=$1
  shift
  timed "$@" >"$logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
}
timed() {
  local began=$SECONDS status=0
  "$@" || status=$?
  echo "($((SECONDS - began)) s)"
  return "$status"
}

fuzz_targets=()
for source in fuzz/*.cpp; do fuzz_targets+=("$(basename "$source" .cpp)"); done

echo "== configuring"
# Both sanitizer builds use clang: it builds the instrumented code faster, and
# its undefined-behaviour checks are the stricter ones.
CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOP_SANITIZE=ON \
  -DZOP_DESKTOP=OFF >/dev/null
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOP_FUZZ=ON \
  -DZOP_DESKTOP=OFF -DZOP_BENCHMARKS=OFF >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

sanitized() {
  cmake --build build-asan -j "$jobs" &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"
}
fuzzing() {
  # The fuzz build only needs its fuzz targets, not the test programs. The
  # fuzzers run at a lower priority: they take the cores the builds and the
  # end-to-end tests leave idle, and the test results come no later.
  cmake --build build-fuzz -j "$jobs" --target "${fuzz_targets[@]}" &&
    nice -n 10 bash scripts/fuzz.sh build-fuzz
}

# What runs on Windows, cross-built with MinGW-w64 and tested under Wine. It
# keeps its GoogleTest and Wine prefix in its build folder, so only the first
# run pays for them.
windows() {
  ZOP_JOBS=$(( (jobs + 1) / 2 )) bash scripts/test-windows.sh build-windows
}

echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, fuzzing and the Windows build (in the background)"
start sanitized sanitized
start fuzzing fuzzing
start windows windows

echo "== all tests"
status=0
all() {
  cmake --build build -j "$jobs" &&
    ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
}
timed all >"$logs/all.log" 2>&1 || status=$?

for index in "${!pids[@]}"; do
  name=${names[$index]}
  if wait "${pids[$index]}"; then
    echo "-- $name passed:"
    tail -n 5 "$logs/$name.log"
  else
    echo "-- $name FAILED:"
    tail -n 80 "$logs/$name.log"
    status=1
  fi
done
pids=()

# The Windows demo host under Wine with the simulator built here, once both
# builds are done (a failed Windows build has failed the run already).
if [ -x build/ZOPSimulator ] && [ -f build-windows/zopdemohost.exe ]; then
  echo "-- the Windows demo host under Wine, with the simulator:"
  python3 tests/windows/demo_host_under_wine.py --simulator build/ZOPSimulator \
    --demo-host build-windows/zopdemohost.exe --wine-prefix build-windows/wine-prefix || status=1
fi

# The whole suite's summary comes last.
echo "-- all tests:"
cat "$logs/all.log"
exit "$status"
