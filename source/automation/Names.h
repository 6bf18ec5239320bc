// The names by which tests of host software refer to keys, LEDs and
// package types, and the numbers they may use instead.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ZOPHeaders.h"
#include "panel/PanelDescription.h"

// A key state word from a key name: the name printed on the panel ("Cancel",
// "Info", "Quick Menu", "Main Menu"; any case, the blank optional; the arrow
// keys are "Up", "Down", "Left", "Right"), a bit's name ("ExtendedMenu",
// "CancelKeyboardBit"), a log file name other than "Cancel" and "Help"
// ("Extended", "Quick&Extended"), "None", or a number (decimal or 0x
// hexadecimal) up to 0xFFFF. The log files' "Cancel" (bit 0x0020) and "Help"
// (0x0080) are read by the log replay only.
std::optional<int> keyBitsFromText(std::string_view text);

// The name printed on a key, its lines joined by a blank ("Main Menu").
std::string printedKeyName(const panel::Key& key);

// "Status, Quick Menu, ..., Reset (any case, blank optional), a bit name,
// None or a number": what names a key.
std::string keyNamesText();

// "unknown key 'Okay' (a key is one of: Status, ..., a bit name, None or a
// number)": a mistake in a key's name, with the names that would do.
std::string unknownKeyText(std::string_view text);

// How a key state word is shown: "0x0140".
std::string keyWordText(int keyBits);

// An LED from its short name ("Status", "QuickMenu", ..., "Warning",
// "Alarm") or its id's name ("StatusButtonLEDID"); any case.
std::optional<LEDIDTypes> ledFromText(std::string_view text);

// The short name of an LED.
const char* ledName(LEDIDTypes led);

// The nine LEDs the host switches, in the order they are reported.
constexpr auto reportedLeds = [] {
    std::array<LEDIDTypes, panel::leds.size()> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = panel::leds[i].id;
    return ids;
}();

// A package type from its name ("DisplayPackageType" or "Display"; any
// case) or its number.
std::optional<int> packageTypeFromText(std::string_view text);

// A whole decimal number (or 0x hexadecimal) in `min` ... `max`.
std::optional<long long> numberFromText(std::string_view text, long long min, long long max);
