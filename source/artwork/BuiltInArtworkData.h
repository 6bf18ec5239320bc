// The deflated artwork, generated at build time by tools/artwork.
#pragma once

#include <cstddef>
#include <cstdint>

extern const std::uint8_t builtInArtworkData[];
extern const std::size_t builtInArtworkDataSize;
