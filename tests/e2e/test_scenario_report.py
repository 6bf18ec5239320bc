"""-report DIR: a failing run of the scenario example (a wrong reference
picture) writes the HTML report, which headless Chromium opens without
console errors: the step table with the failed step, every picture loaded,
the LCD recording. The screenshot stays in the build folder
(scenario-report.png). A report folder that cannot be made ends the program
at once with one line. A scenario run or a control session ended by SIGTERM in
the middle of a step still writes its report, with that step interrupted;
several scenarios in one run keep one LCD recording going."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time

import e2e_support as e2e

SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios")
RUN_LIMIT = e2e.hang_bound(180)

PROBE = """<script>
window.addEventListener('load', () => {
  const images = [...document.images].map(i => i.alt + '=' + i.naturalWidth + 'x' + i.naturalHeight);
  const rows = [...document.querySelectorAll('#steps tr')].map(r => [...r.cells].map(c => c.textContent));
  const out = document.createElement('pre');
  out.id = 'probe';
  const timeline = document.querySelector('#timeline').getBoundingClientRect();
  const page = {view: window.innerWidth, right: timeline.right, width: timeline.width};
  out.textContent = JSON.stringify({images, rows, page});
  document.body.appendChild(out);
});
</script></body>"""


def chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


class ScenarioReportTest(e2e.unittest.TestCase):
    def setUp(self):
        self.workdir = self.enterContext(e2e.tempfile.TemporaryDirectory())
        shutil.copy(os.path.join(SCENARIOS, "demo_menu.yaml"), self.workdir)
        self.demo_host = os.path.join(e2e.BUILD_DIR, "zopdemohost")

    def run_scenario(self, *arguments):
        # The first run records the references, which CI mode refuses to do.
        env = {key: value for key, value in os.environ.items() if key != "CI"}
        result = subprocess.run(
            [e2e.BINARY, "-headless", "-scenario", "demo_menu.yaml", "-port", "0",
             "-host", self.demo_host, *arguments],
            cwd=self.workdir, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=RUN_LIMIT)
        return result.returncode, result.stderr

    def browser(self, *arguments):
        profile = os.path.join(self.workdir, "profile")
        return subprocess.run(
            ["timeout", str(e2e.hang_bound(90)), chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--virtual-time-budget=5000", *arguments],
            capture_output=True, text=True, timeout=e2e.hang_bound(120))

    def probe(self, report, *arguments):
        dom = self.browser(*arguments, "--dump-dom",
                           "file://" + os.path.join(report, "probe.html")).stdout
        found = re.search(r'<pre id="probe">(.*?)</pre>', dom, re.S)
        self.assertTrue(found, dom[:2000])
        return json.loads(found.group(1).replace("&quot;", '"').replace("&amp;", "&")
                          .replace("&lt;", "<").replace("&gt;", ">"))

    def test_failing_run_writes_a_report_that_a_browser_shows(self):
        if not chromium():
            self.skipTest("chromium not installed")
        status, errors = self.run_scenario()  # records the references
        self.assertEqual(status, 0, errors)
        shutil.copy(os.path.join(self.workdir, "menu-second-line.png"),
                    os.path.join(self.workdir, "menu.png"))
        status, errors = self.run_scenario("-report", "report")
        self.assertEqual(status, 1, errors)
        report = os.path.join(self.workdir, "report")
        with open(os.path.join(report, "index.html")) as page:
            html = page.read()

        # The page's policy forbids scripts; the probe copy drops it to run one.
        html = re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", html)
        with open(os.path.join(report, "probe.html"), "w") as probe:
            probe.write(html[:html.rfind("</body>")] + PROBE + html[html.rfind("</body>") + 7:])
        probe = self.probe(report)
        self.assertEqual(sorted(image.split("=")[0] for image in probe["images"]),
                         ["LCD recording", "actual", "difference", "expected"], probe)
        for image in probe["images"]:
            self.assertNotIn("=0x", image, probe)
        rows = probe["rows"]
        self.assertEqual([row[:3] for row in rows[1:]],
                         [["1", "expect-led {led: Status, state: on, timeout: 60000}", "passed"],
                          ["2", "click Main Menu", "passed"],
                          ["3", "expect-led {led: ExtendedMenu, state: on, timeout: 5000}", "passed"],
                          ["4", "wait-lcd menu.png", "failed"],
                          ["5", "click Down", "not run"],
                          ["6", "wait-lcd menu-second-line.png", "not run"],
                          ["7", "click HandOn", "not run"],
                          ["8", "expect-led {led: HandOn, state: on, timeout: 5000}", "not run"],
                          ["9", "wait-lcd {reference: menu-hand-on.png, region: [0, 0, 256, 18]}",
                           "not run"]], rows)
        self.assertIn("2304 LCD pixels differ", rows[4][5])

        # In a narrow window the timeline takes the window's width, no more.
        narrow = self.probe(report, "--window-size=480,800")["page"]
        self.assertLessEqual(narrow["right"], narrow["view"], narrow)
        self.assertGreater(narrow["width"], 200, narrow)
        self.browser("--window-size=480,2400",
                     "--screenshot=" + os.path.join(e2e.BUILD_DIR, "scenario-report-narrow.png"),
                     "file://" + os.path.join(report, "index.html"))

        screenshot = os.path.join(e2e.BUILD_DIR, "scenario-report.png")
        shown = self.browser("--enable-logging=stderr", "--v=0", "--window-size=1100,1400",
                             "--screenshot=" + screenshot, "file://" + os.path.join(report, "index.html"))
        self.assertTrue(os.path.getsize(screenshot) > 0)
        for marker in ("Uncaught", "ERROR:CONSOLE"):
            self.assertNotIn(marker, shown.stderr)

    def test_a_run_ended_by_a_signal_reports_the_step_it_was_in(self):
        with open(os.path.join(self.workdir, "long.yaml"), "w") as scenario:
            scenario.write("steps:\n  - press: Up\n  - release: Up\n"
                           "  - expect-led: {led: HandOn, state: on, timeout: 60000}\n"
                           "  - click: Down\n")
        # Line-buffered output tells when the third step, which waits for a
        # minute, has begun.
        process = subprocess.Popen(
            ["stdbuf", "-oL", e2e.BINARY, "-headless", "-scenario", "long.yaml", "-port", "0",
             "-report", "report"],
            cwd=self.workdir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        timer = threading.Timer(60, process.kill)
        timer.start()
        self.addCleanup(timer.cancel)
        for line in process.stdout:
            if line.startswith("Scenario step 2 passed"):
                break
        process.send_signal(signal.SIGTERM)
        _, errors = process.communicate(timeout=e2e.WAIT_LIMIT)
        with open(os.path.join(self.workdir, "report", "index.html")) as page:
            html = page.read()
        self.assertIn('id="verdict">INTERRUPTED<', html)
        rows = re.findall(r'<tr class="(\w+)" id="step-(\d)"><td class="num">\d</td><td>([^<]*)</td>'
                          r'<td class="status">([^<]*)</td>', html)
        self.assertEqual(rows, [("passed", "1", "press Up", "passed"),
                                ("passed", "2", "release Up", "passed"),
                                ("interrupted", "3", "expect-led {led: HandOn, state: on, timeout: 60000}",
                                 "interrupted"),
                                ("notrun", "4", "click Down", "not run")], html)
        self.assertIn("2 passed</span><span>0 failed</span><span>1 interrupted</span>"
                      "<span>1 not run</span>", html)
        self.assertEqual(errors.count("Unable to write the report"), 0, errors)

    def test_a_control_session_ended_by_a_signal_reports_its_commands(self):
        ready = os.path.join(self.workdir, "ready.json")
        process = subprocess.Popen(
            [e2e.BINARY, "-headless", "-port", "0", "-control", "0", "-report", "report",
             "-ready-file", ready],
            cwd=self.workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        e2e.wait_until(lambda: os.path.exists(ready), "the ready file")
        with open(ready) as info:
            port = json.load(info)["control_port"]
        with socket.create_connection(("127.0.0.1", port), timeout=e2e.WAIT_LIMIT) as control:
            replies = control.makefile("r")
            for command, reply in (("press Up", "ok"), ("leds", "ok"), ("press Sideways", "error")):
                control.sendall(command.encode() + b"\n")
                self.assertTrue(replies.readline().startswith(reply), command)
                while command == "leds" and replies.readline() != "\n":
                    pass
            control.sendall(b"wait 60000 led HandOn on\n")
            time.sleep(1.5)  # read at once, unless the machine is very busy
            process.send_signal(signal.SIGTERM)
            _, errors = process.communicate(timeout=e2e.WAIT_LIMIT)
        with open(os.path.join(self.workdir, "report", "index.html")) as page:
            html = page.read()
        self.assertIn("<title>Control session</title>", html)
        rows = re.findall(r'<tr class="(\w+)" id="step-(\d)"><td class="num">\d</td><td>([^<]*)</td>',
                          html)
        self.assertEqual(rows, [("passed", "1", "press Up"), ("failed", "2", "press Sideways"),
                                ("interrupted", "3", "wait 60000 led HandOn on")], html)
        self.assertIn("unknown key &#39;Sideways&#39;", html)
        self.assertEqual(errors.count("Unable to write the report"), 0, errors)

    def test_several_scenarios_record_the_lcd_across_all_of_them(self):
        # The reset between the two clears the LCD: the recording runs on.
        for name, steps in (("a.yaml", "  - expect-led: {led: Status, state: on, timeout: 60000}\n"
                                       "  - click: Main Menu\n"),
                            ("b.yaml", "  - delay: 500\n")):
            with open(os.path.join(self.workdir, name), "w") as scenario:
                scenario.write("steps:\n" + steps)
        result = subprocess.run(
            [e2e.BINARY, "-headless", "-scenario", "a.yaml", "b.yaml", "-port", "0",
             "-host", self.demo_host, "-report", "report"],
            cwd=self.workdir, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=RUN_LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.workdir, "report", "index.html")) as page:
            self.assertIn('id="verdict">PASSED<', page.read())
        with open(os.path.join(self.workdir, "report", "lcd.png"), "rb") as recording:
            data = recording.read()
        self.assertTrue(data.startswith(b"\x89PNG") and data.endswith(b"IEND\xaeB`\x82"))

    def test_unusable_report_folder_ends_the_program_with_one_line(self):
        with open(os.path.join(self.workdir, "a-file"), "w"):
            pass
        status, errors = self.run_scenario("-report", "a-file/report")
        self.assertEqual(status, 1, errors)
        self.assertEqual(len(errors.splitlines()), 1, errors)
        self.assertIn("a-file/report", errors)


if __name__ == "__main__":
    e2e.main()
