#!/usr/bin/env python3
"""Figures of the live view (-live-view), in Debian's chromium (or
firefox-esr) driven by the browser test's driver (tests/browser,
puppeteer-core), of the headless program or the window program:

latency  the time from a display package's arrival to the page drawing its
         pixels: this script, as the host, sends one package that changes the
         LCD's top-left pixel every --spacing ms (more than the view's 40 ms
         state period, so each stands alone), and the page notes the time of
         each state it draws (Chromium's own clock, performance.timeOrigin +
         performance.now()). Both are the machine's wall clock; the package's
         arrival is taken as the moment this script sends it over loopback.
         Median and maximum over --samples packages.
stalled  the host's round trip (a flash status request and its answer, after a
         display package that changes the LCD), one every 10 ms, with no page
         and with a viewer that opened the WebSocket and never reads, each in
         a fresh simulator, in turn --repeats times; median and 99th
         percentile of --round-trips each.
cpu      the simulator's CPU time (user + system, all threads) for a display
         flood (--floods times 4,000 display packages, each flood ended by a
         flash round trip) with no page open and with one page open, each in
         a fresh simulator, taken in turn --repeats times; medians.

    python3 tools/live_view_figures.py --binary build/ZOPSimulator [--browser chromium|firefox]
        [--window] [--samples 200] [--floods 1000] [--round-trips 300] [--repeats 3]
"""

import argparse
import contextlib
import json
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import e2e_support as e2e  # noqa: E402
import test_live_view as live  # noqa: E402

# Kept in the page: [wall ms, level of the top-left LCD pixel] for every
# state drawn (the page adds one to statesDrawn after each drawing).
NOTE_DRAWINGS = """(() => {
  const view = window.zopLiveView;
  let drawn = view.statesDrawn;
  window.zopDrawings = [];
  Object.defineProperty(view, "statesDrawn", {
    get: () => drawn,
    set: (value) => {
      drawn = value;
      window.zopDrawings.push([performance.timeOrigin + performance.now(), (view.lcdLevels[0] >> 6) & 3]);
    },
  });
  return true;
})()"""


class Simulator:
    """A simulator with a live view and this script as its host: the headless
    program, or the window program on `xvfb`."""

    def __init__(self, workdir, xvfb):
        mode = ["-headless"] if xvfb is None else []
        self.process = e2e.Simulator(xvfb, *mode, "-port", "0", "-live-view", "0", "-ready-file", "ready.json",
                                     workdir=workdir)

    def __enter__(self):
        self.process.__enter__()
        ready = os.path.join(self.process.workdir, "ready.json")
        e2e.wait_until(lambda: os.path.exists(ready), "the ready file")
        with open(ready) as info:
            self.ready = json.load(info)
        self.host = e2e.Host.connect(self.ready["tcp_port"])
        if self.host.read_package() != e2e.POWER_UP_PACKAGE:
            raise SystemExit("the simulator did not greet its host")
        return self

    def __exit__(self, *exc):
        self.host.close()
        self.process.__exit__(*exc)
        os.unlink(os.path.join(self.process.workdir, "ready.json"))

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def latency(browser, workdir, xvfb, samples, spacing):
    with Simulator(workdir, xvfb) as simulator:
        browser.open(simulator.ready["live_view_url"])
        browser.ask("eval " + " ".join(NOTE_DRAWINGS.split()))  # one command, one line
        sent = []
        for n in range(samples):
            level = n % 3 + 1  # each differs from the one before
            sent.append((time.time() * 1000, level))
            simulator.host.send(e2e.two_bit_pixel_package(0, 0, [level]))
            time.sleep(spacing / 1000)
        live.flash_round_trip(simulator.host)
        time.sleep(0.2)  # the last state reaches the page
        drawings = browser.ask("eval window.zopDrawings")
    delays = []
    for at, level in sent:
        shown = next((drawn for drawn, seen in drawings if drawn >= at and seen == level), None)
        if shown is None:
            raise SystemExit("the page never drew the package sent at %.1f" % at)
        delays.append(shown - at)
    return delays


def flood_cpu(browser, workdir, xvfb, floods, with_page):
    flood = live.display_flood()
    with Simulator(workdir, xvfb) as simulator:
        if with_page:
            browser.open(simulator.ready["live_view_url"])
        before = simulator.cpu_seconds()
        started = time.monotonic()
        for _ in range(floods):
            simulator.host.send(flood)
            live.flash_round_trip(simulator.host)
        return simulator.cpu_seconds() - before, time.monotonic() - started


def round_trips(workdir, xvfb, count, stalled):
    with Simulator(workdir, xvfb) as simulator:
        viewer = live.open_stalled_viewer(simulator.ready["live_view_url"]) if stalled else None
        times = []
        for n in range(count):
            simulator.host.send(e2e.two_bit_pixel_package(0, 0, [n % 3 + 1]))
            started = time.perf_counter()
            live.flash_round_trip(simulator.host)
            times.append((time.perf_counter() - started) * 1e6)
            time.sleep(0.01)
        if viewer:
            viewer.close()
        return times


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--browser", choices=sorted(live.BROWSERS), default="chromium")
    parser.add_argument("--window", action="store_true", help="the window program (on Xvfb), not -headless")
    parser.add_argument("--samples", type=int, default=200)
    parser.add_argument("--spacing", type=float, default=100.0, help="ms between the latency packages")
    parser.add_argument("--floods", type=int, default=1000)
    parser.add_argument("--round-trips", type=int, default=300)
    parser.add_argument("--repeats", type=int, default=3)
    options = parser.parse_args()
    e2e.BINARY = os.path.abspath(options.binary)
    missing = live.browser_missing(options.browser)
    if missing:
        raise SystemExit("no browser: " + missing)
    with contextlib.ExitStack() as stack:
        xvfb = stack.enter_context(e2e.Xvfb()) if options.window else None
        browser = live.Browser(options.browser)
        stack.callback(browser.close)
        workdir = stack.enter_context(tempfile.TemporaryDirectory(prefix="zop-live-figures-"))
        print("%s program, %s" % ("window" if options.window else "headless", options.browser))
        delays = latency(browser, workdir, xvfb, options.samples, options.spacing)
        print("package to pixels in the page: median %.1f ms, max %.1f ms (%d packages, one every %g ms)"
              % (statistics.median(delays), max(delays), len(delays), options.spacing))
        runs = {False: [], True: []}
        trips = {False: [], True: []}
        for _ in range(options.repeats):
            for with_page in (False, True):
                runs[with_page].append(flood_cpu(browser, workdir, xvfb, options.floods, with_page))
                trips[with_page] += round_trips(workdir, xvfb, options.round_trips, with_page)
        for with_page, label in ((False, "no page"), (True, "one page open")):
            cpu = statistics.median(seconds for seconds, _ in runs[with_page])
            wall = statistics.median(seconds for _, seconds in runs[with_page])
            print("display flood (%d x 4,000 packages), %s: CPU %.2f s in %.2f s (%.0f%% of a core)"
                  % (options.floods, label, cpu, wall, 100 * cpu / wall))
        for stalled, label in ((False, "no page"), (True, "a page that never reads")):
            print("host round trip, %s: median %.0f us, 99th percentile %.0f us (%d)"
                  % (label, statistics.median(trips[stalled]), percentile(trips[stalled], 0.99),
                     len(trips[stalled])))


if __name__ == "__main__":
    main()
