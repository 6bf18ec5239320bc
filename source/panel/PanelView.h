// The panel's read-only face: queries of the device models and the protocol
// engine, for the parts that watch the panel without driving it (the
// protocol checker reads it at the moment a package arrives, before the
// panel handles it). app/SimulatorPanelView.h implements it over the
// simulator's device models.
#pragma once

#include <span>

#include "SystemTypes.h"

class PanelView {
public:
    virtual ~PanelView() = default;

    // Grey level 0..3 of an LCD pixel (row 0..79, column 0..127).
    virtual u_int8 lcdPixel(int row, int column) const = 0;
    // The contrast the LCD shows, 0..7.
    virtual u_int8 lcdContrast() const = 0;
    // The 128 KiB flash image, in address order.
    virtual std::span<const u_int8> flashImage() const = 0;
    // True when the panel has an LED with this id.
    virtual bool ledExists(u_int8 id) const = 0;
    // True while the panel holds the half-duplex send token.
    virtual bool panelHoldsSendToken() const = 0;
};
