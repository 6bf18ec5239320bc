#include "artwork/BuiltInArtwork.h"

#include <cstdio>
#include <cstdlib>

#include "artwork/ArtworkCoding.h"
#include "artwork/BuiltInArtworkData.h"

const PanelArtwork& builtInArtwork()
{
    static const PanelArtwork artwork = [] {
        std::optional<PanelArtwork> decoded = artwork_coding::decode(
            std::span<const std::uint8_t>(builtInArtworkData, builtInArtworkDataSize));
        // The bytes were made by the build and checked by its tests; a
        // failure here is a broken build, not an input error.
        if (!decoded) {
            std::fprintf(stderr, "The built-in panel artwork is damaged\n");
            std::abort();
        }
        return std::move(*decoded);
    }();
    return artwork;
}
