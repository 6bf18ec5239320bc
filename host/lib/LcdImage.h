// A picture for the panel's 128 x 80 LCD: one grey level (0 background to 3
// darkest) per pixel. Rows are addressed in banks of four, as the display
// packages write them.
#pragma once

#include <array>

#include "SystemTypes.h"

namespace zop::host {

constexpr int LcdColumns = 128;
constexpr int LcdRows = 80;
constexpr int LcdBankRows = 4;
constexpr int LcdBanks = LcdRows / LcdBankRows;
// One byte of one-bit pixels covers two columns of a bank.
constexpr int OneBitBankBytes = LcdColumns / 2;
constexpr u_int8 DarkestLevel = 3;

class LcdImage {
public:
    u_int8 level(int column, int row) const { return pixels_[index(column, row)]; }

    // Pixels outside the LCD are ignored, so drawing may run over the edges.
    void set(int column, int row, u_int8 level);

    void fill(u_int8 level) { pixels_.fill(level); }

    // The four pixels of `column` in `bank`, two bits each, top row in bits 0-1.
    u_int8 quartet(int bank, int column) const;

    // Whether the pixels of `bank` in columns first..last are all 0 or 3, so
    // that one bit per pixel carries them.
    bool isOneBit(int bank, int first, int last) const;

    // The one-bit byte for columns 2p and 2p + 1 of `bank`: bits 0-3 are the
    // rows of column 2p (bit 0 the top row), bits 4-7 those of column 2p + 1.
    // A pixel of level 2 or 3 sets its bit.
    u_int8 oneBitPair(int bank, int pair) const;

    bool operator==(const LcdImage&) const = default;

private:
    static int index(int column, int row) { return row * LcdColumns + column; }

    std::array<u_int8, LcdColumns * LcdRows> pixels_{};
};

} // namespace zop::host
