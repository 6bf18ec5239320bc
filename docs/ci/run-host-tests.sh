#!/usr/bin/env bash
# Runs a host program's tests against the headless simulator, as the example
# CI jobs (github-actions.yml, gitlab-ci.yml) do: a folder of scenarios with a
# JUnit report, then a pytest suite on every core. Both always run; the exit
# status is 1 when either failed. Everything they leave is in the results
# folder, for the CI to keep: the JUnit reports, the scenarios with their
# screenshots and, for a failed picture comparison, NAME.actual.png and
# NAME.diff.png beside the reference; each pytest test's folder with the
# simulator's log and a picture of the panel when it failed.
#
# Run from the top of the checkout. Every setting has a default for a
# simulator built in build/ from this repository; set the variables for your
# own project (for an installed .deb: ZOP_SIMULATOR=/usr/bin/ZOPSimulator,
# ZOPSIM_SOURCE=/usr/share/zopsimulator/python):
#
#   ZOP_SIMULATOR  the simulator program                  (build/ZOPSimulator)
#   ZOP_HOST       the host program under test            (build/zopdemohost)
#   ZOP_SCENARIOS  the folder of scenarios                (docs/ci/example/scenarios)
#   ZOP_TESTS      the pytest suite                       (docs/ci/example/tests)
#   ZOP_RESULTS    where the results go                   (results)
#   ZOPSIM_SOURCE  the zopsim Python package's source     (python)
#   ZOP_PYTHON     the Python with pytest and pytest-xdist (python3)
#   ZOP_CLOCK      panel time: real, fast or stepped       (real)
#
# A missing reference picture fails its scenario (its .actual.png is saved
# in the results): record references on your machine by running the
# simulator on the scenario without -no-record, look at them, and commit them.
set -euo pipefail

simulator=${ZOP_SIMULATOR:-build/ZOPSimulator}
host=${ZOP_HOST:-build/zopdemohost}
scenarios=${ZOP_SCENARIOS:-docs/ci/example/scenarios}
tests=${ZOP_TESTS:-docs/ci/example/tests}
results=${ZOP_RESULTS:-results}
zopsim_source=${ZOPSIM_SOURCE:-python}
python=${ZOP_PYTHON:-python3}
clock=${ZOP_CLOCK:-real}

# Programs given by path are taken from here, also after changing folder.
absolute() {
  case $1 in
    */*) echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" ;;
    *) command -v "$1" ;;
  esac
}
simulator=$(absolute "$simulator")
host=$(absolute "$host")

mkdir -p "$results"
results=$(cd "$results" && pwd)
# What an earlier run left there goes; nothing else in the folder is touched.
rm -rf "$results/scenarios" "$results/pytest"
rm -f "$results/scenarios.xml" "$results/pytest.xml" "$results/panel.png"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The zopsim package with its pytest plugin, in an environment of its own that
# sees the system's pytest and pytest-xdist. It is built from a copy, so the
# checkout stays clean.
cp -R "$zopsim_source" "$scratch/zopsim"
"$python" -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation \
  --disable-pip-version-check "$scratch/zopsim"

status=0

echo "== scenarios: $scenarios"
# A copy in the results: screenshots and the pictures of a failed comparison
# are written beside the scenario files.
cp -R "$scenarios" "$results/scenarios"
(cd "$results" && "$simulator" -headless -port 0 -clock "$clock" -host "$host" \
  -flash "$scratch/flash.bin" -scenario scenarios -junit scenarios.xml -no-record -snapshot panel.png) || status=1

echo "== pytest: $tests"
PYTHONDONTWRITEBYTECODE=1 "$scratch/venv/bin/python" -m pytest -n auto -p no:cacheprovider \
  --zop-simulator "$simulator" --zop-host "$host" --zop-clock "$clock" \
  --basetemp "$results/pytest" --junitxml "$results/pytest.xml" "$tests" || status=1

exit "$status"
