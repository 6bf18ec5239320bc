#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "ZOPHeaders.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

namespace {
constexpr Rgb light = rgb(235, 150, 0);
constexpr Rgb dark = rgb(0, 0, 0);

int frameAddress(int k)
{
    return 127 + 1408 * k;
}

class StartupAnimationTest : public SimulatorFixture {
protected:
    StartupAnimationTest() : image(FlashDriver::flashSize, 0) {}

    // Puts `image` into the flash through its file, as an earlier run left it.
    void loadImage()
    {
        std::ofstream(scratch / "flash.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), image.size());
        testing::internal::CaptureStdout();
        probe(*sim).flash().initializeFlash();
        testing::internal::GetCapturedStdout();
    }

    std::string powerUpResponse(u_int8 doShowAnimation)
    {
        testing::internal::CaptureStdout();
        receive(
            {ZOPStartByte, 6, 0, DisplayPackageType, PowerUpResponsePackageType, doShowAnimation});
        return testing::internal::GetCapturedStdout();
    }

    // Runs the animation's timer until the animation has ended, moving the
    // fake clock to each deadline; the delays the frames were held.
    std::vector<int> playOut()
    {
        std::vector<int> delays;
        while (platform.deadlines.contains(AnimationTimerId)) {
            const auto due = platform.deadlines[AnimationTimerId];
            delays.push_back(static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(due - platform.clock)
                    .count()));
            platform.clock = due;
            platform.deadlines.erase(AnimationTimerId);
            sim->handleTimer(AnimationTimerId);
        }
        return delays;
    }

    bool surfaceIsAll(Rgb colour) const
    {
        return sim->view().lcdSurface() == Canvas(LCD::surfaceWidth, LCD::surfaceHeight, colour);
    }

    // The 2 x 2 block of LCD pixel (row, column) on the surface.
    Rgb shown(int row, int column) const
    {
        const Canvas& s = sim->view().lcdSurface();
        const Rgb colour = s.pixel(2 * column, 2 * row);
        EXPECT_EQ(s.pixel(2 * column + 1, 2 * row + 1), colour) << row << "," << column;
        return colour;
    }

    std::vector<u_int8> image;
};

TEST_F(StartupAnimationTest, ResponseWithoutTheFlagShowsNothing)
{
    loadImage();
    EXPECT_EQ(powerUpResponse(0), "ZOP:Got PowerUp response: NOT Showing startup screen!\n\n");
    EXPECT_TRUE(surfaceIsAll(light));
    EXPECT_FALSE(probe(*sim).lcd().animationPlaying());
}

TEST_F(StartupAnimationTest, ErasedMarkMeansNoAnimation)
{
    image.assign(image.size(), 0xFF); // an erased flash: every frame dark, if it were played
    loadImage();
    EXPECT_EQ(powerUpResponse(1), "ZOP:Got PowerUp response: Showing startup screen!\n\n");
    EXPECT_TRUE(surfaceIsAll(light));
    EXPECT_FALSE(probe(*sim).lcd().animationPlaying());
}

TEST_F(StartupAnimationTest, PlaysTenFramesWithTheirDelays)
{
    const std::vector<int> delays = {200, 0, 1, 2, 3, 4, 5, 6, 7, 255};
    for (int k = 0; k < 10; ++k) {
        image[frameAddress(k) + 1280] = static_cast<u_int8>(delays[k]);
        image[frameAddress(k) + 10] = 0xFF; // drawn in every frame but the last
    }
    image[frameAddress(9) + 10] = 0;
    image[frameAddress(9)] = 0x01;          // band 0, columns 0 and 1
    image[frameAddress(9) + 64 + 3] = 0x82; // band 1, columns 6 and 7
    image[frameAddress(9) + 1279] = 0x80;   // band 19, columns 126 and 127
    loadImage();

    powerUpResponse(1);

    EXPECT_EQ(playOut(), (std::vector<int>{1000, 0, 5, 10, 15, 20, 25, 30, 35, 1275}));
    EXPECT_FALSE(probe(*sim).lcd().animationPlaying());
    // The window is left showing the last frame.
    int darkPixels = 0;
    for (int row = 0; row < LCD::rows; ++row)
        for (int column = 0; column < LCD::columns; ++column)
            darkPixels += shown(row, column) == dark;
    EXPECT_EQ(darkPixels, 4);
    EXPECT_EQ(shown(0, 0), dark);
    EXPECT_EQ(shown(5, 6), dark); // bit 1: second row of the left column
    EXPECT_EQ(shown(7, 7), dark); // bit 7: bottom row of the right column
    EXPECT_EQ(shown(79, 127), dark);
}

// A loaded machine wakes the animation's timer late, and painting a frame
// takes time: neither may stretch a frame. Each frame is due at the first
// frame's time plus the delays before it.
TEST_F(StartupAnimationTest, FramesKeepTheirScheduleWhenTheTimerComesLate)
{
    for (int k = 0; k < 10; ++k)
        image[frameAddress(k) + 1280] = 1; // 5 ms each
    loadImage();
    const auto start = platform.clock;
    powerUpResponse(1);

    const std::vector<int> latenessMs = {3, 0, 9, 1, 4, 0, 2, 7, 1, 6};
    std::vector<long> dueMs;
    for (const int late : latenessMs) {
        ASSERT_TRUE(platform.deadlines.contains(AnimationTimerId));
        const auto due = platform.deadlines[AnimationTimerId];
        dueMs.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(due - start).count()));
        platform.clock = due + std::chrono::milliseconds(late);
        platform.deadlines.erase(AnimationTimerId);
        sim->handleTimer(AnimationTimerId);
    }
    EXPECT_EQ(dueMs, (std::vector<long>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50}));
    EXPECT_FALSE(probe(*sim).lcd().animationPlaying());
}

TEST_F(StartupAnimationTest, StoreKeepsThePictureThatContrastBringsBack)
{
    receive({ZOPStartByte, 9, 0, DisplayPackageType, ColorPixelOctetPackageType, 50, 10, 2, 0xE4});
    const Canvas before = sim->view().lcdSurface();
    image[frameAddress(9) + 10 * 64 + 25] = 0x0F; // band 10, column 50: all four rows dark
    loadImage();

    powerUpResponse(1);
    playOut();
    EXPECT_EQ(shown(43, 50), dark);
    EXPECT_EQ(sim->view().lcdPixel(43, 50), 3);
    EXPECT_EQ(sim->view().lcdPixel(40, 50), 0);
    EXPECT_EQ(shown(40, 50), dark);

    receive({ZOPStartByte, 6, 0, DisplayPackageType, ContrastPackageType, 4});
    EXPECT_TRUE(sim->view().lcdSurface() == before);
}
} // namespace

namespace {

// The animation plays from timers, but the host sees the panel as if it were
// busy: the packages behind the response wait, and the board's tick that
// expires meanwhile runs once afterwards, after those packages.
TEST_F(StartupAnimationTest, PackagesAndTicksWaitUntilTheLastFrameHasGone)
{
    for (int k = 0; k < 10; ++k)
        image[frameAddress(k) + 1280] = 10;
    loadImage();
    const std::vector<u_int8> ack = {ZOPStartByte, 4, 0, AcknowledgePackageType};
    const std::vector<u_int8> led = {ZOPStartByte, 6, 0, LEDPackageType, StatusButtonLEDID, 1};
    std::vector<u_int8> response = {
        ZOPStartByte, 6, 0, DisplayPackageType, PowerUpResponsePackageType, 1};
    response.insert(response.end(), led.begin(), led.end());
    testing::internal::CaptureStdout();
    receive(response);
    receive(ack);
    sim->handleTimer(TickTimerId);
    sim->handleTimer(TickTimerId);
    EXPECT_FALSE(sim->view().ledLit(StatusButtonLEDID));
    EXPECT_TRUE(link.packages.empty());

    playOut();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sim->view().ledLit(StatusButtonLEDID));
    // The acknowledge came before the late tick, which found the token with
    // the panel; a tick that had expired twice runs once.
    EXPECT_EQ(probe(*sim).panelTick().tickCount(), 1);
    sim->handleTimer(TickTimerId);
    EXPECT_EQ(probe(*sim).panelTick().tickCount(), 2);
}

// A panel that restarts (reset, power cycle) forgets the animation it was
// playing, and the host's packages are read again.
TEST_F(StartupAnimationTest, PanelRestartDropsTheFramesStillToCome)
{
    for (int k = 0; k < 10; ++k)
        image[frameAddress(k) + 1280] = 200;
    loadImage();
    powerUpResponse(1);
    testing::internal::CaptureStdout();
    sim->resetPanel();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(probe(*sim).lcd().animationPlaying());
    EXPECT_FALSE(platform.deadlines.contains(AnimationTimerId));
    EXPECT_TRUE(surfaceIsAll(light));
    EXPECT_FALSE(sim->wire().packagesHeld());
}

// The host draws over a frame quartet by quartet: the rest of the frame stays
// until a contrast or clear package shows the store again.
TEST_F(StartupAnimationTest, HostDrawsOverTheLastFrameOnlyWhereItDraws)
{
    image[frameAddress(9) + 10 * 64 + 25] = 0x0F; // band 10, column 50: all four rows dark
    image[frameAddress(9) + 10 * 64 + 26] = 0x0F; // band 10, column 52
    loadImage();
    powerUpResponse(1);
    playOut();

    receive({ZOPStartByte, 9, 0, DisplayPackageType, ColorPixelOctetPackageType, 52, 10, 2, 0x00});
    EXPECT_EQ(shown(40, 50), dark) << "the frame stays where the host did not draw";
    EXPECT_NE(shown(40, 52), dark) << "the host's quartet replaces the frame's";

    receive({ZOPStartByte, 6, 0, DisplayPackageType, ContrastPackageType, 4});
    EXPECT_NE(shown(40, 50), dark);
}
} // namespace
