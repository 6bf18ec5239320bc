"""Panel time under the test's control (-clock): the demo menu scenario gives
the same outcome and pictures on a fast clock as on the real one, and a wrong
reference fails at the same step; a recording in fast time holds every frame
of the start-up animation held exactly its own time; a stepped clock moved
by 'advance' sends the watchdogs on the same ticks as a real-time run."""

import os
import re
import shutil
import socket

import e2e_support as e2e
from test_session_records import animation

SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios")
RUN_LIMIT = 180  # seconds; only a bound on a hang
POWER_UP_RESPONSE = bytes([0xE7, 0x06, 0x00, 0x04, 0x04, 0x01])


def trace_times(path, kind):
    """The panel times (ms) of the trace's lines about packages of `kind`."""
    with open(path, encoding="utf-8") as trace:
        return [float(line.split()[0]) for line in trace if kind in line]


class ClockTest(e2e.unittest.TestCase):
    def setUp(self):
        self.workdir = self.enterContext(e2e.tempfile.TemporaryDirectory())

    def path(self, name):
        return os.path.join(self.workdir, name)

    def run_scenario(self, folder, clock):
        return e2e.run_headless(
            folder,
            ["-scenario", "demo_menu.yaml", "-port", "0", "-clock", clock, "-host",
             os.path.join(e2e.BUILD_DIR, "zopdemohost")],
            RUN_LIMIT)

    def test_demo_scenario_passes_and_fails_alike_on_the_fast_clock(self):
        real, fast = self.path("real"), self.path("fast")
        for folder in (real, fast):
            os.mkdir(folder)
            shutil.copy(os.path.join(SCENARIOS, "demo_menu.yaml"), folder)
        status, report = self.run_scenario(real, "real")
        self.assertEqual(status, 0, report)
        # The fast run checks the pictures the real one recorded.
        for name in ("menu.png", "menu-second-line.png", "menu-hand-on.png"):
            shutil.copy(os.path.join(real, name), fast)
        status, report = self.run_scenario(fast, "fast")
        self.assertEqual(status, 0, report)

        for folder, clock in ((real, "real"), (fast, "fast")):
            with self.subTest(clock=clock):
                shutil.copy(os.path.join(folder, "menu-second-line.png"),
                            os.path.join(folder, "menu.png"))
                status, report = self.run_scenario(folder, clock)
                self.assertEqual(status, 1, report)
                self.assertIn("Scenario step 4 failed (line 9): wait-lcd menu.png\n", report)

    def test_fast_recording_holds_every_animation_frame_for_its_exact_time(self):
        delays_ms = [5, 40, 10, 150, 5, 25, 60, 15, 30, 100]
        image = bytearray(131072)
        for frame, delay in enumerate(delays_ms):
            image[127 + 1408 * frame + frame] = 0xFF
            image[127 + 1408 * frame + 1280] = delay // 5
        with open(self.path("flash.bin"), "wb") as out:
            out.write(image)
        port = e2e.free_tcp_port()
        control = e2e.free_tcp_port()
        simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-port", str(port), "-control", str(control), "-clock", "fast",
            "-record-lcd", "lcd.png", workdir=self.workdir))
        host = e2e.Host.connect(port)
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        # The clear waits behind the animation and ends its last frame.
        host.send(POWER_UP_RESPONSE + bytes([0xE7, 0x05, 0x00, 0x04, 0x02]))
        e2e.wait_until(lambda: simulator.stdout.text().count("Showing startup screen!"),
                       "the animation")
        with socket.create_connection(("127.0.0.1", control), timeout=e2e.WAIT_LIMIT) as channel:
            channel.sendall(b"advance 1000\nquit\n")
            self.assertEqual(simulator.wait_for_exit(), 0, simulator.stderr.text())

        frames, delays, ended = animation(self.path("lcd.png"))
        self.assertTrue(ended)
        self.assertEqual(frames, 12, delays)  # blank, ten frames, cleared
        self.assertEqual([round(delay * 1000, 3) for delay in delays[1:11]], delays_ms)

    def watchdog_ticks(self, clock):
        """The ticks (50 ms each, counted from the power-up package) on which
        the first four watchdogs went out, the host acknowledging each. A
        count, not a span of time: on a loaded machine the real run's
        watchdogs come late, and 2 s of it may hold only three."""
        port, control = e2e.free_tcp_port(), e2e.free_tcp_port()
        trace = self.path(clock + ".trace")
        self.enterContext(e2e.Simulator(
            None, "-headless", "-port", str(port), "-control", str(control), "-clock", clock,
            "-trace", trace, workdir=self.workdir))
        host = e2e.Host.connect(port)
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        channel = self.enterContext(socket.create_connection(("127.0.0.1", control),
                                                             timeout=e2e.WAIT_LIMIT))
        replies = channel.makefile("r")
        acknowledged = 0

        def acknowledge_all():
            nonlocal acknowledged
            host.send(e2e.ACKNOWLEDGE_PACKAGE)
            acknowledged += 1
            e2e.wait_until(lambda: len(trace_times(trace, "AcknowledgePackageType")) ==
                           acknowledged, "the acknowledge to be handled")

        acknowledge_all()
        deadline = e2e.time.monotonic() + e2e.WAIT_LIMIT
        while len(trace_times(trace, "WatchdogPackageType")) < 4:
            self.assertLess(e2e.time.monotonic(), deadline, "four watchdogs never came")
            if clock == "stepped":
                channel.sendall(b"advance 50\n")
                self.assertEqual(replies.readline().strip(), "ok")
            else:
                e2e.time.sleep(0.02)
            while len(trace_times(trace, "WatchdogPackageType")) > acknowledged - 1:
                acknowledge_all()
        power_up = trace_times(trace, "PowerUpPackageType")[0]
        return [(time - power_up) / 50 for time in trace_times(trace, "WatchdogPackageType")[:4]]

    def test_stepped_clock_sends_the_watchdogs_on_the_ticks_of_a_real_run(self):
        stepped = self.watchdog_ticks("stepped")
        real = self.watchdog_ticks("real")
        # Stepped time is exact: whole ticks, every 400 ms. A loaded machine
        # makes the real run's timers late, never early: each of its
        # watchdogs comes on the stepped run's tick or after it.
        self.assertEqual(stepped, [8.0 * (n + 1) for n in range(len(stepped))])
        self.assertEqual((len(stepped), len(real)), (4, 4), (stepped, real))
        for real_tick, stepped_tick in zip(real, stepped):
            self.assertGreaterEqual(real_tick, stepped_tick - 0.5, (stepped, real))


if __name__ == "__main__":
    e2e.main()
