"""What the host draws shows in the real window: LEDs and LCD pixels."""

import e2e_support as e2e

STATUS_LED_ID = 6
AMBER = (235, 150, 0)
LCD_LEFT, LCD_TOP = 33, 68
GREY_LEVEL_COLOURS = [(235, 150, 0), (156, 100, 0), (78, 50, 0), (0, 0, 0)]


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


if __name__ == "__main__":
    e2e.main()
