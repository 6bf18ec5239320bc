#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "app/Pointer.h"
#include "panel/PanelHitTest.h"

namespace {

struct HitCase {
    int x;
    int y;
    KeyboardBitTypes key;
};

// Edges of every key area, the ring's radii and sector bounds, and the places
// where areas overlap and the order of the tests decides.
const HitCase hitCases[] = {
    // Top row: inclusive corners, and one pixel outside.
    {22, 247, StatusKeyboardBit},
    {83, 303, StatusKeyboardBit},
    {21, 247, NoKeyPressed},
    {22, 246, NoKeyPressed},
    {83, 304, NoKeyPressed},
    {94, 247, QuickMenuKeyboardBit},
    {155, 303, QuickMenuKeyboardBit},
    {166, 247, ExtendedMenuKeyboardBit},
    {227, 303, ExtendedMenuKeyboardBit},
    {238, 247, AlarmLogKeyboardBit},
    {299, 303, AlarmLogKeyboardBit},
    {300, 303, NoKeyPressed},
    // OK, and OK winning over the Left sector it overlaps.
    {130, 414, OKKeyboardBit},
    {191, 470, OKKeyboardBit},
    {130, 420, OKKeyboardBit},
    {192, 470, NoKeyPressed}, // in the ring, but in the gap at 319 degrees
    // One pixel outside each edge of OK, still inside the ring's hole.
    {161, 413, NoKeyPressed},
    {161, 471, NoKeyPressed},
    {129, 443, NoKeyPressed},
    {192, 443, NoKeyPressed},
    // Ring radii straight above and below the centre.
    {161, 406, UpKeyboardBit},
    {161, 407, NoKeyPressed},
    {161, 357, UpKeyboardBit},
    {161, 356, NoKeyPressed},
    {161, 480, DownKeyboardBit},
    {161, 529, DownKeyboardBit},
    {161, 530, NoKeyPressed},
    // Sectors: 0 and just below 360 through the wrapping sector, 180, a gap.
    {221, 443, RightKeyboardBit},
    {221, 444, RightKeyboardBit},
    {101, 443, LeftKeyboardBit},
    {203, 401, NoKeyPressed},
    // The ring is tested before Cancel's area.
    {215, 375, UpKeyboardBit},
    // Back and Cancel end at y 385; Back ends at x 96.
    {45, 330, BackKeyboardBit},
    {96, 385, BackKeyboardBit},
    {45, 386, NoKeyPressed},
    {100, 360, NoKeyPressed},
    {215, 330, CancelKeyboardBit},
    {276, 385, CancelKeyboardBit},
    {251, 414, InfoKeyboardBit},
    {312, 470, InfoKeyboardBit},
    {250, 414, NoKeyPressed},
    // Bottom row.
    {25, 541, HandOnKeyboardBit},
    {86, 597, HandOnKeyboardBit},
    {94, 541, OffKeyboardBit},
    {155, 597, OffKeyboardBit},
    {165, 541, AutoOnKeyboardBit},
    {226, 597, AutoOnKeyboardBit},
    {235, 541, ResetKeyboardBit},
    {296, 597, ResetKeyboardBit},
    {297, 597, NoKeyPressed},
    {235, 598, NoKeyPressed},
    {0, 0, NoKeyPressed},
};

TEST(PointerHitTest, MapsPositionsToKeys)
{
    for (const HitCase& c : hitCases)
        EXPECT_EQ(panel::keyAt(c.x, c.y), c.key) << "at " << c.x << ", " << c.y;
}

TEST(PointerHitTest, DistanceIsTruncated)
{
    EXPECT_EQ(panel::pixelDistance(0, 0, 3, 4), 5);
    EXPECT_EQ(panel::pixelDistance(3, 4, 0, 0), 5);
    EXPECT_EQ(panel::pixelDistance(0, 0, 1, 1), 1);
    EXPECT_EQ(panel::pixelDistance(161, 443, 140, 413), 36); // 36.6
}

// Any int is a position: far away, at the ends of the range and across the
// whole range, without overflowing on the way (the sanitizer build checks).
TEST(PointerHitTest, AnyIntIsMissedSafely)
{
    constexpr int lowest = std::numeric_limits<int>::min();
    constexpr int highest = std::numeric_limits<int>::max();
    const std::pair<int, int> far[] = {
        {100000, 100000},  {-100000, 440}, {lowest, lowest}, {highest, highest},
        {lowest, highest}, {highest, 443}, {161, lowest},    {161, highest},
    };
    for (const auto& [x, y] : far)
        EXPECT_EQ(panel::keyAt(x, y), NoKeyPressed) << "at " << x << ", " << y;
    EXPECT_EQ(panel::pixelDistance(lowest, lowest, highest, highest), highest);
    EXPECT_EQ(panel::pixelDistance(0, lowest, 0, highest), highest);
}

struct SectorCase {
    int x;
    int y;
    int dmin;
    int dmax;
    bool inside;
};

TEST(PointerHitTest, SectorBoundsAreStrict)
{
    // (161, 400) lies at exactly 90 degrees, (100, 443) at 180, (222, 443) at 0.
    const SectorCase cases[] = {
        {161, 400, 50, 130, true},  {161, 400, 90, 130, false},  {161, 400, 50, 90, false},
        {100, 443, 140, 220, true}, {100, 443, 180, 220, false}, {100, 443, 140, 180, false},
        {222, 443, 320, 40, true},  {222, 443, 0, 40, false},    {222, 443, 320, 0, false},
        {161, 480, 230, 310, true}, {161, 480, 270, 310, false},
    };
    for (const SectorCase& c : cases)
        EXPECT_EQ(panel::inSector(panel::ring, {c.dmin, c.dmax}, c.x, c.y), c.inside)
            << c.x << ", " << c.y << " in " << c.dmin << ".." << c.dmax;
}

} // namespace
