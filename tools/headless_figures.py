#!/usr/bin/env python3
"""Measures the headless program over loopback: the control channel's round
trip (reading the LED states), and display throughput (full LCD frames per
second, every package drawn) with and without a wait-lcd pending on the
control channel. The pending wait's reference is one of the two alternating
frames but for its last pixel, so it never ends and the frame it nearly
matches has to be compared down to the last row.

    python3 tools/headless_figures.py --binary build/ZOPSimulator [--frames 600] [--round-trips 5000]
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
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--round-trips", type=int, default=5000)
    parser.add_argument("--only", choices=["pcap", "lcd", "panel"], help=argparse.SUPPRESS)
    parser.add_argument("--records", action="store_true",
                        help="run with -pcap, -record-lcd and -record-panel (files in a scratch folder)")
    options = parser.parse_args()
    e2e.BINARY = os.path.abspath(options.binary)
    records = tempfile.TemporaryDirectory()
    extra = []
    if options.records:
        extra = ["-pcap", os.path.join(records.name, "link.pcapng"),
                 "-record-lcd", os.path.join(records.name, "lcd.png"),
                 "-record-panel", os.path.join(records.name, "panel.png")]
        if options.only:
            extra = extra[["pcap", "lcd", "panel"].index(options.only) * 2:][:2]

    control_port, link_port = e2e.free_tcp_port(), e2e.free_tcp_port()
    with e2e.Simulator(None, "-headless", "-control", str(control_port), "-port", str(link_port), *extra) as simulator, \
            zopcontrol.Panel(control_port) as panel, zopcontrol.Panel(control_port) as waiter, \
            tempfile.TemporaryDirectory() as scratch:
        host = e2e.Host.connect(link_port)
        assert host.read_package() == e2e.POWER_UP_PACKAGE
        median, p99 = round_trips_us(panel, options.round_trips)
        plain = flood(host, options.frames)

        reference = os.path.join(scratch, "reference.png")
        never_matching_reference(panel, host, reference)
        waiter._socket.sendall(("wait 86400000 lcd %s\n" % reference).encode())
        time.sleep(0.5)  # for the simulator to read the wait; it answers only when it ends
        waiting = flood(host, options.frames)
        host.close()
        simulator.process.terminate()
        simulator.process.wait(timeout=e2e.WAIT_LIMIT)
    if options.records:
        print("records: " + ", ".join("%s %d bytes" % (name, os.path.getsize(os.path.join(records.name, name)))
                                      for name in sorted(os.listdir(records.name))))
    records.cleanup()

    per_frame = desktop_figures.BANKS * desktop_figures.COLUMNS // desktop_figures.COLUMNS_PER_PACKAGE
    print("control round trip (leds): median %.0f us, 99th percentile %.0f us (%d round trips)"
          % (median, p99, options.round_trips))
    print("display flood:             %.0f full LCD frames/s (%d packages of %d bytes per frame)"
          % (plain, per_frame, 8 + desktop_figures.COLUMNS_PER_PACKAGE))
    print("  with a wait-lcd pending: %.0f full LCD frames/s" % waiting)


if __name__ == "__main__":
    main()
