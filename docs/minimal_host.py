#!/usr/bin/env python3
"""A minimal host for the panel, to start your own from (standard library only).

    python3 docs/minimal_host.py tcp:127.0.0.1:9034

It answers the power-up package, draws a frame with a bar
that the Up and Down keys move, lights the Status LED, toggles the Warning
LED on OK, and keeps the turn-taking of docs/protocol.md: it speaks only
while it holds the send token and hands it back with an acknowledge.
"""

import socket
import sys

START = 0xE7
POWER_UP, KEYBOARD, WATCHDOG, LED, DISPLAY, ACKNOWLEDGE = 0, 1, 2, 3, 4, 5
PIXELS_TWO_BIT, POWER_UP_RESPONSE = 1, 4
STATUS_LED, WARNING_LED = 6, 9
OK_KEY, UP_KEY, DOWN_KEY = 0x0040, 0x0100, 0x0200
BAR_COLUMNS = range(8, 120)


def package(kind, body=b""):
    """The header (start byte, whole length, id 0, type), then the body."""
    return bytes([START, 4 + len(body), 0, kind]) + bytes(body)


def led(led_id, on):
    return package(LED, [led_id, 1 if on else 0])


def grey_run(column, bank, levels):
    """Columns from `column` on in one bank (four rows): a byte per column, two
    bits per row (grey 0 blank to 3 dark), the top row in the low bits.
    numPixels is twice the number of data bytes and fits in a byte: a long
    run goes as several packages of at most 64 columns."""
    return b"".join(
        package(DISPLAY, [PIXELS_TWO_BIT, column + at, bank, 2 * len(part)] + list(part))
        for at in range(0, len(levels), 64) for part in [levels[at:at + 64]])


def bank_levels(bank, bar_bank):
    """The 128 columns of one bank: a frame round the LCD, a bar in `bar_bank`."""
    edge = 0b00000011 if bank == 0 else 0b11000000 if bank == 19 else 0
    levels = [0xFF] + [edge] * 126 + [0xFF]
    if bank == bar_bank:
        levels[BAR_COLUMNS.start:BAR_COLUMNS.stop] = [0xFF] * len(BAR_COLUMNS)
    return levels


def screen(bar_bank):
    """The whole LCD, every bank drawn: no clear needed, nothing drawn twice."""
    return b"".join(grey_run(0, bank, bank_levels(bank, bar_bank)) for bank in range(20))


class Link:
    """Cuts the byte stream into packages by their length byte."""

    def __init__(self, connection):
        self.connection = connection
        self.buffer = b""

    def packages(self):
        while True:
            while len(self.buffer) < 2 or len(self.buffer) < self.buffer[1]:
                data = self.connection.recv(4096)
                if not data:
                    return
                self.buffer += data
            length = self.buffer[1]
            yield self.buffer[:length]
            self.buffer = self.buffer[length:]

    def send(self, data):
        self.connection.sendall(data)


def run(address):
    host, port = address.removeprefix("tcp:").rsplit(":", 1)
    link = Link(socket.create_connection((host, int(port))))
    bar_bank, drawn_bank, warning, keys, changed = 10, 10, False, 0, False
    for received in link.packages():
        kind = received[3]
        if kind == KEYBOARD:
            # The panel keeps the turn: note the keys, answer on the watchdog.
            word = int.from_bytes(received[4:8], "little")
            pressed, keys = word & ~keys, word
            if pressed & UP_KEY:
                bar_bank = max(1, bar_bank - 1)
            if pressed & DOWN_KEY:
                bar_bank = min(18, bar_bank + 1)
            if pressed & OK_KEY:
                warning = not warning
            changed = changed or bool(pressed & (UP_KEY | DOWN_KEY | OK_KEY))
        elif kind == POWER_UP:
            # Our turn: no start-up animation, the screen, the Status LED.
            drawn_bank = bar_bank
            link.send(package(DISPLAY, [POWER_UP_RESPONSE, 0]) + screen(bar_bank)
                      + led(STATUS_LED, True) + led(WARNING_LED, warning)
                      + package(ACKNOWLEDGE))
        elif kind == WATCHDOG:
            # Our turn again: draw what the keys changed, then hand it back.
            if changed:
                # Only the banks that change: the bar's old place and its new one.
                moved = {drawn_bank, bar_bank} if drawn_bank != bar_bank else set()
                link.send(b"".join(grey_run(0, bank, bank_levels(bank, bar_bank))
                                   for bank in sorted(moved)) + led(WARNING_LED, warning))
                drawn_bank, changed = bar_bank, False
            link.send(package(ACKNOWLEDGE))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: minimal_host.py tcp:HOST:PORT")
    run(sys.argv[1])
