#!/usr/bin/env python3
"""Figures of the simulated line (noted, not asserted): with -line 38400 a
10-second display flood over TCP, its rate in bytes per second, and how long
after a connection the first byte of the power-up package arrives (one byte
on the line: 260 µs at 38400 baud, plus the loop's timer granularity).

    tools/line_figures.py build/ZOPSimulator
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import e2e_support as e2e  # noqa: E402

BAUD = 38400
FLASH_READ = bytes([0xE7, 0x09, 0x00, 0x06, 0x05, 200, 0x00, 0x00, 0x00])
REPLY = 206


def main():
    e2e.BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/ZOPSimulator")
    port = e2e.free_tcp_port()
    with e2e.Simulator(None, "-headless", "-port", str(port), "-line", str(BAUD)) as simulator:
        simulator.wait_for_output("starting simulator")
        firsts = []
        for _ in range(20):
            connection = socket.create_connection(("127.0.0.1", port))
            started = time.monotonic()
            connection.recv(1)
            firsts.append(time.monotonic() - started)
            connection.close()
            time.sleep(0.05)
        firsts.sort()
        print("first byte after connect: median %.0f µs, min %.0f µs, max %.0f µs"
              % (firsts[len(firsts) // 2] * 1e6, firsts[0] * 1e6, firsts[-1] * 1e6))

        host = e2e.Host.connect(port)
        host.read_package()
        flood = e2e.two_bit_pixel_package(0, 0, [0x55] * 120) * 300  # 38400 bytes, 10 s
        started = time.monotonic()
        host.send(flood + FLASH_READ)
        reply = host.read_package()
        while reply == e2e.WATCHDOG_PACKAGE:
            reply = host.read_package()
        elapsed = time.monotonic() - started
        line_time = (len(FLASH_READ) + REPLY) * 10 / BAUD
        rate = len(flood) / (elapsed - line_time)
        print("flood of %d bytes: %.3f s, %.1f bytes/s (%.2f %% off 3840)"
              % (len(flood), elapsed, rate, (rate - BAUD / 10) / (BAUD / 10) * 100))
        host.close()


if __name__ == "__main__":
    main()
