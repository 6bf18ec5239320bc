#include <gtest/gtest.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdio>

#include "artwork/ArtworkCoding.h"
#include "artwork/BuiltInArtwork.h"
#include "desktop/PanelArtworkPainter.h"

namespace {

// Where two images first differ, for a readable failure.
::testing::AssertionResult samePixels(const Canvas& expected, const Canvas& actual)
{
    if (expected.width() != actual.width() || expected.height() != actual.height())
        return ::testing::AssertionFailure()
               << "size " << actual.width() << "x" << actual.height() << ", painted "
               << expected.width() << "x" << expected.height();
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (expected.pixel(x, y) != actual.pixel(x, y))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << std::hex << actual.pixel(x, y)
                       << ", painted " << expected.pixel(x, y);
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(BuiltInArtwork, EqualsThePaintedArtworkPixelForPixel)
{
    const PanelArtwork painted = paintPanelArtwork();
    const PanelArtwork& builtIn = builtInArtwork();
    EXPECT_TRUE(samePixels(painted.picture, builtIn.picture));
    for (std::size_t i = 0; i < painted.pressedKeys.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(samePixels(painted.pressedKeys[i], builtIn.pressedKeys[i]));
    }
    EXPECT_EQ(&builtIn, &builtInArtwork()); // decoded once
}

TEST(BuiltInArtwork, DecodeTimeAndSize)
{
    // Not asserted: printed so that a run shows what the start pays.
    const std::vector<std::uint8_t> bytes = artwork_coding::encode(paintPanelArtwork());
    const auto start = std::chrono::steady_clock::now();
    constexpr int rounds = 20;
    for (int i = 0; i < rounds; ++i)
        ASSERT_TRUE(artwork_coding::decode(bytes));
    const auto perDecode = (std::chrono::steady_clock::now() - start) / rounds;
    std::printf("artwork: %zu bytes deflated, %.2f ms to decode\n", bytes.size(),
                std::chrono::duration<double, std::milli>(perDecode).count());
}
