#!/usr/bin/env python3
"""Measures the headless program under many held-open connections and a
control client that never reads:

- 1,000 extra TCP connections to the host port, held open: how many the
  simulator keeps, and the host's round trip (a flash status request) after;
- 600 control clients connected at once: the host's round trip while they
  are held (the goal: within 100 ms) and a control round trip on top;
- 100 MB of control input from a client that never reads its replies, once
  as plain commands and once behind a pending wait: how far it got before it
  was cut off, and the simulator's RSS growth (the goal: under 20 MB).

    python3 tools/held_figures.py --binary build/ZOPSimulator
"""

import argparse
import os
import resource
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "python"))
import desktop_figures  # noqa: E402
import e2e_support as e2e  # noqa: E402
import zopcontrol  # noqa: E402

MB = 1000 * 1000


def progress(text):
    print("..." + text, file=sys.stderr, flush=True)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def host_round_trips_ms(host, count):
    times = []
    for _ in range(count):
        started = time.perf_counter()
        host.send(desktop_figures.FLASH_READ_STATUS)
        desktop_figures.read_flash_reply(host)
        times.append((time.perf_counter() - started) * 1000)
    return statistics.median(times), max(times)


def open_connections(port, count):
    held = []
    for _ in range(count):
        connection = socket.create_connection(("127.0.0.1", port), timeout=5)
        held.append(connection)
    return held


def still_open(connections, wait=1.0):
    """Connections the simulator has not closed: no end of file behind
    whatever it sent (the power-up package)."""
    time.sleep(wait)
    open_count = 0
    for connection in connections:
        connection.setblocking(False)
        try:
            while connection.recv(65536):
                pass
        except BlockingIOError:
            open_count += 1
        except OSError:
            pass
    return open_count


def flood_without_reading(port, line, total, before=b""):
    """Sends `total` bytes of `line` repeated, reading nothing; how much went
    out before the simulator disconnected the client (or all of it)."""
    client = socket.create_connection(("127.0.0.1", port), timeout=5)
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    if before:
        client.sendall(before)
    block = line * (65536 // len(line))
    sent = 0
    client.settimeout(5)
    try:
        while sent < total:
            sent += client.send(block)
    except (BrokenPipeError, ConnectionResetError):
        return sent, True
    except socket.timeout:
        return sent, False
    finally:
        client.close()
    return sent, False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--host-connections", type=int, default=1000)
    parser.add_argument("--control-clients", type=int, default=600)
    parser.add_argument("--flood-mb", type=int, default=100)
    options = parser.parse_args()
    e2e.BINARY = os.path.abspath(options.binary)
    # Room for every connection on both ends; the simulator inherits it.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    control_port, link_port = e2e.free_tcp_port(), e2e.free_tcp_port()
    with e2e.Simulator(None, "-headless", "-control", str(control_port), "-port", str(link_port)) as simulator, \
            zopcontrol.Panel(control_port, connect_timeout=e2e.WAIT_LIMIT) as panel:
        pid = simulator.process.pid
        host = e2e.Host.connect(link_port)
        assert host.read_package() == e2e.POWER_UP_PACKAGE
        alone = host_round_trips_ms(host, 50)

        # Extra host connections first, then the real host last: the newest
        # connection is the one the simulator talks to.
        progress("opening host connections")
        extra = open_connections(link_port, options.host_connections)
        kept = still_open(extra)
        progress("reconnecting the host")
        host.close()
        host = e2e.Host.connect(link_port)
        after_extra = host_round_trips_ms(host, 50)
        for connection in extra:
            connection.close()

        progress("opening control clients")
        clients = open_connections(control_port, options.control_clients)
        for client in clients:
            client.sendall(b"key-state\n")
        with_clients = host_round_trips_ms(host, 50)
        started = time.perf_counter()
        panel.key_state()
        control_ms = (time.perf_counter() - started) * 1000
        answered = 0
        for client in clients:
            client.settimeout(5)
            if client.recv(64).startswith(b"ok"):
                answered += 1
            client.close()

        progress("flooding")
        total = options.flood_mb * MB
        rss_before = rss_kib(pid)
        plain_sent, plain_cut = flood_without_reading(control_port, b"key-state\n", total)
        rss_plain = rss_kib(pid)
        waiting_sent, waiting_cut = flood_without_reading(
            control_port, b"key-state\n", total, before=b"wait 86400000 package Flash\n")
        rss_waiting = rss_kib(pid)
        after_flood = host_round_trips_ms(host, 50)
        alive = simulator.process.poll() is None
        host.close()

    print("host round trip alone:                  median %.2f ms, max %.2f ms" % alone)
    print("%d extra host connections held open:  %d still open after 1 s; then the host's round trip "
          "median %.2f ms, max %.2f ms" % ((options.host_connections, kept) + after_extra))
    print("%d control clients at once:            host round trip median %.2f ms, max %.2f ms; "
          "control round trip %.2f ms; %d of them answered"
          % ((options.control_clients,) + with_clients + (control_ms, answered)))
    print("%d MB of commands, never read:         %.1f MB sent, %s; RSS %+d KiB"
          % (options.flood_mb, plain_sent / MB, "disconnected" if plain_cut else "NOT disconnected",
             rss_plain - rss_before))
    print("%d MB of commands behind a wait:       %.1f MB sent, %s; RSS %+d KiB"
          % (options.flood_mb, waiting_sent / MB, "disconnected" if waiting_cut else "NOT disconnected",
             rss_waiting - rss_plain))
    print("after the floods:                       host round trip median %.2f ms, max %.2f ms; "
          "simulator %s" % (after_flood + ("running" if alive else "ENDED",)))


if __name__ == "__main__":
    main()
