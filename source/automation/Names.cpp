#include "automation/Names.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "WireFormat.h"
#include "automation/KeyTables.h"

namespace {

struct NamedValue {
    const char* name;
    int value;
};

constexpr NamedValue keyBitNames[] = {
    {"None", NoKeyPressed},
    {"NoKeyPressed", NoKeyPressed},
    {"StatusKeyboardBit", StatusKeyboardBit},
    {"QuickMenuKeyboardBit", QuickMenuKeyboardBit},
    {"ExtendedMenuKeyboardBit", ExtendedMenuKeyboardBit},
    {"AlarmLogKeyboardBit", AlarmLogKeyboardBit},
    {"BackKeyboardBit", BackKeyboardBit},
    {"InfoKeyboardBit", InfoKeyboardBit},
    {"OKKeyboardBit", OKKeyboardBit},
    {"CancelKeyboardBit", CancelKeyboardBit},
    {"UpKeyboardBit", UpKeyboardBit},
    {"DownKeyboardBit", DownKeyboardBit},
    {"LeftKeyboardBit", LeftKeyboardBit},
    {"RightKeyboardBit", RightKeyboardBit},
    {"HandOnKeyboardBit", HandOnKeyboardBit},
    {"OffKeyboardBit", OffKeyboardBit},
    {"AutoOnKeyboardBit", AutoOnKeyboardBit},
    {"ResetKeyboardBit", ResetKeyboardBit},
};

struct LedNames {
    LEDIDTypes led;
    const char* shortName;
    const char* idName;
};

constexpr LedNames ledNames[] = {
    {AutoOnButtonLEDID, "AutoOn", "AutoOnButtonLEDID"},
    {OffButtonLEDID, "Off", "OffButtonLEDID"},
    {HandOnButtonLEDID, "HandOn", "HandOnButtonLEDID"},
    {AlarmLogButtonLEDID, "AlarmLog", "AlarmLogButtonLEDID"},
    {ExtendedMenuButtonLEDID, "ExtendedMenu", "ExtendedMenuButtonLEDID"},
    {QuickMenuButtonLEDID, "QuickMenu", "QuickMenuButtonLEDID"},
    {StatusButtonLEDID, "Status", "StatusButtonLEDID"},
    {AlarmLEDID, "Alarm", "AlarmLEDID"},
    {WarningLEDID, "Warning", "WarningLEDID"},
};

bool sameName(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

template <typename Table> std::optional<int> lookUp(const Table& table, std::string_view name)
{
    for (const NamedValue& entry : table) {
        if (sameName(entry.name, name)) return entry.value;
    }
    return std::nullopt;
}

} // namespace

std::optional<long long> numberFromText(std::string_view text, long long min, long long max)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<int> keyBitsFromText(std::string_view text)
{
    for (int row = 0; row < numberOfKeys; ++row) {
        if (sameName(keyNames[row], text)) return keys[row];
    }
    if (const auto bit = lookUp(keyBitNames, text)) return bit;
    if (const auto number = numberFromText(text, 0, AllKeyboardBits))
        return static_cast<int>(*number);
    return std::nullopt;
}

std::string keyWordText(int keyBits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(keyBits));
    return text;
}

std::optional<LEDIDTypes> ledFromText(std::string_view text)
{
    for (const LedNames& names : ledNames) {
        if (sameName(names.shortName, text) || sameName(names.idName, text)) return names.led;
    }
    return std::nullopt;
}

const char* ledName(LEDIDTypes led)
{
    for (const LedNames& names : ledNames) {
        if (names.led == led) return names.shortName;
    }
    return "?";
}

std::optional<int> packageTypeFromText(std::string_view text)
{
    // The types that travel on the link, by their short or enumerator name.
    for (const wire::Layout& type : wire::packageTypes) {
        if (type.direction == wire::Direction::none) continue;
        if (sameName(type.shortName, text) || sameName(type.name, text)) return type.value;
    }
    if (const auto number = numberFromText(text, 0, 255)) return static_cast<int>(*number);
    return std::nullopt;
}
