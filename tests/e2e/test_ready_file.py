"""-ready-file with -port 0 and -control 0: the program picks free ports, says
which in the ready file once it listens, and answers on them."""

import json
import os
import sys

import e2e_support as e2e

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
from zopsim import control  # noqa: E402

UP_KEY_BIT = 0x0100


def read_ready_file(simulator, name):
    path = os.path.join(simulator.workdir, name)

    def ready():
        if os.path.exists(path):
            return True
        if simulator.process.poll() is not None:
            raise AssertionError("the simulator ended without a ready file; stderr:\n"
                                 + simulator.stderr.text())
        return False
    e2e.wait_until(ready, "the ready file")
    with open(path) as ready_file:
        return json.load(ready_file)


class ReadyFileTest(e2e.unittest.TestCase):
    def test_tcp_and_control_ports_chosen_by_the_system(self):
        simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-port", "0", "-control", "0", "-ready-file", "ready.json"))
        info = read_ready_file(simulator, "ready.json")
        self.assertEqual(set(info), {"pid", "tcp_port", "control_port", "pty", "live_view_url"})
        self.assertEqual(info["pid"], simulator.process.pid)
        self.assertIsNone(info["pty"])
        # The ready file may be there before the output reader has the line.
        simulator.wait_for_output("ZopSocket bound to port %d!\n" % info["tcp_port"])

        host = e2e.Host.connect(info["tcp_port"])
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        with control.Panel(info["control_port"]) as panel:
            panel.press("Up")
            panel.release("Up")
            self.assertEqual(host.keyboard_words_until(UP_KEY_BIT), [UP_KEY_BIT, 0])
            panel.quit()
        self.assertEqual(simulator.wait_for_exit(), 0)

    def test_pseudo_terminal_and_no_ports(self):
        simulator = self.enterContext(e2e.Simulator(None, "-headless", "-pty", "-ready-file", "ready.json"))
        info = read_ready_file(simulator, "ready.json")
        self.assertEqual((info["tcp_port"], info["control_port"]), (None, None))
        simulator.wait_for_output("Serial link on pseudo-terminal %s\n" % info["pty"])
        host = e2e.SerialHost(info["pty"])
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)

    def test_a_ready_file_that_cannot_be_written_ends_the_program(self):
        simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-port", "0", "-ready-file", "missing/ready.json"))
        self.assertEqual(simulator.wait_for_exit(), 1)
        self.assertIn("Ready file: cannot create a temporary file in missing: ", simulator.stderr.text())


if __name__ == "__main__":
    e2e.main()
