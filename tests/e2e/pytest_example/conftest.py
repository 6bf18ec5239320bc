"""Fixtures of the pytest example: a headless simulator driven by the demo host.

The programs are found through ZOP_SIMULATOR and ZOP_DEMO_HOST, by default in
the build folder of this checkout; the control client comes from tools/python.

    python3 -m pytest -q tests/e2e/pytest_example
"""

import os
import socket
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "python"))
import zopcontrol  # noqa: E402

SIMULATOR = os.environ.get("ZOP_SIMULATOR", os.path.join(ROOT, "build", "ZOPSimulator"))
DEMO_HOST = os.environ.get("ZOP_DEMO_HOST", os.path.join(ROOT, "build", "zopdemohost"))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def panel(tmp_path):
    """The simulator, headless in a scratch folder, with the demo host connected;
    yields a zopcontrol.Panel and ends the simulator with quit."""
    control_port, link_port = free_port(), free_port()
    with open(tmp_path / "simulator.log", "wb") as log:
        simulator = subprocess.Popen(
            [SIMULATOR, "-headless", "-control", str(control_port), "-port", str(link_port),
             "-host", DEMO_HOST],
            cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        with zopcontrol.Panel(control_port) as client:
            yield client
            client.quit()
        assert simulator.wait(timeout=10) == 0
    finally:
        if simulator.poll() is None:
            simulator.kill()
            simulator.wait()
