#include "devices/LED.h"

namespace {

constexpr int keyLEDWidth = 13;
constexpr int keyLEDHeight = 8;

struct Place {
    int left;
    int top;
};

Rect drawbox(Canvas& hdc, int x, int y, int w, int h, bool on)
{
    const Rect box{x, y, x + w, y + h};
    hdc.fillRect(box, on ? bOn : bOff);
    return box;
}

Rect drawEllipse(Canvas& hdc, int x, int y, int x2, int y2, bool on, Rgb pen, Rgb brush)
{
    const Rect box{x, y, x2, y2};
    if (on)
        hdc.ellipse(box, pen, brush);
    else
        hdc.ellipse(box, penOff, bOff);
    return box;
}

Rect drawKeyLED(Canvas& hdc, Place place, bool on)
{
    return drawbox(hdc, place.left, place.top, keyLEDWidth, keyLEDHeight, on);
}

} // namespace

Rect LED::draw(Canvas& hdc) const
{
    switch (id) {
    case AutoOnButtonLEDID:
        return drawKeyLED(hdc, {190, 530}, ledOn);
    case OffButtonLEDID:
        return drawKeyLED(hdc, {119, 530}, ledOn);
    case HandOnButtonLEDID:
        return drawKeyLED(hdc, {49, 530}, ledOn);
    case AlarmLogButtonLEDID:
        return drawKeyLED(hdc, {263, 238}, ledOn);
    case ExtendedMenuButtonLEDID:
        return drawKeyLED(hdc, {190, 238}, ledOn);
    case QuickMenuButtonLEDID:
        return drawKeyLED(hdc, {119, 238}, ledOn);
    case StatusButtonLEDID:
        return drawKeyLED(hdc, {46, 238}, ledOn);
    case AlarmLEDID:
        return drawEllipse(hdc, 81, 510, 92, 521, ledOn, penRed, bRed);
    case WarningLEDID:
        return drawEllipse(hdc, 57, 474, 68, 485, ledOn, penOn, bOn);
    }
    return {}; // an id without a place on the panel
}

Rect drawPowerLED(Canvas& hdc)
{
    const Rect box{49, 436, 60, 447};
    hdc.ellipse(box, penGreen, bGreen);
    return box;
}
