"""Client of the ZOPSimulator control channel (the program's -control PORT).

The simulator listens on 127.0.0.1 only. A command is one line; the reply is
one line beginning "ok" or "error", followed for lcd, leds and help by data
lines and an empty line. A client's commands run one after the other, so a
wait holds back the commands after it.

    from zopsim.control import Panel

    with Panel(9035) as panel:
        panel.wait_led("Status", "on", timeout_ms=30000)
        panel.click("Down")
        rows = panel.lcd()          # 80 strings of 128 digits 0 to 3

Every "error" reply raises ControlError. Standard library only.
"""

import inspect
import os
import socket
import time

__all__ = ["ControlError", "LcdCheckError", "Panel", "F3", "F4", "F5", "F6"]

# Virtual-key codes of the function keys, for pc_key().
F3, F4, F5, F6 = 114, 115, 116, 117

_COMMANDS_WITH_DATA = ("lcd", "leds", "lint", "help")
_REPLY_MARGIN_S = 10.0  # beyond a command's own timeout, for the answer to arrive


class ControlError(Exception):
    """The simulator answered "error ...": the exception's text is the rest of that line."""


class LcdCheckError(ControlError):
    """wait_for_lcd gave up: `expected_rows` is the LCD the test expected (None
    when it gave a condition), `seen_rows` what the LCD showed at the end."""

    def __init__(self, message, expected_rows, seen_rows):
        super().__init__(message)
        self.expected_rows = expected_rows
        self.seen_rows = seen_rows


# Grey levels as characters, for an LCD in a message.
_LEVEL_CHARACTERS = " .+#"


def describe_condition(condition):
    """The condition as its source says it ("lambda rows: ..."), else its name."""
    try:
        source = inspect.getsource(condition).strip()
    except (OSError, TypeError):
        return getattr(condition, "__name__", repr(condition))
    name = getattr(condition, "__name__", "")
    if name == "<lambda>" and "lambda" in source:
        source = source[source.index("lambda"):]
        # Cut where the lambda's own parentheses close.
        depth = 0
        for end, character in enumerate(source):
            depth += {"(": 1, "[": 1, "{": 1, ")": -1, "]": -1, "}": -1}.get(character, 0)
            if depth < 0 or (depth == 0 and character == ","):
                return source[:end].strip()
        return source.rstrip(")").strip()
    return name or source.splitlines()[0]


def describe_lcd(rows):
    """What the LCD shows, in words and as a picture of characters (" .+#" for
    grey levels 0 to 3) of the part that is not blank."""
    lit = [(row, column) for row, line in enumerate(rows) for column, level in enumerate(line)
           if level != "0"]
    if not lit:
        return "a blank LCD"
    top, bottom = min(r for r, _ in lit), max(r for r, _ in lit)
    left, right = min(c for _, c in lit), max(c for _, c in lit)
    picture = "\n".join("%2d |%s|" % (row, "".join(_LEVEL_CHARACTERS[int(level)]
                                                   for level in rows[row][left:right + 1]))
                        for row in range(top, bottom + 1))
    return ("%d LCD pixels not blank in columns %d to %d, rows %d to %d:\n%s"
            % (len(lit), left, right, top, bottom, picture))


def describe_difference(expected, seen):
    """The LCD pixels that differ, in columns, rows and grey levels."""
    differing = [(row, column) for row in range(min(len(expected), len(seen)))
                 for column in range(min(len(expected[row]), len(seen[row])))
                 if expected[row][column] != seen[row][column]]
    if not differing:
        return "no LCD pixel differs"
    rows = [r for r, _ in differing]
    columns = [c for _, c in differing]
    row, column = differing[0]
    return ("%d LCD pixels differ in columns %d to %d, rows %d to %d; the first at column %d, "
            "row %d: expected grey level %s, seen %s"
            % (len(differing), min(columns), max(columns), min(rows), max(rows), column, row,
               expected[row][column], seen[row][column]))


class Panel:
    """One connection to the control channel."""

    def __init__(self, port, host="127.0.0.1", connect_timeout=10.0):
        """Connects, retrying until the simulator listens or `connect_timeout` seconds passed."""
        deadline = time.monotonic() + connect_timeout
        while True:
            try:
                self._socket = socket.create_connection((host, port), timeout=connect_timeout)
                break
            except ConnectionRefusedError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self._socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._reader = self._socket.makefile("rb")

    def close(self):
        self._reader.close()
        self._socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # The protocol.

    def command(self, line, timeout_ms=0):
        """Sends one command; returns the text after "ok" and the data lines.

        `timeout_ms` is how long the command itself may take (a wait's timeout).
        """
        self._socket.settimeout(timeout_ms / 1000 + _REPLY_MARGIN_S)
        self._socket.sendall(line.encode() + b"\n")
        reply = self._read_line()
        if reply.startswith("error"):
            raise ControlError(reply[len("error"):].strip())
        if not reply.startswith("ok"):
            raise ControlError("unexpected reply %r to %r" % (reply, line))
        data = []
        if line.split()[0] in _COMMANDS_WITH_DATA:
            for data_line in iter(self._read_line, ""):
                data.append(data_line)
        return reply[len("ok"):].strip(), data

    def _read_line(self):
        raw = self._reader.readline()
        if not raw.endswith(b"\n"):
            raise ConnectionError("the simulator closed the control channel")
        return raw.decode().rstrip("\n")

    # Keys and pointer.

    def press(self, key):
        """Presses a key (its name on the panel: Up, OK, "Main Menu", Cancel, Info, ...;
        a bit name or a number) and queues the change."""
        self.command("press %s" % key)

    def release(self, key):
        self.command("release %s" % key)

    def click(self, key, timeout_ms=5000):
        """Presses, waits until the host has been sent the key, releases."""
        self.command("click %s %d" % (key, timeout_ms), timeout_ms)

    def pc_key(self, code, down):
        """A PC key by virtual-key code: F3 ends the program, F4 starts the monkey test."""
        self.command("pc-key %d %s" % (code, "down" if down else "up"))

    def pointer_down(self, x, y):
        self.command("pointer-down %d %d" % (x, y))

    def pointer_up(self, x, y, ctrl=False):
        self.command("pointer-up %d %d%s" % (x, y, " ctrl" if ctrl else ""))

    # What the panel shows.

    def key_state(self):
        """The key state word."""
        text, _ = self.command("key-state")
        return int(text, 16)

    def lcd(self):
        """The LCD store: 80 rows, each a string of 128 grey levels '0' (blank) to '3' (darkest)."""
        _, rows = self.command("lcd")
        return rows

    def leds(self):
        """{"Status": True, ..., "Alarm": False, "AlarmBlinkRequest": ..., "AlarmBlinkPhase": ...}"""
        _, lines = self.command("leds")
        return {name: state == "on" for name, state in (line.split() for line in lines)}

    def lint(self):
        """The protocol checker's findings so far, one line each (ControlError
        with -lint off)."""
        _, lines = self.command("lint")
        return lines

    def save_lcd(self, path):
        """The LCD surface (256 x 160) as a .png or .bmp file."""
        self.command("save-lcd " + os.path.abspath(path))

    def save_panel(self, path):
        """The whole panel as a .png or .bmp file."""
        self.command("save-panel " + os.path.abspath(path))

    # Waits in the simulator: ControlError("timeout after ...") when the time is up.

    def wait_lcd(self, reference, timeout_ms=5000):
        """Until the LCD surface equals the PNG picture `reference`."""
        self.command("wait %d lcd %s" % (timeout_ms, os.path.abspath(reference)), timeout_ms)

    def wait_lcd_region(self, x, y, width, height, reference, timeout_ms=5000):
        self.command("wait %d lcd-region %d %d %d %d %s"
                     % (timeout_ms, x, y, width, height, os.path.abspath(reference)), timeout_ms)

    def wait_led(self, led, state, timeout_ms=5000):
        """Until the LED is "on", "off" or "blinking"."""
        self.command("wait %d led %s %s" % (timeout_ms, led, state), timeout_ms)

    def wait_keys_sent(self, timeout_ms=5000):
        """Until every queued key change has gone to the host."""
        self.command("wait %d keys-sent" % timeout_ms, timeout_ms)

    def wait_package(self, package_type, timeout_ms=5000):
        """Until the host sends a package of the type (Display, LED, Acknowledge, Flash, a number)."""
        self.command("wait %d package %s" % (timeout_ms, package_type), timeout_ms)

    # Waits in the client.

    def wait_for_lcd(self, condition, timeout_ms=5000, interval_ms=50):
        """Reads the LCD until condition(rows) gives a true value, and returns that
        value. `condition` may also be the LCD expected, as lcd() gives it (80
        strings of 128 digits): then until the LCD equals it.

        On timeout LcdCheckError says what was expected and what the LCD showed."""
        expected_rows = None
        if isinstance(condition, (list, tuple)):
            expected_rows = list(condition)
            condition = expected_rows.__eq__
        deadline = time.monotonic() + timeout_ms / 1000
        while True:
            rows = self.lcd()
            result = condition(rows)
            if result:
                return result
            if time.monotonic() > deadline:
                if expected_rows is not None:
                    message = ("timeout after %d ms: expected the LCD given, seen %s"
                               % (timeout_ms, describe_difference(expected_rows, rows)))
                else:
                    message = ("timeout after %d ms: expected the LCD to satisfy %s, seen %s"
                               % (timeout_ms, describe_condition(condition), describe_lcd(rows)))
                raise LcdCheckError(message, expected_rows, rows)
            time.sleep(interval_ms / 1000)

    def test_result(self, path):
        """Gives the session's report the test's verdict, from a file (see the
        README: outcome, test, message, pictures, then the traceback)."""
        self.command("test-result " + os.path.abspath(path))

    def host_may_end(self):
        """The -host program may end in this session: its end no longer fails
        the commands with "Host program NAME ended with status N"."""
        self.command("host-may-end")

    def advance(self, ms):
        """Panel time moves on by ms: a stepped clock (-clock stepped) is
        moved, firing the panel's timers on the way; other clocks are waited
        for. Returns once the time has passed."""
        self.command("advance %d" % ms, timeout_ms=ms)

    def time(self):
        """The panel's time in milliseconds since the simulator started."""
        return int(self.command("time")[0])

    def reset(self):
        """Restarts the panel as at power-up (the flash keeps its content)."""
        self.command("reset")

    def quit(self):
        """Ends the simulator through its normal end: the flash image is saved."""
        self.command("quit")
