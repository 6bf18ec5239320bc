// The demo's own 5 x 7 bitmap font for printable ASCII, drawn in 6 x 8 cells.
#pragma once

#include <array>

#include "SystemTypes.h"

namespace zop::host {

constexpr int GlyphWidth = 5;
constexpr int GlyphHeight = 7;
constexpr int CellWidth = GlyphWidth + 1;
constexpr int CellHeight = GlyphHeight + 1;

// The rows of a cell, top first; bit 4 of a row is the leftmost pixel. The
// last row is empty but for descenders.
using Glyph = std::array<u_int8, CellHeight>;

// Characters outside printable ASCII come out as '?'.
const Glyph& glyphFor(char c);

} // namespace zop::host
