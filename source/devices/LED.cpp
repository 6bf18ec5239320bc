#include "devices/LED.h"

namespace {

constexpr int keyLEDWidth = 13;
constexpr int keyLEDHeight = 8;

struct Place {
    int left;
    int top;
};

Rect drawbox(Canvas& canvas, int x, int y, int w, int h, bool on)
{
    const Rect box{x, y, x + w, y + h};
    canvas.fillRect(box, on ? bOn : bOff);
    return box;
}

Rect drawEllipse(Canvas& canvas, int x, int y, int x2, int y2, bool on, Rgb pen, Rgb brush)
{
    const Rect box{x, y, x2, y2};
    if (on)
        canvas.ellipse(box, pen, brush);
    else
        canvas.ellipse(box, penOff, bOff);
    return box;
}

Rect drawKeyLED(Canvas& canvas, Place place, bool on)
{
    return drawbox(canvas, place.left, place.top, keyLEDWidth, keyLEDHeight, on);
}

} // namespace

Rect LED::draw(Canvas& canvas) const
{
    switch (id) {
    case AutoOnButtonLEDID:
        return drawKeyLED(canvas, {190, 530}, ledOn);
    case OffButtonLEDID:
        return drawKeyLED(canvas, {119, 530}, ledOn);
    case HandOnButtonLEDID:
        return drawKeyLED(canvas, {49, 530}, ledOn);
    case AlarmLogButtonLEDID:
        return drawKeyLED(canvas, {263, 238}, ledOn);
    case ExtendedMenuButtonLEDID:
        return drawKeyLED(canvas, {190, 238}, ledOn);
    case QuickMenuButtonLEDID:
        return drawKeyLED(canvas, {119, 238}, ledOn);
    case StatusButtonLEDID:
        return drawKeyLED(canvas, {46, 238}, ledOn);
    case AlarmLEDID:
        return drawEllipse(canvas, 81, 510, 92, 521, ledOn, penRed, bRed);
    case WarningLEDID:
        return drawEllipse(canvas, 57, 474, 68, 485, ledOn, penOn, bOn);
    }
    return {}; // an id without a place on the panel
}

Rect drawPowerLED(Canvas& canvas)
{
    const Rect box{49, 436, 60, 447};
    canvas.ellipse(box, penGreen, bGreen);
    return box;
}
