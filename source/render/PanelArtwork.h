// The panel picture and the sixteen pressed-key images the window shows.
#pragma once

#include <array>

#include "graphics/Canvas.h"
#include "panel/PanelDescription.h"

struct PanelArtwork {
    static constexpr int pictureWidth = panel::pictureWidth;
    static constexpr int pictureHeight = panel::pictureHeight;

    Canvas picture;                     // all keys up, LEDs dark, empty LCD window
    std::array<Canvas, 16> pressedKeys; // index i: the key of bit 1 << i, pressed
};
