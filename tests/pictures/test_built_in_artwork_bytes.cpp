// The panel artwork kept inside the program: it decodes, on every system, to
// the picture and the pressed-key images the panel description lays out
// (tests/artwork checks it pixel for pixel against the painter where Qt is).
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "artwork/ArtworkCoding.h"
#include "artwork/BuiltInArtwork.h"

namespace {

TEST(BuiltInArtwork, HoldsThePanelPictureAndEveryPressedKey)
{
    const PanelArtwork& artwork = builtInArtwork();
    EXPECT_EQ(artwork.picture.width(), panel::pictureWidth);
    EXPECT_EQ(artwork.picture.height(), panel::pictureHeight);
    for (std::size_t i = 0; i < panel::keys.size(); ++i) {
        SCOPED_TRACE(panel::keys[i].bitName);
        EXPECT_EQ(artwork.pressedKeys[i].width(), panel::keys[i].pressedImage.width);
        EXPECT_EQ(artwork.pressedKeys[i].height(), panel::keys[i].pressedImage.height);
    }
    // Painted, not an empty stand-in: the picture has its shading.
    std::set<Rgb> colours;
    for (int y = 0; y < artwork.picture.height(); y += 4)
        for (int x = 0; x < artwork.picture.width(); x += 4)
            colours.insert(artwork.picture.pixel(x, y));
    EXPECT_GT(colours.size(), 100u);
    EXPECT_EQ(&artwork, &builtInArtwork()); // decoded once
}

TEST(BuiltInArtwork, DamagedBytesAreRefused)
{
    const std::vector<std::uint8_t> good = artwork_coding::encode(builtInArtwork());
    ASSERT_TRUE(artwork_coding::decode(good));

    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 10);
    EXPECT_FALSE(artwork_coding::decode(truncated));

    std::vector<std::uint8_t> flipped = good;
    flipped[flipped.size() / 2] ^= 0x5A;
    EXPECT_FALSE(artwork_coding::decode(flipped));

    std::vector<std::uint8_t> huge = good;
    huge[3] = 0x7F; // claims about two gigabytes inflated
    EXPECT_FALSE(artwork_coding::decode(huge));

    // A well-deflated artwork of the wrong picture size.
    PanelArtwork small;
    small.picture = Canvas(10, 10, rgb(1, 2, 3));
    EXPECT_FALSE(artwork_coding::decode(artwork_coding::encode(small)));

    EXPECT_FALSE(artwork_coding::decode({}));
}

} // namespace
