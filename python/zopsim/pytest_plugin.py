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

When a test fails, its report gets the simulator's last output lines and a
picture of the panel at that moment (panel-snapshot.png in the test's folder).
"""

import os

import pytest

from .simulator import Simulator, SimulatorError

OUTPUT_LINES = 60


def pytest_addoption(parser):
    group = parser.getgroup("zopsim", "ZOPSimulator")
    group.addoption("--zop-simulator", metavar="PATH", help="the ZOPSimulator program")
    group.addoption("--zop-host", metavar="PATH", help="the host program under test")
    group.addoption("--zop-host-arg", metavar="ARG", action="append", default=None,
                    help="an argument for the host program (repeatable)")
    parser.addini("zop_simulator", "the ZOPSimulator program")
    parser.addini("zop_host", "the host program under test")
    parser.addini("zop_host_args", "arguments for the host program", type="args")
    parser.addini("zop_options", "more options for the simulator", type="args")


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


@pytest.fixture
def zop_simulator(request, tmp_path):
    """The simulator, headless, with the host program under test connected."""
    config = request.config
    host_args = config.getoption("zop_host_arg")
    simulator = Simulator(
        program=_setting(config, "zop_simulator", ["ZOP_SIMULATOR"], "zop_simulator") or "ZOPSimulator",
        host=_setting(config, "zop_host", ["ZOP_HOST", "ZOP_DEMO_HOST"], "zop_host"),
        host_args=host_args if host_args is not None else config.getini("zop_host_args"),
        options=config.getini("zop_options"),
        workdir=str(tmp_path))
    simulator.start()
    try:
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
    if not report.failed or report.when != "call":
        return
    simulator = getattr(item, "funcargs", {}).get("zop_simulator")
    if simulator is None or simulator.process is None:
        return
    if simulator.exit_status is None:
        try:
            report.sections.append(("zop panel snapshot", simulator.save_panel()))
        except Exception as error:  # the report matters more than the picture
            report.sections.append(("zop panel snapshot", "not taken: %s" % error))
    else:
        report.sections.append(("zop simulator", "ended with status %s" % simulator.exit_status))
    report.sections.append(("zop simulator output (%s)" % simulator.output_path,
                            simulator.output_tail(OUTPUT_LINES)))
