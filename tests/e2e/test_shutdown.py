"""Ways the program ends: F3 and a termination signal save the flash image;
without a display it refuses to start with one clear line."""

import os
import signal
import subprocess

import e2e_support as e2e

FLASH_SIZE = 131072


class ShutdownTest(e2e.SimulatorTest):
    def flash_file_size(self):
        path = os.path.join(self.simulator.workdir, "flash.bin")
        return os.path.getsize(path) if os.path.exists(path) else None

    def test_f3_ends_the_program_and_saves_the_flash(self):
        self.window.focus()
        # The key-down alone ends the program; the window is gone before a key-up could follow.
        self.window.xdotool("keydown", "--window", self.window.id, "F3")
        self.assertEqual(self.simulator.wait_for_exit(), 0)
        self.assertIn("Shutting down - user pressed F3!\n", self.simulator.stderr.text())
        self.assertEqual(self.flash_file_size(), FLASH_SIZE)

    def test_termination_signal_saves_the_flash(self):
        self.simulator.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.simulator.wait_for_exit(), 0)
        self.assertEqual(self.flash_file_size(), FLASH_SIZE)


class NoDisplayTest(e2e.unittest.TestCase):
    def test_refuses_to_start_without_a_display(self):
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        done = subprocess.run([e2e.BINARY], env=env, capture_output=True, timeout=e2e.WAIT_LIMIT,
                              cwd=self.enterContext(e2e.tempfile.TemporaryDirectory()))
        self.assertNotEqual(done.returncode, 0)
        self.assertEqual(done.stderr.decode(),
                         "ZOPSimulator: cannot open a window: no display (set DISPLAY, or run under Xvfb)\n")


if __name__ == "__main__":
    e2e.main()
