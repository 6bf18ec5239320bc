"""-zoom 2: the panel shown twice as large with crisp pixels, and pointer
positions taken back to the panel's own coordinates."""

import e2e_support as e2e

ZOOM = 2
CLIENT_WIDTH, CLIENT_HEIGHT = 322, 615
STATUS_KEY_BIT = 0x0001
UP_KEY_BIT = 0x0100
STATUS_LED_ID = 6
AMBER = (235, 150, 0)


class ZoomTest(e2e.SimulatorTest):
    extra_arguments = ["-zoom", str(ZOOM)]
    screen_size = "1024x1280"  # the zoomed window must fit to be read back

    def click(self, x, y):
        self.window.xdotool("mousemove", "--window", self.window.id, str(x), str(y), "click", "1")

    def test_click_is_mapped_back_by_integer_division(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        # Client (161, 356) lies just outside the Up key's ring, (161, 357) on its edge;
        # window y 713 is the lower half of client row 356 and must not round up.
        self.click(ZOOM * 161, ZOOM * 356 + 1)
        self.click(ZOOM * 52, ZOOM * 275)
        self.assertEqual(host.keyboard_words_until(STATUS_KEY_BIT), [STATUS_KEY_BIT, 0])
        self.click(ZOOM * 161, ZOOM * 357)
        self.assertEqual(host.keyboard_words_until(UP_KEY_BIT), [UP_KEY_BIT, 0])

    def test_every_client_pixel_is_a_uniform_block(self):
        host = self.connect_host()
        host.send(e2e.led_package(STATUS_LED_ID, on=True))
        self.window.wait_for_pixel(ZOOM * 50 + 1, ZOOM * 240 + 1, AMBER)

        width, height, data = self.window.snapshot()
        self.assertEqual((width, height), (ZOOM * CLIENT_WIDTH, ZOOM * CLIENT_HEIGHT))

        def pixel(x, y):
            offset = 3 * (y * width + x)
            return data[offset:offset + 3]
        smeared = [(x, y) for y in range(CLIENT_HEIGHT) for x in range(CLIENT_WIDTH)
                   if len({pixel(ZOOM * x + dx, ZOOM * y + dy)
                           for dx in range(ZOOM) for dy in range(ZOOM)}) != 1]
        self.assertEqual(smeared[:10], [], "client pixels not shown as uniform blocks")
        self.assertEqual(tuple(pixel(ZOOM * 50, ZOOM * 240)), AMBER)


if __name__ == "__main__":
    e2e.main()
