"""Who may use the control channel and what it and the scenario reader put up
with: another user is refused, a Unix socket serves its owner only, a client
that never reads is held up while the panel goes on answering its host, and
a FIFO given as the scenario ends the run at once with status 2."""

import os
import shutil
import socket
import stat
import subprocess
import sys

import e2e_support as e2e

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "python"))
import zopcontrol  # noqa: E402

NOBODY = 65534
SYSTEM_PYTHON = "/usr/bin/python3"
FLASH_READ_STATUS = bytes([0xE7, 0x05, 0x00, 0x06, 0x00])

# Runs as the other user: connects (to a TCP port or a Unix socket), sends a
# key press, prints the reply. The last argument is the bound of its waits.
CLIENT = """
import socket, sys
bound = float(sys.argv[-1])
if sys.argv[1].isdigit():
    connection = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=bound)
else:
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(bound)
    connection.connect(sys.argv[1])
try:
    connection.sendall(b"press Up\\n")
except (BrokenPipeError, ConnectionResetError):
    pass  # refused and closed before the line went: the reply is there all the same
reply = b""
while True:
    try:
        chunk = connection.recv(4096)
    except ConnectionResetError:
        break  # closed with the press unread: what came before it stays
    if not chunk:
        break
    reply += chunk
sys.stdout.write(reply.decode())
"""


# Runs as the other user: connects to the host port and prints the bytes it
# gets before the simulator closes the connection. The last argument is the
# bound of its waits.
HOST = """
import socket, sys
connection = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=float(sys.argv[-1]))
received = b""
while True:
    chunk = connection.recv(4096)
    if not chunk:
        break
    received += chunk
sys.stdout.write(received.hex())
"""


def run_as_nobody(script, *arguments):
    return subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                           SYSTEM_PYTHON, "-c", script] + list(arguments) + [str(e2e.WAIT_LIMIT)],
                          capture_output=True, text=True, timeout=e2e.WAIT_LIMIT)


def flash_reply(host):
    """Asks the panel for its flash status and waits for the answer."""
    host.send(FLASH_READ_STATUS)
    while True:
        package = host.read_package()
        if package[3] == 0x07:
            return package
        if package == e2e.WATCHDOG_PACKAGE:
            host.send(e2e.ACKNOWLEDGE_PACKAGE)


class ControlAccessTest(e2e.unittest.TestCase):
    def start(self, *arguments):
        self.simulator = self.enterContext(e2e.Simulator(None, "-headless", *arguments))
        return self.simulator

    def test_a_client_of_another_user_is_refused(self):
        if os.geteuid() != 0 or not shutil.which("setpriv") or not os.path.exists(SYSTEM_PYTHON):
            self.skipTest("needs root, setpriv and %s to run a client as nobody" % SYSTEM_PYTHON)
        # The Unix socket is opened to everyone here, so that its owner check,
        # not its file mode, is what refuses.
        for transport in ("tcp", "unix"):
            with self.subTest(transport=transport):
                self.refuse_another_user(transport)

    def refuse_another_user(self, transport):
        workdir = self.enterContext(e2e.tempfile.TemporaryDirectory())
        os.chmod(workdir, 0o755)
        path = os.path.join(workdir, "control.sock")
        port = e2e.free_tcp_port()
        where = str(port) if transport == "tcp" else "unix:" + path
        with e2e.Simulator(None, "-headless", "-control", where, "-port", str(e2e.free_tcp_port()),
                           workdir=workdir) as simulator:
            simulator.wait_for_output("Control channel listening on")
            if transport == "unix":
                os.chmod(path, 0o666)
            address = str(port) if transport == "tcp" else path
            other = run_as_nobody(CLIENT, address)
            self.assertEqual(other.stdout, "error refused: user 65534, not the simulator's user 0\n", other.stderr)
            message = "Control channel: refused a connection from user 65534, not the simulator's user 0\n"
            e2e.wait_until(lambda: message in simulator.stderr.text(), "the refusal on standard error")
            # The press never happened; the owner still talks.
            if transport == "tcp":
                with zopcontrol.Panel(port, connect_timeout=e2e.WAIT_LIMIT) as panel:
                    self.assertEqual(panel.key_state(), 0)
            else:
                owner = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                owner.settimeout(e2e.WAIT_LIMIT)
                owner.connect(path)
                owner.sendall(b"key-state\n")
                self.assertEqual(owner.recv(64), b"ok 0x0000\n")
                owner.close()

    def test_a_host_of_another_user_is_refused_and_the_host_talks_on(self):
        if os.geteuid() != 0 or not shutil.which("setpriv") or not os.path.exists(SYSTEM_PYTHON):
            self.skipTest("needs root, setpriv and %s to run a host as nobody" % SYSTEM_PYTHON)
        link_port = e2e.free_tcp_port()
        simulator = self.start("-port", str(link_port))
        simulator.wait_for_output("starting simulator")
        host = e2e.Host.connect(link_port)
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)

        for _ in range(2):
            other = run_as_nobody(HOST, str(link_port))
            self.assertEqual(other.stdout, "", "the other user got packages: " + other.stderr)
        message = ("Host link: refused a connection from user 65534, not the simulator's user 0 "
                   "(-host-any-user lets every local user in)\n")
        e2e.wait_until(lambda: message in simulator.stderr.text(), "the refusal on standard error")
        self.assertEqual(simulator.stderr.text().count(message), 1)
        self.assertNotIn("Client closed", simulator.stdout.text())
        flash_reply(host)

    def test_a_unix_socket_serves_its_owner_and_goes_at_the_end(self):
        self.start("-control", "unix:control.sock", "-port", str(e2e.free_tcp_port()))
        path = os.path.join(self.simulator.workdir, "control.sock")
        self.simulator.wait_for_output("Control channel listening on control.sock\n")
        self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), 0o600)
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.settimeout(e2e.WAIT_LIMIT)
        client.connect(path)
        client.sendall(b"press Up\nkey-state\nquit\n")
        reply = b""
        while reply.count(b"\n") < 3:
            chunk = client.recv(4096)
            if not chunk:
                break
            reply += chunk
        client.close()
        self.assertEqual(reply, b"ok\nok 0x0100\nok\n")
        self.assertEqual(self.simulator.wait_for_exit(), 0)
        self.assertFalse(os.path.lexists(path))

    def test_clients_that_never_read_are_held_up_and_the_panel_answers_on(self):
        control_port, link_port = e2e.free_tcp_port(), e2e.free_tcp_port()
        self.start("-control", str(control_port), "-port", str(link_port))
        panel = self.enterContext(zopcontrol.Panel(control_port, connect_timeout=e2e.WAIT_LIMIT))
        host = e2e.Host.connect(link_port)
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)

        greedy = []
        for _ in range(50):
            client = socket.create_connection(("127.0.0.1", control_port), timeout=e2e.WAIT_LIMIT)
            self.addCleanup(client.close)
            # A fixed send buffer: the kernel holds little of what is not read.
            client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 16384)
            client.setblocking(False)
            greedy.append(client)
        block = b"lcd\n" * 1000  # some 10 MB of replies
        held_up = set()
        for _ in range(1000):
            for client in greedy:
                try:
                    if client.send(block) < len(block):
                        held_up.add(client)
                except BlockingIOError:
                    held_up.add(client)
            flash_reply(host)  # the panel answers its host in between
            if len(held_up) == len(greedy):
                break
        # The simulator stopped reading them rather than take their lines in
        # or cut them off.
        self.assertEqual(len(held_up), len(greedy))
        self.assertNotIn("disconnected a client", self.simulator.stderr.text())
        flash_reply(host)
        self.assertEqual(panel.key_state(), 0)
        self.assertIsNone(self.simulator.process.poll())

    def test_a_fifo_as_the_scenario_ends_the_run_with_status_2(self):
        simulator = e2e.Simulator(None, "-headless", "-port", str(e2e.free_tcp_port()), "-scenario", "steps.yaml")
        os.mkfifo(os.path.join(simulator.workdir, "steps.yaml"))
        self.simulator = self.enterContext(simulator)
        self.assertEqual(self.simulator.wait_for_exit(), 2)
        self.assertIn("Scenario cannot read steps.yaml: not a regular file\n", self.simulator.stderr.text())
        self.assertTrue(os.path.exists(os.path.join(self.simulator.workdir, "flash.bin")))


if __name__ == "__main__":
    e2e.main()
