#!/usr/bin/env python3
"""Measures the desktop program as a user runs it, under Xvfb over loopback TCP:
time from start to listening, display throughput (full LCD frames per second,
every package drawn and presented in the window), idle CPU with a host that
only acknowledges, and peak resident memory.

    python3 tools/desktop_figures.py --binary build/ZOPSimulator [--frames 300]
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import e2e_support as e2e  # noqa: E402

BANKS = 20
COLUMNS = 128
COLUMNS_PER_PACKAGE = 64  # a package states its pixel count in one byte
FLASH_READ_STATUS = bytes([0xE7, 0x05, 0x00, 0x06, 0x00])
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def frame_packages(frame):
    """A whole LCD in two-bit pixels, a pattern moving with the frame."""
    return b"".join(
        e2e.two_bit_pixel_package(first, bank, [(frame + bank + column) & 0xFF
                                                for column in range(first, first + COLUMNS_PER_PACKAGE)])
        for bank in range(BANKS) for first in range(0, COLUMNS, COLUMNS_PER_PACKAGE))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def read_flash_reply(host):
    while True:
        package = host.read_package()
        if package[3] == 0x07:
            return package
        if package == e2e.WATCHDOG_PACKAGE:
            host.send(e2e.ACKNOWLEDGE_PACKAGE)


def flood(host, frames):
    """Frames per second until the simulator has drawn them all (its flash reply comes after)."""
    data = b"".join(frame_packages(frame) for frame in range(frames))
    started = time.monotonic()
    host.send(data + FLASH_READ_STATUS)
    read_flash_reply(host)
    return frames / (time.monotonic() - started)


def idle_cpu_percent(host, pid, seconds):
    host.connection.settimeout(0.5)
    before = cpu_seconds(pid)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if host.read_package() == e2e.WATCHDOG_PACKAGE:
                host.send(e2e.ACKNOWLEDGE_PACKAGE)
        except OSError:
            pass
    return 100.0 * (cpu_seconds(pid) - before) / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--frames", type=int, default=300)
    options = parser.parse_args()
    e2e.BINARY = os.path.abspath(options.binary)

    with e2e.Xvfb() as xvfb:
        port = e2e.free_tcp_port()
        started = time.monotonic()
        with e2e.Simulator(xvfb, "-port", str(port)) as simulator:
            simulator.wait_for_output("Waiting for client!")
            listening = time.monotonic() - started
            simulator.window()
            host = e2e.Host.connect(port)
            assert host.read_package() == e2e.POWER_UP_PACKAGE
            fps = flood(host, options.frames)
            idle = idle_cpu_percent(host, simulator.process.pid, 10.0)
            rss = peak_rss_kib(simulator.process.pid)
            host.close()

    print("start to listening:      %.0f ms" % (listening * 1000))
    print("display flood:           %.0f full LCD frames/s (%d packages of %d bytes per frame)"
          % (fps, BANKS * COLUMNS // COLUMNS_PER_PACKAGE, 8 + COLUMNS_PER_PACKAGE))
    print("idle CPU (acknowledging): %.2f %%" % idle)
    print("peak RSS:                %.1f MiB" % (rss / 1024))


if __name__ == "__main__":
    main()
