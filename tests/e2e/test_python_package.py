"""The Python package as a user gets it: installed with pip from python/
(offline, into a folder of its own), its pytest plugin found through the
entry point, the pytest example run on four xdist workers against the built
simulator and demo host, and a failing test's report carrying the
simulator's output and a picture of the panel."""

import os
import re
import shutil
import subprocess
import tempfile

import e2e_support as e2e

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXAMPLE = os.path.join(ROOT, "tests", "e2e", "pytest_example")

FAILING_TESTS = '''
import socket


def test_fails_with_the_panel_running(zop_panel):
    zop_panel.press("Up")
    assert zop_panel.key_state() == 0, "deliberately wrong"


def test_a_host_that_ends_the_panel(zop_simulator):
    with socket.create_connection(("127.0.0.1", zop_simulator.tcp_port), timeout=%(bound)s) as host:
        host.recv(11)  # the power-up package, which hands the host the send token
        host.sendall(bytes([0xE7, 0x04, 0x00, 0x7F]))  # a package type the panel does not know
        zop_simulator.process.wait(timeout=%(bound)s)
'''

REPORTED_TESTS = '''
import struct
import zlib

import pytest


def test_clicks_through_the_menu(zop_panel):
    zop_panel.wait_led("Status", "on", timeout_ms=60000)
    zop_panel.click("Down")


def write_picture_never_shown(path):
    """A picture of the LCD's size in a colour of no grey level: a wait for it
    fails however slowly the host redraws."""
    width, height = 256, 160
    rows = (bytes([0]) + bytes([255, 0, 255]) * width) * height

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as png:
        png.write(bytes([137, 80, 78, 71, 13, 10, 26, 10]) + chunk(b"IHDR", header)
                  + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


@pytest.mark.parametrize("key", ["Down"])
def test_sees_another_screen(zop_panel, tmp_path, key):
    zop_panel.wait_led("Status", "on", timeout_ms=60000)
    zop_panel.click("Main Menu")
    zop_panel.wait_led("ExtendedMenu", "on", timeout_ms=5000)
    zop_panel.save_lcd(str(tmp_path / "before.png"))
    zop_panel.click(key)
    write_picture_never_shown(tmp_path / "never_shown.png")
    zop_panel.wait_lcd(str(tmp_path / "never_shown.png"), timeout_ms=300)


def test_without_a_simulator():
    pass
'''

# Each test, while it runs, finds its live view linked from the index and
# from its own page, and the view served.
LIVE_TESTS = '''
import os
import time
import urllib.request

import pytest

from zopsim.pytest_plugin import report_folder_name


def page(path):
    try:
        with open(path) as html:
            return html.read()
    except FileNotFoundError:
        return ""


@pytest.mark.parametrize("n", [1, 2])
def test_is_watched_live(zop_simulator, request, n):
    url = zop_simulator.live_view_url
    assert url.startswith("http://127.0.0.1:")
    reports = request.config.getoption("zop_report")
    index = os.path.join(reports, "index.html")
    deadline = time.monotonic() + %(bound)s
    # The controller writes the index once it has the setup's report.
    while 'href="%%s">live view</a>' %% url not in page(index):
        assert time.monotonic() < deadline, "no live link on the index: " + page(index)
        time.sleep(0.05)
    own = page(os.path.join(reports, report_folder_name(request.node.nodeid), "index.html"))
    assert 'watch it live at <a href="%%s">' %% url in own
    with urllib.request.urlopen(url, timeout=%(bound)s) as served:
        assert b"<canvas" in served.read()
'''

# The rows of a report's step table: (number, step, status, message).
STEP_ROW = re.compile(r'<tr class="(\w+)" id="step-(\d+)"><td class="num">\d+</td><td>(.*?)</td>'
                      r'<td class="status">[^<]*</td>(?:<td class="num">[^<]*</td>){2}'
                      r'<td class="message">(.*?)</td></tr>', re.S)


class PythonPackageTest(e2e.unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.python = e2e.interpreter_with("setuptools", "pip", "pytest", "xdist")
        cls.scratch = tempfile.TemporaryDirectory(prefix="zop-e2e-package-")
        cls.target = os.path.join(cls.scratch.name, "site")
        os.mkdir(os.path.join(cls.scratch.name, "runs"))
        # setuptools builds in the source folder: in a copy, so that the
        # checkout stays clean and parallel runs do not meet.
        source = os.path.join(cls.scratch.name, "source")
        shutil.copytree(os.path.join(ROOT, "python"), source,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
        installed = subprocess.run(
            [cls.python, "-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation",
             "--disable-pip-version-check", "--no-cache-dir", "--target", cls.target,
             source],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        if installed.returncode != 0:
            cls.scratch.cleanup()
            raise AssertionError("pip install failed:\n" + installed.stdout.decode()
                                 + installed.stderr.decode())

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def pytest(self, *arguments, cwd, with_host=True):
        # Only the installed package is on the path: not python/ of this checkout.
        env = {key: value for key, value in os.environ.items() if not key.startswith("ZOP_")}
        env.update(PYTHONPATH=self.target, PYTHONDONTWRITEBYTECODE="1", ZOP_SIMULATOR=e2e.BINARY)
        if with_host:
            env["ZOP_DEMO_HOST"] = os.path.join(e2e.BUILD_DIR, "zopdemohost")
        return subprocess.run(
            [self.python, "-m", "pytest", "-p", "no:cacheprovider", "--basetemp",
             os.path.join(self.scratch.name, "runs", self.id().rsplit(".", 1)[-1]), *arguments],
            cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=240)

    def test_installed_where_asked_with_the_plugin_registered(self):
        names = os.listdir(self.target)
        self.assertIn("zopsim", names)
        metadata = [name for name in names if re.fullmatch(r"zopsim-[\d.]+\.dist-info", name)]
        self.assertEqual(len(metadata), 1, names)
        # Released together: the package has the program's version.
        program = subprocess.run([e2e.BINARY, "--version"], capture_output=True, text=True)
        self.assertEqual(metadata[0], "zopsim-%s.dist-info" % program.stdout.split()[-1])
        with open(os.path.join(self.target, metadata[0], "entry_points.txt")) as entry_points:
            self.assertIn("[pytest11]\nzopsim = zopsim.pytest_plugin", entry_points.read())

    def test_the_example_passes_on_several_workers(self):
        done = self.pytest("-n", "4", "-v", EXAMPLE, cwd=EXAMPLE)
        output = done.stdout.decode() + done.stderr.decode()
        self.assertEqual(done.returncode, 0, output)
        passed = re.findall(r"^\[(gw\d+)\] \[\s*\d+%\] PASSED (\S+)", output, re.MULTILINE)
        self.assertEqual(len(passed), 5, output)
        self.assertGreater(len({worker for worker, _ in passed}), 1, output)
        self.assertRegex(output, r"\n=+ 5 passed in ")

    def test_failures_report_the_simulator_output_a_panel_picture_and_its_exit_status(self):
        suite = os.path.join(self.scratch.name, "failing")
        os.makedirs(suite)
        with open(os.path.join(suite, "test_failing.py"), "w") as test_file:
            test_file.write(FAILING_TESTS % {"bound": e2e.WAIT_LIMIT})
        # No host program: the second test plays the host itself.
        done = self.pytest("-n", "2", "-rA", suite, cwd=suite, with_host=False)
        output = done.stdout.decode() + done.stderr.decode()
        self.assertEqual(done.returncode, 1, output)
        self.assertIn("deliberately wrong", output)
        self.assertRegex(output, r"-+ zop simulator output \(\S+simulator\.log\) -+\n")
        self.assertIn("Control channel listening on 127.0.0.1:", output)
        picture = re.search(r"-+ zop panel snapshot -+\n(\S+\.png)\n", output)
        self.assertIsNotNone(picture, output)
        with open(picture.group(1), "rb") as png:
            self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")
        # The test passed, but the simulator it left ended with an error.
        self.assertIn("ERROR at teardown of test_a_host_that_ends_the_panel", output)
        self.assertIn("SimulatorError: the simulator ended with status 1", output)
        self.assertRegex(output, r"\n=+ 1 failed, 1 passed, 1 error in ")

    def test_zop_report_writes_each_tests_report_and_an_index(self):
        suite = os.path.join(self.scratch.name, "reported")
        os.makedirs(suite)
        with open(os.path.join(suite, "test_reported.py"), "w") as test_file:
            test_file.write(REPORTED_TESTS)
        reports = os.path.join(self.scratch.name, "reports")
        done = self.pytest("-n", "2", "--zop-report", reports, suite, cwd=suite)
        output = done.stdout.decode() + done.stderr.decode()
        self.assertEqual(done.returncode, 1, output)
        self.assertRegex(output, r"\n=+ 1 failed, 2 passed in ")

        # The index, written once by the controller, links each test's report.
        with open(os.path.join(reports, "index.html")) as page:
            index = page.read()
        self.assertIn("script-src 'none'", index)
        rows = re.findall(r'<tr id="([^"]+)"><td>(.*?)</td><td class="(\w+)">', index)
        outcomes = {re.sub(r"<[^>]+>", "", cell).split(" ")[0]: (folder, cell, outcome)
                    for folder, cell, outcome in rows}
        self.assertEqual(sorted((test.split("::")[1], outcome)
                                for test, (_, _, outcome) in outcomes.items()),
                         [("test_clicks_through_the_menu", "passed"),
                          ("test_sees_another_screen[Down]", "failed"),
                          ("test_without_a_simulator", "passed")], index)
        for test, (folder, cell, _) in outcomes.items():
            # Safe names: no separators, brackets or dots leading.
            self.assertRegex(folder, r"^[A-Za-z0-9][A-Za-z0-9._-]*$")
            self.assertEqual('<a href="%s/index.html">' % folder in cell,
                             "without" not in test, cell)

        def steps(test_name):
            folder = next(folder for test, (folder, _, _) in outcomes.items()
                          if test.endswith(test_name))
            with open(os.path.join(reports, folder, "index.html")) as page:
                html = page.read()
            return folder, html, [(status, step, message)
                                  for status, _, step, message in STEP_ROW.findall(html)]

        _, html, passed = steps("test_clicks_through_the_menu")
        self.assertIn('id="verdict">PASSED<', html)
        self.assertEqual([(status, step) for status, step, _ in passed],
                         [("passed", "wait 60000 led Status on"), ("passed", "click Down 5000"),
                          ("passed", "quit")], html)

        folder, html, failed = steps("test_sees_another_screen[Down]")
        self.assertIn('id="verdict">FAILED<', html)
        self.assertEqual([(status, step.split(" ")[0]) for status, step, _ in failed],
                         [("passed", "wait"), ("passed", "click"), ("passed", "wait"),
                          ("passed", "save-lcd"), ("passed", "click"), ("failed", "wait"),
                          # The plugin's picture of the panel for pytest's report.
                          ("passed", "save-panel"), ("passed", "save-lcd"), ("passed", "quit")],
                         html)
        self.assertRegex(failed[5][2], r"timeout after 300 ms: expected the LCD equal to \S+"
                                       r"never_shown\.png, seen \d+ LCD pixels? differs? in ")
        # The comparison's three pictures, in the report's folder.
        for picture in ("expected", "actual", "difference"):
            self.assertRegex(html, r'<img src="[^"]+" alt="%s">' % picture)
        for name in re.findall(r'<img src="([^"/]+\.png)"', html):
            with open(os.path.join(reports, folder, name), "rb") as png:
                self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n", name)
        self.assertIn('id="lcd-recording"', html)
        self.assertIn('<svg id="timeline"', html)
        self.assertIn("Trace around failures", html)

    def test_zop_live_view_links_each_running_test_and_no_link_stays_after_the_run(self):
        suite = os.path.join(self.scratch.name, "live")
        os.makedirs(suite)
        with open(os.path.join(suite, "test_live.py"), "w") as test_file:
            test_file.write(LIVE_TESTS % {"bound": e2e.WAIT_LIMIT})
        reports = os.path.join(self.scratch.name, "live-reports")
        done = self.pytest("-n", "2", "--zop-report", reports, "--zop-live-view", suite, cwd=suite,
                           with_host=False)
        output = done.stdout.decode() + done.stderr.decode()
        self.assertEqual(done.returncode, 0, output)
        self.assertRegex(output, r"\n=+ 2 passed in ")
        pages = [os.path.join(reports, "index.html")] + [
            os.path.join(reports, folder, "index.html") for folder in os.listdir(reports)
            if os.path.isdir(os.path.join(reports, folder))]
        self.assertEqual(len(pages), 3, pages)
        for path in pages:
            with open(path) as page:
                html = page.read()
            self.assertNotIn("live view", html, path)
            self.assertNotIn("live-view", html, path)
            self.assertNotIn("refresh", html, path)


if __name__ == "__main__":
    e2e.main()
