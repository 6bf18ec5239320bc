"""A host that sends far faster than a slow simulated line (-line 50) carries:
the simulator holds only a bounded part of it and leaves the rest unread, so
the host's writes stall as they would on a serial line, instead of the
simulator taking everything into memory. The panel goes on answering its
control channel. Over TCP and over the simulator's own pseudo-terminal."""

import os
import select
import socket
import time
import tty

import e2e_support as e2e

FLOOD_SECONDS = 3
# Far more than the sockets' or the terminal's buffers and the line's bound
# together hold; a simulator that reads everything takes this much in well
# under FLOOD_SECONDS.
TAKEN_LIMIT = 16 * 1000 * 1000
BLOCK = e2e.ACKNOWLEDGE_PACKAGE * 16384


def flood(write, fd):
    """Writes for FLOOD_SECONDS whatever the link takes; the bytes taken."""
    taken = 0
    deadline = time.monotonic() + FLOOD_SECONDS
    while time.monotonic() < deadline and taken < TAKEN_LIMIT:
        _, writable, _ = select.select([], [fd], [], 0.1)
        if not writable:
            continue
        try:
            taken += write(BLOCK)
        except BlockingIOError:
            pass
    return taken


class LineFloodTest(e2e.unittest.TestCase):
    def test_a_host_faster_than_the_line_is_left_unread(self):
        for link in ("tcp", "pty"):
            with self.subTest(link=link):
                self.flood_over(link)

    def flood_over(self, link):
        workdir = self.enterContext(e2e.tempfile.TemporaryDirectory())
        port, control = e2e.free_tcp_port(), e2e.free_tcp_port()
        where = ["-port", str(port)] if link == "tcp" else ["-pty", "tty"]
        with e2e.Simulator(None, "-headless", "-line", "50", "-control", str(control), *where,
                           workdir=workdir) as simulator:
            simulator.wait_for_output("Control channel listening on")
            if link == "tcp":
                host = e2e.Host.connect(port)
                self.addCleanup(host.close)
                host.connection.setblocking(False)
                taken = flood(host.connection.send, host.connection)
            else:
                path = os.path.join(workdir, "tty")
                e2e.wait_until(lambda: os.path.exists(path), "the pseudo-terminal")
                fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                self.addCleanup(os.close, fd)
                tty.setraw(fd)
                taken = flood(lambda data: os.write(fd, data), fd)
            self.assertLess(taken, TAKEN_LIMIT, "the simulator took the whole flood")

            with socket.create_connection(("127.0.0.1", control), timeout=e2e.WAIT_LIMIT) as client:
                client.sendall(b"key-state\n")
                self.assertEqual(client.recv(64), b"ok 0x0000\n")
            self.assertIsNone(simulator.process.poll())


if __name__ == "__main__":
    e2e.main()
