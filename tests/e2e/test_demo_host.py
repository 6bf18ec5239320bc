"""The demo host with the real simulator: launched by it, installs the start-up
animation into an empty flash and plays it, shows its status screen, and
follows the keys with its screens and mode LEDs."""

import os

import e2e_support as e2e

LCD_LEFT, LCD_TOP, LCD_COLUMNS, LCD_ROWS = 33, 68, 128, 80
# Grey levels 0 (background) to 3 at the demo's contrast.
GREY_LEVEL_COLOURS = [(235, 150, 0), (156, 100, 0), (78, 50, 0), (0, 0, 0)]
INK = 3

LED_LIT, LED_DARK = (235, 150, 0), (151, 151, 126)
MODE_LEDS = {"Hand On": (55, 534), "Off": (125, 534), "Auto On": (196, 534)}

FLASH_SIZE = 131072
FIRST_FRAME, PICTURE_SIZE = 127, 1280



def lcd_levels(snapshot):
    """The grey level of every LCD pixel in a window snapshot, rows of columns;
    None where the colour is no grey level."""
    width, _, data = snapshot

    def level(column, row):
        offset = 3 * ((LCD_TOP + 2 * row) * width + LCD_LEFT + 2 * column)
        colour = tuple(data[offset:offset + 3])
        return GREY_LEVEL_COLOURS.index(colour) if colour in GREY_LEVEL_COLOURS else None
    return [[level(column, row) for column in range(LCD_COLUMNS)] for row in range(LCD_ROWS)]


def title_bar_shown(levels):
    return all(level == INK for level in levels[0])


def shows_status_screen(levels):
    """The title bar over the speed trend, the only screen with light and mid greys
    (the start-up animation has only two levels)."""
    return title_bar_shown(levels) and any(1 in row or 2 in row for row in levels)


def shows_two_level_screen(levels):
    return title_bar_shown(levels) and not any(1 in row or 2 in row for row in levels)


def parent_of(pid):
    with open("/proc/%s/stat" % pid) as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def descendants_running(path, ancestor_pid):
    """Process ids of the descendants of `ancestor_pid` that run the program at `path`
    (the host runs under a supervisor of the simulator's)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) != path:
                continue
            pid = int(entry)
            for _ in range(2):
                pid = parent_of(pid)
                if pid == ancestor_pid:
                    found.append(int(entry))
                    break
        except OSError:
            continue  # ended meanwhile
    return found


class DemoHostTest(e2e.unittest.TestCase):
    def setUp(self):
        host_program = os.path.join(e2e.BUILD_DIR, "zopdemohost")
        self.xvfb = self.enterContext(e2e.Xvfb())
        self.simulator = self.enterContext(
            e2e.Simulator(self.xvfb, "-port", str(e2e.free_tcp_port()), "-host", host_program))
        self.host_pid = e2e.wait_until(
            lambda: descendants_running(host_program, self.simulator.process.pid), "the demo host")[0]
        self.window = self.simulator.window()

    def wait_for_lcd(self, condition, what):
        e2e.wait_until(lambda: condition(lcd_levels(self.window.snapshot())), what, interval=0.2)

    def wait_for_mode_led(self, lit):
        def pattern():
            return {name: self.window.pixel(*place) for name, place in MODE_LEDS.items()}
        wanted = {name: LED_LIT if name == lit else LED_DARK for name in MODE_LEDS}
        e2e.wait_until(lambda: pattern() == wanted, "only the %s LED lit" % lit, interval=0.2)

    def press(self, key):
        self.window.xdotool("key", "--window", self.window.id, key)

    def test_animation_status_screen_keys_and_mode_leds(self):
        self.simulator.wait_for_output("Got PowerUp response: Showing startup screen!")
        self.wait_for_lcd(shows_status_screen, "the status screen")
        self.wait_for_mode_led("Auto On")

        self.window.focus()
        self.press("e")  # the Main Menu key
        self.wait_for_lcd(shows_two_level_screen, "the main menu in place of the status screen")
        for key, led in (("h", "Hand On"), ("f", "Off"), ("a", "Auto On")):
            with self.subTest(key=key):
                self.press(key)
                self.wait_for_mode_led(led)

        self.window.xdotool("keydown", "--window", self.window.id, "F3")
        self.assertEqual(self.simulator.wait_for_exit(), 0)
        with self.assertRaises(ProcessLookupError, msg="the demo host outlived the simulator"):
            os.kill(self.host_pid, 0)
        with open(os.path.join(self.simulator.workdir, "flash.bin"), "rb") as flash:
            image = flash.read()
        self.assertEqual(len(image), FLASH_SIZE)
        self.assertNotEqual(image[0], 0xFF, "no animation marked in the flash")
        first_picture = image[FIRST_FRAME:FIRST_FRAME + PICTURE_SIZE]
        self.assertNotEqual(first_picture, b"\xFF" * PICTURE_SIZE, "the first frame is not written")


if __name__ == "__main__":
    e2e.main()
