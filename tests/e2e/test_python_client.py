"""zopsim.Simulator from this checkout against the built program: it starts
a headless simulator on ports from the ready file, hands out a connected
control client, reports a start that fails with the exit status and the
output, and ends the process for sure. The pytest plugin's index of reports
replaces only a regular file."""

import os
import subprocess
import sys
import tempfile
import textwrap

import e2e_support as e2e

PYTHON_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python")
sys.path.insert(0, PYTHON_SOURCE)
import zopsim  # noqa: E402


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class SimulatorTest(e2e.unittest.TestCase):
    def test_starts_on_chosen_ports_and_quits(self):
        with zopsim.Simulator(e2e.BINARY) as simulator:
            self.assertTrue(os.path.isdir(simulator.workdir))
            self.assertIsNone(simulator.pty)
            host = e2e.Host.connect(simulator.tcp_port)
            self.addCleanup(host.close)
            self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
            simulator.panel.press("Up")
            self.assertEqual(simulator.panel.key_state(), 0x0100)
            self.assertEqual(simulator.stop(), 0)
            self.assertIn("Control channel listening on 127.0.0.1:%d" % simulator.control_port,
                          simulator.output())
            self.assertTrue(os.path.exists(os.path.join(simulator.workdir, "flash.bin")))
        self.assertFalse(os.path.exists(simulator.workdir))

    def test_host_program_gets_its_arguments_before_the_link(self):
        workdir = self.enterContext(tempfile.TemporaryDirectory())
        host = os.path.join(workdir, "fake host")  # a space: the simulator sees one word all the same
        with open(host, "w") as script:
            script.write('#!/bin/sh\nprintf "%s|" "$@" > "$(dirname "$0")/arguments"\n')
        os.chmod(host, 0o755)
        with zopsim.Simulator(e2e.BINARY, host=host, host_args=["--name", "two words", "$HOME"],
                              workdir=os.path.join(workdir, "sim")) as simulator:
            arguments = os.path.join(workdir, "arguments")
            e2e.wait_until(lambda: os.path.exists(arguments) and os.path.getsize(arguments),
                           "the host's arguments")
            with open(arguments) as written:
                self.assertEqual(written.read(),
                                 "--name|two words|$HOME|tcp:127.0.0.1:%d|" % simulator.tcp_port)

    def test_a_simulator_that_ends_early_is_reported_with_status_and_output(self):
        simulator = zopsim.Simulator(e2e.BINARY, options=["-listen", "192.0.2.300"])
        with self.assertRaises(zopsim.SimulatorError) as raised:
            simulator.start()
        self.addCleanup(simulator.close)
        self.assertEqual(raised.exception.exit_status, 1)
        self.assertIn("ended with status 1 before it was ready", str(raised.exception))
        self.assertIn("Error binding zop socket to port 0", raised.exception.output)
        self.assertIn("Error binding zop socket", str(raised.exception))

    def test_a_ready_file_that_never_comes_is_given_up_on_and_the_process_ended(self):
        workdir = self.enterContext(tempfile.TemporaryDirectory())
        silent = os.path.join(workdir, "silent")
        with open(silent, "w") as script:
            script.write("#!/bin/sh\necho waiting for nothing\nexec sleep 60\n")
        os.chmod(silent, 0o755)
        simulator = zopsim.Simulator(silent, workdir=os.path.join(workdir, "sim"), ready_timeout=0.5)
        with self.assertRaises(zopsim.SimulatorError) as raised:
            simulator.start()
        self.assertIn("did not write its ready file within 0.5 s", str(raised.exception))
        self.assertEqual(raised.exception.output, "waiting for nothing\n")
        self.assertIsNotNone(simulator.exit_status)  # ended and reaped

    def test_stop_ends_a_process_that_ignores_quit_and_sigterm(self):
        workdir = self.enterContext(tempfile.TemporaryDirectory())
        stubborn = os.path.join(workdir, "stubborn")
        with open(stubborn, "w") as script:
            script.write(textwrap.dedent("""\
                #!%s
                import json, os, signal, sys, time
                signal.signal(signal.SIGTERM, signal.SIG_IGN)
                path = sys.argv[sys.argv.index("-ready-file") + 1]
                with open(path + ".new", "w") as ready:
                    json.dump({"pid": os.getpid(), "tcp_port": None, "control_port": None,
                               "pty": None}, ready)
                os.rename(path + ".new", path)
                time.sleep(60)
                """ % sys.executable))
        os.chmod(stubborn, 0o755)
        simulator = zopsim.Simulator(stubborn, workdir=os.path.join(workdir, "sim")).start()
        self.addCleanup(simulator.close)
        self.assertEqual(simulator.stop(timeout=0.5), -9)
        self.assertFalse(alive(simulator.pid))


# Writes the pytest plugin's index of reports into the folder given, where
# something may stand at the index's name; prints the type of what stands
# there after.
WRITE_INDEX = """
import os, sys
sys.path.insert(0, sys.argv[1])
from zopsim.pytest_plugin import _ReportIndex
_ReportIndex(sys.argv[2]).write()
print(oct(os.lstat(os.path.join(sys.argv[2], "index.html")).st_mode >> 12))
"""


class ReportIndexTest(e2e.unittest.TestCase):
    def test_the_index_replaces_only_a_regular_file(self):
        python = e2e.interpreter_with("pytest")
        plants = {
            "new name": (None, "0o10"),
            "regular file": (lambda path: open(path, "w").close(), "0o10"),
            "symbolic link": (lambda path: os.symlink(self.victim, path), "0o12"),
            "FIFO": (os.mkfifo, "0o1"),
            "folder": (os.mkdir, "0o4"),
        }
        for kind, (plant, left) in plants.items():
            with self.subTest(kind=kind), tempfile.TemporaryDirectory() as root:
                self.victim = os.path.join(root, "victim")
                with open(self.victim, "w") as victim:
                    victim.write("precious")
                index = os.path.join(root, "index.html")
                if plant:
                    plant(index)
                done = subprocess.run([python, "-c", WRITE_INDEX, PYTHON_SOURCE, root],
                                      capture_output=True, text=True, timeout=e2e.WAIT_LIMIT)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, left + "\n")
                refused = left != "0o10"
                self.assertEqual("cannot write %s: it is not a regular file" % index in done.stderr,
                                 refused, done.stderr)
                with open(self.victim) as victim:
                    self.assertEqual(victim.read(), "precious")
                self.assertFalse([name for name in os.listdir(root) if name.startswith(".")])


if __name__ == "__main__":
    e2e.main()
