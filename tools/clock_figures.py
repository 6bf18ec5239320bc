#!/usr/bin/env python3
"""Wall time of host tests on the real and the fast clock, side by side.

Runs, each on -clock real and on -clock fast:
  - the demo menu scenario (tests/e2e/scenarios/demo_menu.yaml) with the demo
    host, passing, and failing on a wrong reference picture;
  - the CI example suite (docs/ci/run-host-tests.sh: a folder of scenarios
    and a pytest suite on every core), passing, and failing with one wrong
    reference in its scenarios.
Each run's outcome is printed beside its time, so that a speed-up bought with
another outcome shows.

    python3 tools/clock_figures.py --build build [--repeat 3]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO_SCENARIO = os.path.join(REPO, "tests", "e2e", "scenarios", "demo_menu.yaml")
CI_SCENARIOS = os.path.join(REPO, "docs", "ci", "example", "scenarios")
CI_SCRIPT = os.path.join(REPO, "docs", "ci", "run-host-tests.sh")
RUN_LIMIT = 600  # seconds; a bound on a hang, not a measurement


def timed(command, cwd, env=None):
    """(seconds, exit status) of one run."""
    began = time.monotonic()
    done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_LIMIT)
    return time.monotonic() - began, done.returncode


def break_reference(folder):
    """The first menu picture replaced by the second: the check of it fails."""
    shutil.copy(os.path.join(folder, "menu-second-line.png"), os.path.join(folder, "menu.png"))


def demo_scenario(build, scratch, clock, failing):
    folder = tempfile.mkdtemp(dir=scratch)
    shutil.copy(DEMO_SCENARIO, folder)
    host = os.path.join(build, "zopdemohost")
    command = [os.path.join(build, "ZOPSimulator"), "-headless", "-port", "0", "-quiet",
               "-host", host, "-scenario", "demo_menu.yaml"]
    # The references are recorded once, on the real clock.
    status = timed(command, folder)[1]
    if status != 0:
        sys.exit("recording the demo scenario's pictures failed (status %d)" % status)
    if failing:
        break_reference(folder)
    return timed(command + ["-clock", clock, "-no-record"], folder)


def ci_suite(build, scratch, clock, failing):
    folder = tempfile.mkdtemp(dir=scratch)
    scenarios = os.path.join(folder, "scenarios")
    shutil.copytree(CI_SCENARIOS, scenarios)
    if failing:
        break_reference(scenarios)
    env = dict(os.environ, ZOP_CLOCK=clock, ZOP_SCENARIOS=scenarios,
               ZOP_RESULTS=os.path.join(folder, "results"),
               ZOP_SIMULATOR=os.path.join(build, "ZOPSimulator"),
               ZOP_HOST=os.path.join(build, "zopdemohost"), ZOP_PYTHON="/usr/bin/python3")
    env.pop("CI", None)
    return timed(["bash", CI_SCRIPT], REPO, env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--repeat", type=int, default=3, help="runs of each; the median counts")
    options = parser.parse_args()
    build = os.path.abspath(options.build)

    print("%-34s %16s %16s %8s" % ("", "real", "fast", "speed-up"))
    with tempfile.TemporaryDirectory() as scratch:
        for name, run in (("demo menu scenario", demo_scenario), ("CI example suite", ci_suite)):
            for failing in (False, True):
                row = {}
                for clock in ("real", "fast"):
                    results = sorted(run(build, scratch, clock, failing)
                                     for _ in range(options.repeat))
                    row[clock] = results[len(results) // 2]
                label = "%s, %s" % (name, "failing" if failing else "passing")
                print("%-34s %9.2f s (%3d) %9.2f s (%3d) %7.1fx" % (
                    label, row["real"][0], row["real"][1], row["fast"][0], row["fast"][1],
                    row["real"][0] / row["fast"][0]), flush=True)


if __name__ == "__main__":
    main()
