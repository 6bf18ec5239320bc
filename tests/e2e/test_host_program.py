"""The host program given with -host, as the simulator supervises it: one that
is missing is reported (and fails a scenario run at once), its output comes
out line by line with its name in front, and its end is reported with its
exit status while the simulator goes on; a scenario run fails on it at once,
unless the scenario says the host may end."""

import os
import shutil
import stat
import tempfile
import unittest

import e2e_support as e2e

SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios", "demo_menu.yaml")


class HostProgramTest(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="zop-e2e-host-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)

    def simulator(self, *arguments):
        return self.enterContext(e2e.Simulator(
            None, "-headless", "-port", str(e2e.free_tcp_port()), *arguments, workdir=self.workdir))

    def write_host(self, name, body):
        path = os.path.join(self.workdir, name)
        with open(path, "w") as script:
            script.write("#!/bin/sh\n" + body)
        os.chmod(path, stat.S_IRWXU)
        return path

    def test_missing_host_is_reported(self):
        simulator = self.simulator("-host", "no-such-host")
        e2e.wait_until(lambda: "Host program not found: no-such-host\n" in simulator.stderr.text(),
                       "the report of the missing host")
        self.assertIsNone(simulator.process.poll(), "an interactive run goes on without its host")

    def test_a_host_without_its_run_bit_is_said_to_be_not_executable(self):
        host = self.write_host("saved-without-run-bit", "exit 0\n")
        os.chmod(host, stat.S_IRUSR | stat.S_IWUSR)
        simulator = self.simulator("-host", host)
        e2e.wait_until(lambda: "Host program not executable: %s\n" % host in simulator.stderr.text(),
                       "the report of the host that cannot run")

    def test_missing_host_ends_a_scenario_run_at_once(self):
        shutil.copy(SCENARIO, self.workdir)
        simulator = self.simulator("-host", "no-such-host", "-scenario", "demo_menu.yaml")
        self.assertEqual(simulator.wait_for_exit(), 1)
        e2e.wait_until(lambda: "Host program not found: no-such-host\n" in simulator.stderr.text(),
                       "the report of the missing host")

    def test_host_output_is_prefixed_and_its_end_reported(self):
        host = self.write_host("talkative-host", "echo \"connect to $1\"\necho oops >&2\nprintf 'no newline'\nexit 3\n")
        simulator = self.simulator("-host", host)
        e2e.wait_until(lambda: "ended with status 3" in simulator.stderr.text(), "the host's end")
        self.assertIn("Host program %s ended with status 3\n" % host, simulator.stderr.text())
        e2e.wait_until(lambda: "[talkative-host] no newline\n" in simulator.stdout.text(), "the host's output")
        lines = [line for line in simulator.stdout.text().splitlines() if line.startswith("[talkative-host]")]
        self.assertEqual(len(lines), 3, simulator.stdout.text())
        self.assertRegex(lines[0], r"^\[talkative-host\] connect to tcp:127\.0\.0\.1:\d+$")
        self.assertEqual(lines[1:], ["[talkative-host] oops", "[talkative-host] no newline"])
        self.assertIsNone(simulator.process.poll(), "the simulator goes on after its host ended")

    def test_a_host_that_ends_fails_a_scenario_at_once_unless_allowed(self):
        host = self.write_host("short-lived-host", "sleep 0.3\nexit 3\n")
        waiting = "steps:\n  - expect-led: {led: Warning, state: on, timeout: 600000}\n"
        with open(os.path.join(self.workdir, "waits.yaml"), "w") as scenario:
            scenario.write(waiting)
        simulator = self.simulator("-host", host, "-scenario", "waits.yaml")
        # The step would wait ten minutes: the run ends long before that.
        self.assertEqual(simulator.wait_for_exit(), 1)
        reason = "Host program %s ended with status 3" % host
        e2e.wait_until(lambda: "Scenario step 1 failed (line 2): expect-led {led: Warning, "
                       "state: on, timeout: 600000}\n  %s\n" % reason in simulator.stderr.text(),
                       "the scenario's failure")

        with open(os.path.join(self.workdir, "allowed.yaml"), "w") as scenario:
            scenario.write("host-may-end: true\nsteps:\n  - delay: 1000\n")
        simulator = self.simulator("-host", host, "-scenario", "allowed.yaml")
        self.assertEqual(simulator.wait_for_exit(), 0)
        self.assertIn(reason, simulator.stderr.text())

    def test_host_ended_by_a_signal_is_reported(self):
        host = self.write_host("fragile-host", "kill -KILL $$\n")
        simulator = self.simulator("-host", host)
        e2e.wait_until(lambda: "ended by signal 9" in simulator.stderr.text(), "the host's end")
        self.assertIn("Host program %s ended by signal 9\n" % host, simulator.stderr.text())


if __name__ == "__main__":
    e2e.main()
