// The panel's read-only face: what the panel shows and holds, for the parts
// that watch it without driving it (the test automation, the live view and
// the protocol checker, which reads it at the moment a package arrives,
// before the panel handles it). app/SimulatorPanelView.h implements it over
// the simulator's device models; tests implement it over plain values.
#pragma once

#include <cstdint>
#include <span>

#include "SystemTypes.h"
#include "ZOPHeaders.h"

// graphics/Canvas.h; the panel description is below the graphics layer.
class Canvas;

class PanelView {
public:
    virtual ~PanelView() = default;

    // Grey level 0..3 of an LCD pixel (row 0..79, column 0..127).
    virtual u_int8 lcdPixel(int row, int column) const = 0;
    // The grey levels of an LCD bank (0..19, four rows) as the pixel
    // packages carry them: a byte per column (0..127), its four rows'
    // levels 0..3 from the top row in the low bits on.
    virtual std::span<const u_int8> lcdBank(int bank) const = 0;
    // The contrast the LCD shows, 0..7.
    virtual u_int8 lcdContrast() const = 0;
    // The colour (0x00RRGGBB) grey level 0..3 shows at the current contrast.
    virtual std::uint32_t lcdColour(int level) const = 0;
    // The LCD as shown, every LCD pixel a 2 x 2 block.
    virtual const Canvas& lcdSurface() const = 0;

    // True when the panel has an LED with this id.
    virtual bool ledExists(u_int8 id) const = 0;
    // Whether an existing LED is lit as the panel shows it: the blinking
    // alarm LED is dark in every other blink phase.
    virtual bool ledLit(LEDIDTypes id) const = 0;
    // The host asked the alarm LED to blink.
    virtual bool alarmBlinkRequested() const = 0;
    // The alarm LED's blink phase: true in the phase it is lit while it blinks.
    virtual bool alarmBlinkPhase() const = 0;
    // One bit per LED in drawing order, set while it is lit (the power LED
    // is always lit and has no bit).
    virtual unsigned litLeds() const = 0;

    // The key state word: a bit per key held down.
    virtual int keyStatusWord() const = 0;
    // Key changes queued that have not gone to the host yet.
    virtual int queuedKeyChanges() const = 0;

    // The 128 KiB flash image, in address order.
    virtual std::span<const u_int8> flashImage() const = 0;
    // True while the panel holds the half-duplex send token.
    virtual bool panelHoldsSendToken() const = 0;
};
