"""The scenario example (scenarios/demo_menu.yaml) as CI runs one: headless,
with the demo host. The first run records the reference pictures, the next
checks them, and a wrong reference fails with exit status 1 and pictures of
what was seen."""

import os
import shutil

import e2e_support as e2e

SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios")
REFERENCES = ("menu.png", "menu-second-line.png", "menu-hand-on.png")
RUN_LIMIT = e2e.hang_bound(180)  # the scenario's own timeout ends it well before


class ScenarioExampleTest(e2e.unittest.TestCase):
    def setUp(self):
        self.workdir = self.enterContext(e2e.tempfile.TemporaryDirectory())
        shutil.copy(os.path.join(SCENARIOS, "demo_menu.yaml"), self.workdir)
        self.demo_host = os.path.join(e2e.BUILD_DIR, "zopdemohost")

    def run_scenario(self):
        """The exit status and what the run wrote on standard error."""
        return e2e.run_headless(
            self.workdir,
            ["-scenario", "demo_menu.yaml", "-port", str(e2e.free_tcp_port()), "-host",
             self.demo_host],
            RUN_LIMIT)

    def in_workdir(self, name):
        return os.path.join(self.workdir, name)

    def test_records_then_checks_and_fails_on_a_wrong_reference(self):
        status, report = self.run_scenario()
        self.assertEqual(status, 0, report)
        for name in REFERENCES:
            self.assertTrue(os.path.exists(self.in_workdir(name)), name)

        status, report = self.run_scenario()
        self.assertEqual(status, 0, report)

        shutil.copy(self.in_workdir("menu-second-line.png"), self.in_workdir("menu.png"))
        status, report = self.run_scenario()
        self.assertEqual(status, 1, report)
        self.assertIn("Scenario step 4 failed (line 9): wait-lcd menu.png\n", report)
        for name in ("menu.actual.png", "menu.diff.png"):
            self.assertTrue(os.path.exists(self.in_workdir(name)), name)


if __name__ == "__main__":
    e2e.main()
