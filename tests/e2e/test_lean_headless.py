"""ZOPSimulator runs -headless without the window toolkit: the program links
no Qt, X or GL library (the Qt program beside it takes the runs with a
window), and a headless run keeps its snapshot up to date on its own timer."""

import os
import shutil
import subprocess

import e2e_support as e2e

TOOLKIT_LIBRARIES = ("libQt", "libX11", "libxcb", "libGL", "libEGL", "libxkb", "libfontconfig",
                     "libfreetype", "libglib")


class LeanHeadlessTest(e2e.unittest.TestCase):
    def test_program_links_no_window_toolkit(self):
        if shutil.which("ldd") is None:
            self.skipTest("ldd is not installed")
        libraries = subprocess.run(["ldd", e2e.BINARY], stdout=subprocess.PIPE, check=True,
                                   timeout=e2e.WAIT_LIMIT).stdout.decode()
        for library in TOOLKIT_LIBRARIES:
            self.assertNotIn(library, libraries)
        # The window program is found beside it.
        self.assertTrue(os.access(os.path.join(os.path.dirname(e2e.BINARY), "ZOPSimulator-desktop"),
                                  os.X_OK))

    def test_headless_run_maps_no_toolkit_library(self):
        simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-port", "0", "-ready-file", "ready.json", "-snapshot", "panel.png"))
        e2e.wait_until(lambda: os.path.exists(os.path.join(simulator.workdir, "ready.json")),
                       "the ready file")
        with open("/proc/%d/maps" % simulator.process.pid) as maps:
            mapped = maps.read()
        for library in TOOLKIT_LIBRARIES:
            self.assertNotIn(library, mapped)
        snapshot = os.path.join(simulator.workdir, "panel.png")
        e2e.wait_until(lambda: os.path.exists(snapshot), "the panel snapshot")
        with open(snapshot, "rb") as picture:
            self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")
        simulator.process.terminate()
        self.assertEqual(simulator.wait_for_exit(), 0)


if __name__ == "__main__":
    e2e.main()
