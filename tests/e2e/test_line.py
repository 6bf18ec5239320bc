"""The simulated line on the TCP link: pacing of the bytes in time, injected
faults and what they do to the bytes, the same faults for the same seed,
faults and pacing across reconnects, and malformed option values. The program
runs headless, and once with its window, whose event loop wakes for the line
on its own; a test host on a real socket talks to it."""

import select
import subprocess
import time

import e2e_support as e2e

BAUD = 38400
BYTE_SECONDS = 10.0 / BAUD
# Thirty pixel packages of 120 quartets, 128 bytes each: 3840 bytes, one
# second on a 38400 baud line.
FLOOD = e2e.two_bit_pixel_package(0, 0, [0x55] * 120) * 30
assert len(FLOOD) == 3840, len(FLOOD)
# A flash command that reads 200 bytes from address 0; its reply is the
# header, the data and two CRC bytes.
FLASH_READ = bytes([0xE7, 0x09, 0x00, 0x06, 0x05, 200, 0x00, 0x00, 0x00])
FLASH_REPLY_LENGTH = 4 + 200 + 2
FLASH_READ_STATUS = bytes([0xE7, 0x05, 0x00, 0x06, 0x00])


class LineTest(e2e.unittest.TestCase):
    def start(self, *arguments):
        self.port = e2e.free_tcp_port()
        simulator = e2e.Simulator(None, "-headless", "-port", str(self.port), *arguments)
        self.simulator = self.enterContext(simulator)
        self.simulator.wait_for_output("starting simulator")
        return self.simulator

    def connect(self):
        host = e2e.Host.connect(self.port)
        self.addCleanup(host.close)
        return host

    def control(self, command):
        """Sends one control command, returns the reply's first line."""
        connection = e2e.socket.create_connection(("127.0.0.1", self.control_port), timeout=e2e.WAIT_LIMIT)
        with connection:
            connection.sendall((command + "\n").encode())
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = connection.recv(4096)
                if not chunk:
                    break
                reply += chunk
            return reply.decode()

    def read_bytes(self, host, count):
        data = host.buffer
        while len(data) < count:
            chunk = host.connection.recv(65536)
            if not chunk:
                raise AssertionError("the simulator closed the connection")
            data += chunk
        host.buffer = data[count:]
        return data[:count]

    def test_a_second_of_bytes_takes_about_a_second_at_38400(self):
        self.start("-line", "38400")
        host = self.connect()
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        # The flash read's reply can only leave once every byte before the
        # command has crossed the line: 3840 + 9 bytes up, 206 bytes down.
        started = time.monotonic()
        host.send(FLOOD + FLASH_READ)
        reply = host.read_package()
        while reply == e2e.WATCHDOG_PACKAGE:
            reply = host.read_package()
        elapsed = time.monotonic() - started
        self.assertEqual(len(reply), FLASH_REPLY_LENGTH)
        expected = (len(FLOOD) + len(FLASH_READ) + FLASH_REPLY_LENGTH) * BYTE_SECONDS
        # Generous bounds: never early, and late by no more than a loaded machine makes it.
        self.assertGreater(elapsed, expected * 0.95)
        self.assertLess(elapsed, expected + 3.0)

    def test_the_power_up_package_arrives_paced(self):
        self.start("-line", "1200")
        started = time.monotonic()
        host = self.connect()
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        # 11 bytes at 1200 baud: 92 ms on the line.
        self.assertGreater(time.monotonic() - started, 11 * 10.0 / 1200 * 0.9)

    def test_the_window_program_paces_both_ways(self):
        xvfb = self.enterContext(e2e.Xvfb())
        self.port = e2e.free_tcp_port()
        simulator = self.enterContext(e2e.Simulator(xvfb, "-port", str(self.port), "-line", "1200"))
        simulator.wait_for_output("starting simulator")
        started = time.monotonic()
        host = self.connect()
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        self.assertGreater(time.monotonic() - started, 11 * 10.0 / 1200 * 0.9)
        # A status request and its reply: 5 bytes up, then 5 down.
        started = time.monotonic()
        host.send(FLASH_READ_STATUS)
        reply = host.read_package()
        while reply[3] != 0x07:
            if reply == e2e.WATCHDOG_PACKAGE:
                host.send(e2e.ACKNOWLEDGE_PACKAGE)
            reply = host.read_package()
        self.assertGreater(time.monotonic() - started, 10 * 10.0 / 1200 * 0.9)

    def test_latency_delays_a_single_byte(self):
        self.start("-latency", "300")
        started = time.monotonic()
        host = self.connect()
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        self.assertGreater(time.monotonic() - started, 0.29)

    def power_up_after(self, host, package_count):
        """Reads packages until a power-up package comes after at least one other."""
        seen = []
        deadline = time.monotonic() + e2e.WAIT_LIMIT
        while time.monotonic() < deadline:
            package = host.read_package()
            if package == e2e.POWER_UP_PACKAGE and len(seen) >= package_count:
                return seen
            seen.append(package)
            if package == e2e.WATCHDOG_PACKAGE:
                host.send(e2e.ACKNOWLEDGE_PACKAGE)
        raise AssertionError("no new power-up package; seen %s" % seen)

    def test_power_cycle_sends_a_new_power_up_package(self):
        self.start("-line", "panel", "-fault", "power-cycle:package=3,dir=host")
        host = self.connect()
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        for _ in range(3):
            host.send(e2e.led_package(0, True))
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.power_up_after(host, 0)
        self.simulator.wait_for_output("Panel restarting")

    def test_disconnect_closes_the_connection_and_a_new_host_is_served(self):
        self.start("-line", "panel", "-fault", "disconnect:package=2,dir=host")
        host = self.connect()
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        host.send(e2e.led_package(0, True) + e2e.led_package(1, True))
        e2e.wait_until(lambda: select.select([host.connection], [], [], 0)[0], "the close")
        self.assertEqual(host.connection.recv(4096), b"")
        # Pacing survives the reconnect: the next host's power-up is paced too.
        second = self.connect()
        self.assertEqual(second.read_package(), e2e.POWER_UP_PACKAGE)

    def flipped_power_ups(self, seed):
        """The power-up packages of three hosts with every panel byte at risk of a flip."""
        self.start("-seed", str(seed), "-fault", "flip:rate=0.2,dir=panel")
        packages = []
        for _ in range(3):
            host = self.connect()
            packages.append(self.read_bytes(host, len(e2e.POWER_UP_PACKAGE)))
            host.close()
            e2e.wait_until(lambda: self.simulator.stdout.text().count("Client closed") >= len(packages),
                           "the close")
        self.simulator.__exit__(None, None, None)
        return packages

    def test_the_same_seed_gives_the_same_flips_and_another_seed_others(self):
        first = self.flipped_power_ups(7)
        second = self.flipped_power_ups(7)
        self.assertEqual(first, second)
        self.assertTrue(any(package != e2e.POWER_UP_PACKAGE for package in first), first)
        self.assertNotEqual(self.flipped_power_ups(8), first)

    def test_drop_and_duplicate_of_panel_packages(self):
        self.start("-fault", "duplicate:package=1,dir=panel")
        host = self.connect()
        self.assertEqual(self.read_bytes(host, 22), e2e.POWER_UP_PACKAGE * 2)
        host.close()
        self.simulator.__exit__(None, None, None)
        self.start("-fault", "drop-package:package=1,dir=panel", "-fault", "flip:package=2,dir=panel")
        host = self.connect()
        # The first power-up is lost; the second host's one is flipped in one bit.
        host.connection.settimeout(0.5)
        with self.assertRaises(e2e.socket.timeout):
            host.connection.recv(4096)
        host.close()
        second = self.connect()
        got = self.read_bytes(second, len(e2e.POWER_UP_PACKAGE))
        difference = [a ^ b for a, b in zip(got, e2e.POWER_UP_PACKAGE) if a != b]
        self.assertEqual(len(difference), 1, got)
        self.assertEqual(bin(difference[0]).count("1"), 1)

    def test_faults_from_the_control_channel_and_line_stats(self):
        self.control_port = e2e.free_tcp_port()
        self.start("-line", "panel", "-control", str(self.control_port), "-trace", "-")
        host = self.connect()
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        self.assertTrue(self.control("fault nonsense").startswith("error "))
        self.assertEqual(self.control("fault power-cycle:package=1,dir=host"), "ok\n")
        host.send(e2e.led_package(0, True))
        self.power_up_after(host, 0)
        self.assertTrue(self.control("line-stats").startswith("ok"))
        e2e.wait_until(lambda: "power-cycle" in self.simulator.stderr.text(), "the fault in the trace")

    def test_summary_at_exit_only_with_a_line(self):
        self.start("-line", "panel")
        self.connect().read_package()
        e2e.stop_process(self.simulator.process)
        e2e.wait_until(lambda: "Line statistics" in self.simulator.stderr.text(), "the summary")


class SerialLineTest(e2e.unittest.TestCase):
    def test_paced_serial_link_answers_a_flash_read_after_the_flood(self):
        directory = e2e.tempfile.mkdtemp(prefix="zop-line-")
        self.addCleanup(e2e.shutil.rmtree, directory, True)
        ptys = self.enterContext(e2e.PtyPair(directory))
        host = e2e.SerialHost(ptys.host_end)
        self.addCleanup(host.close)
        simulator = self.enterContext(e2e.Simulator(None, "-headless", "-line", "panel", "-device",
                                                    ptys.simulator_end))
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        started = time.monotonic()
        host.send(FLOOD + FLASH_READ)
        reply = host.read_package()
        while reply == e2e.WATCHDOG_PACKAGE:
            reply = host.read_package()
        self.assertEqual(len(reply), FLASH_REPLY_LENGTH)
        self.assertGreater(time.monotonic() - started, (len(FLOOD) + FLASH_REPLY_LENGTH) * BYTE_SECONDS * 0.95)
        # The loop stayed free: the panel goes on with watchdogs once the turn is back.
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.assertEqual(host.read_package(), e2e.WATCHDOG_PACKAGE)
        self.assertIsNone(simulator.process.poll())


class LineOptionTest(e2e.unittest.TestCase):
    def test_malformed_values_end_with_status_2_and_the_accepted_forms(self):
        for arguments, expected in ((["-line", "fast"], "38400"), (["-latency", "-5"], "milliseconds"),
                                    (["-fault", "zap:rate=2"], "flip"), (["-fault", "flip:rate=7"], "rate")):
            with self.subTest(arguments=arguments):
                result = subprocess.run([e2e.BINARY, "-headless"] + arguments, capture_output=True,
                                        text=True, timeout=e2e.WAIT_LIMIT, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(expected, result.stderr)


if __name__ == "__main__":
    e2e.main()
