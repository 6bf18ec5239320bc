// The panel's read-only face over the simulator's device models.
#pragma once

#include "ZOPHeaders.h"
#include "devices/FlashDriver.h"
#include "devices/LCD.h"
#include "panel/PanelDescription.h"
#include "panel/PanelView.h"
#include "protocol/ZOPProtocol.h"

class SimulatorPanelView : public PanelView {
public:
    SimulatorPanelView(const LCD& lcd, const FlashDriver& flash, const ZOPProtocol& protocol)
        : lcd(lcd), flash(flash), protocol(protocol)
    {
    }

    u_int8 lcdPixel(int row, int column) const override { return lcd.pixel(row, column); }
    u_int8 lcdContrast() const override { return lcd.currentContrast(); }
    std::span<const u_int8> flashImage() const override { return flash.getBits(0); }
    bool ledExists(u_int8 id) const override { return panel::ledOfId(id) != nullptr; }
    bool panelHoldsSendToken() const override { return protocol.isAllowedToSend(); }

private:
    const LCD& lcd;
    const FlashDriver& flash;
    const ZOPProtocol& protocol;
};
