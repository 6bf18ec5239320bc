"""pytest plugin: a headless simulator for each test.

Fixtures (function scope):
    zop_simulator  a started zopsim.Simulator in the test's tmp_path
    zop_panel      its control client (zopsim.control.Panel); .simulator is the Simulator

Each test gets its own folder and ports chosen by the system, so the tests
spread over any number of pytest-xdist workers (-n auto). Settings, first
found wins:
    simulator   --zop-simulator PATH, $ZOP_SIMULATOR, ini zop_simulator, ZOPSimulator on PATH
    host        --zop-host PATH, $ZOP_HOST, $ZOP_DEMO_HOST, ini zop_host (none: no host)
    host args   --zop-host-arg ARG (repeatable), ini zop_host_args
    options     ini zop_options (more simulator options)
    clock       --zop-clock real|fast|stepped, ini zop_clock (default: real)
    reports     --zop-report DIR: each test's simulator writes the HTML report
                of its control session to DIR/<test id>/index.html (the test
                id made a safe folder name), and DIR/index.html links them all
                with each test's outcome. The page carries the test's own
                verdict: its outcome, error, traceback and the pictures of its
                failure (the LCD and the panel; with wait_for_lcd(expected rows)
                also the LCD expected, the difference and the packages that
                drew it)
    live view   --zop-live-view, ini zop_live_view: each test's simulator shows
                its panel in the browser (-live-view); with --zop-report, the
                index links each running test to its live view, and so does the
                test's own page until its report replaces it. The links work
                only while their test runs: its simulator serves the view.
                zop_simulator.live_view_url is the address.

A test fails at once when the host program ends during it ("Host program
NAME ended with status N"), unless it is marked @pytest.mark.zop_host_may_end.

When a test fails, its report gets the simulator's last output lines and a
picture of the panel at that moment (panel-snapshot.png in the test's folder).
"""

import hashlib
import html
import os
import re
import stat
import sys
import tempfile
import time
import urllib.parse

import pytest

from .control import ControlError
from .simulator import Simulator, SimulatorError

OUTPUT_LINES = 60
LIVE_VIEW_PROPERTY = "zop_live_view"


def pytest_addoption(parser):
    group = parser.getgroup("zopsim", "ZOPSimulator")
    group.addoption("--zop-simulator", metavar="PATH", help="the ZOPSimulator program")
    group.addoption("--zop-host", metavar="PATH", help="the host program under test")
    group.addoption("--zop-host-arg", metavar="ARG", action="append", default=None,
                    help="an argument for the host program (repeatable)")
    group.addoption("--zop-report", metavar="DIR",
                    help="an HTML report of each test's simulator in DIR/<test id>/, "
                         "and DIR/index.html linking them")
    group.addoption("--zop-live-view", action="store_true", default=None,
                    help="show each test's panel in the browser while it runs; "
                         "the reports link to it")
    group.addoption("--zop-clock", metavar="MODE", choices=("real", "fast", "stepped"),
                    help="panel time of each test's simulator: real (default), fast or stepped")
    parser.addini("zop_simulator", "the ZOPSimulator program")
    parser.addini("zop_clock", "panel time: real, fast or stepped")
    parser.addini("zop_host", "the host program under test")
    parser.addini("zop_host_args", "arguments for the host program", type="args")
    parser.addini("zop_options", "more options for the simulator", type="args")
    parser.addini("zop_live_view", "show each test's panel in the browser", type="bool", default=False)


def _setting(config, option, environment, ini):
    value = config.getoption(option)
    for name in environment:
        value = value or os.environ.get(name)
    if value:
        return value
    value = config.getini(ini)
    if value and os.sep in value and config.inipath is not None:
        # A path in the ini file is relative to that file.
        return os.path.join(os.path.dirname(str(config.inipath)), value)
    return value or None


def report_folder_name(nodeid):
    """A folder name for a test id: letters, digits, '.', '-' and '_' only,
    never hidden, bounded in length, and a hash of the whole id so that ids
    that differ only in what was replaced still get folders of their own."""
    name = re.sub(r"[^A-Za-z0-9._-]+", "_", nodeid.replace("::", ".")).strip("._-")[:120]
    digest = hashlib.sha256(nodeid.encode("utf-8", "surrogateescape")).hexdigest()[:10]
    return "%s-%s" % (name or "test", digest)


def _report_root(config):
    root = config.getoption("zop_report")
    return os.path.abspath(root) if root else None


@pytest.fixture
def zop_simulator(request, tmp_path):
    """The simulator, headless, with the host program under test connected."""
    config = request.config
    host_args = config.getoption("zop_host_arg")
    options = list(config.getini("zop_options"))
    report_root = _report_root(config)
    if report_root:
        options += ["-report", os.path.join(report_root, report_folder_name(request.node.nodeid))]
    if config.getoption("zop_live_view") or config.getini("zop_live_view"):
        options += ["-live-view", "0"]
    simulator = Simulator(
        program=_setting(config, "zop_simulator", ["ZOP_SIMULATOR"], "zop_simulator") or "ZOPSimulator",
        host=_setting(config, "zop_host", ["ZOP_HOST", "ZOP_DEMO_HOST"], "zop_host"),
        host_args=host_args if host_args is not None else config.getini("zop_host_args"),
        options=options,
        workdir=str(tmp_path),
        clock=config.getoption("zop_clock") or config.getini("zop_clock") or None)
    simulator.start()
    if simulator.live_view_url:
        # Reaches the report index with the setup's report, from any worker.
        request.node.user_properties.append((LIVE_VIEW_PROPERTY, simulator.live_view_url))
    try:
        if request.node.get_closest_marker("zop_host_may_end"):
            simulator.panel.host_may_end()
        yield simulator
    finally:
        seen_by_test = simulator.stopped
        status = simulator.stop()
    # A simulator that ended with an error (a fatal error from what the host
    # sent, a flash it could not save, a hang that needed SIGKILL) tells of a
    # fault the test itself may not have seen; a test that called stop()
    # has seen the status and judged it.
    if status != 0 and not seen_by_test:
        raise SimulatorError("the simulator ended with status %s" % status, status,
                             simulator.output_tail(OUTPUT_LINES))


@pytest.fixture
def zop_panel(zop_simulator):
    """The simulator's control client."""
    panel = zop_simulator.panel
    panel.simulator = zop_simulator
    return panel


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when != "call":
        return
    simulator = getattr(item, "funcargs", {}).get("zop_simulator")
    if simulator is None or simulator.process is None:
        return
    pictures = {}
    if report.failed:
        if simulator.exit_status is None:
            try:
                pictures["panel"] = simulator.save_panel()
                pictures["actual"] = simulator.save_lcd()
                report.sections.append(("zop panel snapshot", pictures["panel"]))
            except Exception as error:  # the report matters more than the picture
                report.sections.append(("zop panel snapshot", "not taken: %s" % error))
        else:
            report.sections.append(("zop simulator", "ended with status %s" % simulator.exit_status))
        report.sections.append(("zop simulator output (%s)" % simulator.output_path,
                                simulator.output_tail(OUTPUT_LINES)))
    if _report_root(item.config) and simulator.exit_status is None:
        _tell_the_verdict(simulator, item.nodeid, report, call, pictures)


def _tell_the_verdict(simulator, nodeid, report, call, pictures):
    """Gives the simulator's report the test's outcome, error, traceback and
    pictures, before the fixture's end stops it: a failed test's page never
    says passed."""
    outcome = "failed" if report.failed else "skipped" if report.skipped else "passed"
    lines = ["outcome: " + outcome, "test: " + _one_line(nodeid)]
    error = call.excinfo.value if call.excinfo is not None else None
    if report.failed and call.excinfo is not None:
        lines.append("message: " + _one_line(call.excinfo.exconly()))
    for name in ("actual", "panel"):
        if name in pictures:
            lines.append("%s: %s" % (name, pictures[name]))
    expected_rows = getattr(error, "expected_rows", None)
    if report.failed and expected_rows:
        expected_file = os.path.join(simulator.workdir, "test-expected-lcd.txt")
        with open(expected_file, "w") as out:
            out.write("\n".join(expected_rows) + "\n")
        lines.append("expected-lcd: " + expected_file)
    details = report.longreprtext if report.failed else ""
    verdict = os.path.join(simulator.workdir, "test-result.txt")
    with open(verdict, "w", encoding="utf-8", errors="surrogateescape") as out:
        out.write("\n".join(lines) + "\n\n" + details)
    try:
        with simulator.connect(timeout=2.0) as client:
            client.test_result(verdict)
    except (ControlError, OSError) as problem:
        report.sections.append(("zop report", "the test's verdict was not taken: %s" % problem))


def _one_line(text):
    lines = [line for line in str(text).splitlines() if line.strip()]
    return " | ".join(lines) if len(lines) <= 3 else " | ".join(lines[:3]) + " | ..."


# The index of the reports: outcomes gathered where pytest reports them (with
# pytest-xdist, on the controller, from every worker) and written once at the
# end of the session by that process alone.

_INDEX_STYLE = """
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;background:#fafafa}
table{border-collapse:collapse;background:#fff}
td,th{border:1px solid #ccc;padding:3px 8px;text-align:left;vertical-align:top}
td.num{text-align:right;font-variant-numeric:tabular-nums}
.passed{color:#186a18;font-weight:bold}.failed,.error{color:#b00;font-weight:bold}
.skipped{color:#777}.running{color:#1d4f91;font-weight:bold}
.live{padding:6px 10px;background:#eef4fd;border:1px solid #b8cdee;border-radius:4px}
"""


def _check_report_folder(root):
    """A report folder that cannot be written ends the run at once, in one line."""
    try:
        os.makedirs(root, exist_ok=True)
        probe = tempfile.NamedTemporaryFile(dir=root, prefix=".zopsim-probe-")
        probe.close()
    except OSError as error:
        raise pytest.UsageError("--zop-report %s: cannot write there: %s"
                                % (root, error.strerror or error)) from None


class _ReportIndex:
    """With live views, the index is also written as each test starts and
    ends, so that it links the tests running now to their views."""

    def __init__(self, root):
        self.root = root
        self.tests = {}  # node id -> [outcome, seconds]
        self.live = {}  # node id -> the live view of the test running

    def pytest_runtest_logreport(self, report):
        self._note_outcome(report)
        if report.when == "setup":
            url = dict(report.user_properties).get(LIVE_VIEW_PROPERTY)
            if url:
                self.live[report.nodeid] = url
                self.write()
        elif report.when == "teardown" and self.live.pop(report.nodeid, None):
            self.write()

    def _note_outcome(self, report):
        entry = self.tests.setdefault(report.nodeid, ["passed", 0.0])
        entry[1] += getattr(report, "duration", 0.0) or 0.0
        if report.when == "call":
            if report.failed:
                entry[0] = "failed"
            elif report.skipped:
                entry[0] = "skipped"
        elif report.failed:
            entry[0] = "error"
        elif report.skipped and report.when == "setup":
            entry[0] = "skipped"

    @pytest.hookimpl(trylast=True)
    def pytest_sessionfinish(self):
        self.write()

    def write(self):
        rows = []
        counts = {}
        # By test id: workers finish in any order.
        for nodeid, (outcome, seconds) in sorted(self.tests.items()):
            folder = report_folder_name(nodeid)
            if os.path.isfile(os.path.join(self.root, folder, "index.html")):
                test = '<a href="%s/index.html">%s</a>' % (
                    html.escape(urllib.parse.quote(folder)), html.escape(nodeid))
            else:
                test = html.escape(nodeid) + " <small>(no simulator)</small>"
            live = self.live.get(nodeid)
            if live:
                outcome = "running"
                test += ' <a class="live-view" href="%s">live view</a>' % html.escape(live, quote=True)
            counts[outcome] = counts.get(outcome, 0) + 1
            rows.append('<tr id="%s"><td>%s</td><td class="%s">%s</td><td class="num">%.2f s</td></tr>'
                        % (html.escape(folder, quote=True), test, outcome, outcome, seconds))
        summary = ", ".join("%d %s" % (counts[key], key) for key in sorted(counts)) or "no tests"
        # While tests run with live views the page reloads itself (no script).
        refresh = '<meta http-equiv="refresh" content="5">\n' if self.live else ""
        live_note = ('<p class="live" id="live-views">The tests running now link to their live view. '
                     "A link works only while its test runs.</p>\n" if self.live else "")
        page = ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; "
                "object-src 'none'; base-uri 'none'\">\n%s<title>ZOPSimulator test reports</title>\n"
                "<style>%s</style></head>\n<body>\n<h1>ZOPSimulator test reports</h1>\n"
                "<p id=\"summary\">%s; %s</p>\n%s<table id=\"tests\"><tr><th>Test</th><th>Outcome</th>"
                "<th>Time</th></tr>\n%s\n</table>\n</body></html>\n"
                % (refresh, _INDEX_STYLE, html.escape(summary),
                   html.escape(time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())), live_note,
                   "\n".join(rows)))
        try:
            self._replace_index(page)
        except OSError as error:
            sys.stderr.write("zopsim: cannot write the report index in %s: %s\n"
                             % (self.root, error.strerror or error))

    def _replace_index(self, page):
        os.makedirs(self.root, exist_ok=True)
        target = os.path.join(self.root, "index.html")
        # Only a regular file is replaced: a link, a device, a FIFO or a
        # folder someone put at the name stays as it is.
        try:
            mode = os.lstat(target).st_mode
        except FileNotFoundError:
            mode = None
        if mode is not None and not stat.S_ISREG(mode):
            sys.stderr.write("zopsim: cannot write %s: it is not a regular file\n" % target)
            return
        # A new file of a unique name, never one someone could have put there first.
        descriptor, temporary = tempfile.mkstemp(prefix=".index.html.", dir=self.root)
        try:
            with os.fdopen(descriptor, "w", encoding="utf-8") as out:
                out.write(page)
            os.chmod(temporary, 0o644)
            os.replace(temporary, target)
        except BaseException:
            os.unlink(temporary)
            raise


def pytest_configure(config):
    config.addinivalue_line("markers", "zop_host_may_end: the host program may end during the "
                                       "test without failing it")
    root = _report_root(config)
    if root and not hasattr(config, "workerinput"):
        _check_report_folder(root)
    # Workers of pytest-xdist send their reports to the controller, which
    # alone gathers the outcomes and writes the index.
    if root and not hasattr(config, "workerinput"):
        config.pluginmanager.register(_ReportIndex(root), "zopsim-report-index")
