// The panel's read-only face over plain values that a test sets, for what
// reads the panel (conditions, the protocol checker) without a simulator.
#pragma once

#include <array>
#include <set>
#include <vector>

#include "graphics/Canvas.h"
#include "panel/PanelDescription.h"
#include "panel/PanelView.h"

class FakePanelView : public PanelView {
public:
    // The LCD shows every level in the grey of its value times 0x55.
    Canvas surface{panel::lcd.width(), panel::lcd.height(), rgb(0, 0, 0)};
    u_int8 contrast = 4;
    std::set<LEDIDTypes> litLedIds;
    bool alarmRequested = false;
    bool alarmPhase = false;
    unsigned litLedBits = 0; // in the LED bank's drawing order
    int keyWord = 0;
    int queuedChanges = 0;
    std::vector<u_int8> flash;
    bool panelHasToken = false;

    // Sets an LCD pixel's level and paints its 2 x 2 block of the surface.
    void setLcdPixel(int row, int column, u_int8 level)
    {
        levels[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = level;
        u_int8& quartet = banks[static_cast<std::size_t>(row / panel::Lcd::rowsPerBank)]
                               [static_cast<std::size_t>(column)];
        const int shift = 2 * (row % panel::Lcd::rowsPerBank);
        quartet = static_cast<u_int8>((quartet & ~(3 << shift)) | ((level & 3) << shift));
        surface.fillRect({2 * column, 2 * row, 2 * column + 2, 2 * row + 2}, lcdColour(level));
    }

    u_int8 lcdPixel(int row, int column) const override
    {
        return levels[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    }
    std::span<const u_int8> lcdBank(int bank) const override
    {
        return banks[static_cast<std::size_t>(bank)];
    }
    u_int8 lcdContrast() const override { return contrast; }
    std::uint32_t lcdColour(int level) const override
    {
        return rgb(0x55 * level, 0x55 * level, 0x55 * level);
    }
    const Canvas& lcdSurface() const override { return surface; }
    bool ledExists(u_int8 id) const override { return panel::ledOfId(id) != nullptr; }
    bool ledLit(LEDIDTypes id) const override { return litLedIds.contains(id); }
    bool alarmBlinkRequested() const override { return alarmRequested; }
    bool alarmBlinkPhase() const override { return alarmPhase; }
    unsigned litLeds() const override { return litLedBits; }
    int keyStatusWord() const override { return keyWord; }
    int queuedKeyChanges() const override { return queuedChanges; }
    std::span<const u_int8> flashImage() const override { return flash; }
    bool panelHoldsSendToken() const override { return panelHasToken; }

private:
    std::array<std::array<u_int8, panel::lcd.columns>, panel::lcd.rows> levels{};
    std::array<std::array<u_int8, panel::lcd.columns>, panel::lcd.banks()> banks{};
};
