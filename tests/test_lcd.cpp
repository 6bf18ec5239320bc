#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ZOPHeaders.h"
#include "support/SimulatorFixture.h"

namespace {
// Level colours at the initial contrast 4.
constexpr std::array<Rgb, 4> contrast4 = {rgb(235, 150, 0), rgb(156, 100, 0), rgb(78, 50, 0),
                                          rgb(0, 0, 0)};

// The four levels of one column in one bank, top row first.
struct Quartet {
    int column;
    int bank;
    std::array<u_int8, 4> levels;
};

using Levels = std::array<std::array<u_int8, LCD::columns>, LCD::rows>;

class LCDTest : public SimulatorFixture {
protected:
    void display(std::vector<u_int8> payload)
    {
        std::vector<u_int8> package = {ZOPStartByte, static_cast<u_int8>(payload.size() + 4), 0,
                                       DisplayPackageType};
        package.insert(package.end(), payload.begin(), payload.end());
        receive(package);
    }

    // Every quartet of the LCD set to `q`, with two-bit packages of 64 columns.
    void fillWith(u_int8 q)
    {
        for (u_int8 bank = 0; bank < LCD::banks; ++bank) {
            for (u_int8 column : {0, 64}) {
                std::vector<u_int8> payload = {ColorPixelOctetPackageType, column, bank, 128};
                payload.insert(payload.end(), 64, q);
                display(payload);
            }
        }
    }

    Levels storedLevels() const
    {
        Levels levels;
        for (int row = 0; row < LCD::rows; ++row)
            for (int column = 0; column < LCD::columns; ++column)
                levels[row][column] = sim->view().lcdPixel(row, column);
        return levels;
    }

    // Where the quartets lie in the window: the surface is copied to (33, 68).
    static Rect windowAreaOf(const std::vector<Quartet>& quartets)
    {
        Rect area;
        for (const Quartet& q : quartets)
            area = unite(area,
                         {33 + 2 * q.column, 68 + 8 * q.bank, 35 + 2 * q.column, 76 + 8 * q.bank});
        return area;
    }

    static Canvas surfaceOf(const Levels& levels, const std::array<Rgb, 4>& colours)
    {
        Canvas surface(LCD::surfaceWidth, LCD::surfaceHeight);
        for (int row = 0; row < LCD::rows; ++row)
            for (int column = 0; column < LCD::columns; ++column)
                surface.fillRect({2 * column, 2 * row, 2 * column + 2, 2 * row + 2},
                                 colours[levels[row][column]]);
        return surface;
    }
};

struct PixelCase {
    const char* name;
    std::vector<u_int8> payload; // from the sub-type on
    std::vector<Quartet> changed;
};

const PixelCase pixelCases[] = {
    {"one-bit: low nibble left column, bit 0 top row",
     {BWPixelQuartetPackageType, 10, 2, 2, 0x0F},
     {{10, 2, {3, 3, 3, 3}}, {11, 2, {0, 0, 0, 0}}}},
    {"two-bit: top row in the low bits",
     {ColorPixelOctetPackageType, 0, 0, 2, 0xE4},
     {{0, 0, {0, 1, 2, 3}}}},
    {"one-bit: odd count drops the last half byte",
     {BWPixelQuartetPackageType, 20, 1, 5, 0x21, 0x84, 0xFF},
     {{20, 1, {3, 0, 0, 0}}, {21, 1, {0, 3, 0, 0}}, {22, 1, {0, 0, 3, 0}}, {23, 1, {0, 0, 0, 3}}}},
    {"two-bit: odd count drops the last half byte",
     {ColorPixelOctetPackageType, 40, 19, 5, 0x00, 0xFF, 0xAA},
     {{40, 19, {0, 0, 0, 0}}, {41, 19, {3, 3, 3, 3}}}},
    {"count 1 draws nothing", {ColorPixelOctetPackageType, 0, 0, 1, 0xFF}, {}},
    {"bank beyond the LCD is skipped", {ColorPixelOctetPackageType, 0, 20, 2, 0x00}, {}},
    {"columns beyond the LCD are skipped",
     {BWPixelQuartetPackageType, 126, 0, 4, 0xF0, 0x0F},
     {{126, 0, {0, 0, 0, 0}}, {127, 0, {3, 3, 3, 3}}}},
    {"the one-byte column wraps to 0",
     {ColorPixelOctetPackageType, 255, 0, 4, 0xFF, 0x00},
     {{0, 0, {0, 0, 0, 0}}}},
    {"data missing from the package reads as 0",
     {ColorPixelOctetPackageType, 0, 0, 6, 0xFF},
     {{0, 0, {3, 3, 3, 3}}, {1, 0, {0, 0, 0, 0}}, {2, 0, {0, 0, 0, 0}}}},
};

TEST_F(LCDTest, PixelPackagesStoreAndPaintTheirQuartets)
{
    for (const PixelCase& c : pixelCases) {
        SCOPED_TRACE(c.name);
        rebuild();
        fillWith(0x55); // level 1 everywhere, so that level 0 shows as a change
        Levels expected;
        for (auto& row : expected)
            row.fill(1);
        for (const Quartet& q : c.changed)
            for (int i = 0; i < 4; ++i)
                expected[4 * q.bank + i][q.column] = q.levels[i];

        display(c.payload);

        EXPECT_EQ(storedLevels(), expected);
        EXPECT_TRUE(sim->view().lcdSurface() == surfaceOf(expected, contrast4));
        EXPECT_EQ(platform.presented.back(), windowAreaOf(c.changed)) << "only what was painted";
    }
}

TEST_F(LCDTest, LevelColoursFollowTheContrast)
{
    const struct {
        u_int8 contrast;
        std::array<Rgb, 4> colours;
    } cases[] = {
        {0, {rgb(235, 150, 0), rgb(235, 150, 0), rgb(235, 150, 0), rgb(235, 150, 0)}},
        {4, contrast4},
        {5, {rgb(207, 132, 0), rgb(138, 88, 0), rgb(69, 44, 0), rgb(0, 0, 0)}},
        {7, {rgb(152, 97, 0), rgb(101, 64, 0), rgb(50, 32, 0), rgb(0, 0, 0)}},
    };
    for (const auto& c : cases) {
        display({ContrastPackageType, c.contrast});
        for (int level = 0; level < 4; ++level)
            EXPECT_EQ(sim->view().lcdColour(level), c.colours[level])
                << "contrast " << int(c.contrast) << " level " << level;
    }
}

TEST_F(LCDTest, ContrastRepaintsFromTheStoreWithoutLosingThePicture)
{
    display({ColorPixelOctetPackageType, 0, 0, 8, 0xE4, 0x1B, 0xFF, 0x55});
    const Levels picture = storedLevels();
    const Canvas shown = sim->view().lcdSurface();

    display({ContrastPackageType, 0});
    EXPECT_TRUE(sim->view().lcdSurface() ==
                Canvas(LCD::surfaceWidth, LCD::surfaceHeight, contrast4[0]));
    EXPECT_EQ(storedLevels(), picture);

    display({ContrastPackageType, 4});
    EXPECT_TRUE(sim->view().lcdSurface() == shown);
    EXPECT_EQ(platform.invalidations, 2);
}

// The surface is painted from the levels only when it is asked for: asked
// for after every package or once at the end, it shows the same picture,
// in the colours of the contrast in force when it is asked for.
TEST_F(LCDTest, SurfaceIsTheSameWhetherAskedForAfterEveryPackageOrAtTheEnd)
{
    const std::vector<std::vector<u_int8>> packages = {
        {ColorPixelOctetPackageType, 0, 0, 8, 0xE4, 0x1B, 0xFF, 0x55},
        {ContrastPackageType, 6},
        {BWPixelQuartetPackageType, 120, 19, 4, 0xA5, 0x3C},
        {ColorPixelOctetPackageType, 126, 7, 6, 0x12, 0x34, 0x56}, // the last column and beyond
        {ClearPackageType},
        {ColorPixelOctetPackageType, 60, 10, 4, 0xC3, 0x3C},
        {ContrastPackageType, 3},
        {ColorPixelOctetPackageType, 61, 10, 2, 0xFF},
    };
    for (const auto& payload : packages) {
        display(payload);
        std::array<Rgb, 4> colours;
        for (int level = 0; level < 4; ++level)
            colours[level] = sim->view().lcdColour(level);
        EXPECT_TRUE(sim->view().lcdSurface() == surfaceOf(storedLevels(), colours))
            << "after sub-type " << int(payload[0]);
    }
    const Canvas askedThroughout = sim->view().lcdSurface();

    rebuild();
    for (const auto& payload : packages)
        display(payload);
    EXPECT_TRUE(sim->view().lcdSurface() == askedThroughout);
}

// Headless, nobody sees a presentation: the LCD is drawn into the window
// only when a picture of the panel is asked for, and then it is the same
// picture a window would have shown all along.
TEST_F(LCDTest, UnseenWindowGetsTheLCDWhenThePanelIsPainted)
{
    const std::vector<std::vector<u_int8>> packages = {
        {ColorPixelOctetPackageType, 0, 0, 8, 0xE4, 0x1B, 0xFF, 0x55},
        {ColorPixelOctetPackageType, 40, 12, 4, 0x0F, 0xF0},
    };
    for (const auto& payload : packages)
        display(payload);
    const Canvas seen = sim->paintedPanel();

    rebuild();
    platform.showing = false;
    platform.presented.clear();
    for (const auto& payload : packages)
        display(payload);
    EXPECT_TRUE(platform.presented.empty()) << "nothing drawn for nobody";
    EXPECT_TRUE(sim->paintedPanel() == seen);

    display({ColorPixelOctetPackageType, 40, 12, 2, 0x00});
    display({ColorPixelOctetPackageType, 0, 0, 2, 0x00});
    sim->renderer().updateGraphics(); // only what changed since the painting
    const Rect drawn = platform.presented.back();
    EXPECT_EQ(drawn, unite(windowAreaOf({{40, 12, {}}}), windowAreaOf({{0, 0, {}}})));
}

// A shell with frames draws a burst of LCD changes once, at its next frame,
// and then all of them: the window shows what a fresh paint shows.
TEST_F(LCDTest, ShellWithFramesDrawsABurstOnceInItsFrame)
{
    platform.frames = true;
    sim->paintedPanel(); // the window shown, as a paint event shows it
    platform.presented.clear();
    display({ColorPixelOctetPackageType, 0, 0, 8, 0xE4, 0x1B, 0xFF, 0x55});
    display({ColorPixelOctetPackageType, 40, 12, 4, 0x0F, 0xF0});
    EXPECT_TRUE(platform.presented.empty()) << "nothing drawn before the frame";
    EXPECT_GE(platform.frameRequests, 1);

    sim->handleFrame();
    ASSERT_EQ(platform.presented.size(), 1u);
    EXPECT_EQ(platform.presented.back(), unite(windowAreaOf({{0, 0, {}}, {3, 0, {}}}),
                                               windowAreaOf({{40, 12, {}}, {41, 12, {}}})));
    const Canvas drawn = sim->window().canvas();
    EXPECT_TRUE(sim->paintedPanel() == drawn);
}

TEST_F(LCDTest, ContrastBeyondTheTableKeepsTheLastOne)
{
    display({ContrastPackageType, 6});
    display({ContrastPackageType, 8});
    EXPECT_EQ(sim->view().lcdContrast(), 6);
    display({ContrastPackageType, 255});
    EXPECT_EQ(sim->view().lcdContrast(), 6);
}

TEST_F(LCDTest, ClearFillsWithTheBackgroundOfTheCurrentContrast)
{
    display({ColorPixelOctetPackageType, 3, 7, 2, 0xFF});
    display({ContrastPackageType, 5});
    const int invalidationsBefore = platform.invalidations;

    display({ClearPackageType});

    EXPECT_EQ(sim->view().lcdPixel(28, 3), 0);
    EXPECT_TRUE(sim->view().lcdSurface() ==
                Canvas(LCD::surfaceWidth, LCD::surfaceHeight, rgb(207, 132, 0)));
    EXPECT_EQ(platform.invalidations, invalidationsBefore + 1);
}

TEST_F(LCDTest, UnknownSubTypeEndsTheProcessAfterSavingTheFlash)
{
    testing::internal::CaptureStderr();
    try {
        display({5});
        ADD_FAILURE() << "the process did not end";
    } catch (const ProcessEnded& ended) {
        EXPECT_EQ(ended.exitStatus, 1);
    }
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ZOP:LCD:Unknown PackageType:5\n"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(scratch / "flash.bin"));
}
} // namespace
