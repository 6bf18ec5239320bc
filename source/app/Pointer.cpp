#include "app/Pointer.h"

#include <cmath>
#include <limits>

#include "devices/Keyboard.h"
#include "panel/PanelHitTest.h"

// In floating point: the differences and their squares of far-away points
// do not fit an int.
int dist(int x0, int y0, int x, int y)
{
    const double dx = static_cast<double>(x) - x0;
    const double dy = static_cast<double>(y) - y0;
    const double distance = std::sqrt(dx * dx + dy * dy);
    return distance >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                       : static_cast<int>(distance);
}

bool isInCircelDisk(int x, int y, int cx, int cy, int rmin, int rmax, int dmin, int dmax)
{
    const int d = dist(x, y, cx, cy);
    if (d < rmin || d > rmax) return false;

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

    if (dmin < degree && degree < dmax) return true;
    const bool wrapsThroughZero = dmax < dmin;
    return wrapsThroughZero && (degree > dmin || degree < dmax);
}

KeyboardBitTypes convertXYtoKeyBit(int x, int y)
{
    return panel::keyAt(x, y);
}

void Pointer::handleButtonDown(int x, int y)
{
    const int wordBefore = keyboard.statusWord();
    const KeyboardBitTypes key = convertXYtoKeyBit(x, y);
    keyboard.setKeyBits(key, true);
    keyboard.testKeyboard();
    keyboard.reportUserPress(wordBefore, key);
}

void Pointer::handleButtonUp(int x, int y, unsigned int kbd)
{
    // With Ctrl held the keys stay down, so several can be held with the mouse.
    if (kbd & MK_CONTROL) return;
    // Releasing over a held key releases every key, whoever pressed it.
    if ((convertXYtoKeyBit(x, y) & keyboard.statusWord()) == 0) return;
    keyboard.setKeyBits(AllKeyboardBits, false);
    keyboard.testKeyboard();
}
