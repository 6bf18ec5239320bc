// The LED bank: the seven key LEDs, the warning and alarm LEDs, the alarm's
// blinking, and drawing all of them onto the window.
#pragma once

#include <array>

#include "devices/LED.h"
#include "protocol/PanelPackages.h"

class PanelChanges;

class LEDs : public LedPackages {
public:
    explicit LEDs(PanelChanges& changes);

    // Switches an LED as an LED package asks; the alarm LED's request is
    // taken up by blink(). Redraws the bank at once.
    void setLEDStatus(LEDIDTypes ledId, bool on) override;

    // One blink step of the alarm LED (every eighth tick).
    void blink();

    // Every LED dark and no alarm requested, as at power-up.
    void switchAllOff();

    // Draws all LEDs, the power LED included; returns the area drawn.
    Rect drawLEDs(Canvas& canvas) const;
    // Draws the alarm LED alone; returns the area drawn.
    Rect drawAlarmLed(Canvas& canvas) const;

    // For tests and the control channel; `id` must be one of the nine LED ids.
    const LED& led(LEDIDTypes id) const;
    bool alarmRequested() const { return alarmLEDon; }
    bool alarmBlinkPhase() const { return alarmBlinkLit; }
    // One bit per LED object, in drawing order, set while it is lit: what
    // drawLEDs would draw (the power LED is always lit and has no bit).
    unsigned litLEDs() const;

private:
    // The LED object of an id, or null for an id without an LED.
    template <typename Bank>
    static auto find(Bank& bank, LEDIDTypes id) -> decltype(&bank.statusKeyboardLed);
    std::array<const LED*, 9> inDrawingOrder() const;

    PanelChanges& changes;
    LED statusKeyboardLed{StatusButtonLEDID};
    LED quickMenuKeyboardLed{QuickMenuButtonLEDID};
    LED extendedMenuKeyboardLed{ExtendedMenuButtonLEDID};
    LED alarmLogKeyboardLed{AlarmLogButtonLEDID};
    LED handOnKeyboardLed{HandOnButtonLEDID};
    LED offKeyboardLed{OffButtonLEDID};
    LED autoOnKeyboardLed{AutoOnButtonLEDID};
    LED warningStatusLed{WarningLEDID};
    LED alarmStatusLed{AlarmLEDID};
    bool alarmLEDon = false;    // the host asked for the alarm LED
    bool alarmBlinkLit = false; // blink phase of the alarm LED
};
