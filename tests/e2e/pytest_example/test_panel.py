"""An example of testing host software with pytest: the demo host drives the
headless simulator, the test presses keys through the control channel and
checks what the host shows on the LCD and the LEDs. Each test gets its own
simulator and demo host from the zop_panel fixture (the zopsim pytest plugin).
"""

import pytest

STARTUP_MS = 60000  # the host may first write the start-up animation into the flash
DARK = "3"
TITLE_BAR = (0, 8)  # the demo's screens: the first and last row of the title bar
LINE_PITCH = 9      # rows from one menu line to the next


def dark_bands(rows):
    """(first, last) of every run of rows dark from edge to edge: the title bar
    and the highlighted menu line."""
    bands = []
    for index, row in enumerate(rows):
        if row[0] == DARK and row[-1] == DARK:
            if bands and bands[-1][1] == index - 1:
                bands[-1] = (bands[-1][0], index)
            else:
                bands.append((index, index))
    return bands


def highlighted_line(rows):
    """The first row of the highlighted menu line below the title bar, or None."""
    return next((first for first, _ in dark_bands(rows)[1:]), None)


def wait_for_status_screen(panel):
    panel.wait_led("Status", "on", timeout_ms=STARTUP_MS)
    panel.wait_for_lcd(lambda rows: dark_bands(rows)[:1] == [TITLE_BAR])


def test_menu_follows_the_keys(zop_panel):
    wait_for_status_screen(zop_panel)
    assert highlighted_line(zop_panel.lcd()) is None

    zop_panel.click("Main Menu")
    zop_panel.wait_led("ExtendedMenu", "on")
    first = zop_panel.wait_for_lcd(highlighted_line)

    zop_panel.click("Down")
    zop_panel.wait_for_lcd(lambda rows: highlighted_line(rows) == first + LINE_PITCH)

    zop_panel.click("Ok")  # the second item: the quick settings
    zop_panel.wait_led("QuickMenu", "on")
    zop_panel.wait_led("ExtendedMenu", "off")
    zop_panel.wait_for_lcd(lambda rows: highlighted_line(rows) == first)


def test_mode_leds_follow_hand_on_and_auto_on(zop_panel):
    wait_for_status_screen(zop_panel)
    assert zop_panel.leds()["AutoOn"]

    zop_panel.click("HandOn")
    zop_panel.wait_led("HandOn", "on")
    zop_panel.wait_led("AutoOn", "off")

    zop_panel.click("AutoOn")
    zop_panel.wait_led("AutoOn", "on")
    assert not zop_panel.leds()["HandOn"]


MODE_LEDS = ("HandOn", "Off", "AutoOn")


@pytest.mark.parametrize("key", MODE_LEDS)
def test_each_mode_key_lights_its_led_alone(zop_panel, key):
    wait_for_status_screen(zop_panel)
    zop_panel.click(key)
    zop_panel.wait_led(key, "on")
    leds = zop_panel.leds()
    assert [led for led in MODE_LEDS if leds[led]] == [key]
