#include "devices/LEDs.h"

#include <cassert>
#include <cstdio>
#include <initializer_list>

#include "devices/PanelChanges.h"

LEDs::LEDs(PanelChanges& changes) : changes(changes) {}

template <typename Bank>
auto LEDs::find(Bank& bank, LEDIDTypes id) -> decltype(&bank.statusKeyboardLed)
{
    switch (id) {
    case AutoOnButtonLEDID:
        return &bank.autoOnKeyboardLed;
    case OffButtonLEDID:
        return &bank.offKeyboardLed;
    case HandOnButtonLEDID:
        return &bank.handOnKeyboardLed;
    case AlarmLogButtonLEDID:
        return &bank.alarmLogKeyboardLed;
    case ExtendedMenuButtonLEDID:
        return &bank.extendedMenuKeyboardLed;
    case QuickMenuButtonLEDID:
        return &bank.quickMenuKeyboardLed;
    case StatusButtonLEDID:
        return &bank.statusKeyboardLed;
    case AlarmLEDID:
        return &bank.alarmStatusLed;
    case WarningLEDID:
        return &bank.warningStatusLed;
    }
    return nullptr;
}

const LED& LEDs::led(LEDIDTypes id) const
{
    const LED* found = find(*this, id);
    assert(found != nullptr && "led() takes the id of one of the nine LEDs");
    return *found;
}

void LEDs::setLEDStatus(LEDIDTypes ledId, bool on)
{
    if (ledId == AlarmLEDID) {
        alarmLEDon = on; // the blinking takes the request up
    } else if (LED* target = find(*this, ledId)) {
        if (on)
            target->setOn();
        else
            target->setOff();
    } else {
        std::fprintf(stderr, "Invalid LED Id in setLedStatus!\n");
    }

    changes.ledsChanged();
}

void LEDs::blink()
{
    alarmBlinkLit = alarmLEDon ? !alarmBlinkLit : false;
    if (alarmBlinkLit)
        alarmStatusLed.setOn();
    else
        alarmStatusLed.setOff();
    changes.alarmLedBlinked();
}

void LEDs::switchAllOff()
{
    for (LED* led : {&statusKeyboardLed, &quickMenuKeyboardLed, &extendedMenuKeyboardLed,
                     &alarmLogKeyboardLed, &handOnKeyboardLed, &offKeyboardLed, &autoOnKeyboardLed,
                     &warningStatusLed, &alarmStatusLed})
        led->setOff();
    alarmLEDon = false;
    alarmBlinkLit = false;
    changes.ledsChanged();
}

Rect LEDs::drawAlarmLed(Canvas& canvas) const
{
    return alarmStatusLed.draw(canvas);
}

std::array<const LED*, 9> LEDs::inDrawingOrder() const
{
    return {&statusKeyboardLed,   &quickMenuKeyboardLed, &extendedMenuKeyboardLed,
            &alarmLogKeyboardLed, &handOnKeyboardLed,    &offKeyboardLed,
            &autoOnKeyboardLed,   &warningStatusLed,     &alarmStatusLed};
}

Rect LEDs::drawLEDs(Canvas& canvas) const
{
    Rect drawn;
    for (const LED* each : inDrawingOrder())
        drawn = unite(drawn, each->draw(canvas));
    return unite(drawn, drawPowerLED(canvas));
}

unsigned LEDs::litLEDs() const
{
    unsigned lit = 0;
    unsigned bit = 1;
    for (const LED* each : inDrawingOrder()) {
        if (each->isOn()) lit |= bit;
        bit <<= 1;
    }
    return lit;
}
