// Drawing of the demo's screens on the 128 x 80 LCD.
#pragma once

#include "LcdImage.h"
#include "PanelState.h"

namespace zop::host {

LcdImage drawScreen(const PanelState& state);

// Shown while the start-up animation is written into the panel's flash.
LcdImage drawInstallScreen(int percent);

} // namespace zop::host
