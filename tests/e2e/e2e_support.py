"""Shared harness of the end-to-end tests: a private Xvfb display, the built
simulator in a scratch working directory, a test host on a real TCP socket,
and the simulator's window read back pixel by pixel.

Every external process is started with a bounded wait and stopped by its
process id in a cleanup that always runs. Waits poll for a condition up to a
generous limit; no test asserts how long anything takes.

Every such limit only catches a hang, and goes through hang_bound(): on a
small or busy machine ZOP_TEST_TIME_SCALE stretches them all (scripts/test.sh
sets it from the machine's cores and load).
"""

import argparse
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest



def _time_scale():
    """ZOP_TEST_TIME_SCALE: how many times longer than on a quiet machine a
    test may wait before it calls a wait a hang (at least 1)."""
    text = os.environ.get("ZOP_TEST_TIME_SCALE", "")
    try:
        scale = float(text) if text else 1.0
    except ValueError:
        raise SystemExit("ZOP_TEST_TIME_SCALE must be a number, not %r" % text)
    return max(1.0, scale)


TIME_SCALE = _time_scale()


def hang_bound(seconds):
    """How long to wait for something that takes `seconds` at most on a quiet
    machine, before calling it a hang; never a measurement."""
    return seconds * TIME_SCALE


WAIT_LIMIT = hang_bound(30.0)  # the bound of every wait for an event

BINARY = None
BUILD_DIR = None

POWER_UP_PACKAGE = bytes([0xE7, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07])
WATCHDOG_PACKAGE = bytes([0xE7, 0x04, 0x00, 0x02])
ACKNOWLEDGE_PACKAGE = bytes([0xE7, 0x04, 0x00, 0x05])


def keyboard_package(word):
    return bytes([0xE7, 0x08, 0x00, 0x01]) + word.to_bytes(4, "little")


def led_package(led_id, on):
    return bytes([0xE7, 0x06, 0x00, 0x03, led_id, 1 if on else 0])


def two_bit_pixel_package(column, bank, quartets):
    """Display package with one two-bit quartet per column, top row in the low bits."""
    assert len(quartets) <= 127, "the pixel count must fit in one byte"
    return bytes([0xE7, 8 + len(quartets), 0x00, 0x04, 0x01, column, bank, 2 * len(quartets)]) + bytes(quartets)


# pytest, pytest-xdist, pip and setuptools come from the system's packages,
# which another python3 first on the search path may not see.
SYSTEM_INTERPRETERS = (sys.executable, "/usr/bin/python3")


def interpreter_with(*modules):
    """The first of the interpreters that imports all of `modules`."""
    for interpreter in SYSTEM_INTERPRETERS:
        found = subprocess.run([interpreter, "-c", "import " + ", ".join(modules)],
                               capture_output=True)
        if found.returncode == 0:
            return interpreter
    raise AssertionError("%s missing: scripts/install-deps.sh installs them" % ", ".join(modules))


def run_headless(workdir, arguments, limit, ci=None):
    """Runs the headless program in `workdir` to its end, with no display and
    CI mode only when `ci` gives its value; the exit status and what it wrote
    on standard error."""
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "CI")}
    if ci is not None:
        env["CI"] = ci
    report = os.path.join(workdir, "stderr.txt")
    with open(report, "wb") as errors:
        process = subprocess.Popen([BINARY, "-headless"] + list(arguments), cwd=workdir, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=errors)
    try:
        status = process.wait(timeout=limit)
    finally:
        stop_process(process)
    # File names reach standard error as the bytes they are.
    with open(report, errors="replace") as errors:
        return status, errors.read()


def wait_until(condition, what, limit=WAIT_LIMIT, interval=0.05):
    deadline = time.monotonic() + limit
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(interval)


_ports_handed_out = set()


def free_tcp_port():
    """A port nobody listens on, picked by the kernel, and never the same twice
    in one script (tests run side by side, each script with ports of its own)."""
    while True:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        if port not in _ports_handed_out:
            _ports_handed_out.add(port)
            return port


def stop_process(process):
    """Ends a process we started, by its id: politely, then for sure."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=hang_bound(5))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=hang_bound(5))


class Xvfb:
    """A private X server on a display number it picks itself. Windows must fit
    on its screen to be read back."""

    def __init__(self, screen_size="1024x768"):
        self.screen_size = screen_size

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen_size + "x24", "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            number = b""
            deadline = time.monotonic() + WAIT_LIMIT
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    raise AssertionError("Xvfb did not report its display")
                number += chunk
        except BaseException:
            stop_process(self.process)
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        stop_process(self.process)

    def run(self, *command, **kwargs):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(command, env=env, capture_output=True, timeout=WAIT_LIMIT, **kwargs)

    def visible_windows(self, name):
        """Ids of the mapped windows whose title is exactly `name`."""
        return self.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % name).stdout.split()

    def wait_for_windows(self, name, count, earlier=()):
        """Waits until `count` windows titled `name` are mapped and one that is
        not among `earlier` (those mapped before) has the focus, so that the
        keys sent next reach the new window; their ids."""
        def ready():
            windows = self.visible_windows(name)
            focused = self.run("xdotool", "getwindowfocus").stdout.strip()
            return len(windows) == count and focused in windows and focused not in earlier
        wait_until(ready, "%d windows titled %r, a new one focused" % (count, name))
        return self.visible_windows(name)


class OutputCollector:
    """Reads a stream of the simulator line by line in the background."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self.lock:
                self.lines.append(raw.decode(errors="replace"))

    def text(self):
        with self.lock:
            return "".join(self.lines)


class Simulator:
    """The built program in a scratch working directory on the given display,
    or on none (xvfb None) for a headless run."""

    def __init__(self, xvfb, *arguments, workdir=None):
        self.xvfb = xvfb
        self.arguments = list(arguments)
        self.own_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="zop-e2e-")

    def __enter__(self):
        env = {key: value for key, value in os.environ.items()
               if key not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY")}
        if self.xvfb:
            env["DISPLAY"] = self.xvfb.display
        self.process = subprocess.Popen([BINARY] + self.arguments, cwd=self.workdir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.stdout = OutputCollector(self.process.stdout)
        self.stderr = OutputCollector(self.process.stderr)
        return self

    def __exit__(self, *exc):
        stop_process(self.process)
        for collector, stream in ((self.stdout, self.process.stdout), (self.stderr, self.process.stderr)):
            collector.thread.join(timeout=hang_bound(5))
            stream.close()
        if self.own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def wait_for_output(self, text):
        wait_until(lambda: text in self.stdout.text() or self.process.poll() is not None,
                   "output " + repr(text))
        if text not in self.stdout.text():
            raise AssertionError("the simulator ended before printing %r; stdout:\n%s\nstderr:\n%s"
                                 % (text, self.stdout.text(), self.stderr.text()))

    def wait_for_exit(self):
        try:
            status = self.process.wait(timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the simulator did not end")
        # A program that ends quickly may end before its last lines are read
        # (briefly: a host program it started may hold the pipes open).
        self.stdout.thread.join(hang_bound(2))
        self.stderr.thread.join(hang_bound(2))
        return status

    def window(self):
        """The simulator's window, once it is mapped."""
        def find():
            found = self.xvfb.run("xdotool", "search", "--onlyvisible", "--name", "^ZOPSimulator( - .*)?$")
            ids = found.stdout.split()
            return Window(self.xvfb, ids[0].decode()) if ids else None
        return wait_until(find, "the simulator's window")


class Window:
    """An X window: pixels read back from the window itself, real input sent to it."""

    def __init__(self, xvfb, window_id):
        self.xvfb = xvfb
        self.id = window_id

    def snapshot(self):
        """The window's content as (width, height, RGB bytes)."""
        grabbed = self.xvfb.run("import", "-window", self.id, "-depth", "8", "ppm:-")
        if grabbed.returncode != 0:
            raise AssertionError("import failed: " + grabbed.stderr.decode(errors="replace"))
        return parse_ppm(grabbed.stdout)

    def pixel(self, x, y):
        width, _, data = self.snapshot()
        offset = 3 * (y * width + x)
        return tuple(data[offset:offset + 3])

    def wait_for_pixel(self, x, y, colour):
        last = []

        def matches():
            last[:] = [self.pixel(x, y)]
            return last[0] == colour
        try:
            wait_until(matches, "pixel (%d, %d) to become %s" % (x, y, colour), interval=0.1)
        except AssertionError:
            raise AssertionError("pixel (%d, %d) is %s, expected %s" % (x, y, last[0], colour))

    def focus(self):
        self.xdotool("windowfocus", "--sync", self.id)

    def xdotool(self, *arguments):
        done = self.xvfb.run("xdotool", *arguments)
        if done.returncode != 0:
            raise AssertionError("xdotool %s failed: %s" % (arguments, done.stderr.decode(errors="replace")))


def parse_ppm(data):
    """Width, height and pixel bytes of a binary PPM with 8-bit samples."""
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError("unexpected picture format %s" % fields[:1])
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1:position + 1 + 3 * width * height]


class Host:
    """The host's end of the link: sends packages and cuts what arrives into packages."""

    def __init__(self, connection):
        self.connection = connection
        self.buffer = b""

    @classmethod
    def connect(cls, port):
        def attempt():
            try:
                return socket.create_connection(("127.0.0.1", port), timeout=WAIT_LIMIT)
            except OSError:
                return None
        connection = wait_until(attempt, "a connection to port %d" % port)
        # As hosts do: without it a package sent right after an acknowledge
        # waits for the panel's delayed TCP acknowledgement (up to 40 ms).
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return cls(connection)

    def close(self):
        self.connection.close()

    def send(self, package):
        self.connection.sendall(package)

    def read_package(self):
        while True:
            if len(self.buffer) >= 2 and len(self.buffer) >= self.buffer[1]:
                package, self.buffer = self.buffer[:self.buffer[1]], self.buffer[self.buffer[1]:]
                return package
            chunk = self.connection.recv(4096)
            if not chunk:
                raise AssertionError("the simulator closed the connection")
            self.buffer += chunk

    def keyboard_words_until(self, last_pressed):
        """Key state words sent up to the release that follows a press of `last_pressed`,
        acknowledging watchdogs on the way."""
        words = []
        deadline = time.monotonic() + WAIT_LIMIT
        while words[-2:] != [last_pressed, 0]:
            if time.monotonic() > deadline:
                raise AssertionError("gave up waiting for the keys; words so far: %s" % words)
            package = self.read_package()
            if package[3] == 0x01:
                words.append(int.from_bytes(package[4:8], "little"))
            elif package == WATCHDOG_PACKAGE:
                self.send(ACKNOWLEDGE_PACKAGE)
        return words

    def read_until(self, wanted):
        """Packages up to and including the first equal to `wanted`, acknowledging watchdogs."""
        seen = []
        while True:
            package = self.read_package()
            seen.append(package)
            if package == wanted:
                return seen
            if package == WATCHDOG_PACKAGE:
                self.send(ACKNOWLEDGE_PACKAGE)


class SimulatorTest(unittest.TestCase):
    """Each test gets its own display and a simulator listening on a free port."""

    extra_arguments = []
    screen_size = "1024x768"

    def setUp(self):
        self.xvfb = self.enterContext(Xvfb(self.screen_size))
        self.port = free_tcp_port()
        self.simulator = self.enterContext(
            Simulator(self.xvfb, "-port", str(self.port), *self.extra_arguments))
        self.simulator.wait_for_output("starting simulator")
        self.window = self.simulator.window()

    def connect_host(self):
        host = Host.connect(self.port)
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), POWER_UP_PACKAGE)
        return host


def main():
    global BINARY, BUILD_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--build-dir", required=True)
    options, rest = parser.parse_known_args()
    BINARY = os.path.abspath(options.binary)
    BUILD_DIR = os.path.abspath(options.build_dir)
    run_tests(rest)


def run_tests(arguments=()):
    """Runs the script's tests and exits: 0 only when every test passed and at
    least one really ran (a filter that matches nothing, or tests that all
    skip, must not pass as a success)."""
    program = unittest.main(argv=[sys.argv[0]] + list(arguments), verbosity=2, exit=False)
    result = program.result
    ran = result.testsRun - len(result.skipped)
    if not result.wasSuccessful():
        sys.exit(1)
    if ran == 0:
        print("no test ran", file=sys.stderr)
        sys.exit(1)
    sys.exit(0)


class PtyPair:
    """Two connected pseudo-terminals made by socat, reached through links in `directory`."""

    def __init__(self, directory):
        self.simulator_end = os.path.join(directory, "simulator-tty")
        self.host_end = os.path.join(directory, "host-tty")

    def __enter__(self):
        self.process = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.simulator_end, "pty,raw,echo=0,link=" + self.host_end],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: os.path.exists(self.simulator_end) and os.path.exists(self.host_end),
                       "socat's pseudo-terminals")
        except BaseException:
            stop_process(self.process)
            raise
        return self

    def __exit__(self, *exc):
        stop_process(self.process)


class SerialHost(Host):
    """The host's end of a serial line."""

    def __init__(self, path):
        super().__init__(None)
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)

    def close(self):
        os.close(self.fd)

    def send(self, package):
        os.write(self.fd, package)

    def read_package(self):
        while len(self.buffer) < 2 or len(self.buffer) < self.buffer[1]:
            ready, _, _ = select.select([self.fd], [], [], WAIT_LIMIT)
            if not ready:
                raise AssertionError("nothing arrived on the serial line")
            self.buffer += os.read(self.fd, 4096)
        package, self.buffer = self.buffer[:self.buffer[1]], self.buffer[self.buffer[1]:]
        return package
