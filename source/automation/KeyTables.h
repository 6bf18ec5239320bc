// The key table shared by the monkey test, the log replay and the session
// recorder: one row per pressable key (or key pair), with the bits the row
// presses, how often the monkey repeats it at most, its weight in the random
// choice, and its name as it appears in log files.
#pragma once

#include <array>

#include "panel/PanelDescription.h"

struct KeyRow {
    int bits;            // keys[] in the old program
    int maxRepeats;      // times[]
    int weight;          // freq[]
    const char* logName; // keyNames[]
};

// Rows 0 ... 15 are the panel's keys in bit order (the old program's STAT,
// QUCK, EXTD, ALRM, BACK, CNCL, OK, HELP, UP, DOWN, LEFT, RGHT, HAND, OFF,
// AUTO, RST); the last row (QAE) presses Quick Menu and Extended Menu
// together.
constexpr int keyRowCount = static_cast<int>(panel::keys.size()) + 1;
constexpr int quickAndExtendedRow = keyRowCount - 1;

// The row of the key of one bit.
constexpr int rowOfKey(KeyboardBitTypes bit)
{
    int row = 0;
    while ((1u << row) != bit)
        ++row;
    return row;
}

constexpr std::array<KeyRow, keyRowCount> keyRows = [] {
    // The monkey test's repeats and weights, in row order.
    constexpr int maxRepeats[keyRowCount] = {2, 5, 5, 8, 5, 8, 1, 2, 1, 1, 1, 1, 1, 1, 3, 1, 0};
    constexpr int weights[keyRowCount] = {10, 60, 20, 40, 20, 40, 10, 10, 30,
                                          20, 10, 10, 30, 0,  10, 10, 0};
    std::array<KeyRow, keyRowCount> rows{};
    for (int row = 0; row < keyRowCount; ++row) {
        const bool pair = row == quickAndExtendedRow;
        rows[row] = {
            .bits = static_cast<int>(pair ? QuickMenuKeyboardBit | ExtendedMenuKeyboardBit
                                          : panel::keys[row].bit),
            .maxRepeats = maxRepeats[row],
            .weight = weights[row],
            .logName = pair ? "Quick&Extended" : panel::keys[row].logName,
        };
    }
    return rows;
}();

// The row that a draw in 0 ... (sum of weights - 1) selects: each row owns as
// many consecutive draws as its weight, so rows of weight 0 never come.
constexpr int weightedRow(int draw)
{
    int sum = 0;
    for (int row = 0; row < keyRowCount; ++row) {
        sum += keyRows[row].weight;
        if (draw < sum) return row;
    }
    // The last weighted row; draws are taken modulo the total and never get here.
    return rowOfKey(ResetKeyboardBit);
}
