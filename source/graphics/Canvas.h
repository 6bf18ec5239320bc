// A plain RGB pixel buffer with the few drawing operations the panel needs:
// filled rectangles, filled ellipses with an outline, polylines, block copies
// and block copies that skip one colour.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A colour as 0x00RRGGBB.
using Rgb = std::uint32_t;

constexpr Rgb rgb(int red, int green, int blue)
{
    return (static_cast<Rgb>(red & 0xFF) << 16) | (static_cast<Rgb>(green & 0xFF) << 8) |
           static_cast<Rgb>(blue & 0xFF);
}
constexpr int redOf(Rgb c)
{
    return static_cast<int>((c >> 16) & 0xFF);
}
constexpr int greenOf(Rgb c)
{
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int blueOf(Rgb c)
{
    return static_cast<int>(c & 0xFF);
}

// A rectangle with right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect&) const = default;
};

// Smallest rectangle holding both; an empty rectangle adds nothing.
Rect unite(const Rect& a, const Rect& b);

struct Point {
    int x = 0;
    int y = 0;
};

class Canvas {
public:
    Canvas() = default;
    Canvas(int width, int height, Rgb fill = 0);

    int width() const { return width_; }
    int height() const { return height_; }
    Rect bounds() const { return {0, 0, width_, height_}; }

    Rgb pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
    void setPixel(int x, int y, Rgb colour); // ignores positions outside
    const Rgb* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    Rgb* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    const Rgb* data() const { return pixels_.data(); }

    // Fills left..right-1, top..bottom-1, clipped to the canvas.
    void fillRect(const Rect& area, Rgb colour);

    // An ellipse inside `box` (right and bottom exclusive): outline one pixel
    // wide in `pen`, inside in `brush`.
    void ellipse(const Rect& box, Rgb pen, Rgb brush);

    // One-pixel lines through the points; the very last point is not drawn.
    void polyline(std::span<const Point> points, Rgb pen);

    // Copies a width x height block from (srcX, srcY) of `source` to
    // (dstX, dstY), clipped to both canvases.
    void copyFrom(const Canvas& source, int srcX, int srcY, int dstX, int dstY, int width,
                  int height);

    // Copies all of `source` to (dstX, dstY), leaving the destination
    // unchanged where the source has exactly the colour `transparent`.
    void copySkipping(const Canvas& source, int dstX, int dstY, Rgb transparent);

    bool operator==(const Canvas&) const = default;

private:
    void drawLine(Point from, Point to, Rgb pen);

    int width_ = 0;
    int height_ = 0;
    std::vector<Rgb> pixels_;
};
