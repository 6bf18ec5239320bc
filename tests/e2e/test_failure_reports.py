"""Failure stories as a person meets them in a browser (headless Chromium):
a pytest test that fails on a client-side LCD check, on an assert, and on a
host that crashed, and a suite of three scenarios whose first fails. For each,
the index and the page say FAILED and show the reason, the expected and
actual pictures, and the packages that drew the difference. The host is the
minimal host of docs/, which also runs here with no checker finding."""

import html
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import e2e_support as e2e

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MINIMAL_HOST = os.path.join(ROOT, "docs", "minimal_host.py")
BROWSER = shutil.which("chromium") or shutil.which("chromium-browser")

# The minimal host, but one that crashes (status 3) when Reset is pressed.
STORY_HOST = '''#!/usr/bin/env python3
import sys
sys.path.insert(0, %r)
import minimal_host

RESET_KEY = 0x8000
take = minimal_host.Link.packages


def packages(link):
    for received in take(link):
        if received[3] == minimal_host.KEYBOARD and received[5] & (RESET_KEY >> 8):
            sys.exit(3)
        yield received


minimal_host.Link.packages = packages
minimal_host.run(sys.argv[1])
''' % os.path.dirname(MINIMAL_HOST)

STORY_TESTS = '''
BLANK_LCD = ["0" * 128] * 80


def test_passes(zop_panel):
    zop_panel.wait_led("Status", "on", timeout_ms=60000)


def test_fails_on_a_client_side_lcd_check(zop_panel):
    zop_panel.wait_led("Status", "on", timeout_ms=60000)
    zop_panel.wait_for_lcd(BLANK_LCD, timeout_ms=300)


def test_fails_on_an_assert(zop_panel):
    zop_panel.wait_led("Status", "on", timeout_ms=60000)
    assert zop_panel.leds()["Alarm"], "the alarm should be on"


def test_fails_when_the_host_crashes(zop_panel):
    zop_panel.wait_led("Status", "on", timeout_ms=60000)
    zop_panel.click("Reset")
    zop_panel.wait_led("Alarm", "on", timeout_ms=600000)
'''

SCENARIOS = {
    "01-first-fails.yaml": "steps:\n  - expect-led: {led: Status, state: on, timeout: 60000}\n"
                           "  - wait-lcd: {reference: blank.png, timeout: 300}\n",
    "02-status.yaml": "steps:\n  - expect-led: {led: Status, state: on, timeout: 60000}\n",
    "03-keys.yaml": "steps:\n  - expect-led: {led: Status, state: on, timeout: 60000}\n"
                    "  - click: Down\n  - expect-key-package: Down\n",
}

# Runs in a copy of a page (the page itself allows no script): what a person
# sees, as text, and every picture with the size it loaded at.
PROBE = """<script>
window.addEventListener('load', () => {
  const out = document.createElement('pre');
  out.id = 'probe';
  out.textContent = JSON.stringify({
    text: document.body.innerText,
    verdict: (document.querySelector('#verdict') || {}).innerText,
    images: [...document.images].map(i => [i.getAttribute('alt'), i.naturalWidth]),
    links: [...document.links].map(a => a.getAttribute('href'))});
  document.body.appendChild(out);
});
</script></body>"""


def solid_png(path, width, height, rgb):
    """A PNG of one colour (8-bit RGB, no filter)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class FailureReportTest(e2e.unittest.TestCase):
    def setUp(self):
        if BROWSER is None:
            self.skipTest("no chromium (scripts/install-deps.sh installs it)")
        self.workdir = tempfile.mkdtemp(prefix="zop-e2e-failures-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.host = os.path.join(self.workdir, "story_host.py")
        with open(self.host, "w") as script:
            script.write(STORY_HOST)
        os.chmod(self.host, 0o755)

    def shown(self, page):
        """The page as headless Chromium shows it."""
        with open(page, encoding="utf-8") as original:
            text = original.read()
        start = text.index('<meta http-equiv="Content-Security-Policy"')
        text = text[:start] + text[text.index(">", start) + 1:]
        probe = os.path.join(os.path.dirname(page), ".probe.html")
        with open(probe, "w", encoding="utf-8") as copy:
            copy.write(text[:text.rindex("</body>")] + PROBE)
        dom = subprocess.run(
            [BROWSER, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + os.path.join(self.workdir, "browser-profile"),
             "--virtual-time-budget=5000", "--dump-dom", "file://" + probe],
            capture_output=True, timeout=e2e.WAIT_LIMIT * 6).stdout.decode()
        os.unlink(probe)
        found = dom[dom.index('<pre id="probe">') + len('<pre id="probe">'):]
        return json.loads(html.unescape(found[:found.index("</pre>")]))

    def assert_pictures(self, seen, *names):
        loaded = {alt for alt, width in seen["images"] if width > 0}
        for name in names:
            self.assertIn(name, loaded, seen["images"])

    def pytest_stories(self, reports):
        """Runs the story tests with the plugin of this checkout; exit status and output."""
        suite = os.path.join(self.workdir, "suite")
        os.makedirs(suite, exist_ok=True)
        with open(os.path.join(suite, "test_stories.py"), "w") as tests:
            tests.write(STORY_TESTS)
        python = e2e.interpreter_with("pytest")
        env = {key: value for key, value in os.environ.items() if not key.startswith("ZOP_")}
        env.update(PYTHONPATH=os.path.join(ROOT, "python"), PYTHONDONTWRITEBYTECODE="1")
        done = subprocess.run(
            [python, "-m", "pytest", "-p", "zopsim.pytest_plugin", "-p", "no:cacheprovider",
             "--basetemp", os.path.join(self.workdir, "runs"), "--zop-simulator", e2e.BINARY,
             "--zop-host", self.host, "--zop-report", reports, suite],
            cwd=suite, env=env, stdin=subprocess.DEVNULL, capture_output=True,
            timeout=e2e.WAIT_LIMIT * 12)
        return done, done.stdout.decode() + done.stderr.decode()

    def test_a_report_folder_that_cannot_be_written_is_one_line(self):
        in_a_file = os.path.join(self.workdir, "a-file")
        open(in_a_file, "w").close()
        done, output = self.pytest_stories(os.path.join(in_a_file, "reports"))
        self.assertNotEqual(done.returncode, 0, output)
        self.assertIn("--zop-report %s/reports: cannot write there: Not a directory"
                      % in_a_file, output)
        self.assertNotIn("Traceback", output)

    def test_pytest_failures_are_reported_with_their_cause(self):
        reports = os.path.join(self.workdir, "reports")
        done, output = self.pytest_stories(reports)
        self.assertEqual(done.returncode, 1, output)
        self.assertRegex(output, r"\n=+ 3 failed, 1 passed in ")

        index = self.shown(os.path.join(reports, "index.html"))
        for story in ("on_a_client_side_lcd_check", "on_an_assert", "when_the_host_crashes"):
            self.assertRegex(index["text"], r"test_fails_%s\s+failed" % story)
        self.assertRegex(index["text"], r"test_passes\s+passed")

        def page(test):
            link = next(link for link in index["links"] if test in link)
            return self.shown(os.path.join(reports, link))

        lcd_check = page("test_fails_on_a_client_side_lcd_check")
        self.assertEqual(lcd_check["verdict"], "FAILED")
        self.assertIn("LcdCheckError: timeout after 300 ms: expected the LCD given, seen ",
                      lcd_check["text"])
        self.assertIn("LCD pixels differ in columns 0 to 127, rows 0 to 79", lcd_check["text"])
        self.assertIn("wait_for_lcd(BLANK_LCD, timeout_ms=300)", lcd_check["text"])  # the traceback
        self.assert_pictures(lcd_check, "expected", "actual", "difference")
        self.assertIn("The packages that last drew the differing LCD pixels", lcd_check["text"])
        self.assertIn("DisplayPackageType ColorPixelOctetPackageType column 0 bank 0",
                      lcd_check["text"])

        assertion = page("test_fails_on_an_assert")
        self.assertEqual(assertion["verdict"], "FAILED")
        self.assertIn("AssertionError: the alarm should be on", assertion["text"])
        self.assert_pictures(assertion, "actual")

        crash = page("test_fails_when_the_host_crashes")
        self.assertEqual(crash["verdict"], "FAILED")
        self.assertIn("ControlError: Host program %s ended with status 3" % self.host, crash["text"])
        self.assertIn("the host program runs", crash["text"])
        self.assert_pictures(crash, "actual")

        self.assertEqual(page("test_passes")["verdict"], "PASSED")

    def test_a_suite_report_keeps_every_scenario(self):
        folder = os.path.join(self.workdir, "scenarios")
        os.makedirs(folder)
        for name, text in SCENARIOS.items():
            with open(os.path.join(folder, name), "w") as scenario:
                scenario.write(text)
        solid_png(os.path.join(folder, "blank.png"), 256, 160, (235, 150, 0))
        reports = os.path.join(self.workdir, "report")
        status, errors = e2e.run_headless(
            self.workdir, ["-port", "0", "-host", self.host, "-scenario", folder, "-report", reports],
            limit=e2e.WAIT_LIMIT * 6)
        self.assertEqual(status, 1, errors)

        index = self.shown(os.path.join(reports, "index.html"))
        self.assertEqual(index["verdict"], "FAILED")
        self.assertIn("2 of 3 passed", index["text"])
        self.assertRegex(index["text"], r"01-first-fails\.yaml\s+failed")
        self.assertRegex(index["text"], r"02-status\.yaml\s+passed")
        self.assertRegex(index["text"], r"03-keys\.yaml\s+passed")
        self.assertEqual(len(index["links"]), 3, index["links"])

        first = self.shown(os.path.join(reports, index["links"][0]))
        self.assertEqual(first["verdict"], "FAILED")
        self.assertIn("LCD pixels differ in columns 0 to 127, rows 0 to 79", first["text"])
        self.assert_pictures(first, "expected", "actual", "difference")
        self.assertIn("The packages that last drew the differing LCD pixels", first["text"])
        self.assertIn("DisplayPackageType ColorPixelOctetPackageType", first["text"])
        for link in index["links"][1:]:
            self.assertEqual(self.shown(os.path.join(reports, link))["verdict"], "PASSED")

    def test_the_minimal_host_draws_and_follows_the_keys_with_no_checker_finding(self):
        sys.path.insert(0, os.path.join(ROOT, "python"))
        from zopsim import Simulator
        with Simulator(e2e.BINARY, host=MINIMAL_HOST, workdir=os.path.join(self.workdir, "sim")) as sim:
            panel = sim.panel
            panel.wait_led("Status", "on", timeout_ms=60000)
            bar = panel.wait_for_lcd(lambda rows: rows[40][8:120] == "3" * 112 and rows)
            panel.click("Down")
            panel.wait_for_lcd(lambda rows: rows[44][8:120] == "3" * 112 and rows[40][8] == "0")
            panel.click("OK")
            panel.wait_led("Warning", "on")
            self.assertEqual(bar[0], "3" * 128)
            self.assertEqual(panel.lint(), [])


if __name__ == "__main__":
    e2e.main()
