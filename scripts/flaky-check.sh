#!/usr/bin/env bash
# Runs the whole suite N times under load and lists every test that failed at
# least once, with its output: a test that fails now and then is a fault, in
# the test or in the program, and this is where to look.
#
#   bash scripts/flaky-check.sh N
#
# Builds the normal and the sanitizer configurations once (as scripts/test.sh
# does), then runs N rounds; in each, the normal suite and the unit tests
# under the sanitizers run side by side while stress-ng keeps every core busy.
# The report goes to standard output and to flaky-check/report.txt, each
# round's JUnit files to flaky-check/. Exit status 1 when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-}
if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/flaky-check.sh N   (N rounds of the whole suite under load)" >&2
  exit 2
fi

bash scripts/install-deps.sh
cores=$(nproc)
export ZOP_TEST_TIME_SCALE=${ZOP_TEST_TIME_SCALE:-$(bash scripts/time-scale.sh "$cores")}
results=flaky-check
rm -rf "$results"
mkdir -p "$results"

echo "== building ($cores cores, test time scale $ZOP_TEST_TIME_SCALE)"
CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOP_SANITIZE=ON \
  -DZOP_DESKTOP=OFF >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
build() {
  if ! cmake --build "$1" -j "$cores" >"$results/$1-build.log" 2>&1; then
    tail -n 80 "$results/$1-build.log"
    echo "-- building $1 failed (the whole output is in $results/$1-build.log)"
    return 1
  fi
}
build build-asan
build build

stress=
cleanup() {
  if [ -n "$stress" ]; then
    kill "$stress" 2>/dev/null || true
    wait "$stress" 2>/dev/null || true
  fi
}
trap cleanup EXIT
stress-ng --cpu "$cores" --timeout 0 --quiet &
stress=$!

suite() {
  local build=$1 round=$2
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build" --no-tests=error -j "$cores" \
    --output-junit "$PWD/$results/$build-$round.xml" >"$results/$build-$round.log" 2>&1
}

for round in $(seq "$rounds"); do
  began=$SECONDS
  suite build-asan "$round" &
  sanitized=$!
  normal=passed sanitizer=passed
  suite build "$round" || normal=failures
  wait "$sanitized" || sanitizer=failures
  echo "-- round $round of $rounds: $((SECONDS - began)) s (normal suite $normal, sanitizer suite $sanitizer)"
done
cleanup
stress=

python3 - "$results" "$rounds" <<'EOF' | tee "$results/report.txt"
import glob, os, sys
import xml.etree.ElementTree as ElementTree

results, rounds = sys.argv[1], int(sys.argv[2])
failures = {}  # (suite, test) -> [(round, output)]
for report in sorted(glob.glob(os.path.join(results, "*.xml"))):
    build, round_ = os.path.basename(report)[:-4].rsplit("-", 1)
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.get("status") == "fail" or case.find("failure") is not None:
            output = case.findtext("system-out") or ""
            failures.setdefault((build, case.get("name")), []).append((int(round_), output))
if not failures:
    print("No test failed in %d rounds." % rounds)
    sys.exit(0)
print("%d tests failed at least once in %d rounds:" % (len(failures), rounds))
for (build, name), runs in sorted(failures.items()):
    print("  %s (%s): failed in rounds %s" % (name, build, ", ".join(str(r) for r, _ in runs)))
for (build, name), runs in sorted(failures.items()):
    for round_, output in runs:
        print("\n==== %s (%s), round %d ====" % (name, build, round_))
        print("\n".join(output.splitlines()[-150:]))
sys.exit(1)
EOF
