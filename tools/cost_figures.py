#!/usr/bin/env python3
"""What the simulator's work costs, each figure beside the floor of that work,
in one run:

  flood       headless display flood: full LCD frames/s and CPU us per frame;
              floor: a sink that only reads the same bytes
  window      the same flood into the window program under Xvfb; its
              reference is the headless program
  idle        64 headless simulators, each with a host that acknowledges
              every watchdog: CPU of all together, as a share of one core;
              floors: 64 programs that only wake every 50 ms, and every 400 ms
  start       start to ready file (headless); floor: a program that binds a
              port and writes its ready file
  lint        the flood with the protocol checker on (the default) and off
  records     the flood with -pcap and -record-lcd and without
  line        a display flood over -line 38400 as a share of one core;
              reference: the same bytes paced by the host, without a line

Every case runs once a round, the cases of a round interleaved, --rounds
rounds; each figure is printed as min / median / max. Give --binary more than
once (LABEL=PATH) to measure builds side by side, e.g. before and after:

    python3 tools/cost_figures.py --binary before=old/ZOPSimulator --binary after=build/ZOPSimulator

The floors are built from tools/cost_floors.c with the system's C compiler.
CPU times are of all the process's threads (/proc/PID/task/*/schedstat).
"""

import argparse
import os
import random
import shlex
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import desktop_figures  # noqa: E402
import e2e_support as e2e  # noqa: E402
import headless_start  # noqa: E402

ROWS = ["flood", "window", "idle", "start", "lint", "records", "line"]
LINE_BAUD = 38400
LINE_BYTES_PER_SECOND = LINE_BAUD // 10


def cpu_ns(pid):
    """CPU time of every thread of the process so far."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                total += int(stat.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total


def flood_data(frames):
    pictures = [desktop_figures.frame_packages(0), desktop_figures.frame_packages(1)]
    return b"".join(pictures[frame % 2] for frame in range(frames))


def flood_simulator(binary, xvfb, arguments, data, frames):
    """Frames/s and CPU us per frame of a flood, after a warm-up flood."""
    e2e.BINARY = binary
    with tempfile.TemporaryDirectory() as folder:
        port = e2e.free_tcp_port()
        extra = [part.replace("{folder}", folder) for part in arguments]
        headless = [] if xvfb else ["-headless"]
        with e2e.Simulator(xvfb, *headless, "-port", str(port), *extra) as simulator:
            host = e2e.Host.connect(port)
            try:
                assert host.read_package() == e2e.POWER_UP_PACKAGE
                host.send(data[:len(data) // 10] + desktop_figures.FLASH_READ_STATUS)
                desktop_figures.read_flash_reply(host)
                # The status request handed the turn to the panel; its next
                # watchdog hands it back. A flood sent before that would be
                # a fault on every package, and the checker's figure would
                # be the cost of reporting them.
                while host.read_package() != e2e.WATCHDOG_PACKAGE:
                    pass
                before = cpu_ns(simulator.process.pid)
                started = time.monotonic()
                host.send(data + desktop_figures.FLASH_READ_STATUS)
                desktop_figures.read_flash_reply(host)
                wall = time.monotonic() - started
                cpu = cpu_ns(simulator.process.pid) - before
            finally:
                host.close()
    return {"frames/s": frames / wall, "us CPU/frame": cpu / 1000 / frames}


def flood_sink(floors, data, frames):
    with tempfile.TemporaryDirectory() as folder:
        copy = headless_start.Copy("%s sink {ready}" % shlex.quote(floors), folder)
        try:
            headless_start.wait_all_ready([copy])
            connection = e2e.Host.connect(copy.info["tcp_port"]).connection
            before = cpu_ns(copy.process.pid)
            started = time.monotonic()
            connection.sendall(data)
            connection.shutdown(socket.SHUT_WR)
            assert connection.recv(1) == b"."  # the sink has read it all
            wall = time.monotonic() - started
            cpu = cpu_ns(copy.process.pid) - before
            connection.close()
        finally:
            copy.stop()
    return {"frames/s": frames / wall, "us CPU/frame": cpu / 1000 / frames}


def idle_crowd(command, copies, settle, seconds, with_hosts):
    """CPU of `copies` copies together over `seconds`, as % of one core."""
    with tempfile.TemporaryDirectory() as scratch:
        crowd, hosts = [], None
        try:
            for index in range(copies):
                crowd.append(headless_start.Copy(command, tempfile.mkdtemp(dir=scratch)))
            headless_start.wait_all_ready(crowd)
            if with_hosts:
                hosts = headless_start.Hosts([copy.info["tcp_port"] for copy in crowd])
            serve = hosts.serve if hosts else time.sleep
            serve(settle)
            before = sum(cpu_ns(copy.process.pid) for copy in crowd)
            started = time.monotonic()
            serve(seconds)
            wall = time.monotonic() - started
            cpu = sum(cpu_ns(copy.process.pid) for copy in crowd) - before
        finally:
            if hosts:
                hosts.close()
            for copy in crowd:
                copy.stop()
    return {"% of a core": 100 * cpu / 1e9 / wall}


def start_to_ready(command, starts):
    with tempfile.TemporaryDirectory() as scratch:
        figures = headless_start.measure_starts(command, starts, scratch)
    return {"ms": figures["start_ms_median"]}


def line_flood(binary, with_line, data):
    """CPU share of the simulator while `data` crosses at the line's rate:
    through -line, sent at once, or without a line, sent by the host at that
    rate in 5 ms steps."""
    e2e.BINARY = binary
    arguments = ["-line", str(LINE_BAUD)] if with_line else []
    port = e2e.free_tcp_port()
    with e2e.Simulator(None, "-headless", "-port", str(port), *arguments) as simulator:
        host = e2e.Host.connect(port)
        try:
            assert host.read_package() == e2e.POWER_UP_PACKAGE
            before = cpu_ns(simulator.process.pid)
            started = time.monotonic()
            if with_line:
                host.send(data)
            else:
                step = LINE_BYTES_PER_SECOND // 200
                for offset in range(0, len(data), step):
                    pause = started + offset / LINE_BYTES_PER_SECOND - time.monotonic()
                    if pause > 0:
                        time.sleep(pause)
                    host.send(data[offset:offset + step])
            host.send(desktop_figures.FLASH_READ_STATUS)
            desktop_figures.read_flash_reply(host)
            wall = time.monotonic() - started
            cpu = cpu_ns(simulator.process.pid) - before
        finally:
            host.close()
    return {"% of a core": 100 * cpu / 1e9 / wall, "s": wall}


def build_floors(folder):
    program = os.path.join(folder, "cost_floors")
    subprocess.run(["cc", "-O2", "-o", program, os.path.join(HERE, "cost_floors.c")], check=True)
    return program


def make_cases(options, floors, xvfb):
    """(row, label, measure) for every case of the rows asked for."""
    data = flood_data(options.frames)
    window_data = flood_data(options.window_frames)
    line_data = flood_data(1)[:int(options.line_seconds * LINE_BYTES_PER_SECOND)]
    line_data = line_data[:len(line_data) - len(line_data) % 72]  # whole packages only
    floors_q = shlex.quote(floors)
    cases = []

    def add(row, label, measure):
        if row in options.rows:
            cases.append((row, label, measure))

    add("flood", "null sink", lambda: flood_sink(floors, data, options.frames))
    add("start", "minimal listener", lambda: start_to_ready(floors_q + " listen {ready}", options.starts))
    add("idle", "timer 50 ms x%d" % options.copies,
        lambda: idle_crowd(floors_q + " timer 50 {ready}", options.copies, options.settle, options.idle, False))
    add("idle", "timer 400 ms x%d" % options.copies,
        lambda: idle_crowd(floors_q + " timer 400 {ready}", options.copies, options.settle, options.idle, False))
    for label, binary in options.binaries:
        headless = shlex.quote(binary) + " -headless -port 0 -ready-file {ready}"
        add("flood", label, lambda b=binary: flood_simulator(b, None, [], data, options.frames))
        add("window", label, lambda b=binary: flood_simulator(b, xvfb, [], window_data, options.window_frames))
        add("window", label + " headless",
            lambda b=binary: flood_simulator(b, None, [], window_data, options.window_frames))
        add("idle", "%s x%d" % (label, options.copies),
            lambda c=headless: idle_crowd(c, options.copies, options.settle, options.idle, True))
        add("start", label, lambda c=headless: start_to_ready(c, options.starts))
        add("lint", label + " -lint on",
            lambda b=binary: flood_simulator(b, None, ["-lint", "on"], data, options.frames))
        add("lint", label + " -lint off",
            lambda b=binary: flood_simulator(b, None, ["-lint", "off"], data, options.frames))
        add("records", label + " no records", lambda b=binary: flood_simulator(b, None, [], data, options.frames))
        add("records", label + " -pcap -record-lcd",
            lambda b=binary: flood_simulator(
                b, None, ["-pcap", "{folder}/link.pcapng", "-record-lcd", "{folder}/lcd.png"], data, options.frames))
        add("line", label + " -line %d" % LINE_BAUD, lambda b=binary: line_flood(b, True, line_data))
        add("line", label + " host-paced", lambda b=binary: line_flood(b, False, line_data))
    return cases


def run_rounds(cases, rounds):
    results = {(row, label): [] for row, label, _ in cases}
    for round_number in range(rounds):
        order = list(cases)
        random.shuffle(order)
        for row, label, measure in order:
            results[(row, label)].append(measure())
        print("round %d of %d done" % (round_number + 1, rounds), file=sys.stderr)
    return results


def report(cases, results):
    print("%-8s %-32s %-14s %12s %12s %12s" % ("row", "case", "figure", "min", "median", "max"))
    for row, label, _ in cases:
        runs = results[(row, label)]
        for figure in runs[0]:
            values = [run[figure] for run in runs]
            print("%-8s %-32s %-14s %12.2f %12.2f %12.2f"
                  % (row, label, figure, min(values), statistics.median(values), max(values)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", action="append", required=True, metavar="[LABEL=]PATH")
    parser.add_argument("--rows", default=",".join(ROWS), help="comma-separated, of: " + ", ".join(ROWS))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--frames", type=int, default=4000, help="frames a headless flood")
    parser.add_argument("--window-frames", type=int, default=400, help="frames a window flood")
    parser.add_argument("--copies", type=int, default=64)
    parser.add_argument("--settle", type=float, default=1.5, help="seconds before idle is measured")
    parser.add_argument("--idle", type=float, default=4.0, help="seconds idle is measured")
    parser.add_argument("--starts", type=int, default=5, help="starts a start-to-ready figure")
    parser.add_argument("--line-seconds", type=float, default=2.0, help="seconds of line flood")
    options = parser.parse_args()
    options.rows = options.rows.split(",")
    unknown = set(options.rows) - set(ROWS)
    if unknown:
        parser.error("unknown rows: " + ", ".join(sorted(unknown)))
    options.binaries = []
    for given in options.binary:
        label, _, path = given.rpartition("=")
        options.binaries.append((label or os.path.basename(path), os.path.abspath(path)))

    with tempfile.TemporaryDirectory(prefix="cost-figures-") as folder:
        floors = build_floors(folder)
        if "window" in options.rows:
            with e2e.Xvfb() as xvfb:
                cases = make_cases(options, floors, xvfb)
                results = run_rounds(cases, options.rounds)
        else:
            cases = make_cases(options, floors, None)
            results = run_rounds(cases, options.rounds)
    report(cases, results)


if __name__ == "__main__":
    main()
