#!/usr/bin/env python3
"""Figures of the simulated line (noted, not asserted), for the headless
program and for the desktop program under Xvfb, over loopback TCP and over the
program's own pseudo-terminal (-pty).

Over TCP:

- single byte: how long after a connection the first byte of the power-up
  package arrives, with -line 38400 and without a line. The program sends the
  package as it accepts; the line adds one byte time to its first byte
  (260 µs at 38400 baud). The difference of the two medians is what the line
  adds; the run without a line is the floor of accepting and measuring.
- request and reply: a flash status request (5 bytes) and the first byte of
  its reply; on the line that is 6 byte times (1,563 µs) above the floor.
- last byte: the request's first four bytes go ahead and cross the line;
  then its last byte goes and the first byte of the reply comes back: one
  byte in, one out (521 µs). Less the byte out, which the single byte
  measures, that is the time a byte from the host takes to reach the panel.
- flood: a 10-second display flood (38,400 bytes) and its rate, which should
  be 3,840 bytes/s.
- CPU: of the program while idle (acknowledging watchdogs) and during the
  flood, so that precise wakeups are seen not to cost a busy wait.

Over the pseudo-terminal (the host opens its device, raw, as it would a serial
port), with TCP without a line as the floor, since the pseudo-terminal without
a line is read by the 10 ms serial poll and no floor at all. A run with
-latency 0, a line that adds no time, shows what the pseudo-terminal itself
adds to that floor.

- request and reply, and last byte: as over TCP, over the floor of each. A
  byte from the host takes one byte time (260 µs) to reach the panel when
  the program reads it as it arrives, and up to a poll period more when it
  waits for the serial poll.

    tools/line_figures.py build/ZOPSimulator [--only headless|desktop] [--link tcp|pty]
                          [--samples 40]
"""

import argparse
import json
import os
import random
import select
import shutil
import socket
import statistics
import sys
import termios
import time
import tty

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


def reply_came_alone(host):
    """Reads up to the flash reply, acknowledging watchdogs on the way; false
    when anything came before it (the sample is then not taken)."""
    alone = True
    package = host.read_package()
    while package[3] != 0x07:
        alone = False
        if package == e2e.WATCHDOG_PACKAGE:
            host.send(e2e.ACKNOWLEDGE_PACKAGE)
        package = host.read_package()
    return alone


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
        if reply_came_alone(host):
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


class LinkHost(e2e.SerialHost):
    """A host that reads and writes the link's descriptor itself: the program's
    pseudo-terminal, raw like a serial port, or a TCP connection."""

    @classmethod
    def pty(cls, path):
        host = cls(path)
        # Now, not after a flush: the power-up package already waits.
        tty.setraw(host.fd, termios.TCSANOW)
        return host

    @classmethod
    def tcp(cls, port):
        host = cls.__new__(cls)
        e2e.Host.__init__(host, None)
        connection = socket.create_connection(("127.0.0.1", port), timeout=e2e.WAIT_LIMIT)
        # A last byte sent alone goes at once, not when the bytes before it
        # are acknowledged.
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection.setblocking(True)
        host.fd = connection.detach()
        return host

    def wait_for_byte(self):
        ready, _, _ = select.select([self.fd], [], [], e2e.WAIT_LIMIT)
        if not ready:
            raise AssertionError("nothing arrived on the link")
        self.buffer += os.read(self.fd, 1)

    def answer_unasked(self):
        """Takes what came unasked (watchdogs, answered); true when anything came."""
        came = False
        while select.select([self.fd], [], [], 0)[0]:
            self.buffer += os.read(self.fd, 4096)
            came = True
        while len(self.buffer) >= 2 and len(self.buffer) >= self.buffer[1]:
            if self.read_package() == e2e.WATCHDOG_PACKAGE:
                self.send(e2e.ACKNOWLEDGE_PACKAGE)
        return came


def reply_times(host, samples, split):
    """From the request's last byte to the first byte of its answer. With
    `split`, the first bytes go ahead and have crossed the line before the last
    one is sent. A sample that something unasked gets in the way of is taken
    again."""
    times = []
    tries = 0
    while len(times) < samples and tries < 3 * samples:
        tries += 1
        # Not in step with the serial poll, whose phase would otherwise
        # decide every sample alike.
        time.sleep(random.uniform(0.02, 0.03))
        if host.answer_unasked():
            continue
        if split:
            host.send(FLASH_READ_STATUS[:-1])
            time.sleep(random.uniform(0.02, 0.03))
        started = time.monotonic()
        host.send(FLASH_READ_STATUS[-1:] if split else FLASH_READ_STATUS)
        host.wait_for_byte()
        elapsed = (time.monotonic() - started) * 1e6
        if reply_came_alone(host):
            times.append(elapsed)
    return times


def last_byte_times(port, samples):
    host = LinkHost.tcp(port)
    try:
        host.read_package()
        return reply_times(host, samples, split=True)
    finally:
        host.close()


def print_last_byte_share(share):
    print("  last byte in, first byte out (line's share): %.0f µs, expected %.0f µs"
          % (share, 2 * BYTE_US))
    print("  single byte in (that share less one byte out): %.0f µs, expected %.0f µs"
          % (share - BYTE_US, BYTE_US))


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
            last_byte = last_byte_times(port, samples)
            label = "-line %d" % BAUD if line else "no line"
            print("%s, %s" % (program, label))
            print("  first byte after connect: %s" % spread(connect))
            print("  first reply byte:         %s" % spread(reply))
            print("  last byte to first reply byte: %s" % spread(last_byte))
            if not line:
                floor = {"connect": statistics.median(connect), "reply": statistics.median(reply),
                         "last byte": statistics.median(last_byte)}
                continue
            print("  single byte (line's share of the connect figure): %.0f µs, expected %.0f µs"
                  % (statistics.median(connect) - floor["connect"], BYTE_US))
            print("  request/reply (line's share): %.0f µs, expected %.0f µs"
                  % (statistics.median(reply) - floor["reply"], 6 * BYTE_US))
            print_last_byte_share(statistics.median(last_byte) - floor["last byte"])
            print("  idle CPU (acknowledging, 3 s): %.2f %%" % idle_cpu_percent(port, pid, 3.0))
            size, elapsed, rate, cpu = flood(port, pid)
            print("  flood of %d bytes: %.3f s, %.1f bytes/s (%.2f %% off 3840), CPU %.1f %%"
                  % (size, elapsed, rate, (rate - BAUD / 10) / (BAUD / 10) * 100, cpu))


def pty_device(simulator):
    path = os.path.join(simulator.workdir, "ready.json")

    def ready():
        if simulator.process.poll() is not None:
            raise AssertionError("the simulator ended; stderr:\n" + simulator.stderr.text())
        return os.path.exists(path)
    e2e.wait_until(ready, "the ready file")
    with open(path) as ready_file:
        return json.load(ready_file)["pty"]


def tcp_floor(xvfb, arguments, samples):
    """Request/reply and last-byte medians over TCP without a line."""
    port = e2e.free_tcp_port()
    with e2e.Simulator(xvfb, *arguments, "-port", str(port)) as simulator:
        simulator.wait_for_output("Waiting for client!")
        if xvfb:
            simulator.window()
        time.sleep(0.5)
        host = LinkHost.tcp(port)
        try:
            host.read_package()
            return (statistics.median(reply_times(host, samples, split=False)),
                    statistics.median(reply_times(host, samples, split=True)))
        finally:
            host.close()


def pty_figures(xvfb, options, samples):
    """Request/reply and last-byte samples on the program's pseudo-terminal."""
    with e2e.Simulator(xvfb, *options, "-pty", "-ready-file", "ready.json") as simulator:
        host = LinkHost.pty(pty_device(simulator))
        try:
            if xvfb:
                simulator.window()
            if host.read_package() != e2e.POWER_UP_PACKAGE:
                raise AssertionError("no power-up package on the pseudo-terminal")
            time.sleep(0.5)
            return (reply_times(host, samples, split=False),
                    reply_times(host, samples, split=True))
        finally:
            host.close()


def measure_pty(program, xvfb, samples):
    arguments = [] if xvfb else ["-headless"]
    floor_reply, floor_last_byte = tcp_floor(xvfb, arguments, samples)
    print("%s, tcp, no line (the floor): request to first reply byte, median %.0f µs; "
          "last byte to first reply byte, median %.0f µs" % (program, floor_reply, floor_last_byte))
    runs = (("no line (the serial poll)", []),
            ("-latency 0 (a line that adds no time)", ["-latency", "0"]),
            ("-line %d" % BAUD, ["-line", str(BAUD)]))
    for label, options in runs:
        reply, last_byte = pty_figures(xvfb, arguments + options, samples)
        print("%s, pty, %s" % (program, label))
        print("  request to first reply byte:   %s" % spread(reply))
        print("  last byte to first reply byte: %s" % spread(last_byte))
    # The figures of the last run, the paced line, over the floor.
    print("  request/reply (line's share): %.0f µs, expected %.0f µs"
          % (statistics.median(reply) - floor_reply, 6 * BYTE_US))
    print_last_byte_share(statistics.median(last_byte) - floor_last_byte)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/ZOPSimulator")
    parser.add_argument("--only", choices=("headless", "desktop"))
    parser.add_argument("--link", choices=("tcp", "pty"))
    parser.add_argument("--samples", type=int, default=40)
    options = parser.parse_args()
    e2e.BINARY = os.path.abspath(options.binary)

    links = [options.link] if options.link else ["tcp", "pty"]
    runs = {"tcp": measure, "pty": measure_pty}
    if options.only != "desktop":
        for link in links:
            runs[link]("headless", None, options.samples)
    if options.only != "headless":
        if not shutil.which("Xvfb"):
            print("desktop: no Xvfb, not measured")
            return
        with e2e.Xvfb() as xvfb:
            for link in links:
                runs[link]("desktop", xvfb, options.samples)


if __name__ == "__main__":
    main()
