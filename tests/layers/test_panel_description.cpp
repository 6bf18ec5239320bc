// The panel description's own rules, which the code reading it relies on:
// a key moved or added must keep them.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <set>
#include <string>

#include "panel/PanelDescription.h"
#include "panel/PanelHitTest.h"

namespace {

std::string lowerCase(const char* text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool overlap(const panel::Box& a, const panel::Box& b)
{
    return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}

bool overlap(const panel::PixelSpan& a, const panel::PixelSpan& b)
{
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

} // namespace

// The control channel and scenarios take names in any case.
TEST(PanelDescription, NamesAreUniqueWhateverTheirCase)
{
    std::set<std::string> bitNames, logNames, ledNames;
    for (const panel::Key& key : panel::keys) {
        EXPECT_TRUE(bitNames.insert(lowerCase(key.bitName)).second) << key.bitName;
        EXPECT_TRUE(logNames.insert(lowerCase(key.logName)).second) << key.logName;
    }
    for (const panel::Led& led : panel::leds) {
        EXPECT_TRUE(ledNames.insert(lowerCase(led.name)).second) << led.name;
        EXPECT_TRUE(ledNames.insert(lowerCase(led.idName)).second) << led.idName;
    }
}

// The hit-test looks at rectangles in table order: that order must never
// decide, so only the ring may overlap a rectangle.
TEST(PanelDescription, KeyRectanglesDoNotOverlap)
{
    for (const panel::Key& a : panel::keys) {
        if (a.shape != panel::HitShape::Rectangle) continue;
        for (const panel::Key& b : panel::keys) {
            if (&a == &b || b.shape != panel::HitShape::Rectangle) continue;
            EXPECT_FALSE(overlap(a.area, b.area)) << a.bitName << " and " << b.bitName;
        }
    }
}

// The renderer draws pressed images without redrawing the LEDs or the LCD
// frame, so no image may reach into them.
TEST(PanelDescription, PressedImagesLieClearOfLedsAndLcd)
{
    for (const panel::Key& key : panel::keys) {
        EXPECT_FALSE(overlap(key.pressedImage, panel::lcd.frame())) << key.bitName;
        EXPECT_FALSE(overlap(key.pressedImage, panel::powerLed.place)) << key.bitName;
        for (const panel::Led& led : panel::leds)
            EXPECT_FALSE(overlap(key.pressedImage, led.place))
                << key.bitName << " and " << led.name;
    }
}

// Every key can be hit, at the middle of its rectangle or its sector.
TEST(PanelDescription, EveryKeyIsHitInItsMiddle)
{
    for (const panel::Key& key : panel::keys) {
        int x, y;
        if (key.shape == panel::HitShape::Rectangle) {
            x = (key.area.left + key.area.right) / 2;
            y = (key.area.top + key.area.bottom) / 2;
        } else {
            const double span = (key.sector.to - key.sector.from + 360) % 360;
            const double middle = (key.sector.from + span / 2) * 3.14159265358979 / 180;
            const double radius = (panel::ring.innerRadius + panel::ring.outerRadius) / 2.0;
            x = panel::ring.centreX + static_cast<int>(radius * std::cos(middle));
            y = panel::ring.centreY - static_cast<int>(radius * std::sin(middle));
        }
        EXPECT_EQ(panel::keyAt(x, y), key.bit) << key.bitName << " at " << x << ", " << y;
    }
}
