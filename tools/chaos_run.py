#!/usr/bin/env python3
"""Chaos run of the TCP link against the headless program.

A host connects, sends valid packages (LED, display, flash, acknowledges) and
junk at random, goes away with an orderly close, a reset (SO_LINGER 0, often
in the middle of a package) or by being replaced by a newer connection, and
connects again; the simulator is paused (SIGSTOP/SIGCONT) now and then and
ended cleanly (SIGTERM) at intervals, after which its flash file is compared
with the host's model of the flash and the program is started again on the
same file.

With --program-args the program runs with more options, e.g. a simulated
line and faults that leave the host's model valid ("-latency 0 -fault
flash-busy:ms=0", "-line 4000000 -fault delay-reply:ms=3"). With
--floods a share of the sessions ends with a host that sends flash reads
without reading the replies: it leaves, stops reading for a while, or is a
separate process killed (SIGKILL) in the middle of reading them back. The
program must neither crash nor lose the flash image, must answer the next
host, and must not grow without bound.

Junk never contains a package the program must refuse (an unknown type ends
it): it is a start byte with a length below 4 followed by bytes that are no
start byte, which the program skips. Should the program end all the same, it
is counted and started again.

Figures printed at the end:
  hangs               expected replies that did not come within --reply-timeout
                      seconds while the program ran, and connections refused
                      by a program still running (goal 0)
  power-up in 100 ms  reconnects whose power-up package came within 100 ms
                      of the connect (goal all)
  flash checks        clean ends after which flash.bin was a complete
                      131,072-byte image equal to the model (goal all)
  crashes             program runs ended by a signal (goal 0)
  RSS                 resident size of each program run, at its first
                      connection, its largest after a session and at its
                      end (goal flat)

Usage: tools/chaos_run.py --binary build/ZOPSimulator [--duration 600] [--seed N]
"""

import argparse
import os
import random
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

FLASH_SIZE = 131072
PAGE_SIZE = 256
SECTOR_SIZE = 32768
POWER_UP = bytes([0xE7, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07])
WATCHDOG = bytes([0xE7, 0x04, 0x00, 0x02])
ACKNOWLEDGE = bytes([0xE7, 0x04, 0x00, 0x05])
FLASH_RESPONSE = 0x07
LED_IDS = [0, 1, 2, 3, 4, 5, 6, 8, 9, 10]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def flash(command, fields=b""):
    body = bytes([0x00, 0x06, command]) + fields
    return bytes([0xE7, 2 + len(body)]) + body


def address24(address):
    return bytes([(address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF])


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Program:
    """The headless program in its working directory, with its output collected."""

    def __init__(self, binary, workdir, lint, extra_args):
        self.port = free_port()
        self.process = subprocess.Popen(
            [binary, "-headless", "-port", str(self.port), "-lint", lint] + extra_args,
            cwd=workdir,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.output = []
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._collect, args=(stream,), daemon=True)
                        for stream in (self.process.stdout, self.process.stderr)]
        for thread in self.threads:
            thread.start()
        self.stopped = False
        self.rss_start = None
        self.rss_peak = 0
        deadline = time.monotonic() + 20
        while "Waiting for client!" not in self.text():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the program did not start:\n" + self.text())
            time.sleep(0.02)

    def _collect(self, stream):
        for line in iter(stream.readline, b""):
            with self.lock:
                self.output.append(line.decode(errors="replace"))

    def text(self):
        with self.lock:
            return "".join(self.output)

    def alive(self):
        return self.process.poll() is None

    def pause(self):
        self.process.send_signal(signal.SIGSTOP)
        self.stopped = True

    def resume(self):
        self.process.send_signal(signal.SIGCONT)
        self.stopped = False

    def end(self):
        """Ends the program cleanly; returns its exit status."""
        if self.stopped:
            self.resume()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=5)
            return None
        finally:
            for thread in self.threads:
                thread.join(timeout=5)


# A host in a process of its own: sends `reads` flash reads of 249 bytes,
# reads `take` bytes of the replies, says so and waits to be killed.
KILLED_HOST = r'''
import socket, sys, time
port, reads, take = (int(a) for a in sys.argv[1:4])
s = socket.create_connection(("127.0.0.1", port), timeout=10)
read = bytes([0xE7, 9, 0x00, 0x06, 5, 249, 0, 0, 0])
s.settimeout(2)
try:
    for i in range(reads):
        s.sendall(read)
except OSError:
    pass
got = 0
try:
    while got < take:
        chunk = s.recv(min(65536, take - got))
        if not chunk:
            break
        got += len(chunk)
except OSError:
    pass
print(got, flush=True)
time.sleep(60)
'''


class Hang(Exception):
    pass


class Gone(Exception):
    pass


class Host:
    """One connection: packages out, replies in, cut by their length bytes."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.socket.setblocking(False)
        self.buffer = b""

    def send(self, data):
        self.socket.setblocking(True)
        self.socket.settimeout(5)
        try:
            self.socket.sendall(data)
        except (BrokenPipeError, ConnectionResetError, socket.timeout) as error:
            raise Gone(str(error))
        finally:
            self.socket.setblocking(False)

    def next_package(self, deadline, program):
        while True:
            if len(self.buffer) >= 2 and len(self.buffer) >= self.buffer[1]:
                if self.buffer[0] != 0xE7 or self.buffer[1] < 4:
                    raise AssertionError("framing lost: %s" % self.buffer[:16].hex(" "))
                package, self.buffer = self.buffer[:self.buffer[1]], self.buffer[self.buffer[1]:]
                return package
            # Time spent stopped does not count against the program.
            remaining = deadline() - time.monotonic()
            if remaining <= 0:
                raise Hang()
            ready, _, _ = select.select([self.socket], [], [], min(remaining, 0.05))
            if not ready:
                if not program.alive():
                    raise Gone("program ended")
                continue
            try:
                chunk = self.socket.recv(65536)
            except ConnectionResetError:
                raise Gone("reset")
            if not chunk:
                raise Gone("closed")
            self.buffer += chunk

    def close(self):
        self.socket.close()

    def abort(self):
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.socket.close()


class Chaos:
    def __init__(self, options):
        self.options = options
        self.random = random.Random(options.seed)
        self.workdir = tempfile.mkdtemp(prefix="zop-chaos-")
        self.model = None  # the flash as the host knows it; None until erased once
        self.program = None
        self.figures = dict(hangs=0, reconnects=0, power_up_fast=0, power_up_slow=0,
                            power_up_missing=0, clean_ends=0, flash_ok=0, flash_bad=0,
                            unexpected_ends=0, program_starts=0, framing_errors=0,
                            replaced_saw_eof=0, replaced_saw_reset=0, resets=0, pauses=0,
                            packages_sent=0, junk_sent=0, flash_reads_checked=0,
                            flash_read_mismatches=0, refused_connects=0, crashes=0,
                            floods_left=0, floods_stopped_reading=0, floods_killed=0,
                            flood_reads_sent=0)
        self.deaf = False
        self.rss = []  # (start KiB, end KiB, seconds) per program run
        self.slowest_power_up = 0.0

    # --- the program ---------------------------------------------------------

    def start_program(self):
        self.program = Program(self.options.binary, self.workdir, self.options.lint,
                               shlex.split(self.options.program_args))
        self.program_started = time.monotonic()
        self.figures["program_starts"] += 1

    def end_program(self, checked):
        rss_end = rss_kib(self.program.process.pid)
        status = self.program.end()
        self.count_crash(status)
        self.rss.append((self.program.rss_start, self.program.rss_peak, rss_end,
                         time.monotonic() - self.program_started))
        if checked:
            self.figures["clean_ends"] += 1
            if status == 0 and self.flash_file_matches():
                self.figures["flash_ok"] += 1
            else:
                self.figures["flash_bad"] += 1
                print("flash check failed (status %s)" % status, file=sys.stderr)
        self.program = None

    def program_ended_by_itself(self):
        self.figures["unexpected_ends"] += 1
        status = self.program.process.poll()
        self.count_crash(status)
        print("the program ended by itself (status %s):\n%s" % (status, self.program.text()[-2000:]),
              file=sys.stderr)
        self.rss.append((self.program.rss_start, self.program.rss_peak, None,
                         time.monotonic() - self.program_started))
        self.program.end()
        self.program = None
        self.model = self.read_flash_file()

    def count_crash(self, status):
        if status is not None and status < 0 and status != -signal.SIGTERM:
            self.figures["crashes"] += 1
            print("the program was ended by signal %d" % -status, file=sys.stderr)

    def sample_rss(self):
        if self.program is not None and self.program.alive():
            self.program.rss_peak = max(self.program.rss_peak,
                                        rss_kib(self.program.process.pid) or 0)

    def flash_file_matches(self):
        image = self.read_flash_file()
        return image is not None and len(image) == FLASH_SIZE and (self.model is None or image == self.model)

    def read_flash_file(self):
        try:
            with open(os.path.join(self.workdir, "flash.bin"), "rb") as image:
                data = bytearray(image.read())
            return data if len(data) == FLASH_SIZE else None
        except OSError:
            return None

    def deadline(self):
        """A reply is due this long after the program last ran again."""
        start = time.monotonic()
        stopped_since = [None]

        def due():
            if self.program.stopped:
                stopped_since[0] = stopped_since[0] or time.monotonic()
                return time.monotonic() + 1
            if stopped_since[0] is not None:
                nonlocal start
                start += time.monotonic() - stopped_since[0]
                stopped_since[0] = None
            return start + self.options.reply_timeout
        return due

    # --- a session -------------------------------------------------------------

    def connect(self):
        started = time.monotonic()
        try:
            host = Host(self.program.port)
        except OSError:
            # Refused (nobody listens any more) or timed out: the program is
            # deaf. Counted as a hang; the session loop starts it again.
            self.figures["refused_connects"] += 1
            if self.program.alive():
                self.figures["hangs"] += 1
                self.deaf = True
            return None
        self.figures["reconnects"] += 1
        try:
            package = host.next_package(self.deadline(), self.program)
        except Hang:
            self.figures["power_up_missing"] += 1
            self.figures["hangs"] += 1
            host.abort()
            return None
        except Gone as error:
            self.figures["power_up_missing"] += 1
            print("no power-up package: the connection %s" % error, file=sys.stderr)
            host.abort()
            return None
        took = time.monotonic() - started
        self.slowest_power_up = max(self.slowest_power_up, took)
        if package != POWER_UP:
            self.figures["power_up_missing"] += 1
            print("no power-up package: %s came first" % package.hex(" "), file=sys.stderr)
        elif took <= 0.1:
            self.figures["power_up_fast"] += 1
        else:
            self.figures["power_up_slow"] += 1
        if self.program.rss_start is None:
            self.program.rss_start = rss_kib(self.program.process.pid)
        return host

    def expect(self, host, wanted):
        """Reads up to the first package that `wanted` accepts; returns it."""
        due = self.deadline()
        while True:
            package = host.next_package(due, self.program)
            if wanted(package):
                return package

    def flash_command(self, host, package):
        """Sends a flash command and confirms it was carried out with a status read."""
        host.send(package)
        host.send(flash(0))
        self.expect(host, lambda p: p[3] == FLASH_RESPONSE and len(p) == 5)

    def action(self, host):
        r = self.random
        choice = r.random()
        if choice < 0.25:
            packages = b"".join(
                bytes([0xE7, 0x06, 0x00, 0x03, r.choice(LED_IDS), r.randint(0, 1)])
                for _ in range(r.randint(1, 5)))
            host.send(packages + ACKNOWLEDGE)
            self.figures["packages_sent"] += packages.count(0xE7) + 1
            self.expect(host, lambda p: p == WATCHDOG)
        elif choice < 0.40:
            if r.random() < 0.5:
                package = bytes([0xE7, 0x05, 0x00, 0x04, 0x02])  # clear
            else:
                package = bytes([0xE7, 0x06, 0x00, 0x04, 0x03, r.randint(0, 63)])  # contrast
            host.send(package + ACKNOWLEDGE)
            self.figures["packages_sent"] += 2
            self.expect(host, lambda p: p == WATCHDOG)
        elif choice < 0.60:
            self.program_page(host)
        elif choice < 0.65:
            sector = r.randrange(FLASH_SIZE // SECTOR_SIZE) * SECTOR_SIZE
            self.flash_command(host, flash(4, address24(sector + r.randrange(SECTOR_SIZE))))
            if self.model is not None:
                self.model[sector:sector + SECTOR_SIZE] = b"\xFF" * SECTOR_SIZE
            self.figures["packages_sent"] += 2
        elif choice < 0.80:
            self.check_read(host)
        else:
            junk = bytes([0xE7, r.randint(0, 3)]) + bytes(
                r.choice([b for b in range(256) if b != 0xE7]) for _ in range(r.randint(0, 40)))
            host.send(junk)
            self.figures["junk_sent"] += 1

    def program_page(self, host):
        r = self.random
        address = r.randrange(FLASH_SIZE)
        count = r.randint(1, min(246, PAGE_SIZE - address % PAGE_SIZE))
        data = bytes(r.randrange(256) for _ in range(count))
        self.flash_command(host, flash(3, bytes([3 + count]) + address24(address) + data))
        if self.model is not None:
            for i, byte in enumerate(data):
                self.model[address + i] &= byte
        self.figures["packages_sent"] += 2

    def check_read(self, host):
        r = self.random
        address = r.randrange(FLASH_SIZE)
        count = r.randint(1, 200)
        host.send(flash(5, bytes([count]) + address24(address)))
        reply = self.expect(host, lambda p: p[3] == FLASH_RESPONSE and len(p) == 6 + count)
        self.figures["packages_sent"] += 1
        if self.model is not None:
            wanted = bytes(self.model[(address + i) % FLASH_SIZE] for i in range(count))
            self.figures["flash_reads_checked"] += 1
            if reply[4:4 + count] != wanted:
                self.figures["flash_read_mismatches"] += 1

    def session(self):
        host = self.connect()
        if host is None:
            return
        r = self.random
        try:
            if self.model is None:
                # Start from a known image: erase it all and wait until done.
                host.send(flash(2))
                self.model = bytearray(b"\xFF" * FLASH_SIZE)
                for _ in range(6):
                    host.send(flash(0))
                    self.expect(host, lambda p: p[3] == FLASH_RESPONSE and len(p) == 5)
            for _ in range(r.randint(1, 40)):
                if r.random() < 0.05:
                    self.pause_during(host)
                else:
                    self.action(host)
            if r.random() < self.options.floods:
                self.flood(host)
            else:
                self.leave(host)
        except Hang:
            self.figures["hangs"] += 1
            print("hang; last output:\n" + self.program.text()[-500:], file=sys.stderr)
            host.abort()
        except Gone as error:
            host.abort()
            if self.program.alive():
                print("connection lost unexpectedly: %s" % error, file=sys.stderr)
        except AssertionError as error:
            self.figures["framing_errors"] += 1
            print(error, file=sys.stderr)
            host.abort()

    def flood(self, host):
        """Sends flash reads without reading the replies, then leaves, stops
        reading for a while, or hands over to a host process that is killed
        while it reads the replies back."""
        r = self.random
        way = r.random()
        if way < 0.3:
            self.send_reads_unread(host, r.randint(10, 3000))
            self.figures["floods_left"] += 1
            if r.random() < 0.5:
                host.abort()
            else:
                host.close()
        elif way < 0.6:
            self.send_reads_unread(host, r.randint(1000, 20000))
            time.sleep(r.uniform(0.2, 2))
            self.figures["floods_stopped_reading"] += 1
            host.abort()
        else:
            host.close()
            self.killed_host(r.randint(10, 5000), r.randint(0, 200000))

    def send_reads_unread(self, host, reads):
        """As many of `reads` flash reads as the program takes within 2 s."""
        read = flash(5, bytes([249]) + address24(self.random.randrange(FLASH_SIZE)))
        data = read * reads
        sent = 0
        deadline = time.monotonic() + 2
        while sent < len(data) and time.monotonic() < deadline:
            _, writable, _ = select.select([], [host.socket], [], 0.05)
            if not writable:
                continue
            try:
                sent += host.socket.send(data[sent:sent + 65536])
            except BlockingIOError:
                continue
            except OSError:
                break
        self.figures["flood_reads_sent"] += sent // len(read)

    def killed_host(self, reads, take):
        child = subprocess.Popen([sys.executable, "-c", KILLED_HOST, str(self.program.port),
                                  str(reads), str(take)], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        try:
            ready, _, _ = select.select([child.stdout], [], [], 20)
            if ready:
                child.stdout.readline()
        finally:
            child.kill()
            child.wait()
            child.stdout.close()
        self.figures["floods_killed"] += 1
        self.figures["flood_reads_sent"] += reads

    def pause_during(self, host):
        """Stops the program for a moment, with the next action sent meanwhile."""
        self.figures["pauses"] += 1
        self.program.pause()
        timer = threading.Timer(self.random.uniform(0.05, 0.5), self.program.resume)
        timer.start()
        try:
            self.action(host)
        finally:
            timer.join()
            if self.program.stopped:
                self.program.resume()

    def leave(self, host):
        r = self.random
        way = r.random()
        if way < 0.4:
            # A killed host: a reset, often with half a package sent.
            if r.random() < 0.7:
                host.send(flash(3, bytes([3 + 100]) + address24(0) + bytes(100))[:r.randint(1, 50)])
            self.figures["resets"] += 1
            host.abort()
        elif way < 0.7:
            host.close()
        else:
            # A second host while the first is still connected: the first
            # must see an orderly end.
            newer = self.connect()
            try:
                due = self.deadline()
                while True:
                    host.next_package(due, self.program)  # what came before the end
            except Gone as error:
                if str(error) == "closed":
                    self.figures["replaced_saw_eof"] += 1
                else:
                    self.figures["replaced_saw_reset"] += 1
            except Hang:
                self.figures["hangs"] += 1
            host.close()
            if newer is not None:
                newer.close()

    # --- the run ----------------------------------------------------------------

    def run(self):
        end = time.monotonic() + self.options.duration
        self.start_program()
        last_clean_end = time.monotonic()
        try:
            while time.monotonic() < end:
                if self.program is None:
                    self.start_program()
                self.session()
                self.sample_rss()
                if self.program is not None and not self.program.alive():
                    self.program_ended_by_itself()
                elif self.deaf:
                    print("the program no longer accepts connections:\n" + self.program.text()[-500:],
                          file=sys.stderr)
                    self.end_program(checked=False)
                    self.deaf = False
                elif time.monotonic() - last_clean_end > self.options.clean_end_every:
                    self.end_program(checked=True)
                    last_clean_end = time.monotonic()
            if self.program is not None:
                self.end_program(checked=True)
        finally:
            if self.program is not None:
                self.program.end()
            shutil.rmtree(self.workdir, ignore_errors=True)
        self.report()

    def report(self):
        f = self.figures
        print("chaos run: %d s, seed %s" % (self.options.duration, self.options.seed))
        print("hangs: %d" % f["hangs"])
        print("reconnects: %d; power-up within 100 ms: %d, later: %d, missing: %d (slowest %.1f ms)"
              % (f["reconnects"], f["power_up_fast"], f["power_up_slow"], f["power_up_missing"],
                 1000 * self.slowest_power_up))
        print("clean ends: %d; flash.bin complete and equal to the model: %d, not: %d"
              % (f["clean_ends"], f["flash_ok"], f["flash_bad"]))
        print("flash reads checked against the model: %d, mismatches: %d"
              % (f["flash_reads_checked"], f["flash_read_mismatches"]))
        print("program starts: %d, ended by itself: %d, crashes: %d, refused connects: %d, framing "
              "errors seen by the host: %d" % (f["program_starts"], f["unexpected_ends"],
                                               f["crashes"], f["refused_connects"],
                                               f["framing_errors"]))
        print("hosts flooding flash reads without reading: left %d, stopped reading %d, killed "
              "while reading back %d; reads sent %d"
              % (f["floods_left"], f["floods_stopped_reading"], f["floods_killed"],
                 f["flood_reads_sent"]))
        print("resets: %d, pauses: %d, replaced hosts that saw an orderly end: %d, a reset: %d"
              % (f["resets"], f["pauses"], f["replaced_saw_eof"], f["replaced_saw_reset"]))
        print("packages sent: %d, junk pieces: %d" % (f["packages_sent"], f["junk_sent"]))
        for index, (start, peak, end, seconds) in enumerate(self.rss):
            print("RSS run %d (%.0f s): start %s KiB, largest %s KiB, end %s KiB"
                  % (index + 1, seconds, start, peak, end))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True, help="the built ZOPSimulator")
    parser.add_argument("--duration", type=float, default=600, help="seconds (default 600)")
    parser.add_argument("--seed", type=int, default=None, help="random seed (default: random)")
    parser.add_argument("--clean-end-every", type=float, default=60,
                        help="seconds between clean ends with a flash check (default 60)")
    parser.add_argument("--lint", choices=["on", "off"], default="on",
                        help="the program's protocol checker (default on; it keeps up to 10,000 "
                             "findings, so the program's memory grows until it holds them)")
    parser.add_argument("--reply-timeout", type=float, default=5,
                        help="seconds a reply may take while the program runs (default 5)")
    parser.add_argument("--program-args", default="",
                        help="more options for the program, e.g. \"-latency 0 -fault "
                             "flash-busy:ms=0\" (faults that keep the replies the host expects)")
    parser.add_argument("--floods", type=float, default=0,
                        help="share of sessions that end flooding flash reads without reading the "
                             "replies (default 0)")
    options = parser.parse_args()
    if options.seed is None:
        options.seed = random.randrange(1 << 30)
    options.binary = os.path.abspath(options.binary)
    Chaos(options).run()


if __name__ == "__main__":
    main()
