"""The live view (-live-view PORT) in real browsers: Debian's chromium and
firefox-esr driven by puppeteer-core (tests/browser). The page shows what the
panel shows, its clicks reach the panel as the window's do, a read-only page
changes nothing, the window program serves the same view as the headless
one, a browser that stops reading costs the panel nothing, and only the
simulator's own user gets in. While a scenario run is going, its report
links to the live view; when it has ended, nothing does."""

import json
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import threading
import urllib.request

import e2e_support as e2e

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "python"))
import zopcontrol  # noqa: E402

BROWSER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser")
DRIVER = os.path.join(BROWSER_DIR, "drive_live_view.mjs")
BROWSERS = {"chromium": "/usr/bin/chromium", "firefox": "/usr/bin/firefox-esr"}
SYSTEM_PYTHON = "/usr/bin/python3"
NOBODY = 65534
STATUS_LED = 6

# Runs until the test, as the host, lights the Status LED.
WAITS_FOR_THE_HOST = """\
timeout: 600000
steps:
  - expect-led: {led: Status, state: on, timeout: 600000}
"""

# Where the page's Main Menu key is (its hit area runs from 166,247 to 227,303).
MAIN_MENU = (190, 270)
STATUS_BIT = 0x0001
MAIN_MENU_BIT = 0x0004
MAIN_MENU_LED = 4  # its id in LED packages
MAIN_MENU_LED_BIT = 1 << 2  # its bit in the page's lit LEDs


def browser_missing(name):
    if shutil.which("node") is None:
        return "node is not installed"
    if not os.path.exists(BROWSERS[name]):
        return "%s is not installed (scripts/install-deps.sh installs it)" % BROWSERS[name]
    if not os.path.isdir(os.path.join(BROWSER_DIR, "node_modules", "puppeteer-core")):
        return "puppeteer-core is not installed (scripts/install-deps.sh installs it)"
    return None


class Browser:
    """A browser driven line by line: one for every case of a test class
    (starting it is the slow part), a new page for each."""

    def __init__(self, name):
        self.process = subprocess.Popen(["node", DRIVER, name], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=BROWSER_DIR)
        self.stderr = e2e.OutputCollector(self.process.stderr)
        self.answers = queue.Queue()
        self.started = False
        threading.Thread(target=self._read_answers, daemon=True).start()

    def open(self, url):
        """A new page on `url`, once it has drawn its first state."""
        if not self.started:
            # Starting a browser is the slowest thing a test here waits for.
            self.answer(e2e.WAIT_LIMIT * 3)
            self.started = True
        self.process.stdin.write(("open %s\n" % url).encode())
        self.process.stdin.flush()
        self.answer(e2e.WAIT_LIMIT * 2)

    def _read_answers(self):
        for line in self.process.stdout:
            self.answers.put(line.decode())
        self.answers.put(None)

    def answer(self, limit=e2e.WAIT_LIMIT):
        try:
            line = self.answers.get(timeout=limit)
        except queue.Empty:
            raise AssertionError("the browser did not answer; its errors: " + self.stderr.text())
        if line is None:
            raise AssertionError("the browser driver ended: " + self.stderr.text())
        return json.loads(line)

    def ask(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        return self.answer()

    def close(self):
        try:
            if self.process.poll() is None:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.flush()
        except BrokenPipeError:
            pass
        e2e.stop_process(self.process)
        self.stderr.thread.join(timeout=e2e.WAIT_LIMIT)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


def bmp_rows(path):
    """The rows of a 32-bit BMP file, top first, as strings of "rrggbb"."""
    with open(path, "rb") as picture:
        data = picture.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    rows = []
    for y in range(abs(height)):
        stored = abs(height) - 1 - y if height > 0 else y
        start = offset + stored * width * 4
        rows.append("".join("%02x%02x%02x" % (data[at + 2], data[at + 1], data[at])
                            for at in range(start, start + width * 4, 4)))
    return rows


def open_stalled_viewer(url):
    """A viewer that opens the view's WebSocket and never reads from it, with
    a small receive buffer: the server soon has a state it cannot send."""
    port = int(url.rsplit(":", 1)[1].strip("/"))
    stalled = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.settimeout(e2e.WAIT_LIMIT)
    stalled.connect(("127.0.0.1", port))
    stalled.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                     % port).encode())
    return stalled


def display_flood():
    """Some 4000 display packages over the whole LCD, each bank of each column
    written many times over, ending on a picture of its own."""
    packages = []
    for n in range(4000):
        column, bank = (n * 37) % 128 // 64 * 64, n % 20
        packages.append(e2e.two_bit_pixel_package(column, bank, [(n * 7 + i) & 0xFF for i in range(64)]))
    return b"".join(packages)


def flash_round_trip(host):
    """Asks for the flash status and waits for the answer: the panel has then
    handled everything sent before."""
    host.send(bytes([0xE7, 0x05, 0x00, 0x06, 0x00]))
    host.read_until(bytes([0xE7, 0x05, 0x00, 0x07, 0x00]))


class LiveViewServing:
    """Starts a simulator with the live view and its control channel."""

    def start(self, *arguments, xvfb=None):
        """The headless program, or the window program on `xvfb`."""
        mode = ["-headless"] if xvfb is None else []
        self.simulator = self.enterContext(e2e.Simulator(
            xvfb, *mode, "-port", "0", "-control", "0", "-live-view", "0", "-ready-file", "ready.json",
            *arguments))
        ready = os.path.join(self.simulator.workdir, "ready.json")
        e2e.wait_until(lambda: os.path.exists(ready), "the ready file")
        with open(ready) as info:
            self.ready = json.load(info)
        self.panel = self.enterContext(zopcontrol.Panel(self.ready["control_port"],
                                                        connect_timeout=e2e.WAIT_LIMIT))


# One of each browser there is for the whole script: they start together,
# each while the cases before its own run (firefox takes seconds).
STARTED_BROWSERS = {}


def setUpModule():
    for name in BROWSERS:
        if not browser_missing(name):
            STARTED_BROWSERS[name] = Browser(name)


def tearDownModule():
    for browser in STARTED_BROWSERS.values():
        browser.close()


class BrowserCases(LiveViewServing):
    """What a page does in one browser; a subclass names the browser."""

    browser_name = None

    @classmethod
    def setUpClass(cls):
        cls.missing = browser_missing(cls.browser_name)
        cls.browser = STARTED_BROWSERS.get(cls.browser_name)

    def setUp(self):
        if self.missing:
            self.skipTest("no %s for the live view: %s" % (self.browser_name, self.missing))

    def open_page(self):
        self.browser.open(self.ready["live_view_url"])
        return self.browser

    def wait_for_page(self, browser, condition, what):
        return e2e.wait_until(lambda: (lambda state: state if condition(state) else None)(browser.ask("state")),
                              what, interval=0.1)

    def assert_page_shows_the_lcd_after_a_flood(self, browser):
        host = e2e.Host.connect(self.ready["tcp_port"])
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        host.send(display_flood())
        flash_round_trip(host)  # the panel has taken every package before it
        levels = self.panel.lcd()
        self.wait_for_page(browser, lambda state: state["lcd"] == levels, "the page showing the panel's LCD")
        self.panel.save_lcd(os.path.join(self.simulator.workdir, "lcd.bmp"))
        self.assertEqual(browser.ask("lcd-pixels"), bmp_rows(os.path.join(self.simulator.workdir, "lcd.bmp")))
        self.assertIn("host connected", browser.ask("state")["status"]["title"])

    def assert_ctrl_click_holds_main_menu(self, browser):
        browser.ask("click %d %d ctrl" % MAIN_MENU)
        e2e.wait_until(lambda: self.panel.key_state() == MAIN_MENU_BIT, "Main Menu held")
        self.wait_for_page(browser, lambda state: state["keyWord"] == MAIN_MENU_BIT, "the pressed key drawn")

    def test_the_page_shows_the_lcd_the_panel_saves_after_a_display_flood(self):
        self.start()
        # The ready file may be there before the output reader has the line.
        self.simulator.wait_for_output("Live view on " + self.ready["live_view_url"])
        self.assert_page_shows_the_lcd_after_a_flood(self.open_page())

    def test_a_click_reaches_the_host_and_ctrl_keeps_a_key_held(self):
        self.start()
        browser = self.open_page()
        host = e2e.Host.connect(self.ready["tcp_port"])
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        browser.ask("click %d %d" % MAIN_MENU)
        self.assertEqual(host.keyboard_words_until(MAIN_MENU_BIT), [MAIN_MENU_BIT, 0])
        host.send(e2e.led_package(MAIN_MENU_LED, True))
        self.wait_for_page(browser, lambda state: state["litLeds"] & MAIN_MENU_LED_BIT, "the lit Main Menu LED")
        self.assert_ctrl_click_holds_main_menu(browser)

    def test_a_read_only_page_changes_nothing(self):
        self.start("-live-view-readonly")
        browser = self.open_page()
        browser.ask("click %d %d ctrl" % MAIN_MENU)
        # Past the page's own guard, straight onto its socket.
        browser.ask("send down %d %d" % MAIN_MENU)
        browser.ask("send key 83 down")
        # A change made afterwards through the control channel reaches the
        # page; by then the server has read what the page sent before it.
        self.panel.press("Status")
        state = self.wait_for_page(browser, lambda state: state["keyWord"] != 0, "the Status key drawn")
        self.assertEqual(state["keyWord"], STATUS_BIT)
        self.assertEqual(self.panel.key_state(), STATUS_BIT)


class ChromiumLiveViewTest(BrowserCases, e2e.unittest.TestCase):
    browser_name = "chromium"

    def test_a_click_on_main_menu_makes_the_control_channel_s_led_wait_pass(self):
        self.start("-host", os.path.join(e2e.BUILD_DIR, "zopdemohost"))
        browser = self.open_page()
        self.panel.wait_package("Display", timeout_ms=int(e2e.WAIT_LIMIT * 1000))
        browser.ask("click %d %d" % MAIN_MENU)
        self.panel.wait_led("ExtendedMenu", "on", timeout_ms=int(e2e.WAIT_LIMIT * 1000))
        # The page shows the LED the host lit, as the window would.
        self.wait_for_page(browser, lambda state: state["litLeds"] & MAIN_MENU_LED_BIT, "the lit Main Menu LED")

    def test_the_window_program_serves_the_same_view(self):
        # Its view runs beside Qt's loop: Asio's waits on a thread of their
        # own, every handler on the panel's thread.
        self.start(xvfb=self.enterContext(e2e.Xvfb()))
        self.simulator.wait_for_output("Live view on " + self.ready["live_view_url"])
        browser = self.open_page()
        self.assert_page_shows_the_lcd_after_a_flood(browser)
        self.assert_ctrl_click_holds_main_menu(browser)


class FirefoxLiveViewTest(BrowserCases, e2e.unittest.TestCase):
    browser_name = "firefox"


class LiveViewAccessTest(LiveViewServing, e2e.unittest.TestCase):
    """What the server does whatever the browser: no browser needed."""

    def test_a_page_that_stops_reading_costs_the_panel_nothing(self):
        self.start()
        self.addCleanup(open_stalled_viewer(self.ready["live_view_url"]).close)
        host = e2e.Host.connect(self.ready["tcp_port"])
        self.addCleanup(host.close)
        self.assertEqual(host.read_package(), e2e.POWER_UP_PACKAGE)
        resident_before = resident_kib(self.simulator.process.pid)
        flood = display_flood()
        for _ in range(10):
            host.send(flood)
            flash_round_trip(host)  # the panel answers throughout
        # Every state the flood made would be some 100 MB; only the latest
        # one ever waits for the page.
        growth = resident_kib(self.simulator.process.pid) - resident_before
        self.assertLess(growth, 20 * 1024, "the program grew by %d KiB" % growth)

    def test_another_user_is_refused(self):
        if os.geteuid() != 0 or not shutil.which("setpriv") or not os.path.exists(SYSTEM_PYTHON):
            self.skipTest("needs root, setpriv and %s to connect as nobody" % SYSTEM_PYTHON)
        self.start()
        client = ("import sys, urllib.request, urllib.error\n"
                  "try:\n"
                  "    urllib.request.urlopen(sys.argv[1], timeout=30)\n"
                  "    print('served')\n"
                  "except urllib.error.HTTPError as error:\n"
                  "    print(error.code)\n")
        other = subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                                SYSTEM_PYTHON, "-c", client, self.ready["live_view_url"]],
                               capture_output=True, text=True, timeout=e2e.WAIT_LIMIT)
        self.assertEqual(other.stdout, "403\n", other.stderr)
        e2e.wait_until(lambda: "Live view: refused a connection from user 65534" in self.simulator.stderr.text(),
                       "the refusal on standard error")


class LiveViewReportTest(e2e.unittest.TestCase):
    """The report of a run with -live-view -report DIR: no browser needed."""

    def start(self, *scenarios):
        workdir = self.enterContext(e2e.tempfile.TemporaryDirectory())
        for name in scenarios:
            with open(os.path.join(workdir, name), "w") as out:
                out.write(WAITS_FOR_THE_HOST)
        self.simulator = self.enterContext(e2e.Simulator(
            None, "-headless", "-port", "0", "-live-view", "0", "-ready-file", "ready.json",
            "-report", "report", "-scenario", *scenarios, workdir=workdir))
        ready = os.path.join(workdir, "ready.json")
        e2e.wait_until(lambda: os.path.exists(ready), "the ready file")
        with open(ready) as info:
            self.ready = json.load(info)
        self.host = e2e.Host.connect(self.ready["tcp_port"])
        self.addCleanup(self.host.close)

    def report(self, folder=""):
        try:
            with open(os.path.join(self.simulator.workdir, "report", folder, "index.html")) as page:
                return page.read()
        except FileNotFoundError:
            return ""

    def pass_the_scenario(self):
        self.host.read_until(e2e.POWER_UP_PACKAGE)
        self.host.send(e2e.led_package(STATUS_LED, True))

    def assert_links_to_the_live_view(self, page):
        url = self.ready["live_view_url"]
        self.assertIn('watch it live at <a href="%s">' % url, page)
        self.assertIn("The link works only while the run goes on", page)
        with urllib.request.urlopen(url, timeout=e2e.WAIT_LIMIT) as served:
            self.assertIn("<canvas", served.read().decode())

    def finish(self):
        self.assertEqual(self.simulator.wait_for_exit(), 0, self.simulator.stderr.text())
        page = self.report()
        self.assertNotIn("live-view", page)
        self.assertIn('id="verdict">PASSED<', page)
        return page

    def test_a_running_scenario_s_page_links_to_the_live_view_until_its_report_replaces_it(self):
        self.start("waits.yaml")
        page = self.report()  # written before the ready file
        self.assertIn('id="verdict">RUNNING<', page)
        self.assert_links_to_the_live_view(page)
        self.pass_the_scenario()
        self.assertIn("expect-led", self.finish())

    def test_a_suite_s_index_links_to_the_live_view_while_the_suite_runs(self):
        self.start("first.yaml", "second.yaml")
        self.assert_links_to_the_live_view(self.report())
        self.pass_the_scenario()
        page = e2e.wait_until(lambda: (lambda page: "1 of 2 passed" in page and page)(self.report()),
                              "the first scenario passed on the index")
        self.assert_links_to_the_live_view(page)
        # A scenario's own page is written when it has ended: it never links.
        self.assertNotIn("live-view", self.report("01-first"))
        self.pass_the_scenario()  # the panel's reset between them greets the host again
        self.assertIn("2 of 2 passed", self.finish())


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


if __name__ == "__main__":
    e2e.main()
