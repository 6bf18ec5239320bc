#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "ZOPHeaders.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

namespace {

constexpr Rgb amber = rgb(235, 150, 0);
constexpr Rgb frameColour = rgb(249, 217, 146);

constexpr Rgb sentinel = rgb(255, 255, 255); // never in the test artwork

bool contains(const Rect& r, int x, int y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

class RendererTest : public SimulatorFixture {
protected:
    const Canvas& client() const { return sim->window().canvas(); }
    Rgb pictureUnder(int x, int y) const { return artwork.picture.pixel(x + 1, y + 1); }

    void press(int keys) { probe(*sim).keyboard().setKeyBits(keys, true); }
    void release(int keys) { probe(*sim).keyboard().setKeyBits(keys, false); }

    Rect imageArea(int key) const
    {
        const PressedKeyPlace place = PanelRenderer::pressedKeyPlace(key);
        const Canvas& image = artwork.pressedKeys[key];
        return {place.x, place.y, place.x + image.width(), place.y + image.height()};
    }

    // Whether the client shows the pressed image of `key` at its place.
    bool showsPressed(int key) const
    {
        const Rect area = imageArea(key);
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                if (client().pixel(x, y) !=
                    artwork.pressedKeys[key].pixel(x - area.left, y - area.top))
                    return false;
        return true;
    }
};

TEST_F(RendererTest, PaintShowsThePictureShiftedByOne)
{
    sim->renderer().paint();
    // Corners of the client area and places between the drawn parts.
    const Point places[] = {{0, 0}, {321, 0}, {0, 614}, {321, 614}, {10, 300}, {300, 500}};
    for (const Point& p : places)
        EXPECT_EQ(client().pixel(p.x, p.y), pictureUnder(p.x, p.y)) << p.x << ", " << p.y;
    EXPECT_EQ(platform.presented.back(), client().bounds());
}

TEST_F(RendererTest, LCDStartsAmberInsideItsFrame)
{
    sim->renderer().paint();
    for (int y = 68; y < 228; ++y)
        for (int x = 33; x < 289; ++x)
            ASSERT_EQ(client().pixel(x, y), amber) << x << ", " << y;
    for (int x = 32; x <= 289; ++x) {
        EXPECT_EQ(client().pixel(x, 67), frameColour) << x;
        EXPECT_EQ(client().pixel(x, 228), frameColour) << x;
    }
    for (int y = 67; y <= 228; ++y) {
        EXPECT_EQ(client().pixel(32, y), frameColour) << y;
        EXPECT_EQ(client().pixel(289, y), frameColour) << y;
    }
    EXPECT_EQ(client().pixel(31, 67), pictureUnder(31, 67));
    EXPECT_EQ(client().pixel(290, 229), pictureUnder(290, 229));
}

TEST_F(RendererTest, UpdateGraphicsPresentsWhatItDrew)
{
    sim->renderer().updateGraphics();
    // The LEDs and the LCD with its frame.
    EXPECT_EQ(platform.presented, (std::vector<Rect>{{32, 67, 290, 538}}));
}

TEST_F(RendererTest, ShowLCDSurfaceCopiesTheSurfaceAlone)
{
    sim->renderer().showLCDSurface();
    EXPECT_EQ(client().pixel(33, 68), amber);
    EXPECT_EQ(client().pixel(288, 227), amber);
    EXPECT_EQ(client().pixel(32, 67), 0u) << "no frame";
    EXPECT_EQ(platform.presented, (std::vector<Rect>{{33, 68, 289, 228}}));
}

TEST_F(RendererTest, PressedKeyIsShownAtOnce)
{
    sim->renderer().paint();
    for (int key = 0; key < 16; ++key) {
        platform.presented.clear();
        press(1 << key);
        EXPECT_TRUE(showsPressed(key)) << key;
        EXPECT_EQ(platform.presented, (std::vector<Rect>{imageArea(key)}));
        release(1 << key);
    }
}

TEST_F(RendererTest, ReleasedKeysLeaveNoTrace)
{
    sim->renderer().paint();
    const Canvas painted = client();
    for (int key = 0; key < 16; ++key) {
        press(1 << key);
        release(1 << key);
        ASSERT_EQ(client(), painted) << "after key " << key;
    }
    press(AllKeyboardBits);
    for (int key = 0; key < 16; ++key)
        release(1 << key);
    EXPECT_EQ(client(), painted) << "releasing one key after another";
    press(AllKeyboardBits);
    release(AllKeyboardBits);
    EXPECT_EQ(client(), painted) << "releasing all at once";
}

struct BandCase {
    int key;
    Rect band; // clipped at the client's right edge
};

TEST_F(RendererTest, ReleaseRestoresOnlyTheBandOfItsGroup)
{
    const BandCase cases[] = {
        {AlarmLogKeyboardBit, {0, 247, 322, 307}}, {CancelKeyboardBit, {0, 329, 322, 409}},
        {RightKeyboardBit, {70, 397, 322, 487}},   {DownKeyboardBit, {105, 477, 322, 529}},
        {ResetKeyboardBit, {0, 540, 322, 600}},
    };
    for (const BandCase& c : cases) {
        press(c.key);
        probe(*sim).window().canvas().fillRect(client().bounds(), sentinel);
        platform.presented.clear();
        release(c.key);

        // The band shows the picture; nothing else was drawn.
        const Rect& b = c.band;
        for (int y = 0; y < client().height(); ++y) {
            for (int x = 0; x < client().width(); ++x) {
                const bool inBand = contains(b, x, y);
                ASSERT_EQ(client().pixel(x, y), inBand ? pictureUnder(x, y) : sentinel)
                    << c.key << " at " << x << ", " << y;
            }
        }
        EXPECT_EQ(platform.presented, (std::vector<Rect>{b})) << c.key;
    }
}

TEST_F(RendererTest, KeysStillPressedInARestoredBandAreRedrawn)
{
    sim->renderer().paint();
    press(BackKeyboardBit | CancelKeyboardBit | UpKeyboardBit);
    release(UpKeyboardBit);
    EXPECT_TRUE(showsPressed(4)); // Back
    EXPECT_TRUE(showsPressed(7)); // Cancel
    EXPECT_EQ(client().pixel(160, 380), pictureUnder(160, 380)) << "Up's mark is gone";
}

TEST_F(RendererTest, AllSixteenPressedKeysAreDrawn)
{
    sim->renderer().paint();
    press(AllKeyboardBits);
    for (int key = 0; key < 16; ++key) {
        const Rect area = imageArea(key);
        EXPECT_EQ(client().pixel((area.left + area.right) / 2, (area.top + area.bottom) / 2),
                  testPressedMark)
            << key;
    }
}

TEST_F(RendererTest, PaintRedrawsThePressedKeys)
{
    press(StatusKeyboardBit | ResetKeyboardBit);
    probe(*sim).window().canvas().fillRect(client().bounds(), sentinel);
    sim->renderer().paint();
    EXPECT_TRUE(showsPressed(0));
    EXPECT_TRUE(showsPressed(15));
    EXPECT_EQ(client().pixel(54, 441), rgb(184, 209, 141)) << "the LEDs too";
}

// Random mixes of everything that draws on the window. After every step the
// window must show what a fresh paint of the same state shows, and every
// pixel the step changed must have been presented by it.
class IncrementalDrawingTest : public RendererTest {
protected:
    // A paint of a second window over the same LEDs, LCD and keys (a paint
    // draws everything, whatever its renderer drew before). It takes the
    // LCD's changed area, which is empty between steps: a step that left some
    // behind has left the window behind too, and fails the check.
    const Canvas& freshPaint()
    {
        reference.paint();
        return referenceWindow.canvas();
    }

    // Rows the step left alone are passed over whole: this runs after every
    // one of hundreds of steps, also in the sanitizer build.
    bool changesWerePresented(const Canvas& before) const
    {
        const Canvas& now = client();
        const std::size_t rowBytes = sizeof(Rgb) * static_cast<std::size_t>(now.width());
        for (int y = 0; y < now.height(); ++y) {
            const Rgb* row = now.row(y);
            const Rgb* rowBefore = before.row(y);
            if (std::memcmp(row, rowBefore, rowBytes) == 0) continue;
            for (int x = 0; x < now.width(); ++x) {
                if (row[x] == rowBefore[x]) continue;
                auto holds = [&](const Rect& r) { return contains(r, x, y); };
                if (std::ranges::none_of(platform.presented, holds)) return false;
            }
        }
        return true;
    }

    void display(std::vector<u_int8> payload)
    {
        std::vector<u_int8> package = {ZOPStartByte, static_cast<u_int8>(payload.size() + 4), 0,
                                       DisplayPackageType};
        package.insert(package.end(), payload.begin(), payload.end());
        receive(package);
    }

    enum Step { Pixels, Clear, Contrast, Paint, Animation, LED, Tick, Keys };

    // Does one random step and names it.
    std::string randomStep()
    {
        static constexpr LEDIDTypes ledIds[] = {
            StatusButtonLEDID,   QuickMenuButtonLEDID, ExtendedMenuButtonLEDID,
            AlarmLogButtonLEDID, HandOnButtonLEDID,    OffButtonLEDID,
            AutoOnButtonLEDID,   WarningLEDID,         AlarmLEDID};
        switch (pickStep(random)) {
        case Pixels: {
            // Mostly on the LCD, sometimes past its last bank or column.
            const u_int8 subType =
                below(2) == 0 ? BWPixelQuartetPackageType : ColorPixelOctetPackageType;
            std::vector<u_int8> payload = {subType, byteBelow(140), byteBelow(21), byteBelow(60)};
            for (int i = 0; i < payload[3] / 2; ++i)
                payload.push_back(byteBelow(256));
            display(payload);
            return "pixels";
        }
        case Clear:
            display({ClearPackageType});
            return "clear";
        case Contrast:
            display({ContrastPackageType, byteBelow(9)});
            return "contrast";
        case Paint:
            sim->renderer().paint();
            return "paint";
        case Animation:
            testing::internal::CaptureStdout();
            display({PowerUpResponsePackageType, 1}); // frames from the all-zero flash
            testing::internal::GetCapturedStdout();
            return "animation";
        case LED:
            probe(*sim).leds().setLEDStatus(ledIds[below(9)], below(2) == 1);
            return "LED";
        case Tick:
            probe(*sim).panelTick().tick();
            return "tick";
        case Keys:
            probe(*sim).keyboard().setKeyBits(below(4) == 0 ? below(0x10000) : 1 << below(16),
                                              below(2) == 1);
            return "keys";
        }
        return "";
    }

    int below(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }
    u_int8 byteBelow(int n) { return static_cast<u_int8>(below(n)); }

    std::mt19937 random{20240611};
    std::discrete_distribution<int> pickStep{9, 1, 1, 1, 1, 3, 4, 4}; // weights by Step
    FakePlatform referencePlatform;
    PanelWindow referenceWindow{referencePlatform};
    PanelRenderer reference{referenceWindow, artwork, probe(*sim).leds(), probe(*sim).lcd(),
                            probe(*sim).keyboard()};
};

TEST_F(IncrementalDrawingTest, WindowAlwaysShowsWhatAFreshPaintShows)
{
    sim->renderer().paint();
    Canvas before;
    for (int step = 0; step < 600; ++step) {
        before = client();
        platform.presented.clear();
        const std::string what = randomStep();
        ASSERT_TRUE(client() == freshPaint()) << "step " << step << ": " << what;
        ASSERT_TRUE(changesWerePresented(before)) << "step " << step << ": " << what;
    }
}

} // namespace
