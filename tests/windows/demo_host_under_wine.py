#!/usr/bin/env python3
"""The Windows demo host under Wine with the simulator built for this machine:
over loopback TCP, and over a Wine COM port that is the simulator's own
pseudo-terminal. In each the demo host finds the flash empty and writes its
start-up animation into it, which takes the link both ways.

    tests/windows/demo_host_under_wine.py --simulator build/ZOPSimulator \\
        --demo-host build-windows/zopdemohost.exe --wine-prefix build-windows/wine-prefix
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

# One generous bound per wait, which only catches a hang; a loaded machine
# may stretch it.
LIMIT = 60 * float(os.environ.get("ZOP_TEST_TIME_SCALE", "1"))
WRITTEN = "zopdemohost: start-up animation written"
COM_PORT = 9  # a port number Wine does not map by itself


def wait_for_ready_file(path, simulator):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        if simulator.poll() is not None:
            raise AssertionError("the simulator ended with status %d" % simulator.returncode)
        try:
            with open(path) as ready:
                return json.load(ready)
        except (OSError, ValueError):
            time.sleep(0.05)
    raise AssertionError("no ready file")


def run_demo_host(arguments, environment):
    """True once the demo host says it wrote the animation, within the bound."""
    host = subprocess.Popen(["wine", *arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=environment)
    lines = []
    written = threading.Event()

    def read():
        for line in host.stdout:
            lines.append(line.rstrip())
            if line.startswith(WRITTEN):
                written.set()
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        if not written.wait(LIMIT):
            raise AssertionError("the demo host did not write its animation: %s" % lines)
    finally:
        host.terminate()
        host.wait(LIMIT)


def case(name, simulator_options, address_of, options):
    with tempfile.TemporaryDirectory() as folder:
        simulator = subprocess.Popen(
            [options.simulator, "-headless", *simulator_options, "-ready-file", "ready.json"],
            cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            ready = wait_for_ready_file(os.path.join(folder, "ready.json"), simulator)
            with address_of(ready) as address:
                environment = dict(os.environ, WINEPREFIX=options.wine_prefix, WINEDEBUG="-all")
                run_demo_host([options.demo_host, address], environment)
            print("ok: %s" % name)
            return True
        except AssertionError as failure:
            print("FAILED: %s: %s" % (name, failure))
            return False
        finally:
            simulator.terminate()
            simulator.wait(LIMIT)


class TcpAddress:
    def __init__(self, ready):
        self.address = "tcp:127.0.0.1:%d" % ready["tcp_port"]

    def __enter__(self):
        return self.address

    def __exit__(self, *_):
        pass


class ComPort:
    """COMn of the Wine prefix, linked to the simulator's pseudo-terminal for
    as long as the case runs."""

    def __init__(self, prefix, device):
        self.link = os.path.join(prefix, "dosdevices", "com%d" % COM_PORT)
        self.device = device

    def __enter__(self):
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(self.device, self.link)
        return "serial:COM%d" % COM_PORT

    def __exit__(self, *_):
        os.remove(self.link)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--demo-host", required=True)
    parser.add_argument("--wine-prefix", required=True)
    options = parser.parse_args()
    options.simulator = os.path.abspath(options.simulator)
    options.demo_host = os.path.abspath(options.demo_host)
    options.wine_prefix = os.path.abspath(options.wine_prefix)
    results = [
        case("tcp", ["-port", "0"], TcpAddress, options),
        case("serial through a Wine COM port", ["-pty"],
             lambda ready: ComPort(options.wine_prefix, ready["pty"]), options),
    ]
    print("%d passed, %d failed" % (results.count(True), results.count(False)))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
