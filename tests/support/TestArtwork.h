// A synthetic panel picture and pressed-key images for tests: every picture
// pixel has its own colour, so misplaced copies show; pressed images equal
// the picture under them except for a marked centre.
#pragma once

#include "render/PanelArtwork.h"

PanelArtwork makeTestArtwork();

// The colour a pressed-key image has in its marked centre.
constexpr Rgb testPressedMark = rgb(250, 181, 68);
