"""A headless ZOPSimulator in a folder of its own, for tests of host software.

    with Simulator("build/ZOPSimulator", host="build/zopdemohost") as sim:
        sim.panel.wait_led("Status", "on", timeout_ms=60000)
        sim.panel.click("Down")
        print(sim.tcp_port, sim.control_port)
    print(sim.exit_status)

The simulator is started with -port 0 -control 0 -ready-file: the system
chooses free ports and the simulator names them in the ready file once it
listens, so any number of simulators run side by side (pytest-xdist) with no
port guessed. Its standard output and error go to simulator.log in its folder,
where it also keeps flash.bin.
"""

import json
import os
import shlex
import shutil
import stat
import subprocess
import tempfile
import time

from .control import ControlError, Panel

__all__ = ["Simulator", "SimulatorError"]

READY_FILE = "ready.json"
OUTPUT_FILE = "simulator.log"
HOST_WRAPPER = "host-program"


class SimulatorError(Exception):
    """The simulator could not be started, or ended badly.

    `exit_status` is the simulator's exit status (negative: the signal that
    ended it; None: still running when given up on); `output` holds the last
    lines it printed.
    """

    def __init__(self, message, exit_status=None, output=""):
        text = message
        if output:
            text += "\n--- last lines of the simulator's output ---\n" + output
        super().__init__(text)
        self.exit_status = exit_status
        self.output = output


class Simulator:
    """One headless simulator process.

    program      the ZOPSimulator executable (a path, or a name on PATH)
    host         the host program under test, started and ended by the simulator
                 (-host); None starts none, and the test can connect to tcp_port
    host_args    arguments for the host program, before the link argument
                 (tcp:127.0.0.1:PORT) that the simulator appends
    options      more simulator options, after the ones above (the last wins)
    workdir      the folder to run in (created if missing); None: a temporary
                 folder, removed by close()
    ready_timeout  seconds to wait for the ready file
    clock        panel time: "real" (None: the simulator's default), "fast"
                 (jumps over the panel's idle waits) or "stepped" (moved only
                 by Panel.advance)
    """

    def __init__(self, program="ZOPSimulator", host=None, host_args=(), options=(), workdir=None,
                 ready_timeout=30.0, env=None, clock=None):
        if clock not in (None, "real", "fast", "stepped"):
            raise ValueError("clock is real, fast or stepped, not %r" % (clock,))
        self.program = program
        self.clock = clock
        self.host = host
        self.host_args = list(host_args)
        self.options = list(options)
        self.ready_timeout = ready_timeout
        self.env = env
        self._own_workdir = workdir is None
        self.workdir = os.path.abspath(workdir) if workdir else None
        self.process = None
        self.info = None
        self.stopped = False  # stop() was called
        self._panel = None
        self._output = None

    # Starting.

    def start(self):
        """Starts the simulator and waits until it listens; raises SimulatorError
        when it ends before or the ready file does not come in time."""
        if self.process is not None:
            raise RuntimeError("the simulator was started already")
        if self._own_workdir:
            self.workdir = tempfile.mkdtemp(prefix="zopsim-")
        else:
            os.makedirs(self.workdir, exist_ok=True)
        ready_path = os.path.join(self.workdir, READY_FILE)
        if os.path.lexists(ready_path):
            os.unlink(ready_path)  # left by an earlier run in the same folder

        command = [self._resolve(self.program), "-headless", "-port", "0", "-control", "0",
                   "-ready-file", ready_path]
        if self.host:
            command += ["-host", self._host_command()]
        if self.clock:
            command += ["-clock", self.clock]
        command += [str(option) for option in self.options]

        self._output = open(self.output_path, "ab")
        try:
            self.process = subprocess.Popen(command, cwd=self.workdir, env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=self._output,
                                            stderr=subprocess.STDOUT)
        except OSError as error:
            self._output.close()
            raise SimulatorError("cannot start %s: %s" % (command[0], error)) from error
        try:
            self.info = self._wait_for_ready_file(ready_path)
        except BaseException:
            self._end_process(quit_timeout=0)
            raise
        return self

    def _resolve(self, program):
        if os.sep in program:
            return os.path.abspath(program)
        found = shutil.which(program)
        if not found:
            raise SimulatorError("no program %r on the search path" % program)
        return found

    def _host_command(self):
        """The host program as the one word -host takes: the program itself, or a
        script beside the simulator that runs it with its arguments."""
        host = self._resolve(self.host)
        if not self.host_args and not any(c.isspace() for c in host):
            return host
        wrapper = os.path.join(self.workdir, HOST_WRAPPER)
        if os.path.lexists(wrapper):
            os.unlink(wrapper)  # from an earlier run; never written through
        descriptor = os.open(wrapper, os.O_WRONLY | os.O_CREAT | os.O_EXCL, stat.S_IRWXU)
        with os.fdopen(descriptor, "w") as script:
            script.write("#!/bin/sh\nexec %s \"$@\"\n"
                         % " ".join(shlex.quote(word) for word in [host] + self.host_args))
        return wrapper

    def _wait_for_ready_file(self, path):
        deadline = time.monotonic() + self.ready_timeout
        while True:
            info = self._read_ready_file(path)
            if info is not None:
                return info
            status = self.process.poll()
            if status is not None:
                raise SimulatorError("the simulator ended with status %d before it was ready (in %s)"
                                     % (status, self.workdir), status, self.output_tail())
            if time.monotonic() > deadline:
                raise SimulatorError("the simulator did not write its ready file within %g s (in %s)"
                                     % (self.ready_timeout, self.workdir), None, self.output_tail())
            time.sleep(0.02)

    def _read_ready_file(self, path):
        # The simulator renames the whole file into place: no partial reads.
        try:
            with open(path) as ready_file:
                info = json.load(ready_file)
        except FileNotFoundError:
            return None
        except (OSError, ValueError) as error:
            raise SimulatorError("unreadable ready file %s: %s" % (path, error), self.process.poll(),
                                 self.output_tail()) from error
        if info.get("pid") != self.process.pid:
            return None  # not written by this process
        return info

    # What it is.

    @property
    def pid(self):
        return self.process.pid if self.process else None

    @property
    def tcp_port(self):
        """The port the host connects to; None on a serial link."""
        return self.info.get("tcp_port") if self.info else None

    @property
    def control_port(self):
        return self.info.get("control_port") if self.info else None

    @property
    def live_view_url(self):
        """The live view's address with the option -live-view, else None."""
        return self.info.get("live_view_url") if self.info else None

    @property
    def pty(self):
        """The pseudo-terminal's device with the option -pty, else None."""
        return self.info.get("pty") if self.info else None

    @property
    def output_path(self):
        return os.path.join(self.workdir, OUTPUT_FILE)

    @property
    def exit_status(self):
        """None while running; negative: ended by that signal."""
        return self.process.poll() if self.process else None

    def output(self):
        """Everything the simulator printed so far."""
        try:
            with open(self.output_path, "rb") as log:
                return log.read().decode(errors="replace")
        except OSError:
            return ""

    def output_tail(self, lines=40):
        return "".join(self.output().splitlines(keepends=True)[-lines:])

    # Driving it.

    @property
    def panel(self):
        """A control client, connected on first use and closed by stop()."""
        if self._panel is None:
            self._panel = self.connect()
        return self._panel

    def connect(self, timeout=10.0):
        """A new connection to the control channel (the caller closes it)."""
        if self.control_port is None:
            raise SimulatorError("the simulator has no control channel")
        return Panel(self.control_port, connect_timeout=timeout)

    def save_panel(self, path=None):
        """A picture of the whole panel (PNG), by default panel-snapshot.png in
        the simulator's folder, on a connection of its own; returns the path."""
        path = os.path.abspath(path or os.path.join(self.workdir, "panel-snapshot.png"))
        with self.connect(timeout=2.0) as client:
            client.save_panel(path)
        return path

    def save_lcd(self, path=None):
        """A picture of the LCD (PNG), by default lcd-snapshot.png in the
        simulator's folder, on a connection of its own; returns the path."""
        path = os.path.abspath(path or os.path.join(self.workdir, "lcd-snapshot.png"))
        with self.connect(timeout=2.0) as client:
            client.save_lcd(path)
        return path

    # Ending.

    def stop(self, timeout=10.0):
        """Ends the simulator: quit over the control channel, then SIGTERM, then
        SIGKILL, each waited for a bounded time. Returns the exit status."""
        if self.process is None:
            return None
        self.stopped = True
        return self._end_process(quit_timeout=timeout)

    def _end_process(self, quit_timeout):
        if self.process.poll() is None and quit_timeout > 0 and self.control_port is not None:
            try:
                with self.connect(timeout=1.0) as client:
                    client.quit()
            except (ControlError, OSError):
                pass  # it may end before it answers; the waits below decide
            self._wait(quit_timeout)
        for send in (self.process.terminate, self.process.kill):
            if self.process.poll() is not None:
                break
            try:
                send()
            except ProcessLookupError:
                pass
            self._wait(5.0)
        if self._panel is not None:
            self._panel.close()
            self._panel = None
        if self._output is not None:
            self._output.close()
            self._output = None
        return self.process.poll()

    def _wait(self, seconds):
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            pass

    def close(self):
        """Stops the simulator and removes its folder if it made one."""
        self.stop()
        if self._own_workdir and self.workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        if self.process is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return "<Simulator pid=%s tcp_port=%s control_port=%s workdir=%s>" % (
            self.pid, self.tcp_port, self.control_port, self.workdir)

