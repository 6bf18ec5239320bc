#!/usr/bin/env python3
"""Start-up time, memory and idle load of headless simulators.

For each command line (several can be compared side by side in one run):

  * start latency: the command is started one copy at a time, --starts times,
    and the time from starting the process to its ready file appearing is
    measured (median and maximum), with the resident memory once ready;
  * a crowd: --copies copies are started at once; the time until every one is
    ready, then one host per copy connects to its TCP port and acknowledges
    every watchdog, and after a short settling time the CPU time all copies
    use together over --idle-seconds is measured, as a share of one core.

A command line is given as LABEL=COMMAND, in which {ready} stands for the
ready-file path (each copy runs in a folder of its own). Without --command the
built program's -headless is measured:

    tools/headless_start.py --binary build/ZOPSimulator
    tools/headless_start.py \\
        --command 'qt=build/ZOPSimulator-desktop -headless -port 0 -control 0 -ready-file {ready}' \\
        --command 'lean=build/ZOPSimulator -headless -port 0 -control 0 -ready-file {ready}'

Only loopback addresses are used; every process is ended when the run ends,
whatever happens.
"""

import argparse
import json
import os
import selectors
import shlex
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

WATCHDOG_PACKAGE = bytes([0xE7, 0x04, 0x00, 0x02])
ACKNOWLEDGE_PACKAGE = bytes([0xE7, 0x04, 0x00, 0x05])
POWER_UP_TYPE = bytes([0x00])
READY_LIMIT = 20.0  # seconds a copy may take to get ready before the run gives up
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def rss_kib(pid):
    with open("/proc/%d/statm" % pid) as statm:
        return int(statm.read().split()[1]) * PAGE_KIB


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        # The command name may hold spaces: the fields after it are fixed.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime


class Copy:
    """One running copy of a command in its own folder."""

    def __init__(self, command, folder):
        self.folder = folder
        self.ready_path = os.path.join(folder, "ready.json")
        arguments = [part.replace("{ready}", self.ready_path) for part in shlex.split(command)]
        # Each copy runs in its own folder: a program named by a relative
        # path is found from where the script was started.
        if "/" in arguments[0]:
            arguments[0] = os.path.abspath(arguments[0])
        self.stderr = open(os.path.join(folder, "stderr.txt"), "wb")
        self.started = time.monotonic()
        self.process = subprocess.Popen(arguments, cwd=folder, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr,
                                        start_new_session=True)
        self.ready_after = None
        self.info = None

    def poll_ready(self):
        """True once the ready file is there (and records when it was first seen)."""
        if self.ready_after is not None:
            return True
        if self.process.poll() is not None:
            raise RuntimeError("copy in %s ended with status %s before it was ready; see stderr.txt"
                               % (self.folder, self.process.returncode))
        try:
            with open(self.ready_path) as ready:
                self.info = json.load(ready)
        except (FileNotFoundError, json.JSONDecodeError):
            return False
        self.ready_after = time.monotonic() - self.started
        return True

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr.close()


def wait_all_ready(copies):
    deadline = time.monotonic() + READY_LIMIT
    waiting = list(copies)
    while waiting:
        waiting = [copy for copy in waiting if not copy.poll_ready()]
        if waiting and time.monotonic() > deadline:
            raise RuntimeError("%d copies not ready after %.0f s" % (len(waiting), READY_LIMIT))
        if waiting:
            time.sleep(0.0005)


class Hosts:
    """One acknowledging host per copy, all served by one thread-less select loop."""

    def __init__(self, ports):
        self.selector = selectors.DefaultSelector()
        self.buffers = {}
        self.watchdogs = 0
        for port in ports:
            connection = socket.create_connection(("127.0.0.1", port), timeout=READY_LIMIT)
            # The power-up package went out before anyone listened and left
            # the turn with the host: hand it back so the watchdogs start.
            connection.sendall(ACKNOWLEDGE_PACKAGE)
            connection.setblocking(False)
            self.buffers[connection] = b""
            self.selector.register(connection, selectors.EVENT_READ)

    def serve(self, seconds):
        until = time.monotonic() + seconds
        while (left := until - time.monotonic()) > 0:
            for key, _ in self.selector.select(timeout=left):
                self._receive(key.fileobj)

    def _receive(self, connection):
        try:
            chunk = connection.recv(65536)
        except BlockingIOError:
            return
        if not chunk:
            self.selector.unregister(connection)
            return
        buffer = self.buffers[connection] + chunk
        while len(buffer) >= 2 and buffer[1] >= 2 and len(buffer) >= buffer[1]:
            package, buffer = buffer[:buffer[1]], buffer[buffer[1]:]
            if package == WATCHDOG_PACKAGE:
                self.watchdogs += 1
                connection.sendall(ACKNOWLEDGE_PACKAGE)
            elif package[3:4] == POWER_UP_TYPE:
                connection.sendall(ACKNOWLEDGE_PACKAGE)
        self.buffers[connection] = buffer

    def close(self):
        for connection in self.buffers:
            connection.close()
        self.selector.close()


def measure_starts(command, starts, scratch):
    latencies, memory = [], []
    for index in range(starts):
        folder = tempfile.mkdtemp(prefix="start%d-" % index, dir=scratch)
        copy = Copy(command, folder)
        try:
            wait_all_ready([copy])
            latencies.append(copy.ready_after * 1000)
            memory.append(rss_kib(copy.process.pid))
        finally:
            copy.stop()
    return {
        "start_ms_median": statistics.median(latencies),
        "start_ms_max": max(latencies),
        "rss_kib_median": statistics.median(memory),
    }


def measure_crowd(command, copies_wanted, idle_seconds, settle_seconds, scratch):
    copies = []
    hosts = None
    try:
        begun = time.monotonic()
        for index in range(copies_wanted):
            copies.append(Copy(command, tempfile.mkdtemp(prefix="crowd%d-" % index, dir=scratch)))
        wait_all_ready(copies)
        all_ready_ms = (time.monotonic() - begun) * 1000
        ready_ms = [copy.ready_after * 1000 for copy in copies]

        hosts = Hosts([copy.info["tcp_port"] for copy in copies])
        hosts.serve(settle_seconds)  # connection, power-up, the start-up animation
        before = sum(cpu_seconds(copy.process.pid) for copy in copies)
        watchdogs_before = hosts.watchdogs
        wall_start = time.monotonic()
        hosts.serve(idle_seconds)
        wall = time.monotonic() - wall_start
        after = sum(cpu_seconds(copy.process.pid) for copy in copies)
        memory = [rss_kib(copy.process.pid) for copy in copies]
        return {
            "copies": copies_wanted,
            "all_ready_ms": all_ready_ms,
            "ready_ms_median": statistics.median(ready_ms),
            "idle_cpu_percent_of_one_core": 100 * (after - before) / wall,
            "watchdogs_acknowledged": hosts.watchdogs - watchdogs_before,
            "rss_kib_total": sum(memory),
            "rss_kib_median": statistics.median(memory),
        }
    finally:
        if hosts:
            hosts.close()
        for copy in copies:
            copy.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/ZOPSimulator",
                        help="the program for the default command line (%(default)s)")
    parser.add_argument("--command", action="append", metavar="LABEL=COMMAND",
                        help="a command line to measure, {ready} standing for the ready file; "
                             "repeat to compare")
    parser.add_argument("--starts", type=int, default=20, help="single starts (%(default)s)")
    parser.add_argument("--copies", type=int, default=64, help="copies at once (%(default)s)")
    parser.add_argument("--idle-seconds", type=float, default=10, help="(%(default)s)")
    parser.add_argument("--settle-seconds", type=float, default=3,
                        help="hosts connected before idle is measured (%(default)s)")
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    arguments = parser.parse_args()

    commands = []
    for given in arguments.command or []:
        label, separator, command = given.partition("=")
        if not separator or not command.strip():
            parser.error("--command wants LABEL=COMMAND, got %r" % given)
        commands.append((label, command))
    if not commands:
        binary = shlex.quote(os.path.abspath(arguments.binary))
        commands.append(("headless", binary + " -headless -port 0 -control 0 -ready-file {ready}"))

    results = {}
    with tempfile.TemporaryDirectory(prefix="headless-start-") as scratch:
        for label, command in commands:
            figures = {"command": command}
            figures.update(measure_starts(command, arguments.starts, scratch))
            if arguments.copies > 0:
                figures["crowd"] = measure_crowd(command, arguments.copies, arguments.idle_seconds,
                                                 arguments.settle_seconds, scratch)
            results[label] = figures

    if arguments.json:
        json.dump(results, sys.stdout, indent=2)
        print()
        return
    rows = [
        ("start to ready, median (ms)", lambda f: "%.1f" % f["start_ms_median"]),
        ("start to ready, max (ms)", lambda f: "%.1f" % f["start_ms_max"]),
        ("RSS once ready, median (MiB)", lambda f: "%.1f" % (f["rss_kib_median"] / 1024)),
    ]
    if arguments.copies > 0:
        rows += [
            ("copies started at once", lambda f: "%d" % f["crowd"]["copies"]),
            ("  all ready after (ms)", lambda f: "%.0f" % f["crowd"]["all_ready_ms"]),
            ("  ready, median (ms)", lambda f: "%.0f" % f["crowd"]["ready_ms_median"]),
            ("  idle CPU, all together (% of a core)",
             lambda f: "%.2f" % f["crowd"]["idle_cpu_percent_of_one_core"]),
            ("  watchdogs acknowledged", lambda f: "%d" % f["crowd"]["watchdogs_acknowledged"]),
            ("  RSS, all together (MiB)", lambda f: "%.0f" % (f["crowd"]["rss_kib_total"] / 1024)),
            ("  RSS, median (MiB)", lambda f: "%.1f" % (f["crowd"]["rss_kib_median"] / 1024)),
        ]
    labels = list(results)
    width = max(len(name) for name, _ in rows)
    columns = [max(12, len(label)) for label in labels]
    print(" " * width + "  " + "  ".join(l.rjust(c) for l, c in zip(labels, columns)))
    for name, cell in rows:
        print(name.ljust(width) + "  " +
              "  ".join(cell(results[l]).rjust(c) for l, c in zip(labels, columns)))


if __name__ == "__main__":
    main()
