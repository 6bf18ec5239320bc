// The demo's panel application: screens and menus driven by the keys, the
// operating mode, a simulated warning and alarm, and the LEDs and contrast
// that go with them. Knows nothing of the link; the session reads its picture
// and outputs when it holds the turn.
#pragma once

#include <array>
#include <string>

#include "LcdImage.h"
#include "PanelState.h"
#include "Plant.h"
#include "ZOPHeaders.h"

namespace zop::host {

// Every LED the host switches; there is no id 7.
constexpr std::array<LEDIDTypes, 9> PanelLEDs = {
    AutoOnButtonLEDID,
    OffButtonLEDID,
    HandOnButtonLEDID,
    AlarmLogButtonLEDID,
    ExtendedMenuButtonLEDID,
    QuickMenuButtonLEDID,
    StatusButtonLEDID,
    AlarmLEDID,
    WarningLEDID,
};

struct PanelOutputs {
    std::array<bool, WarningLEDID + 1> leds{}; // indexed by LEDIDTypes
    u_int8 contrast = 0;

    bool operator==(const PanelOutputs&) const = default;
};

class PanelController {
public:
    explicit PanelController(std::string linkName);

    // The panel's key state word; acts on the keys newly pressed.
    void keysChanged(u_int32 keys);

    // Moves the readings on to `seconds` since start.
    void advanceTo(double seconds);

    LcdImage picture() const;
    PanelOutputs outputs() const;
    const PanelState& state() const { return state_; }

private:
    void keyPressed(KeyboardBitTypes key);
    void open(Screen screen, Screen parent = Screen::Status);
    void moveSelection(int step);
    void adjust(int step);
    void activateMenuItem();
    void setMode(OperatingMode mode);
    void raiseWarning();
    void raiseAlarm();
    void resetAlarms();
    void setContrast(int contrast);
    void addLogEntry(std::string text);

    Plant plant_;
    PanelState state_;
    u_int32 keys_ = 0;
};

} // namespace zop::host
