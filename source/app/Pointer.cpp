#include "app/Pointer.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "devices/Keyboard.h"

namespace {

// The ring of the four arrow keys around OK.
constexpr int ringCentreX = 161;
constexpr int ringCentreY = 443;
constexpr int ringInner = 37;
constexpr int ringOuter = 86;

struct KeyArea {
    int left, top, right, bottom; // inclusive
    KeyboardBitTypes key;
};

bool inside(const KeyArea& area, int x, int y)
{
    return x >= area.left && x <= area.right && y >= area.top && y <= area.bottom;
}

KeyboardBitTypes firstHit(std::initializer_list<KeyArea> areas, int x, int y)
{
    for (const KeyArea& area : areas)
        if (inside(area, x, y)) return area.key;
    return NoKeyPressed;
}

bool inArrowSector(int x, int y, int dmin, int dmax)
{
    return isInRingSector(x, y, ringCentreX, ringCentreY, ringInner, ringOuter, dmin, dmax);
}

} // namespace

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

bool isInRingSector(int x, int y, int cx, int cy, int rmin, int rmax, int dmin, int dmax)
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
    // The first test that matches decides: OK wins over the ring around it,
    // and the ring wins over the corner of Cancel's area that it overlaps.
    if (KeyboardBitTypes key = firstHit({{22, 247, 83, 303, StatusKeyboardBit},
                                         {94, 247, 155, 303, QuickMenuKeyboardBit},
                                         {166, 247, 227, 303, ExtendedMenuKeyboardBit},
                                         {238, 247, 299, 303, AlarmLogKeyboardBit},
                                         {130, 414, 191, 470, OKKeyboardBit}},
                                        x, y))
        return key;
    if (inArrowSector(x, y, 50, 130)) return UpKeyboardBit;
    if (inArrowSector(x, y, 140, 220)) return LeftKeyboardBit;
    if (inArrowSector(x, y, 230, 310)) return DownKeyboardBit;
    if (inArrowSector(x, y, 320, 40)) return RightKeyboardBit;
    return firstHit({{45, 330, 96, 385, BackKeyboardBit},
                     {215, 330, 276, 385, CancelKeyboardBit},
                     {251, 414, 312, 470, InfoKeyboardBit},
                     {25, 541, 86, 597, HandOnKeyboardBit},
                     {94, 541, 155, 597, OffKeyboardBit},
                     {165, 541, 226, 597, AutoOnKeyboardBit},
                     {235, 541, 296, 597, ResetKeyboardBit}},
                    x, y);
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
    if (kbd & pointerControlHeld) return;
    // Releasing over a held key releases every key, whoever pressed it.
    if ((convertXYtoKeyBit(x, y) & keyboard.statusWord()) == 0) return;
    keyboard.setKeyBits(AllKeyboardBits, false);
    keyboard.testKeyboard();
}
