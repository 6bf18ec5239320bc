#include "automation/Names.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "WireFormat.h"
#include "automation/KeyTables.h"
#include "panel/PanelDescription.h"

namespace {

bool sameName(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// A key bit's enumerator: its short name followed by "KeyboardBit".
bool isBitName(std::string_view text, std::string_view shortName)
{
    constexpr std::string_view suffix = "KeyboardBit";
    return text.size() == shortName.size() + suffix.size() &&
           sameName(text.substr(0, shortName.size()), shortName) &&
           sameName(text.substr(shortName.size()), suffix);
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

std::string printedKeyName(const panel::Key& key)
{
    // The arrow keys carry no text: their enumerator names them.
    if (key.printed == nullptr) return key.bitName;
    std::string name = key.printed;
    std::ranges::replace(name, '\n', ' ');
    return name;
}

std::string keyNamesText()
{
    std::string names;
    for (const panel::Key& key : panel::keys)
        names += (names.empty() ? "" : ", ") + printedKeyName(key);
    return names + " (any case, blank optional), a bit name, None or a number";
}

std::string unknownKeyText(std::string_view text)
{
    return "unknown key '" + std::string(text) + "' (a key is one of: " + keyNamesText() + ")";
}

namespace {

// A printed name in any case, with or without its blank ("Main Menu",
// "mainmenu").
bool isPrintedName(std::string_view text, const panel::Key& key)
{
    const std::string printed = printedKeyName(key);
    if (sameName(text, printed)) return true;
    std::string joined = printed;
    std::erase(joined, ' ');
    return sameName(text, joined);
}

// The log files call the keys of bits 0x0020 and 0x0080 "Cancel" and "Help";
// on the panel "Cancel" is the other key, so neither log name is taken here.
bool isLogNameTaken(std::string_view logName)
{
    return logName != "Cancel" && logName != "Help";
}

} // namespace

std::optional<int> keyBitsFromText(std::string_view text)
{
    for (const panel::Key& key : panel::keys) {
        if (isPrintedName(text, key) || sameName(text, key.bitName) || isBitName(text, key.bitName))
            return key.bit;
    }
    for (const KeyRow& row : keyRows) {
        if (isLogNameTaken(row.logName) && sameName(row.logName, text)) return row.bits;
    }
    if (sameName(text, "None") || sameName(text, "NoKeyPressed")) return NoKeyPressed;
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
    for (const panel::Led& led : panel::leds) {
        if (sameName(led.name, text) || sameName(led.idName, text)) return led.id;
    }
    return std::nullopt;
}

const char* ledName(LEDIDTypes led)
{
    const panel::Led* found = panel::ledOfId(led);
    return found != nullptr ? found->name : "?";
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
