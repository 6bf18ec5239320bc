#include <gtest/gtest.h>

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>

#include "desktop/PanelArtworkPainter.h"

namespace {

constexpr Rgb orange = rgb(250, 181, 68);
constexpr Rgb magenta = rgb(255, 0, 255);
constexpr Rgb darkLamp = rgb(151, 151, 126);

// Inclusive client-coordinate rectangle.
struct Area {
    int left, top, right, bottom;
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Where a click selects the key: a rectangle, or a sector of the arrow ring
// around (161, 443) between 37 and 86 pixels out.
struct Clickable {
    std::optional<Area> rectangle;
    double fromDegrees = 0;
    double toDegrees = 0;

    bool contains(int x, int y) const
    {
        if (rectangle) return rectangle->contains(x, y);
        const int dx = x - 161;
        const int dy = 443 - y;
        const int distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        if (distance < 37 || distance > 86) return false;
        double degrees = std::atan2(dy, dx) * 180 / std::numbers::pi;
        if (degrees < 0) degrees += 360;
        if (fromDegrees < toDegrees) return degrees > fromDegrees && degrees < toDegrees;
        return degrees > fromDegrees || degrees < toDegrees;
    }
};

struct KeyCase {
    const char* name;
    int x, y, width, height; // client place and size of the pressed image
    Clickable clickable;
    Area band; // the rows restored from the picture when the key is released
};

constexpr Area topBand{0, 247, 330, 306};
constexpr Area middleBand{0, 329, 330, 408};
constexpr Area ringBand{70, 397, 400, 486};
constexpr Area downBand{105, 477, 435, 528};
constexpr Area bottomBand{0, 540, 330, 599};

Clickable rectangle(int left, int top, int right, int bottom)
{
    return {Area{left, top, right, bottom}};
}
Clickable sector(double from, double to)
{
    return {std::nullopt, from, to};
}

// Index i: the key of bit 1 << i.
const KeyCase keyCases[16] = {
    {"Status", 21, 246, 63, 58, rectangle(22, 247, 83, 303), topBand},
    {"QuickMenu", 93, 246, 63, 58, rectangle(94, 247, 155, 303), topBand},
    {"MainMenu", 165, 246, 63, 58, rectangle(166, 247, 227, 303), topBand},
    {"AlarmLog", 237, 246, 63, 58, rectangle(238, 247, 299, 303), topBand},
    {"Back", 44, 329, 63, 58, rectangle(45, 330, 96, 385), middleBand},
    {"Info", 250, 413, 63, 58, rectangle(251, 414, 312, 470), ringBand},
    {"OK", 129, 413, 63, 58, rectangle(130, 414, 191, 470), ringBand},
    {"Cancel", 214, 329, 63, 58, rectangle(215, 330, 276, 385), middleBand},
    {"Up", 107, 353, 107, 54, sector(50, 130), middleBand},
    {"Down", 107, 476, 107, 54, sector(230, 310), downBand},
    {"Left", 72, 396, 53, 90, sector(140, 220), ringBand},
    {"Right", 196, 396, 53, 90, sector(320, 40), ringBand},
    {"HandOn", 24, 540, 63, 58, rectangle(25, 541, 86, 597), bottomBand},
    {"Off", 93, 540, 63, 58, rectangle(94, 541, 155, 597), bottomBand},
    {"AutoOn", 164, 540, 63, 58, rectangle(165, 541, 226, 597), bottomBand},
    {"Reset", 234, 540, 63, 58, rectangle(235, 541, 296, 597), bottomBand},
};

Rgb pictureAtClient(const Canvas& picture, int x, int y)
{
    return picture.pixel(x + 1, y + 1);
}

class PanelArtworkTest : public testing::Test {
protected:
    static void SetUpTestSuite() { artwork = new PanelArtwork(paintPanelArtwork()); }
    static void TearDownTestSuite()
    {
        delete artwork;
        artwork = nullptr;
    }
    static PanelArtwork* artwork;
};
PanelArtwork* PanelArtworkTest::artwork = nullptr;

TEST_F(PanelArtworkTest, ImagesHaveTheirFixedSizes)
{
    EXPECT_EQ(artwork->picture.width(), 323);
    EXPECT_EQ(artwork->picture.height(), 616);
    for (int key = 0; key < 16; ++key) {
        SCOPED_TRACE(keyCases[key].name);
        EXPECT_EQ(artwork->pressedKeys[key].width(), keyCases[key].width);
        EXPECT_EQ(artwork->pressedKeys[key].height(), keyCases[key].height);
    }
}

// A pressed image differs from the picture only in its orange label, and the
// label lies where a click selects the key and where a release restores it.
TEST_F(PanelArtworkTest, PressedImagesDifferOnlyInTheirLabel)
{
    for (int key = 0; key < 16; ++key) {
        const KeyCase& expected = keyCases[key];
        SCOPED_TRACE(expected.name);
        const Canvas& image = artwork->pressedKeys[key];
        int differing = 0;
        int misplaced = 0;
        int orangePixels = 0;
        for (int j = 0; j < image.height(); ++j)
            for (int i = 0; i < image.width(); ++i) {
                const int x = expected.x + i;
                const int y = expected.y + j;
                if (image.pixel(i, j) == orange) ++orangePixels;
                if (image.pixel(i, j) == pictureAtClient(artwork->picture, x, y)) continue;
                ++differing;
                if (!expected.clickable.contains(x, y) || !expected.band.contains(x, y))
                    ++misplaced;
            }
        EXPECT_GT(differing, 20);
        EXPECT_EQ(misplaced, 0);
        EXPECT_GT(orangePixels, 5);
    }
}

// The key a click at (x, y) selects, or -1: the top row and OK win over the
// ring, and the ring wins over the rest (Cancel's area reaches into it).
int keyAt(int x, int y)
{
    const int firstPass[] = {0, 1, 2, 3, 6, 8, 9, 10, 11};
    const int secondPass[] = {4, 5, 7, 12, 13, 14, 15};
    for (int key : firstPass)
        if (keyCases[key].clickable.contains(x, y)) return key;
    for (int key : secondPass)
        if (keyCases[key].clickable.contains(x, y)) return key;
    return -1;
}

// Light panel face and its shadows, or the bare ring the arrow keys sit on:
// anything but the face of a key.
bool looksUncovered(Rgb colour)
{
    const int red = (colour >> 16) & 0xFF;
    const int green = (colour >> 8) & 0xFF;
    const int blue = colour & 0xFF;
    return std::max({red, green, blue}) >= 150 || colour == rgb(46, 48, 51);
}

// Every pixel where a click selects a key shows that key's face (or its
// label), so the picture shows where a click lands. Two pixels along the edge
// of each area are left to antialiasing and rounded corners.
TEST_F(PanelArtworkTest, EveryKeyIsDrawnOverItsWholeClickableArea)
{
    const Canvas& picture = artwork->picture;
    int uncovered[16] = {};
    int covered[16] = {};
    for (int y = 2; y < picture.height() - 3; ++y)
        for (int x = 2; x < picture.width() - 3; ++x) {
            const int key = keyAt(x, y);
            if (key < 0) continue;
            bool edge = false;
            for (int dy = -2; dy <= 2 && !edge; ++dy)
                for (int dx = -2; dx <= 2 && !edge; ++dx)
                    edge = keyAt(x + dx, y + dy) != key;
            if (edge) continue;
            const KeyCase& place = keyCases[key];
            const Canvas& image = artwork->pressedKeys[key];
            const int i = x - place.x;
            const int j = y - place.y;
            const Rgb released = pictureAtClient(picture, x, y);
            const bool inImage = i >= 0 && j >= 0 && i < image.width() && j < image.height();
            if (inImage && image.pixel(i, j) != released) continue; // the label
            ++(looksUncovered(released) ? uncovered : covered)[key];
        }
    for (int key = 0; key < 16; ++key) {
        SCOPED_TRACE(keyCases[key].name);
        EXPECT_EQ(uncovered[key], 0);
        EXPECT_GT(covered[key], 500);
    }
}

TEST_F(PanelArtworkTest, NoImageHoldsTheTransparentColour)
{
    auto countMagenta = [](const Canvas& canvas) {
        int count = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                count += canvas.pixel(x, y) == magenta;
        return count;
    };
    EXPECT_EQ(countMagenta(artwork->picture), 0);
    for (const Canvas& image : artwork->pressedKeys)
        EXPECT_EQ(countMagenta(image), 0);
}

TEST_F(PanelArtworkTest, LampsShowTheDarkLedColour)
{
    const Area keyLamps[] = {{46, 238, 58, 245},   {119, 238, 131, 245}, {190, 238, 202, 245},
                             {263, 238, 275, 245}, {49, 530, 61, 537},   {119, 530, 131, 537},
                             {190, 530, 202, 537}};
    for (const Area& lamp : keyLamps)
        for (int y = lamp.top; y <= lamp.bottom; ++y)
            for (int x = lamp.left; x <= lamp.right; ++x)
                ASSERT_EQ(pictureAtClient(artwork->picture, x, y), darkLamp) << x << "," << y;

    const Area roundLamps[] = {{49, 436, 59, 446}, {57, 474, 67, 484}, {81, 510, 91, 520}};
    for (const Area& lamp : roundLamps) {
        const int centreX = (lamp.left + lamp.right) / 2;
        const int centreY = (lamp.top + lamp.bottom) / 2;
        for (int d = -3; d <= 3; ++d)
            EXPECT_EQ(pictureAtClient(artwork->picture, centreX + d, centreY - d), darkLamp);
    }
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
