// Paints the panel picture and the pressed-key images with QPainter.
#pragma once

#include "render/PanelArtwork.h"

// Paints the whole artwork. Needs a QGuiApplication (for the fonts). The same
// inputs always give the same pixels, and every pressed-key image equals the
// picture under it except for its label or arrow, which is orange.
PanelArtwork paintPanelArtwork();
