"""End requests honoured at any time: termination signals while the serial
routine waits for a host that died and while the start-up animation plays,
each with the flash image saved; the host's side of -pty reads like a serial
port; a file that is not a terminal is refused as -device; a wrapper-script
host leaves nothing running; a display without a server is one line."""

import os
import signal
import subprocess
import threading

import e2e_support as e2e

FLASH_SIZE = 131072
# How long an end may take once it was asked for. Generous for a loaded
# machine, far below the waits that held the program before (seconds to minutes).
END_BOUND = e2e.hang_bound(5.0)

END_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT)


def power_up_response(show_animation):
    return bytes([0xE7, 0x06, 0x00, 0x04, 0x04, 1 if show_animation else 0])


def animation_image(delay=255):
    """A flash image with a start-up animation of ten frames held delay * 5 ms each."""
    image = bytearray(FLASH_SIZE)
    for frame in range(10):
        image[127 + 1408 * frame + 1280] = delay
    return bytes(image)


def wait_for_end(simulator):
    try:
        return simulator.process.wait(timeout=END_BOUND)
    except subprocess.TimeoutExpired:
        raise AssertionError("the simulator did not end within %.0f s of the end request" % END_BOUND)


def process_gone(pid):
    """True when the process has ended (a zombie waiting for its reaper counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        # Gone before the open, or reaped between the open and the read.
        return True


class PtyHostTest(e2e.unittest.TestCase):
    """The simulator headless on a pseudo-terminal of its own, the test as the host."""

    def start(self, *arguments, flash=None):
        self.workdir = self.enterContext(e2e.tempfile.TemporaryDirectory())
        if flash is not None:
            with open(os.path.join(self.workdir, "flash.bin"), "wb") as out:
                out.write(flash)
        device = os.path.join(self.workdir, "panel-tty")
        self.simulator = self.enterContext(
            e2e.Simulator(None, "-headless", "-pty", device, *arguments, workdir=self.workdir))
        self.simulator.wait_for_output("starting simulator")
        self.host = e2e.SerialHost(device)
        self.addCleanup(self.host.close)
        self.assertEqual(self.host.read_package(), e2e.POWER_UP_PACKAGE)

    def flash_file(self):
        with open(os.path.join(self.workdir, "flash.bin"), "rb") as saved:
            return saved.read()

    def test_end_signal_while_waiting_for_a_host_that_died(self):
        for end_signal in END_SIGNALS:
            with self.subTest(signal=end_signal.name):
                self.start()
                # A display package without the acknowledge that hands the turn back.
                self.host.send(power_up_response(False))
                self.simulator.wait_for_output("NOT Showing startup screen")
                self.simulator.process.send_signal(end_signal)
                self.assertEqual(wait_for_end(self.simulator), 0, self.simulator.stderr.text())
                self.assertEqual(len(self.flash_file()), FLASH_SIZE)

    def test_end_signal_during_the_start_up_animation(self):
        image = animation_image()
        for end_signal in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=end_signal.name):
                self.start(flash=image)
                # Several responses queued: each would play the whole animation.
                self.host.send(power_up_response(True) * 3)
                self.simulator.wait_for_output("Showing startup screen!")
                self.simulator.process.send_signal(end_signal)
                self.assertEqual(wait_for_end(self.simulator), 0, self.simulator.stderr.text())
                self.assertEqual(self.flash_file(), image)
                self.assertEqual(self.simulator.stdout.text().count("Showing startup screen!"), 1)

    def test_hosts_blocking_read_waits_for_the_next_package(self):
        self.start()
        self.host.send(e2e.ACKNOWLEDGE_PACKAGE)
        # The watchdog follows within eight ticks; a read must wait for it
        # rather than return nothing, which a host takes for the line's end.
        result = {}
        reader = threading.Thread(target=lambda: result.update(data=os.read(self.host.fd, 64)),
                                  daemon=True)
        reader.start()
        reader.join(timeout=e2e.WAIT_LIMIT)
        self.assertFalse(reader.is_alive(), "nothing arrived on the serial line")
        self.assertEqual(result["data"], e2e.WATCHDOG_PACKAGE)


class WindowDuringAnimationTest(e2e.unittest.TestCase):
    """The window during the start-up animation, with a host on TCP."""

    def start(self, image):
        xvfb = self.enterContext(e2e.Xvfb())
        self.workdir = self.enterContext(e2e.tempfile.TemporaryDirectory())
        with open(os.path.join(self.workdir, "flash.bin"), "wb") as out:
            out.write(image)
        port = e2e.free_tcp_port()
        self.simulator = self.enterContext(
            e2e.Simulator(xvfb, "-port", str(port), workdir=self.workdir))
        self.simulator.wait_for_output("starting simulator")
        self.window = self.simulator.window()
        self.host = e2e.Host.connect(port)
        self.addCleanup(self.host.close)
        self.assertEqual(self.host.read_package(), e2e.POWER_UP_PACKAGE)
        self.window.focus()

    def test_f3_during_the_animation_ends_the_program(self):
        image = animation_image()
        self.start(image)
        self.host.send(power_up_response(True) * 3)
        self.simulator.wait_for_output("Showing startup screen!")
        # The press alone: the window is gone at once, before a release could reach it.
        self.window.xdotool("keydown", "--window", self.window.id, "F3")
        self.assertEqual(wait_for_end(self.simulator), 0, self.simulator.stderr.text())
        self.assertEqual(self.simulator.stderr.text().count("Shutting down - user pressed F3!"), 1)
        with open(os.path.join(self.workdir, "flash.bin"), "rb") as saved:
            self.assertEqual(saved.read(), image)

    def test_keys_pressed_during_the_animation_reach_the_host_after_it(self):
        self.start(animation_image(delay=40))
        self.host.send(e2e.ACKNOWLEDGE_PACKAGE + power_up_response(True))
        self.simulator.wait_for_output("Showing startup screen!")
        self.window.xdotool("key", "--window", self.window.id, "s")
        status_key_bit = 0x0001
        self.assertEqual(self.host.keyboard_words_until(status_key_bit), [status_key_bit, 0])


class DeviceTest(e2e.unittest.TestCase):
    def test_regular_file_as_device_is_left_untouched(self):
        directory = self.enterContext(e2e.tempfile.TemporaryDirectory())
        path = os.path.join(directory, "not-a-tty")
        with open(path, "wb") as out:
            out.write(b"0123456789abcdef")
        simulator = self.enterContext(e2e.Simulator(None, "-headless", "-device", path,
                                                    workdir=directory))
        self.assertEqual(simulator.wait_for_exit(), 1)
        simulator.stderr.thread.join(timeout=e2e.WAIT_LIMIT)
        self.assertIn(path + " is not a serial device (not a terminal)\n",
                      simulator.stderr.text().splitlines(keepends=True))
        with open(path, "rb") as kept:
            self.assertEqual(kept.read(), b"0123456789abcdef")


# Every way a host program can leave a child behind, as a shell starts it.
# `$leaf NAME` runs a process that writes its id to NAME.pid and sleeps.
CHILD_KINDS = {
    "background": '$leaf {} &',
    "double-forked": '( $leaf {} & )',
    "nohup": 'nohup $leaf {} >/dev/null 2>&1 &',
    "ignores TERM": '( trap "" TERM; exec $leaf {} ) &',
    "setsid": 'setsid $leaf {} &',
    "double-forked after setsid": '( setsid $leaf {} & )',
    "setsid, ignores TERM": '( trap "" TERM; exec setsid $leaf {} ) &',
    "below a setsid child": 'setsid sh -c "$leaf {} & wait" &',
}

LEAF = """#!/bin/sh
cd "$(dirname "$0")"
echo $$ > "$1.partial" && mv "$1.partial" "$1.pid" && exec sleep 300
"""


def pid_file_name(kind):
    return "".join(c if c.isalnum() else "-" for c in kind)


class WrapperHostTest(e2e.unittest.TestCase):
    """A -host wrapper script that leaves children of every kind."""

    def run_wrapper_host(self):
        directory = self.enterContext(e2e.tempfile.TemporaryDirectory())
        leaf = os.path.join(directory, "leaf.sh")
        with open(leaf, "w") as out:
            out.write(LEAF)
        wrapper = os.path.join(directory, "wrapper.sh")
        with open(wrapper, "w") as out:
            out.write("#!/bin/sh\nleaf=\"%s\"\n" % leaf)
            for kind, command in CHILD_KINDS.items():
                out.write(command.format(pid_file_name(kind)) + "\n")
            out.write("wait\n")
        os.chmod(leaf, 0o755)
        os.chmod(wrapper, 0o755)
        simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-port", str(e2e.free_tcp_port()), "-host", wrapper, workdir=directory))
        pid_files = {kind: os.path.join(directory, pid_file_name(kind) + ".pid") for kind in CHILD_KINDS}
        e2e.wait_until(lambda: all(os.path.exists(path) for path in pid_files.values()), "every child")
        children = {}
        for kind, path in pid_files.items():
            with open(path) as pid:
                children[kind] = int(pid.read())
        for child in children.values():
            # Whatever happens below, no child outlives the test.
            self.addCleanup(lambda child=child: process_gone(child) or os.kill(child, signal.SIGKILL))
        self.assertEqual([kind for kind, child in children.items() if process_gone(child)], [])
        return simulator, children

    def test_every_child_of_the_host_ends_with_the_simulator(self):
        for end_signal in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=end_signal.name):
                simulator, children = self.run_wrapper_host()
                simulator.process.send_signal(end_signal)
                wait_for_end(simulator)

                def survivors():
                    return [kind for kind, child in children.items() if not process_gone(child)]
                try:
                    e2e.wait_until(lambda: not survivors(), "the end of the host's children")
                except AssertionError:
                    self.fail("still running: %s" % ", ".join(survivors()))


class DisplayWithoutServerTest(e2e.unittest.TestCase):
    def test_display_without_a_server_is_one_line(self):
        display = next(n for n in range(99, 199)
                       if not os.path.exists("/tmp/.X11-unix/X%d" % n)
                       and not os.path.exists("/tmp/.X%d-lock" % n))
        env = {key: value for key, value in os.environ.items()
               if key not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["DISPLAY"] = ":%d" % display
        done = subprocess.run([e2e.BINARY], env=env, capture_output=True, timeout=e2e.WAIT_LIMIT,
                              cwd=self.enterContext(e2e.tempfile.TemporaryDirectory()))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         "ZOPSimulator: cannot open display :%d (no X server there); "
                         "-headless runs without one\n" % display)


if __name__ == "__main__":
    e2e.main()
