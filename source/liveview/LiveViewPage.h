// The live view's page: one self-contained HTML file built into the program.
// "{{PANEL}}" in it stands for the panel's pictures (PanelFace.h) and
// "{{READ_ONLY}}" for true or false.
#pragma once

#include <string_view>

namespace liveview {

std::string_view liveViewPage();

} // namespace liveview
