"""How host developers really work on the TCP link: a host killed with input
unread (the connection is reset), a second host started while the first is
still connected, a host that stops reading, and a garbled stream that must
not cost the packages after it. The program runs headless."""

import select
import socket
import struct
import time

import e2e_support as e2e

# A flash command that reads `length` bytes from address 0; the reply is the
# header, the data and two CRC bytes.
READ_LENGTH = 200
FLASH_READ = bytes([0xE7, 0x09, 0x00, 0x06, 0x05, READ_LENGTH, 0x00, 0x00, 0x00])
FLASH_REPLY_LENGTH = 4 + READ_LENGTH + 2


def reset(connection):
    """Closes with a reset, as the system does for a host killed with input unread."""
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


def reads_end_of_stream(connection):
    """True on an orderly end of stream, False on a reset; fails when neither comes."""
    ready, _, _ = select.select([connection], [], [], e2e.WAIT_LIMIT)
    if not ready:
        raise AssertionError("the connection neither ended nor was reset")
    try:
        return connection.recv(4096) == b""
    except ConnectionResetError:
        return False


class HostRestartTest(e2e.unittest.TestCase):
    def setUp(self):
        self.port = e2e.free_tcp_port()
        self.simulator = self.enterContext(e2e.Simulator(None, "-headless", "-port", str(self.port)))
        self.simulator.wait_for_output("starting simulator")

    def connect_host(self):
        host = e2e.Host.connect(self.port)
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        return host

    def assert_still_running(self):
        self.assertIsNone(self.simulator.process.poll(), "the simulator ended:\n" + self.simulator.stdout.text())

    def test_reset_by_a_host_with_unread_input_then_a_new_host_gets_a_power_up(self):
        for _ in range(3):
            host = e2e.Host.connect(self.port)
            # The power-up package stays unread: closing now resets the connection.
            e2e.wait_until(lambda: select.select([host.connection], [], [], 0)[0], "the power-up package")
            host.send(e2e.led_package(8, True) + bytes([0xE7, 0x06, 0x00]))
            closes = self.simulator.stdout.text().count("Client closed\n")
            host.connection.close()
            e2e.wait_until(lambda: self.simulator.stdout.text().count("Client closed\n") > closes,
                           "the simulator to notice the reset")
        host = self.connect_host()  # a power-up package although the token was the host's
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.assertEqual(host.read_package(), e2e.WATCHDOG_PACKAGE)
        self.assert_still_running()

    def test_newest_connection_wins_and_the_older_one_sees_the_end(self):
        first = self.connect_host()
        first.send(bytes([0xE7, 0x06]))  # an unfinished package, dropped with its host
        second = self.connect_host()
        self.assertTrue(reads_end_of_stream(first.connection), "the older host was reset")
        self.simulator.wait_for_output("Client closed\n")
        second.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.assertEqual(second.read_package(), e2e.WATCHDOG_PACKAGE)
        self.assert_still_running()

    def test_resynchronisation_after_a_bad_length_carries_over_to_the_next_read(self):
        host = self.connect_host()
        host.send(bytes([0xE7, 0x02]))
        time.sleep(0.15)  # so that the rest comes with a later read
        host.send(b"\x00")
        for turn in range(22):
            host.send(e2e.led_package(8, turn % 2 == 0) + e2e.ACKNOWLEDGE_PACKAGE)
            self.assertEqual(host.read_package(), e2e.WATCHDOG_PACKAGE, "turn %d" % turn)
        self.assertNotIn("Unknown package type", self.simulator.stderr.text())
        self.assert_still_running()

    def test_a_host_that_does_not_read_still_gets_whole_packages(self):
        host = self.connect_host()
        # Far more replies (20 MB) than the sockets' buffers hold, with nobody reading.
        requests = 100000
        for _ in range(0, requests, 1000):
            host.send(FLASH_READ * 1000)
        e2e.wait_until(lambda: "dropping packages" in self.simulator.stderr.text(),
                       "the simulator to give up on some packages")
        self.assert_still_running()

        # Whatever came, came in whole packages: flash replies and watchdogs.
        # A second of silence between whole packages ends the stream; within
        # a package only the hang bound does, so a cut package shows.
        host.connection.settimeout(1.0)
        deadline = time.monotonic() + e2e.WAIT_LIMIT
        replies = watchdogs = 0
        while True:
            try:
                package = host.read_package()
            except (socket.timeout, TimeoutError):
                if host.buffer and time.monotonic() < deadline:
                    continue
                break
            if package == e2e.WATCHDOG_PACKAGE:
                watchdogs += 1
                continue
            self.assertEqual(len(package), FLASH_REPLY_LENGTH)
            self.assertEqual(package[:4], bytes([0xE7, FLASH_REPLY_LENGTH, 0x00, 0x07]))
            replies += 1
        self.assertEqual(host.buffer, b"", "a package was cut")
        self.assertGreater(replies, 0)
        self.assertLess(replies, requests)

        # And the link goes on in step.
        host.connection.settimeout(e2e.WAIT_LIMIT)
        host.send(FLASH_READ)
        reply = host.read_package()
        while reply == e2e.WATCHDOG_PACKAGE:
            reply = host.read_package()
        self.assertEqual(len(reply), FLASH_REPLY_LENGTH)
        self.assert_still_running()


if __name__ == "__main__":
    e2e.main()
