#include <gtest/gtest.h>

#include "graphics/Canvas.h"

TEST(Canvas, FillRectLeavesRightAndBottomEdgesOut)
{
    Canvas canvas(10, 10, rgb(0, 0, 0));
    canvas.fillRect({2, 3, 5, 7}, rgb(1, 2, 3));
    EXPECT_EQ(canvas.pixel(2, 3), rgb(1, 2, 3));
    EXPECT_EQ(canvas.pixel(4, 6), rgb(1, 2, 3));
    EXPECT_EQ(canvas.pixel(5, 6), rgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(4, 7), rgb(0, 0, 0));
}

TEST(Canvas, CopyIsClippedAtBothCanvases)
{
    Canvas source(4, 4, rgb(9, 9, 9));
    Canvas target(6, 6, rgb(0, 0, 0));
    target.copyFrom(source, 1, 1, 4, 4, 10, 10);
    EXPECT_EQ(target.pixel(5, 5), rgb(9, 9, 9));
    EXPECT_EQ(target.pixel(3, 3), rgb(0, 0, 0));
}

TEST(Canvas, CopySkippingKeepsTransparentPixels)
{
    Canvas source(2, 1, rgb(255, 0, 255));
    source.setPixel(1, 0, rgb(1, 1, 1));
    Canvas target(2, 1, rgb(7, 7, 7));
    target.copySkipping(source, 0, 0, rgb(255, 0, 255));
    EXPECT_EQ(target.pixel(0, 0), rgb(7, 7, 7));
    EXPECT_EQ(target.pixel(1, 0), rgb(1, 1, 1));
}

TEST(Canvas, CopySkippingIsClippedAtEveryEdge)
{
    constexpr Rgb transparent = rgb(255, 0, 255);
    Canvas source(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            source.setPixel(x, y, (x + y) % 2 ? transparent : rgb(10 + x, 20 + y, 0));
    // Off every edge and corner, touching an edge, and wholly outside.
    const Point places[] = {{-1, -1}, {-2, 3}, {3, -1}, {4, 3}, {0, 0}, {5, 4}, {-3, 0}, {0, 4}};
    for (const Point& at : places) {
        Canvas target(5, 4, rgb(7, 7, 7));
        Canvas expected = target;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                if (source.pixel(x, y) != transparent)
                    expected.setPixel(at.x + x, at.y + y, source.pixel(x, y));
        target.copySkipping(source, at.x, at.y, transparent);
        EXPECT_TRUE(target == expected) << at.x << ", " << at.y;
    }
}

TEST(Canvas, ClosedPolylineDrawsEveryEdgePixel)
{
    Canvas canvas(10, 10, 0);
    const Point frame[] = {{1, 1}, {8, 1}, {8, 6}, {1, 6}, {1, 1}};
    canvas.polyline(frame, rgb(5, 5, 5));
    for (int x = 1; x <= 8; ++x) {
        EXPECT_EQ(canvas.pixel(x, 1), rgb(5, 5, 5)) << x;
        EXPECT_EQ(canvas.pixel(x, 6), rgb(5, 5, 5)) << x;
    }
    for (int y = 1; y <= 6; ++y) {
        EXPECT_EQ(canvas.pixel(1, y), rgb(5, 5, 5)) << y;
        EXPECT_EQ(canvas.pixel(8, y), rgb(5, 5, 5)) << y;
    }
    EXPECT_EQ(canvas.pixel(4, 4), 0u);
}

TEST(Canvas, EllipseHasOutlineAroundFilledInside)
{
    Canvas canvas(20, 20, 0);
    canvas.ellipse({2, 2, 13, 13}, rgb(1, 0, 0), rgb(0, 0, 1));
    EXPECT_EQ(canvas.pixel(7, 7), rgb(0, 0, 1));  // centre
    EXPECT_EQ(canvas.pixel(2, 7), rgb(1, 0, 0));  // leftmost column
    EXPECT_EQ(canvas.pixel(12, 7), rgb(1, 0, 0)); // rightmost column, right edge exclusive
    EXPECT_EQ(canvas.pixel(13, 7), 0u);
    EXPECT_EQ(canvas.pixel(2, 2), 0u); // corner of the box stays outside
}
