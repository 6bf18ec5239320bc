#include "Canvas.h"

#include <algorithm>
#include <cstdlib>

Rect unite(const Rect& a, const Rect& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

Canvas::Canvas(int width, int height, Rgb fill)
    : width_(width), height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill)
{
}

void Canvas::setPixel(int x, int y, Rgb colour)
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[static_cast<std::size_t>(y) * width_ + x] = colour;
}

void Canvas::fillRect(const Rect& area, Rgb colour)
{
    const int left = std::max(area.left, 0);
    const int right = std::min(area.right, width_);
    const int top = std::max(area.top, 0);
    const int bottom = std::min(area.bottom, height_);
    if (left >= right) return;
    for (int y = top; y < bottom; ++y)
        std::fill(row(y) + left, row(y) + right, colour);
}

void Canvas::ellipse(const Rect& box, Rgb pen, Rgb brush)
{
    if (box.empty()) return;
    // A pixel belongs to the ellipse when its centre lies inside it; it is
    // outline when one of its four neighbours does not.
    const double rx = box.width() / 2.0;
    const double ry = box.height() / 2.0;
    const double cx = box.left + rx;
    const double cy = box.top + ry;
    auto inside = [&](int x, int y) {
        const double dx = (x + 0.5 - cx) / rx;
        const double dy = (y + 0.5 - cy) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
    // The ellipse is convex, so each row's inside pixels form one run; find
    // the runs once (for the rows around the box too) instead of testing
    // every pixel and its neighbours.
    struct Run {
        int first;
        int last; // first > last: an empty run
        bool holds(int x) const { return first <= x && x <= last; }
    };
    std::vector<Run> runs;
    for (int y = box.top - 1; y <= box.bottom; ++y) {
        Run run{box.right, box.left - 1};
        for (int x = box.left; x < box.right; ++x) {
            if (!inside(x, y)) continue;
            run.first = std::min(run.first, x);
            run.last = x;
        }
        runs.push_back(run);
    }
    for (int y = box.top; y < box.bottom; ++y) {
        const Run& above = runs[y - box.top];
        const Run& row = runs[y - box.top + 1];
        const Run& below = runs[y - box.top + 2];
        for (int x = row.first; x <= row.last; ++x) {
            const bool edge = x == row.first || x == row.last || !above.holds(x) || !below.holds(x);
            setPixel(x, y, edge ? pen : brush);
        }
    }
}

void Canvas::drawLine(Point from, Point to, Rgb pen)
{
    // Bresenham; the end point itself is left out, as line drawing on the
    // desktop does, so that joined segments do not draw a corner twice.
    const int dx = std::abs(to.x - from.x);
    const int dy = -std::abs(to.y - from.y);
    const int sx = from.x < to.x ? 1 : -1;
    const int sy = from.y < to.y ? 1 : -1;
    int error = dx + dy;
    Point p = from;
    while (p.x != to.x || p.y != to.y) {
        setPixel(p.x, p.y, pen);
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            p.x += sx;
        }
        if (twice <= dx) {
            error += dx;
            p.y += sy;
        }
    }
}

void Canvas::polyline(std::span<const Point> points, Rgb pen)
{
    for (std::size_t i = 1; i < points.size(); ++i)
        drawLine(points[i - 1], points[i], pen);
}

void Canvas::copyFrom(const Canvas& source, int srcX, int srcY, int dstX, int dstY, int width,
                      int height)
{
    // Clip against the source and the destination alike.
    if (srcX < 0) {
        width += srcX;
        dstX -= srcX;
        srcX = 0;
    }
    if (srcY < 0) {
        height += srcY;
        dstY -= srcY;
        srcY = 0;
    }
    if (dstX < 0) {
        width += dstX;
        srcX -= dstX;
        dstX = 0;
    }
    if (dstY < 0) {
        height += dstY;
        srcY -= dstY;
        dstY = 0;
    }
    width = std::min({width, source.width_ - srcX, width_ - dstX});
    height = std::min({height, source.height_ - srcY, height_ - dstY});
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        const Rgb* from = source.row(srcY + y) + srcX;
        std::copy(from, from + width, row(dstY + y) + dstX);
    }
}

void Canvas::copySkipping(const Canvas& source, int dstX, int dstY, Rgb transparent)
{
    // The columns and rows of the source that land on this canvas.
    const int left = std::max(0, -dstX);
    const int top = std::max(0, -dstY);
    const int right = std::min(source.width_, width_ - dstX);
    const int bottom = std::min(source.height_, height_ - dstY);
    if (left >= right || top >= bottom) return;
    const int width = right - left;
    for (int y = top; y < bottom; ++y) {
        const Rgb* from = source.row(y) + left;
        Rgb* to = row(dstY + y) + dstX + left;
        for (int x = 0; x < width; ++x)
            if (from[x] != transparent) to[x] = from[x];
    }
}
