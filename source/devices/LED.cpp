#include "devices/LED.h"

#include "panel/PanelDescription.h"

namespace {

Rect rectOf(const panel::Box& box)
{
    return {box.left, box.top, box.right(), box.bottom()};
}

} // namespace

Rect LED::draw(Canvas& canvas) const
{
    const panel::Led* led = panel::ledOfId(id);
    if (led == nullptr) return {}; // an id without a place on the panel
    const Rect box = rectOf(led->place);
    switch (led->shape) {
    case panel::LedShape::Rectangle:
        canvas.fillRect(box, ledOn ? led->onFill : panel::ledOffFill);
        break;
    case panel::LedShape::Round:
        if (ledOn)
            canvas.ellipse(box, led->onOutline, led->onFill);
        else
            canvas.ellipse(box, panel::ledOffOutline, panel::ledOffFill);
        break;
    }
    return box;
}

Rect drawPowerLED(Canvas& canvas)
{
    const Rect box = rectOf(panel::powerLed.place);
    canvas.ellipse(box, panel::powerLed.outline, panel::powerLed.fill);
    return box;
}
