// The panel artwork painted when the program was built, so that a program
// without a window toolkit can still draw the panel (snapshots, recordings).
#pragma once

#include "render/PanelArtwork.h"

// Decoded at the first call (a few milliseconds), then shared; safe to call
// from several threads.
const PanelArtwork& builtInArtwork();
