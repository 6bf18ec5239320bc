// The key tables shared by the monkey test, the log replay and the session
// recorder: one row per pressable key (or key pair), with the bits the row
// presses, how often the monkey repeats it at most, its weight in the random
// choice, and its name as it appears in log files.
#pragma once

#include <array>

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

// The names follow the panel's printed labels, which differ from the bit
// names for two keys: "Cancel" is bit 0x0020 and "Help" bit 0x0080.
constexpr std::array<int, numberOfKeys> keys = {
    0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100,
    0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000, 0x0006,
};
constexpr std::array<int, numberOfKeys> times = {2, 5, 5, 8, 5, 8, 1, 2, 1, 1, 1, 1, 1, 1, 3, 1, 0};
constexpr std::array<int, numberOfKeys> freq = {
    10, 60, 20, 40, 20, 40, 10, 10, 30, 20, 10, 10, 30, 0, 10, 10, 0,
};
constexpr std::array<const char*, numberOfKeys> keyNames = {
    "Status", "Quick", "Extended", "Alarm",  "Back", "Cancel", "Ok",    "Help",           "Up",
    "Down",   "Left",  "Right",    "HandOn", "Off",  "AutoOn", "Reset", "Quick&Extended",
};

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
