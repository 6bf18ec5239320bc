// The tests' look inside a simulator, where what they check lies below the
// panel automation interface and its read-only view: the protocol engine
// (send token, the packages the panel originates), the flash, the board
// tick, the screen shot, the monkey test, and the keys, LEDs, LCD and window
// for the cases that drive them directly.
// Tests, benchmarks and fuzz targets only; the program goes through the
// simulator's public interface.
#pragma once

#include "app/Simulator.h"

class SimulatorProbe {
public:
    explicit SimulatorProbe(Simulator& simulator) : sim(simulator) {}

    ZOPProtocol& protocol() { return sim.protocol; }
    FlashDriver& flash() { return sim.flash; }
    int& flashBusyStatusReads() { return sim.flash.busyStatusReads; }
    PanelTick& panelTick() { return sim.panelTick; }
    ScreenShot& screenShot() { return sim.screenShot; }
    MonkeyTest& monkeyTest() { return sim.monkeyTest; }
    LEDs& leds() { return sim.leds; }
    LCD& lcd() { return sim.lcd; }
    Keyboard& keyboard() { return sim.keyboard; }
    PanelWindow& window() { return sim.window_; }

private:
    Simulator& sim;
};

inline SimulatorProbe probe(Simulator& simulator)
{
    return SimulatorProbe(simulator);
}
