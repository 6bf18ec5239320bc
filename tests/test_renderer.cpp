#include <gtest/gtest.h>

#include "support/SimulatorFixture.h"

namespace {

constexpr Rgb amber = rgb(235, 150, 0);
constexpr Rgb frameColour = rgb(249, 217, 146);

class RendererTest : public SimulatorFixture {
protected:
    const Canvas& client() const { return sim->window.dc(); }
    Rgb pictureUnder(int x, int y) const { return artwork.picture.pixel(x + 1, y + 1); }
};

TEST_F(RendererTest, PaintShowsThePictureShiftedByOne)
{
    sim->renderer.paint();
    // Corners of the client area and places between the drawn parts.
    const Point places[] = {{0, 0}, {321, 0}, {0, 614}, {321, 614}, {10, 300}, {300, 500}};
    for (const Point& p : places)
        EXPECT_EQ(client().pixel(p.x, p.y), pictureUnder(p.x, p.y)) << p.x << ", " << p.y;
    EXPECT_EQ(platform.presented.back(), client().bounds());
}

TEST_F(RendererTest, LCDStartsAmberInsideItsFrame)
{
    sim->renderer.paint();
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
    sim->renderer.updateGraphics();
    // The LEDs and the LCD with its frame.
    EXPECT_EQ(platform.presented, (std::vector<Rect>{{32, 67, 290, 538}}));
}

TEST_F(RendererTest, ShowLCDSurfaceCopiesTheSurfaceAlone)
{
    sim->renderer.showLCDSurface();
    EXPECT_EQ(client().pixel(33, 68), amber);
    EXPECT_EQ(client().pixel(288, 227), amber);
    EXPECT_EQ(client().pixel(32, 67), 0u) << "no frame";
    EXPECT_EQ(platform.presented, (std::vector<Rect>{{33, 68, 289, 228}}));
}

} // namespace
