#!/usr/bin/env python3
"""Measures the headless program over loopback: the control channel's round
trip (reading the LED states), and display throughput (full LCD frames per
second, every package drawn) with and without a wait-lcd pending on the
control channel. The pending wait's reference is one of the two alternating
frames but for its last pixel, so it never ends and the frame it nearly
matches has to be compared down to the last row.

    python3 tools/headless_figures.py --binary build/ZOPSimulator [--frames 600] [--round-trips 5000]

With --records it measures instead what the session records cost: the display
flood with no records, with -pcap and -record-lcd, and with those and
-record-panel, each in a fresh simulator, the three taken in turn --repeats
times so that a machine busy with other work slows them alike. It prints the
medians, and the best runs, and how far each falls behind the run without
records, in frames per second and in the simulator's CPU time per frame (its
own thread's run time, which other work on the machine disturbs less than the
wall clock).

    python3 tools/headless_figures.py --binary build/ZOPSimulator --records [--frames 6000] [--repeats 5]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "python"))
import desktop_figures  # noqa: E402
import e2e_support as e2e  # noqa: E402
import zopcontrol  # noqa: E402


def flood(host, frames):
    """Frames per second, alternating two pictures, until all are drawn."""
    data = [desktop_figures.frame_packages(0), desktop_figures.frame_packages(1)]
    started = time.monotonic()
    host.send(b"".join(data[frame % 2] for frame in range(frames)) + desktop_figures.FLASH_READ_STATUS)
    desktop_figures.read_flash_reply(host)
    return frames / (time.monotonic() - started)


def cpu_ns(pid):
    """The run time of the simulator's main thread so far, in nanoseconds."""
    with open("/proc/%d/schedstat" % pid) as stat:
        return int(stat.read().split()[0])


# What each measured configuration adds to the command line; `folder` holds the files.
RECORD_CONFIGURATIONS = {
    "off": lambda folder: [],
    "pcap+lcd": lambda folder: ["-pcap", os.path.join(folder, "link.pcapng"),
                                "-record-lcd", os.path.join(folder, "lcd.png")],
    "all three": lambda folder: ["-pcap", os.path.join(folder, "link.pcapng"),
                                 "-record-lcd", os.path.join(folder, "lcd.png"),
                                 "-record-panel", os.path.join(folder, "panel.png")],
    "pcap": lambda folder: ["-pcap", os.path.join(folder, "link.pcapng")],
    "lcd": lambda folder: ["-record-lcd", os.path.join(folder, "lcd.png")],
    "panel": lambda folder: ["-record-panel", os.path.join(folder, "panel.png")],
}


def flood_with_records(configuration, frames):
    """One fresh simulator with the configuration's records: frames per second
    and CPU microseconds per frame of a flood after a short warm-up flood, and
    the sizes of the files written."""
    with tempfile.TemporaryDirectory() as folder:
        port = e2e.free_tcp_port()
        arguments = RECORD_CONFIGURATIONS[configuration](folder)
        with e2e.Simulator(None, "-headless", "-port", str(port), *arguments) as simulator:
            host = e2e.Host.connect(port)
            try:
                assert host.read_package() == e2e.POWER_UP_PACKAGE
                flood(host, max(frames // 10, 100))
                cpu_before = cpu_ns(simulator.process.pid)
                fps = flood(host, frames)
                cpu_us = (cpu_ns(simulator.process.pid) - cpu_before) / 1000 / frames
            finally:
                host.close()
            simulator.process.terminate()
            simulator.process.wait(timeout=e2e.WAIT_LIMIT)
        sizes = {name: os.path.getsize(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}
    return fps, cpu_us, sizes


def compare_records(frames, repeats, extra):
    configurations = ["off", "pcap+lcd", "all three"] + extra
    fps = {name: [] for name in configurations}
    cpu = {name: [] for name in configurations}
    sizes = {}
    for _ in range(repeats):
        for name in configurations:
            rate, per_frame, sizes[name] = flood_with_records(name, frames)
            fps[name].append(rate)
            cpu[name].append(per_frame)
    print("display flood, %d full LCD frames a run, %d runs each; median, and in brackets the best run"
          " (the one other work on the machine disturbed least):" % (frames, repeats))
    medians = {name: (statistics.median(fps[name]), statistics.median(cpu[name])) for name in configurations}
    bests = {name: (max(fps[name]), min(cpu[name])) for name in configurations}
    for name in configurations:
        print("  %-10s %6.0f frames/s %+6.1f %% [%6.0f %+6.1f %%]   %6.2f us CPU per frame %+6.1f %% [%6.2f %+6.1f %%]"
              % (name, medians[name][0], 100 * (medians[name][0] / medians["off"][0] - 1),
                 bests[name][0], 100 * (bests[name][0] / bests["off"][0] - 1),
                 medians[name][1], 100 * (medians[name][1] / medians["off"][1] - 1),
                 bests[name][1], 100 * (bests[name][1] / bests["off"][1] - 1)))
    for name in configurations:
        print("  runs of %-10s %s" % (name, " ".join("%.0f" % rate for rate in fps[name])))
    for name in configurations:
        if sizes[name]:
            print("  files of %s: %s" % (name, ", ".join("%s %d bytes" % item for item in sizes[name].items())))


def round_trips_us(panel, count):
    times = []
    for _ in range(count):
        started = time.perf_counter()
        panel.leds()
        times.append((time.perf_counter() - started) * 1e6)
    times.sort()
    return statistics.median(times), times[int(0.99 * len(times))]


def never_matching_reference(panel, host, path):
    """The LCD of frame 1 with its last pixel changed."""
    host.send(desktop_figures.frame_packages(1) + desktop_figures.FLASH_READ_STATUS)
    desktop_figures.read_flash_reply(host)
    panel.save_lcd(path)
    subprocess.run(["convert", path, "-fill", "rgb(1,2,3)", "-draw", "point 255,159", path], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--frames", type=int, default=None,
                        help="frames a flood (default 600, with --records 6000)")
    parser.add_argument("--round-trips", type=int, default=5000)
    parser.add_argument("--records", action="store_true",
                        help="compare the flood without records, with -pcap and -record-lcd, and with all three")
    parser.add_argument("--repeats", type=int, default=5, help="runs of each configuration with --records")
    parser.add_argument("--only", choices=["pcap", "lcd", "panel"], action="append", default=[],
                        help=argparse.SUPPRESS)
    options = parser.parse_args()
    e2e.BINARY = os.path.abspath(options.binary)
    if options.records:
        compare_records(options.frames or 6000, options.repeats, options.only)
        return
    frames = options.frames or 600

    control_port, link_port = e2e.free_tcp_port(), e2e.free_tcp_port()
    with e2e.Simulator(None, "-headless", "-control", str(control_port), "-port", str(link_port)) as simulator, \
            zopcontrol.Panel(control_port) as panel, zopcontrol.Panel(control_port) as waiter, \
            tempfile.TemporaryDirectory() as scratch:
        host = e2e.Host.connect(link_port)
        assert host.read_package() == e2e.POWER_UP_PACKAGE
        median, p99 = round_trips_us(panel, options.round_trips)
        plain = flood(host, frames)

        reference = os.path.join(scratch, "reference.png")
        never_matching_reference(panel, host, reference)
        waiter._socket.sendall(("wait 86400000 lcd %s\n" % reference).encode())
        time.sleep(0.5)  # for the simulator to read the wait; it answers only when it ends
        waiting = flood(host, frames)
        host.close()
        simulator.process.terminate()
        simulator.process.wait(timeout=e2e.WAIT_LIMIT)

    per_frame = desktop_figures.BANKS * desktop_figures.COLUMNS // desktop_figures.COLUMNS_PER_PACKAGE
    print("control round trip (leds): median %.0f us, 99th percentile %.0f us (%d round trips)"
          % (median, p99, options.round_trips))
    print("display flood:             %.0f full LCD frames/s (%d packages of %d bytes per frame)"
          % (plain, per_frame, 8 + desktop_figures.COLUMNS_PER_PACKAGE))
    print("  with a wait-lcd pending: %.0f full LCD frames/s" % waiting)


if __name__ == "__main__":
    main()
