"""Scenarios as CI runs them: a folder of scenarios with the demo host, one
after another with a reset of the panel between, the outcomes in a JUnit file;
the exit status the worst of them; in CI a missing reference picture fails."""

import os
import xml.etree.ElementTree as ElementTree

import e2e_support as e2e

RUN_LIMIT = e2e.hang_bound(180)  # the scenarios' own timeouts end them well before


def bound_ms(seconds):
    """A scenario's wait for what the demo host does, stretched as every
    other wait of the suite: load must not fail a scenario that passes."""
    return int(e2e.hang_bound(seconds) * 1000)


PASSING = f"""\
timeout: {bound_ms(90)}
steps:
  - expect-led: {{led: Status, state: on, timeout: {bound_ms(60)}}}
  - click: Extended
  - expect-led: {{led: ExtendedMenu, state: on, timeout: {bound_ms(5)}}}
  - expect-no-lint:
"""

# After the first scenario the demo host shows its main menu: the panel's
# reset is a power-up, which does not take the host back to its status screen.
FAILING = """\
timeout: 90000
steps:
  - delay: 100
  - expect-led: {led: Warning, state: blinking, timeout: 500}
"""

MISSING_REFERENCE = f"""\
timeout: {bound_ms(90)}
steps:
  - expect-led: {{led: Status, state: on, timeout: {bound_ms(60)}}}
  - wait-lcd: status.png
"""


class ScenarioSuiteTest(e2e.unittest.TestCase):
    def setUp(self):
        self.workdir = self.enterContext(e2e.tempfile.TemporaryDirectory())
        self.demo_host = os.path.join(e2e.BUILD_DIR, "zopdemohost")

    def write(self, name, text):
        path = os.path.join(self.workdir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def run_program(self, *arguments, ci=None):
        return e2e.run_headless(
            self.workdir,
            ["-port", str(e2e.free_tcp_port()), "-host", self.demo_host] + list(arguments),
            RUN_LIMIT, ci=ci)

    def junit(self):
        return ElementTree.parse(os.path.join(self.workdir, "junit.xml")).getroot()

    def test_a_folder_runs_every_scenario_and_reports_each(self):
        self.write("suite/a_passing.yaml", PASSING)
        # A file name in another encoding than UTF-8 (byte 0xE9, Latin-1's
        # e-acute) still gives a JUnit file that XML readers accept.
        self.write("suite/b_fail\udce9d.yml", FAILING)
        self.write("suite/notes.txt", "not a scenario")
        status, report = self.run_program("-scenario", "suite", "-junit", "junit.xml")
        self.assertEqual(status, 1, report)
        root = self.junit()
        self.assertEqual(root.tag, "testsuites")
        suites = root.findall("testsuite")
        self.assertEqual(len(suites), 1)
        self.assertEqual(suites[0].get("tests"), "2")
        # Should a scenario fail that must pass, its failure says which step.
        failures = [(case.get("name"), failure.get("message"))
                    for case in suites[0].iter("testcase") for failure in case.iter("failure")]
        self.assertEqual(suites[0].get("failures"), "1", (failures, report))
        cases = suites[0].findall("testcase")
        self.assertEqual([case.get("name") for case in cases], ["a_passing.yaml", "b_fail\ufffdd.yml"])
        self.assertIsNone(cases[0].find("failure"))
        failure = cases[1].find("failure")
        self.assertIsNotNone(failure)
        self.assertIn("step 2 (line 4)", failure.get("message"))
        for case in cases:
            float(case.get("time"))

    def test_in_ci_a_missing_reference_fails(self):
        self.write("missing.yaml", MISSING_REFERENCE)
        status, report = self.run_program("-scenario", "missing.yaml", "-junit", "junit.xml",
                                           ci="1")
        self.assertEqual(status, 1, report)
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "status.png")))
        case = self.junit().find("testsuite/testcase")
        self.assertIsNotNone(case.find("failure"))
        self.assertIn("[[ATTACHMENT|", case.find("system-out").text)


if __name__ == "__main__":
    e2e.main()
