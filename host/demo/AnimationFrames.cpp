#include "AnimationFrames.h"

#include "Painter.h"

namespace zop::host {

namespace {

constexpr u_int8 FrameDelayUnits = 20;      // 100 ms
constexpr u_int8 LastFrameDelayUnits = 160; // 800 ms

// Frame k of ten: a frame opens out from the centre, the name appears inside
// it, and a bar under the name fills up.
LcdImage drawFrame(int k)
{
    LcdImage picture;
    Painter paint(picture);
    const int step = k + 1;
    const int width = LcdColumns * step / animation::FrameCount;
    const int height = LcdRows * step / animation::FrameCount;
    paint.frameRect((LcdColumns - width) / 2, (LcdRows - height) / 2, width, height, DarkestLevel);
    if (k >= 5) paint.textCentred(22, "ZOP", DarkestLevel, 2);
    if (k >= 7) {
        paint.textCentred(42, "demo host");
        constexpr int BarWidth = 80;
        const int filled = BarWidth * (k - 6) / (animation::FrameCount - 7);
        paint.fillRect((LcdColumns - BarWidth) / 2, 56, filled, 3, DarkestLevel);
    }
    return picture;
}

} // namespace

std::vector<animation::Frame> makeStartupAnimation()
{
    std::vector<animation::Frame> frames;
    for (int k = 0; k < animation::FrameCount; ++k)
        frames.push_back(
            {drawFrame(k), k + 1 == animation::FrameCount ? LastFrameDelayUnits : FrameDelayUnits});
    return frames;
}

} // namespace zop::host
