"""Runs the pytest example (pytest_example/) against the built simulator and
demo host: the Python control client and the headless program together."""

import os
import subprocess
import sys

import e2e_support as e2e

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pytest_example")
# pytest comes from the system's package (python3-pytest), which another
# python3 first on the search path may not see.
INTERPRETERS = (sys.executable, "/usr/bin/python3")


def interpreter_with_pytest():
    for interpreter in INTERPRETERS:
        found = subprocess.run([interpreter, "-c", "import pytest"], capture_output=True)
        if found.returncode == 0:
            return interpreter
    raise AssertionError("pytest is missing: scripts/install-deps.sh installs python3-pytest")


class PytestExampleTest(e2e.unittest.TestCase):
    def test_the_example_passes(self):
        env = dict(os.environ, ZOP_SIMULATOR=e2e.BINARY,
                   ZOP_DEMO_HOST=os.path.join(e2e.BUILD_DIR, "zopdemohost"),
                   PYTHONDONTWRITEBYTECODE="1")
        done = subprocess.run(
            [interpreter_with_pytest(), "-m", "pytest", "-q", "-p", "no:cacheprovider", EXAMPLE],
            env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout.decode() + done.stderr.decode())


if __name__ == "__main__":
    e2e.main()
