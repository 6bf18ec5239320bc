// Which key a click at a client position selects, from the panel description.
#pragma once

#include <cmath>
#include <limits>

#include "panel/PanelDescription.h"

namespace panel {

// The distance, cut to whole pixels. In floating point: the differences and
// their squares of far-away points do not fit an int.
inline int pixelDistance(int x0, int y0, int x, int y)
{
    const double dx = static_cast<double>(x) - x0;
    const double dy = static_cast<double>(y) - y0;
    const double distance = std::sqrt(dx * dx + dy * dy);
    return distance >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                       : static_cast<int>(distance);
}

inline bool inside(const PixelSpan& span, int x, int y)
{
    return x >= span.left && x <= span.right && y >= span.top && y <= span.bottom;
}

inline bool inSector(const Ring& around, const Sector& sector, int x, int y)
{
    const int cx = around.centreX;
    const int cy = around.centreY;
    const int d = pixelDistance(x, y, cx, cy);
    if (d < around.innerRadius || d > around.outerRadius) return false;

    // Counter-clockwise as seen on the screen, 0 to the right of the centre.
    float degree;
    if (x == cx) {
        degree = y < cy ? 90.0f : 270.0f;
    } else {
        degree = static_cast<float>(
            std::atan((static_cast<double>(cy) - y) / (static_cast<double>(cx) - x)) *
            -57.29579143313326);
        if (x < cx) degree += 180;
    }
    if (degree < 0) degree += 360;

    if (sector.from < degree && degree < sector.to) return true;
    const bool wrapsThroughZero = sector.to < sector.from;
    return wrapsThroughZero && (degree > sector.from || degree < sector.to);
}

// The first test that matches decides: a rectangle that wins over the ring
// (OK) before the ring's sectors, and the sectors before every other
// rectangle (the ring overlaps a corner of Cancel's area). The old program
// called it convertXYtoKeyBit.
inline KeyboardBitTypes keyAt(int x, int y)
{
    for (const Key& key : keys)
        if (key.shape == HitShape::Rectangle && key.winsOverRing && inside(key.area, x, y))
            return key.bit;
    for (const Key& key : keys)
        if (key.shape == HitShape::RingSector && inSector(ring, key.sector, x, y)) return key.bit;
    for (const Key& key : keys)
        if (key.shape == HitShape::Rectangle && !key.winsOverRing && inside(key.area, x, y))
            return key.bit;
    return NoKeyPressed;
}

} // namespace panel
