"""Real key and pointer input reaches the host as keyboard packages."""

import e2e_support as e2e

STATUS_KEY_BIT = 0x0001
OK_KEY_BIT = 0x0040


class InputTest(e2e.SimulatorTest):
    def keyboard_words_until_release(self, host):
        """Key state words sent until the word that releases every key, acknowledging watchdogs."""
        packages = host.read_until(e2e.keyboard_package(0))
        return [int.from_bytes(p[4:8], "little") for p in packages if p[3] == 0x01]

    def test_pc_keys_arrive_pressed_then_released(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.window.focus()
        for key, bit in (("s", STATUS_KEY_BIT), ("Return", OK_KEY_BIT), ("KP_Enter", OK_KEY_BIT)):
            with self.subTest(key=key):
                self.window.xdotool("key", "--window", self.window.id, key)
                self.assertEqual(self.keyboard_words_until_release(host), [bit, 0])

    def test_click_on_a_key_arrives_pressed_then_released(self):
        host = self.connect_host()
        host.send(e2e.ACKNOWLEDGE_PACKAGE)
        self.window.xdotool("mousemove", "--window", self.window.id, "52", "275", "click", "1")
        self.assertEqual(self.keyboard_words_until_release(host), [STATUS_KEY_BIT, 0])


if __name__ == "__main__":
    e2e.main()
