"""An example suite of host-software tests for CI. Every test gets a headless
simulator of its own with the host program connected (the zop_panel fixture
of the zopsim pytest plugin), so pytest-xdist spreads them over the cores.
docs/ci/run-host-tests.sh runs it; by hand:

    python3 -m pytest -n auto docs/ci/example/tests \\
        --zop-simulator build/ZOPSimulator --zop-host build/zopdemohost
"""

import pathlib

import pytest

# The scenarios' reference pictures serve the pytest suite as well.
PICTURES = pathlib.Path(__file__).resolve().parent.parent / "scenarios"
STARTUP_MS = 60000  # a first start writes the start-up animation into the flash
MODE_KEYS = ("HandOn", "Off", "AutoOn")


def test_main_menu_moves_its_highlight(zop_panel, tmp_path):
    zop_panel.wait_led("Status", "on", timeout_ms=STARTUP_MS)
    zop_panel.click("Main Menu")
    zop_panel.wait_led("ExtendedMenu", "on")
    zop_panel.wait_lcd(str(PICTURES / "menu.png"))
    zop_panel.click("Down")
    zop_panel.wait_lcd(str(PICTURES / "menu-second-line.png"))
    # The test's folder is kept with the results: a picture of how it ended.
    zop_panel.save_panel(str(tmp_path / "main-menu-panel.png"))


@pytest.mark.parametrize("key", MODE_KEYS)
def test_each_mode_key_lights_its_led_alone(zop_panel, key):
    zop_panel.wait_led("Status", "on", timeout_ms=STARTUP_MS)
    zop_panel.click(key)
    zop_panel.wait_led(key, "on")
    leds = zop_panel.leds()
    assert [led for led in MODE_KEYS if leds[led]] == [key]
