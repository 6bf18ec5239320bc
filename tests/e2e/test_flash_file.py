"""The program's files from the command line: each argument is taken as it is
(paths with blanks), and simulators side by side in one folder keep their own
flash images."""

import os
import shutil
import sys
import tempfile

import e2e_support as e2e

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "python"))
import zopcontrol  # noqa: E402

FLASH_SIZE = 131072


class FlashFileTest(e2e.unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="zop-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)

    def start(self, *arguments):
        control_port = e2e.free_tcp_port()
        simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-control", str(control_port), "-port", str(e2e.free_tcp_port()),
            *arguments, workdir=self.workdir))
        panel = self.enterContext(zopcontrol.Panel(control_port, connect_timeout=e2e.WAIT_LIMIT))
        return simulator, panel

    def test_two_simulators_in_one_folder_keep_their_own_images(self):
        left, left_panel = self.start("-flash", "left image.bin")
        right, right_panel = self.start("-flash", "right image.bin ")
        for panel in (left_panel, right_panel):
            panel.pc_key(zopcontrol.F3, down=True)
        self.assertEqual(left.wait_for_exit(), 0, left.stderr.text())
        self.assertEqual(right.wait_for_exit(), 0, right.stderr.text())

        # Nothing else is left in the folder: no temporary file, no flash.bin.
        self.assertEqual(sorted(os.listdir(self.workdir)), ["left image.bin", "right image.bin "])
        for name in os.listdir(self.workdir):
            self.assertEqual(os.path.getsize(os.path.join(self.workdir, name)), FLASH_SIZE)

    def test_script_name_with_a_blank(self):
        with open(os.path.join(self.workdir, "my log.txt"), "wb") as script:
            # Comments only: a key would wait for a host to take it.
            script.write(b"LOG: recorded on Windows\r\nLOG:\r\n")
        simulator, panel = self.start("-script", "my log.txt")
        panel.pc_key(zopcontrol.F5, down=True)
        self.assertEqual(simulator.wait_for_exit(), 0, simulator.stderr.text())
        output = simulator.stdout.text()
        self.assertIn("ScriptLength:2\n", output)
        self.assertNotIn("Unrecognized", output)
        self.assertNotIn("\r", output)


if __name__ == "__main__":
    e2e.main()
