// The panel's read-only face over the simulator's device models.
#pragma once

#include "ZOPHeaders.h"
#include "devices/FlashDriver.h"
#include "devices/Keyboard.h"
#include "devices/LCD.h"
#include "devices/LEDs.h"
#include "panel/PanelDescription.h"
#include "panel/PanelView.h"
#include "protocol/ZOPProtocol.h"

class SimulatorPanelView : public PanelView {
public:
    struct Devices {
        const LCD& lcd;
        const LEDs& leds;
        const Keyboard& keyboard;
        const FlashDriver& flash;
        const ZOPProtocol& protocol;
    };

    explicit SimulatorPanelView(Devices devices) : devices(devices) {}

    u_int8 lcdPixel(int row, int column) const override { return devices.lcd.pixel(row, column); }
    std::span<const u_int8> lcdBank(int bank) const override
    {
        return devices.lcd.bankQuartets(bank);
    }
    u_int8 lcdContrast() const override { return devices.lcd.currentContrast(); }
    std::uint32_t lcdColour(int level) const override { return devices.lcd.color(level); }
    const Canvas& lcdSurface() const override { return devices.lcd.surface(); }

    bool ledExists(u_int8 id) const override { return panel::ledOfId(id) != nullptr; }
    bool ledLit(LEDIDTypes id) const override { return devices.leds.led(id).isOn(); }
    bool alarmBlinkRequested() const override { return devices.leds.alarmRequested(); }
    bool alarmBlinkPhase() const override { return devices.leds.alarmBlinkPhase(); }
    unsigned litLeds() const override { return devices.leds.litLEDs(); }

    int keyStatusWord() const override { return devices.keyboard.statusWord(); }
    int queuedKeyChanges() const override { return devices.keyboard.queuedCount(); }

    std::span<const u_int8> flashImage() const override { return devices.flash.getBits(0); }
    bool panelHoldsSendToken() const override { return devices.protocol.isAllowedToSend(); }

private:
    Devices devices;
};
