// The panel artwork as bytes: the form in which the build keeps the picture
// and the pressed-key images inside the program, so that the headless
// program needs no painter (and no window toolkit) at run time.
//
// Before compression: "ZPA1", then for each of the seventeen images (the
// picture, then the pressed keys in bit order) its width and height as
// 16-bit little-endian numbers and its pixels row by row, three bytes each
// (red, green, blue). The whole is deflated with zlib.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "render/PanelArtwork.h"

namespace artwork_coding {

// The deflated bytes.
std::vector<std::uint8_t> encode(const PanelArtwork& artwork);

// The artwork back, or nothing when the bytes are not a whole, well-formed
// artwork (wrong sizes, truncated, trailing bytes).
std::optional<PanelArtwork> decode(std::span<const std::uint8_t> deflated);

} // namespace artwork_coding
