"""An example of testing host software with pytest: the demo host drives the
headless simulator, the test presses keys through the control channel and
checks what the host shows on the LCD and the LEDs."""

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


def test_menu_follows_the_keys(panel):
    wait_for_status_screen(panel)
    assert highlighted_line(panel.lcd()) is None

    panel.click("Extended")  # the Main Menu key
    panel.wait_led("ExtendedMenu", "on")
    first = panel.wait_for_lcd(highlighted_line)

    panel.click("Down")
    panel.wait_for_lcd(lambda rows: highlighted_line(rows) == first + LINE_PITCH)

    panel.click("Ok")  # the second item: the quick settings
    panel.wait_led("QuickMenu", "on")
    panel.wait_led("ExtendedMenu", "off")
    panel.wait_for_lcd(lambda rows: highlighted_line(rows) == first)


def test_mode_leds_follow_hand_on_and_auto_on(panel):
    wait_for_status_screen(panel)
    assert panel.leds()["AutoOn"]

    panel.click("HandOn")
    panel.wait_led("HandOn", "on")
    panel.wait_led("AutoOn", "off")

    panel.click("AutoOn")
    panel.wait_led("AutoOn", "on")
    assert not panel.leds()["HandOn"]
