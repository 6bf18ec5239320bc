// The key tables shared by the monkey test, the log replay and the session
// recorder: one row per pressable key (or key pair), with the bits the row
// presses, how often the monkey repeats it at most, its weight in the random
// choice, and its name as it appears in log files.
#pragma once

#include <array>

#include "panel/PanelDescription.h"

enum KeyRows {
    STAT,
    QUCK,
    EXTD,
    ALRM,
    BACK,
    CNCL,
    OK,
    HELP,
    UP,
    DOWN,
    LEFT,
    RGHT,
    HAND,
    OFF,
    AUTO,
    RST,
    QAE
};

constexpr int numberOfKeys = 17;

// Rows STAT ... RST are the panel's keys in bit order; the last row presses
// Quick Menu and Extended Menu together.
static_assert(RST + 1 == static_cast<int>(panel::keys.size()) && QAE == RST + 1);

constexpr std::array<int, numberOfKeys> keys = [] {
    std::array<int, numberOfKeys> bits{};
    for (int row = STAT; row <= RST; ++row)
        bits[row] = panel::keys[row].bit;
    bits[QAE] = QuickMenuKeyboardBit | ExtendedMenuKeyboardBit;
    return bits;
}();
// The monkey test draws a row in proportion to its `freq` and then presses
// its key up to `times` times.
constexpr std::array<int, numberOfKeys> times = {2, 5, 5, 8, 5, 8, 1, 2, 1, 1, 1, 1, 1, 1, 3, 1, 0};
constexpr std::array<int, numberOfKeys> freq = {
    10, 60, 20, 40, 20, 40, 10, 10, 30, 20, 10, 10, 30, 0, 10, 10, 0,
};
// The names in log files.
constexpr std::array<const char*, numberOfKeys> keyNames = [] {
    std::array<const char*, numberOfKeys> names{};
    for (int row = STAT; row <= RST; ++row)
        names[row] = panel::keys[row].logName;
    names[QAE] = "Quick&Extended";
    return names;
}();

// The row that a draw in 0 ... (sum of freq - 1) selects: each row owns as
// many consecutive draws as its weight, so rows of weight 0 never come.
constexpr int weightedRow(int draw)
{
    int sum = 0;
    for (int row = 0; row < numberOfKeys; ++row) {
        sum += freq[row];
        if (draw < sum) return row;
    }
    return RST; // the last weighted row; draws are taken modulo the total and never get here
}
