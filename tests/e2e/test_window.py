"""What the host draws shows in the real window (LEDs, LCD pixels), and the
LCD saved as a picture through the save dialog."""

import os

import e2e_support as e2e

STATUS_LED_ID = 6
AMBER = (235, 150, 0)
LCD_LEFT, LCD_TOP = 33, 68
GREY_LEVEL_COLOURS = [(235, 150, 0), (156, 100, 0), (78, 50, 0), (0, 0, 0)]
LCD_BMP_SIZE = 54 + 256 * 160 * 4


class WindowTest(e2e.SimulatorTest):
    def test_led_package_lights_the_status_led(self):
        host = self.connect_host()
        host.send(e2e.led_package(STATUS_LED_ID, on=True))
        self.window.wait_for_pixel(50, 240, AMBER)

    def test_two_bit_pixels_appear_on_the_lcd(self):
        host = self.connect_host()
        column, bank = 40, 5
        # One column, rows 20 to 23 in grey levels 0, 1, 2, 3 from the top.
        host.send(e2e.two_bit_pixel_package(column, bank, [0xE4]))
        for row_in_bank in (3, 2, 1, 0):
            row = 4 * bank + row_in_bank
            for dx, dy in ((0, 0), (1, 1)):  # each LCD pixel is a 2 x 2 block
                self.window.wait_for_pixel(LCD_LEFT + 2 * column + dx, LCD_TOP + 2 * row + dy,
                                           GREY_LEVEL_COLOURS[row_in_bank])

    def test_f6_saves_the_lcd_under_the_typed_name_after_asking_to_replace(self):
        path = os.path.join(self.simulator.workdir, "lcd")
        with open(path, "wb") as existing:
            existing.write(b"old")
        self.window.focus()
        self.window.xdotool("key", "--window", self.window.id, "F6")  # saves on the release
        dialog = self.xvfb.wait_for_windows("Save As", 1)
        self.xvfb.run("xdotool", "type", path)
        self.xvfb.run("xdotool", "key", "Return")
        # The question whether to replace the file; the dialog under it keeps
        # the focus for a while, and a key sent then would be lost.
        self.xvfb.wait_for_windows("Save As", 2, earlier=dialog)
        with open(path, "rb") as unchanged:
            self.assertEqual(unchanged.read(), b"old")
        self.xvfb.run("xdotool", "key", "y")

        def saved():
            with open(path, "rb") as picture:
                return picture.read(2) == b"BM" and os.path.getsize(path) == LCD_BMP_SIZE
        e2e.wait_until(saved, "the picture in " + path)
        self.assertEqual(sorted(os.listdir(self.simulator.workdir)), ["lcd"])


if __name__ == "__main__":
    e2e.main()
