"""-headless on a machine without a display: no window, the control channel
reaches the function keys, and -snapshot keeps a picture of the panel."""

import os
import struct
import sys

import e2e_support as e2e

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "python"))
import zopcontrol  # noqa: E402

PANEL_SIZE = (322, 615)
FLASH_SIZE = 131072


def png_size(data):
    """Width and height from a PNG file's header."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG file")
    return struct.unpack(">II", data[16:24])


class HeadlessTest(e2e.unittest.TestCase):
    def setUp(self):
        control_port = e2e.free_tcp_port()
        self.simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-control", str(control_port), "-port", str(e2e.free_tcp_port()),
            "-snapshot", "panel.png"))
        self.panel = self.enterContext(zopcontrol.Panel(control_port, connect_timeout=e2e.WAIT_LIMIT))
        self.snapshot = os.path.join(self.simulator.workdir, "panel.png")

    def snapshot_data(self):
        with open(self.snapshot, "rb") as picture:
            return picture.read()

    def test_snapshot_follows_the_panel_and_f3_ends_the_program(self):
        idle = e2e.wait_until(lambda: os.path.exists(self.snapshot) and self.snapshot_data(),
                              "the first snapshot")
        self.assertEqual(png_size(idle), PANEL_SIZE)

        self.panel.press("Up")
        e2e.wait_until(lambda: self.snapshot_data() != idle, "a snapshot with Up pressed")

        # The picture written at the end shows the key released again.
        self.panel.release("Up")
        self.panel.pc_key(zopcontrol.F3, down=True)
        self.assertEqual(self.simulator.wait_for_exit(), 0)
        self.assertIn("Shutting down - user pressed F3!\n", self.simulator.stderr.text())
        self.assertEqual(self.snapshot_data(), idle)
        self.assertEqual(os.path.getsize(os.path.join(self.simulator.workdir, "flash.bin")), FLASH_SIZE)

    def test_f6_asks_no_dialog(self):
        self.panel.pc_key(zopcontrol.F6, down=True)
        self.panel.pc_key(zopcontrol.F6, down=False)
        message = "Headless: no file dialog to name the screen shot; use the control channel's save-lcd FILE\n"
        e2e.wait_until(lambda: message in self.simulator.stderr.text(), "the message")
        self.assertEqual(self.panel.key_state(), 0)  # still answering


if __name__ == "__main__":
    e2e.main()
