// The panel picture and the sixteen pressed-key images the window shows.
#pragma once

#include <array>

#include "graphics/Canvas.h"

struct PanelArtwork {
    static constexpr int pictureWidth = 323;
    static constexpr int pictureHeight = 616;

    Canvas picture;                     // all keys up, LEDs dark, empty LCD window
    std::array<Canvas, 16> pressedKeys; // index i: the key of bit 1 << i, pressed
};
