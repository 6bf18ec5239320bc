// The board's 50 ms tick (timer 23): blinks the alarm LED, sends the queued
// key words and the watchdog that hands the turn to the host.
#pragma once

#include "devices/FlashEvents.h"

class ZOPProtocol;
class LEDs;
class Keyboard;

class PanelTick : public FlashEvents {
public:
    PanelTick(ZOPProtocol& protocol, LEDs& leds, Keyboard& keyboard)
        : protocol(protocol), leds(leds), keyboard(keyboard)
    {
    }

    void tick();

    // After a page program or a read the next tick completes the tick cycle.
    void transferDone() override;

    int tickCount() const { return timerCount; }
    void setTimerCount(int count) { timerCount = count; }

private:
    ZOPProtocol& protocol;
    LEDs& leds;
    Keyboard& keyboard;
    int timerCount = 0;
};
