// What the live view's page needs to show the panel as the window does:
// the still pictures once, when the page loads (the panel with every LED
// dark, each LED lit, each pressed key), and then only the state that
// changes, in a small binary message: the LCD's grey levels, the colours of
// the four levels at the current contrast, the lit LEDs and the key word.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "graphics/Canvas.h"
#include "panel/PanelDescription.h"

class PanelAutomation;
struct PanelArtwork;

namespace liveview {

constexpr int lcdPixels = panel::lcd.columns * panel::lcd.rows;
// Four pixels a byte, the leftmost in the top bits.
constexpr int lcdBytes = lcdPixels / 4;

struct PanelState {
    std::array<std::uint8_t, lcdBytes> lcdLevels{};
    std::array<Rgb, 4> greyColours{};
    std::uint16_t litLeds = 0; // bit i: panel::leds[i] is lit
    std::uint16_t keyWord = 0;

    bool operator==(const PanelState&) const = default;
};

PanelState readPanelState(PanelAutomation& panel);

// The binary message of a state: a version byte, the four colours (RGB),
// the lit LEDs and the key word (two bytes each, high byte first), then the
// LCD's levels.
std::string encodePanelState(const PanelState& state);

// What the page shows beside the panel, as a JSON object: the window title
// (the link and its state), the simulated line's figures (null without a
// line), the protocol checker's latest findings and how many there were.
std::string panelStatusJson(PanelAutomation& panel);

// The still pictures and the places of the dynamic parts, as a JSON object
// the page reads; pictures are PNG data URLs.
std::string panelPicturesJson(const PanelArtwork& artwork);

} // namespace liveview
