#!/usr/bin/env bash
# Sets everything up and runs every test: the unit tests under AddressSanitizer
# and UndefinedBehaviorSanitizer, a bounded fuzzing run of every fuzz target,
# what runs on Windows built with MinGW-w64 and tested under Wine, and the
# whole suite (unit and end-to-end tests, a short run of each
# benchmark) on the normal build. Any of them failing fails the script. Ends
# with CTest's summary of the whole suite.
#
# The work is cut into stages, each a build and a check (see "Stages" below).
# How they are scheduled depends on the machine:
#   - wide (more than 4 cores): every stage runs its build and then its check,
#     all stages side by side; the fuzzers run at a lower priority.
#   - narrow (4 cores or fewer): the builds run one after another, each on
#     every core; then the fuzzers run at a lower priority while the checks
#     run one after another.
# Every test's wait for an event is bounded only to catch a hang. The bounds
# stretch by ZOP_TEST_TIME_SCALE, which the script sets from the machine's
# size and load unless it is set already.
set -euo pipefail
cd "$(dirname "$0")/.."

began=$SECONDS
bash scripts/install-deps.sh
echo "== dependencies: $((SECONDS - began)) s"

cores=$(nproc)
narrow() { [ "$cores" -le 4 ]; }

export ZOP_TEST_TIME_SCALE=${ZOP_TEST_TIME_SCALE:-$(bash scripts/time-scale.sh)}

logs=$(mktemp -d)
pids=()
names=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$logs"
}
trap cleanup EXIT

# Runs a command with its output appended to $logs/LOG.log; notes PART's
# time, the processor time it took (user and system, all its processes),
# and whether it failed, in $logs/times.
part() {
  local log=$1 name=$2 start=$SECONDS status=0 cpu TIMEFORMAT='%U %S'
  shift 2
  cpu=$({ time "$@" >>"$logs/$log.log" 2>&1 || status=$?; } 2>&1; echo "$status")
  status=${cpu##*$'\n'}
  cpu=$(awk '{ printf "%.0f", $1 + $2 }' <<<"${cpu%$'\n'*}")
  echo "   $name: $((SECONDS - start)) s, processor $cpu s$([ "$status" -eq 0 ] || echo ", FAILED")" \
    >>"$logs/times"
  return "$status"
}

# Starts a command in the background; its status is collected at the end.
start() {
  local name=$1
  shift
  "$@" &
  pids+=($!)
  names+=("$name")
}

fuzz_targets=()
for source in fuzz/*.cpp; do fuzz_targets+=("$(basename "$source" .cpp)"); done

# Stages. Each is a build_NAME and a check_NAME function; their output goes
# to $logs/NAME.log. A new stage is two such functions and its name in
# `stages` (in `background` too when its check only takes idle cores).
stages=(sanitized fuzzing windows windows_host all)
background=(fuzzing)

# Waits until stage NAME's PART ("build" or "check") has ended, or will
# never run because the stage's build failed; true if it passed.
wait_for() {
  local name=$1 what=$2
  until grep -q -e "^   $name $what: " -e "^   $name build: .*FAILED$" "$logs/times" 2>/dev/null; do
    sleep 1
  done
  ! grep -q "^   $name \(build\|$what\): .*FAILED$" "$logs/times"
}

build_sanitized() {
  cmake --build build-asan -j "$cores"
}
check_sanitized() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$cores"
}

# The fuzz build only needs its fuzz targets, not the test programs.
build_fuzzing() {
  cmake --build build-fuzz -j "$cores" --target "${fuzz_targets[@]}"
}
# The fuzzers run at a lower priority: they take the cores the builds and the
# tests leave idle, and the test results come no later. Each target is
# shared out over every core, small machines too: the costliest target
# finishes last, alone, and one process of it would leave the other cores
# idle.
check_fuzzing() {
  nice -n 10 bash scripts/fuzz.sh build-fuzz
}

# What runs on Windows, cross-built with MinGW-w64 and tested under Wine. One
# script builds and tests; it keeps its GoogleTest and Wine prefix in its
# build folder, so only the first run pays for them.
build_windows() {
  :
}
check_windows() {
  local jobs=$cores
  narrow || jobs=$(((cores + 1) / 2))
  ZOP_JOBS=$jobs bash scripts/test-windows.sh build-windows
}

# The Windows demo host under Wine with the simulator built here: as soon as
# the normal build and the Windows stage are done (the Windows stage ends its
# Wine server, and with it every Wine program). A failed build has failed
# the run already.
build_windows_host() {
  :
}
check_windows_host() {
  if ! wait_for windows check || ! wait_for all build; then
    echo "not run: the Windows stage or the normal build failed"
    return 0
  fi
  python3 tests/windows/demo_host_under_wine.py --simulator build/ZOPSimulator \
    --demo-host build-windows/zopdemohost.exe --wine-prefix build-windows/wine-prefix
}

build_all() {
  cmake --build build -j "$cores"
}
check_all() {
  ctest --test-dir build --output-on-failure --no-tests=error -j "$cores"
}

in_background() {
  local name
  for name in "${background[@]}"; do [ "$name" = "$1" ] && return 0; done
  return 1
}
build_and_check() {
  part "$1" "$1 build" "build_$1" && part "$1" "$1 check" "check_$1"
}

echo "== configuring ($cores cores, test time scale $ZOP_TEST_TIME_SCALE)"
# Both sanitizer builds use clang: it builds the instrumented code faster, and
# its undefined-behaviour checks are the stricter ones. Of the debug
# information the tests need only the line tables: every sanitizer report and
# backtrace still names the file and line, and the full information took a
# quarter of an optimised compile with gcc (a fifteenth with clang).
CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOP_SANITIZE=ON \
  -DZOP_DESKTOP=OFF -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only >/dev/null
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOP_FUZZ=ON \
  -DZOP_DESKTOP=OFF -DZOP_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null

status=0
last=${stages[${#stages[@]} - 1]}
if narrow; then
  echo "== building one configuration after another, then the checks"
  for name in "${stages[@]}"; do
    part "$name" "$name build" "build_$name" || status=1
  done
  if [ "$status" -eq 0 ]; then
    for name in "${stages[@]}"; do
      in_background "$name" && start "$name" part "$name" "$name check" "check_$name"
    done
    for name in "${stages[@]}"; do
      in_background "$name" || part "$name" "$name check" "check_$name" || status=1
    done
  fi
else
  echo "== every configuration side by side"
  for name in "${stages[@]}"; do
    [ "$name" = "$last" ] || start "$name" build_and_check "$name"
  done
  build_and_check "$last" || status=1
fi

for index in "${!pids[@]}"; do
  wait "${pids[$index]}" || status=1
done
pids=()

for name in "${stages[@]}"; do
  [ "$name" = "$last" ] && continue
  if grep -q "^   $name .*FAILED$" "$logs/times" || [ ! -s "$logs/$name.log" ]; then
    echo "-- $name FAILED:"
    tail -n 80 "$logs/$name.log" 2>/dev/null || true
    status=1
  else
    echo "-- $name passed:"
    tail -n 5 "$logs/$name.log"
  fi
done
echo "== times"
cat "$logs/times"
echo "   whole command: $((SECONDS - began)) s"

# The whole suite's summary comes last.
echo "-- all tests:"
cat "$logs/$last.log"
exit "$status"
