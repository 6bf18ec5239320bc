"""Real key and pointer input reaches the host as keyboard packages."""

import e2e_support as e2e

STATUS_KEY_BIT = 0x0001
QUICK_MENU_KEY_BIT = 0x0002
OK_KEY_BIT = 0x0040


class InputTest(e2e.SimulatorTest):
    def test_pc_keys_arrive_pressed_then_released(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.window.focus()
        for key, bit in (("s", STATUS_KEY_BIT), ("Return", OK_KEY_BIT), ("KP_Enter", OK_KEY_BIT)):
            with self.subTest(key=key):
                self.window.xdotool("key", "--window", self.window.id, key)
                self.assertEqual(host.keyboard_words_until(bit), [bit, 0])

    def test_held_key_repeats_without_releases_in_between(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.window.focus()
        self.window.xdotool("keydown", "--window", self.window.id, "s")
        e2e.time.sleep(1.5)  # long enough for the X server to auto-repeat the key
        self.window.xdotool("keyup", "--window", self.window.id, "s")
        self.window.xdotool("key", "--window", self.window.id, "q")
        self.assertEqual(host.keyboard_words_until(QUICK_MENU_KEY_BIT),
                         [STATUS_KEY_BIT, 0, QUICK_MENU_KEY_BIT, 0])

    def test_click_on_a_key_arrives_pressed_then_released(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.window.xdotool("mousemove", "--window", self.window.id, "52", "275", "click", "1")
        self.assertEqual(host.keyboard_words_until(STATUS_KEY_BIT), [STATUS_KEY_BIT, 0])

    def test_ctrl_at_release_keeps_clicked_keys_held(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.window.focus()
        self.window.xdotool("mousemove", "--window", self.window.id, "52", "275",
                            "keydown", "ctrl", "click", "1", "keyup", "ctrl")
        self.window.xdotool("mousemove", "--window", self.window.id, "124", "275", "click", "1")
        both = STATUS_KEY_BIT | QUICK_MENU_KEY_BIT
        self.assertEqual(host.keyboard_words_until(both), [STATUS_KEY_BIT, both, 0])


if __name__ == "__main__":
    e2e.main()
