"""The protocol checker in the running program (headless): a host that sends
while the panel holds the send token is told once on standard error, the
control channel's `lint` lists the finding, `-lint strict` ends the run with
status 3 after saving the flash, `-lint-report` writes JSON that matches its
schema, `-lint off` says nothing, and the demo host runs clean."""

import json
import os
import socket
import subprocess
import sys
import time

import e2e_support as e2e

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RULE = "token-host-sent-without-token"


class ControlClient:
    def __init__(self, port):
        self.connection = e2e.wait_until(lambda: self._connect(port), "the control channel")
        self.buffer = b""

    @staticmethod
    def _connect(port):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=e2e.WAIT_LIMIT)
        except OSError:
            return None

    def line(self):
        while b"\n" not in self.buffer:
            chunk = self.connection.recv(4096)
            if not chunk:
                raise AssertionError("the control channel closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def command(self, text):
        self.connection.sendall(text.encode() + b"\n")
        return self.line()

    def data_lines(self):
        lines = []
        while True:
            line = self.line()
            if line == "":
                return lines
            lines.append(line)

    def close(self):
        self.connection.close()


class LintTest(e2e.unittest.TestCase):
    def start(self, *arguments):
        self.port = e2e.free_tcp_port()
        self.control_port = e2e.free_tcp_port()
        self.simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-port", str(self.port), "-control", str(self.control_port),
            *arguments))
        self.simulator.wait_for_output("starting simulator")
        self.control = ControlClient(self.control_port)
        self.addCleanup(self.control.close)

    def misbehaving_host(self):
        """Acknowledges the power-up package (the panel takes the token back),
        then sends LED packages without the token."""
        host = e2e.Host.connect(self.port)
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        time.sleep(0.2)
        host.send(e2e.led_package(1, True))
        host.send(e2e.led_package(1, False))
        return host

    def lint_lines(self):
        reply = self.control.command("lint")
        self.assertTrue(reply.startswith("ok "), reply)
        lines = self.control.data_lines()
        self.assertEqual(int(reply.split()[1]), len(lines))
        return lines

    def test_a_host_sending_without_the_token_is_told_once(self):
        self.start("-trace", "trace.txt")
        self.misbehaving_host()
        e2e.wait_until(lambda: RULE in self.simulator.stderr.text(), "the finding on stderr")
        lines = e2e.wait_until(
            lambda: [line for line in self.lint_lines() if RULE in line] or None, "lint")
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith("error " + RULE + ": "), lines[0])
        self.assertIn("[E7 06 00 03 01 01]", lines[0])
        self.assertEqual(self.control.command("quit"), "ok")
        self.assertEqual(self.simulator.wait_for_exit(), 0)
        stderr = self.simulator.stderr.text()
        self.assertEqual(stderr.count("error " + RULE + ":"), 1, stderr)
        self.assertIn("Protocol checker: ", stderr)
        self.assertRegex(stderr, r"error +%s +2" % RULE)
        with open(os.path.join(self.simulator.workdir, "trace.txt")) as trace:
            self.assertEqual(trace.read().count("lint error " + RULE), 2)

    def test_strict_mode_ends_the_run_with_status_3_after_saving_the_flash(self):
        self.start("-lint", "strict")
        self.misbehaving_host()
        self.assertEqual(self.simulator.wait_for_exit(), 3)
        self.assertTrue(os.path.exists(os.path.join(self.simulator.workdir, "flash.bin")))
        self.assertIn(RULE, self.simulator.stderr.text())

    def test_the_report_matches_its_schema(self):
        self.start("-lint-report", "lint.json")
        self.misbehaving_host()
        e2e.wait_until(lambda: RULE in self.simulator.stderr.text(), "the finding")
        self.assertEqual(self.control.command("quit"), "ok")
        self.assertEqual(self.simulator.wait_for_exit(), 0)
        report = os.path.join(self.simulator.workdir, "lint.json")
        checked = subprocess.run(
            [sys.executable, os.path.join(SOURCE_DIR, "tests", "tools", "validate_json.py"),
             os.path.join(SOURCE_DIR, "docs", "lint-report.schema.json"), report],
            capture_output=True, text=True, timeout=e2e.hang_bound(60))
        self.assertEqual(checked.returncode, 0, checked.stderr)
        with open(report) as f:
            document = json.load(f)
        self.assertEqual([finding["rule"] for finding in document["findings"]], [RULE, RULE])
        coverage = document["coverage"]
        self.assertEqual(coverage["ledIds"]["used"], [1])
        counts = {package["name"]: package["count"] for package in coverage["packages"]}
        self.assertEqual(counts["LEDPackageType"], 2)
        self.assertEqual(counts["AcknowledgePackageType"], 1)
        self.assertEqual(counts["DisplayPackageType/ClearPackageType"], 0)

    def test_a_package_that_ends_the_program_is_in_the_report_first(self):
        self.start("-lint-report", "lint.json")
        host = e2e.Host.connect(self.port)
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        host.send(bytes([0xE7, 0x04, 0x00, 0x0C]))
        self.assertEqual(self.simulator.wait_for_exit(), 1)
        self.assertIn("ZOP:Unknown package type: 12", self.simulator.stderr.text())
        self.assertIn("error package-unknown-type", self.simulator.stderr.text())
        with open(os.path.join(self.simulator.workdir, "lint.json")) as f:
            findings = json.load(f)["findings"]
        # First: a slow machine may let the power-up's turn run past its
        # bound before the end, which is a finding of its own after it.
        self.assertEqual([(finding["rule"], finding["package"]) for finding in findings][:1],
                         [("package-unknown-type", "E7 04 00 0C")])

    def test_off_attaches_no_checker(self):
        self.start("-lint", "off")
        self.misbehaving_host()
        self.assertTrue(self.control.command("lint").startswith("error "))
        self.assertEqual(self.control.command("quit"), "ok")
        self.assertEqual(self.simulator.wait_for_exit(), 0)
        self.assertNotIn(RULE, self.simulator.stderr.text())

    def test_a_malformed_mode_is_refused(self):
        run = subprocess.run([e2e.BINARY, "-headless", "-lint", "loud"], capture_output=True,
                             text=True, timeout=e2e.WAIT_LIMIT, stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 2)
        self.assertIn("off, on or strict", run.stderr)

    def test_the_demo_host_runs_clean(self):
        self.start("-host", os.path.join(e2e.BUILD_DIR, "zopdemohost"))
        time.sleep(4)  # the start-up animation and the status screen
        for key in ["Up", "Down", "Ok", "Quick", "Back", "Status", "HandOn", "AutoOn", "Off", "Extended", "Back"]:
            self.assertEqual(self.control.command("click " + key), "ok")
            time.sleep(0.3)
        time.sleep(2)
        lines = self.lint_lines()
        serious = [line for line in lines if not line.startswith("info ")]
        self.assertEqual(serious, [])
        self.assertEqual(self.control.command("quit"), "ok")
        self.simulator.wait_for_exit()


if __name__ == "__main__":
    e2e.main()
