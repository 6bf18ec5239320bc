"""Real key and pointer input reaches the host as keyboard packages."""

import e2e_support as e2e

STATUS_KEY_BIT = 0x0001
QUICK_MENU_KEY_BIT = 0x0002
OK_KEY_BIT = 0x0040


class InputTest(e2e.SimulatorTest):
    def keyboard_words_until(self, host, last_pressed):
        """Key state words sent up to the release that follows a press of `last_pressed`,
        acknowledging watchdogs on the way."""
        words = []
        deadline = e2e.time.monotonic() + e2e.WAIT_LIMIT
        while words[-2:] != [last_pressed, 0]:
            if e2e.time.monotonic() > deadline:
                raise AssertionError("gave up waiting for the keys; words so far: %s" % words)
            package = host.read_package()
            if package[3] == 0x01:
                words.append(int.from_bytes(package[4:8], "little"))
            elif package == e2e.WATCHDOG_PACKAGE:
                host.send(e2e.ACKNOWLEDGE_PACKAGE)
        return words

    def test_pc_keys_arrive_pressed_then_released(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.window.focus()
        for key, bit in (("s", STATUS_KEY_BIT), ("Return", OK_KEY_BIT), ("KP_Enter", OK_KEY_BIT)):
            with self.subTest(key=key):
                self.window.xdotool("key", "--window", self.window.id, key)
                self.assertEqual(self.keyboard_words_until(host, bit), [bit, 0])

    def test_held_key_repeats_without_releases_in_between(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.window.focus()
        self.window.xdotool("keydown", "--window", self.window.id, "s")
        e2e.time.sleep(1.5)  # long enough for the X server to auto-repeat the key
        self.window.xdotool("keyup", "--window", self.window.id, "s")
        self.window.xdotool("key", "--window", self.window.id, "q")
        self.assertEqual(self.keyboard_words_until(host, QUICK_MENU_KEY_BIT),
                         [STATUS_KEY_BIT, 0, QUICK_MENU_KEY_BIT, 0])

    def test_click_on_a_key_arrives_pressed_then_released(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.window.xdotool("mousemove", "--window", self.window.id, "52", "275", "click", "1")
        self.assertEqual(self.keyboard_words_until(host, STATUS_KEY_BIT), [STATUS_KEY_BIT, 0])

    def test_ctrl_at_release_keeps_clicked_keys_held(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.window.focus()
        self.window.xdotool("mousemove", "--window", self.window.id, "52", "275",
                            "keydown", "ctrl", "click", "1", "keyup", "ctrl")
        self.window.xdotool("mousemove", "--window", self.window.id, "124", "275", "click", "1")
        both = STATUS_KEY_BIT | QUICK_MENU_KEY_BIT
        self.assertEqual(self.keyboard_words_until(host, both), [STATUS_KEY_BIT, both, 0])


if __name__ == "__main__":
    e2e.main()
