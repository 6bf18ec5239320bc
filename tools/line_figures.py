#!/usr/bin/env python3
"""Figures of the simulated line (noted, not asserted), for the headless
program and for the desktop program under Xvfb, over loopback TCP:

- single byte: how long after a connection the first byte of the power-up
  package arrives, with -line 38400 and without a line. The program sends the
  package as it accepts; the line adds one byte time to its first byte
  (260 µs at 38400 baud). The difference of the two medians is what the line
  adds; the run without a line is the floor of accepting and measuring.
- request and reply: a flash status request (5 bytes) and the first byte of
  its reply; on the line that is 6 byte times (1,563 µs) above the floor.
- flood: a 10-second display flood (38,400 bytes) and its rate, which should
  be 3,840 bytes/s.
- CPU: of the program while idle (acknowledging watchdogs) and during the
  flood, so that precise wakeups are seen not to cost a busy wait.

    tools/line_figures.py build/ZOPSimulator [--only headless|desktop] [--samples 40]
"""

import argparse
import os
import shutil
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop_figures  # noqa: E402
import e2e_support as e2e  # noqa: E402
from desktop_figures import cpu_seconds  # noqa: E402

BAUD = 38400
BYTE_US = 10 * 1e6 / BAUD
FLASH_READ = bytes([0xE7, 0x09, 0x00, 0x06, 0x05, 200, 0x00, 0x00, 0x00])
FLASH_READ_STATUS = bytes([0xE7, 0x05, 0x00, 0x06, 0x00])
REPLY = 206
def spread(samples_us):
    """Median, quartiles and extremes of microsecond samples, as text."""
    ordered = sorted(samples_us)
    quartiles = statistics.quantiles(ordered, n=4)
    return ("median %4.0f µs, quartiles %4.0f..%4.0f µs, min %4.0f µs, max %5.0f µs (n=%d)"
            % (statistics.median(ordered), quartiles[0], quartiles[2], ordered[0], ordered[-1],
               len(ordered)))


def first_byte_after_connect(port, samples):
    times = []
    tries = 0
    while len(times) < samples and tries < 3 * samples:
        tries += 1
        connection = socket.create_connection(("127.0.0.1", port))
        started = time.monotonic()
        # A connection closed at once (the previous one still being taken
        # down) is no figure: try again.
        if connection.recv(1):
            times.append((time.monotonic() - started) * 1e6)
        connection.close()
        time.sleep(0.05)
    return times


def first_reply_byte(port, samples):
    """From sending a status request to the first byte of the answer; a sample
    that a watchdog package gets in the way of is taken again."""
    host = e2e.Host.connect(port)
    host.read_package()
    times = []
    host.connection.setblocking(False)
    while len(times) < samples:
        time.sleep(0.02)
        try:
            host.buffer += host.connection.recv(4096)
        except BlockingIOError:
            pass
        host.connection.setblocking(True)
        if host.buffer:
            # Something came unasked (a watchdog): answer it and start again.
            if host.read_package() == e2e.WATCHDOG_PACKAGE:
                host.send(e2e.ACKNOWLEDGE_PACKAGE)
            host.connection.setblocking(False)
            continue
        started = time.monotonic()
        host.send(FLASH_READ_STATUS)
        host.buffer = host.connection.recv(1)
        elapsed = (time.monotonic() - started) * 1e6
        package = host.read_package()
        while package[3] != 0x07:
            if package == e2e.WATCHDOG_PACKAGE:
                host.send(e2e.ACKNOWLEDGE_PACKAGE)
            package = host.read_package()
            elapsed = None
        if elapsed is not None:
            times.append(elapsed)
        host.connection.setblocking(False)
    host.close()
    return times


def idle_cpu_percent(port, pid, seconds):
    host = e2e.Host.connect(port)
    host.read_package()
    try:
        return desktop_figures.idle_cpu_percent(host, pid, seconds)
    finally:
        host.close()


def flood(port, pid):
    host = e2e.Host.connect(port)
    host.read_package()
    data = e2e.two_bit_pixel_package(0, 0, [0x55] * 120) * 300  # 38400 bytes, 10 s
    before = cpu_seconds(pid)
    started = time.monotonic()
    host.send(data + FLASH_READ)
    reply = host.read_package()
    while reply == e2e.WATCHDOG_PACKAGE:
        reply = host.read_package()
    elapsed = time.monotonic() - started
    cpu = 100.0 * (cpu_seconds(pid) - before) / elapsed
    host.close()
    line_time = (len(FLASH_READ) + REPLY) * 10 / BAUD
    rate = len(data) / (elapsed - line_time)
    return len(data), elapsed, rate, cpu


def measure(program, xvfb, samples):
    arguments = [] if xvfb else ["-headless"]
    floor = {}
    for line in (False, True):
        port = e2e.free_tcp_port()
        options = arguments + ["-port", str(port)] + (["-line", str(BAUD)] if line else [])
        with e2e.Simulator(xvfb, *options) as simulator:
            simulator.wait_for_output("Waiting for client!")
            if xvfb:
                simulator.window()
            time.sleep(0.5)
            pid = simulator.process.pid
            connect = first_byte_after_connect(port, samples)
            reply = first_reply_byte(port, samples)
            label = "-line %d" % BAUD if line else "no line"
            print("%s, %s" % (program, label))
            print("  first byte after connect: %s" % spread(connect))
            print("  first reply byte:         %s" % spread(reply))
            if not line:
                floor = {"connect": statistics.median(connect), "reply": statistics.median(reply)}
                continue
            print("  single byte (line's share of the connect figure): %.0f µs, expected %.0f µs"
                  % (statistics.median(connect) - floor["connect"], BYTE_US))
            print("  request/reply (line's share): %.0f µs, expected %.0f µs"
                  % (statistics.median(reply) - floor["reply"], 6 * BYTE_US))
            print("  idle CPU (acknowledging, 3 s): %.2f %%" % idle_cpu_percent(port, pid, 3.0))
            size, elapsed, rate, cpu = flood(port, pid)
            print("  flood of %d bytes: %.3f s, %.1f bytes/s (%.2f %% off 3840), CPU %.1f %%"
                  % (size, elapsed, rate, (rate - BAUD / 10) / (BAUD / 10) * 100, cpu))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/ZOPSimulator")
    parser.add_argument("--only", choices=("headless", "desktop"))
    parser.add_argument("--samples", type=int, default=40)
    options = parser.parse_args()
    e2e.BINARY = os.path.abspath(options.binary)

    if options.only != "desktop":
        measure("headless", None, options.samples)
    if options.only != "headless":
        if not shutil.which("Xvfb"):
            print("desktop: no Xvfb, not measured")
            return
        with e2e.Xvfb() as xvfb:
            measure("desktop", xvfb, options.samples)


if __name__ == "__main__":
    main()
