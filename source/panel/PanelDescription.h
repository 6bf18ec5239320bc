// The panel as one table: where every key, LED, the LCD and the ring of
// arrow keys lie in the window's client area, what each key is called and
// which PC keys press it. Hit-testing, drawing, the painted artwork, the
// key tables of the automation and the wire decoder all read it, so moving
// a key is a change of one line here.
//
// Header-only and free of everything but the package enumerations, so the
// wire decoder shared with the host library may include it too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ZOPHeaders.h"

namespace panel {

// Pixels left..right, top..bottom, both ends included: where a click lands.
struct PixelSpan {
    int left, top, right, bottom;
};

// A rectangle by its top-left pixel and size.
struct Box {
    int left, top, width, height;

    constexpr int right() const { return left + width; }  // one past the last pixel
    constexpr int bottom() const { return top + height; } // one past the last pixel
};

// 0xRRGGBB.
using Colour = std::uint32_t;

constexpr Colour colour(int red, int green, int blue)
{
    return (static_cast<Colour>(red) << 16) | (static_cast<Colour>(green) << 8) |
           static_cast<Colour>(blue);
}

// The size of the picture the window shows, and of the window's client area:
// the picture is shown shifted by one pixel, so its last row and column lie
// outside the client area.
constexpr int pictureWidth = 323;
constexpr int pictureHeight = 616;
constexpr int clientWidth = 322;
constexpr int clientHeight = 615;

// The four arrow keys are sectors of a ring around pixel (centreX, centreY):
// a pixel belongs to the ring when its distance from the centre, cut to whole
// pixels, lies within innerRadius..outerRadius.
struct Ring {
    int centreX, centreY;
    int innerRadius, outerRadius;
};

constexpr Ring ring{161, 443, 37, 86};

// The angles of a sector in degrees, counter-clockwise from the right of the
// ring's centre; both ends excluded. A sector whose end is smaller than its
// start wraps through 0.
struct Sector {
    int from, to;
};

enum class HitShape { Rectangle, RingSector };

// The codes of the PC keys the panel knows: each shell translates its
// toolkit's key codes into these. Letters and digits are their upper-case
// characters; the other keys have the codes named here.
namespace PcKey {
constexpr unsigned int None = 0;
constexpr unsigned int Backspace = 8;
constexpr unsigned int Return = 13;
constexpr unsigned int Left = 37;
constexpr unsigned int Up = 38;
constexpr unsigned int Right = 39;
constexpr unsigned int Down = 40;
constexpr unsigned int F3 = 114;
constexpr unsigned int F4 = 115;
constexpr unsigned int F5 = 116;
constexpr unsigned int F6 = 117;
} // namespace PcKey

// The PC keys that press a key.
struct PcKeys {
    std::array<char, 2> letters; // 0: unused
    unsigned int special;        // a PcKey code that is not a letter; PcKey::None for none
};

struct Key {
    KeyboardBitTypes bit;
    const char* bitName; // the enumerator without "KeyboardBit"
    const char* printed; // on the key, lines split by '\n'; none on the arrow keys
    const char* logName; // in the monkey test's and session recorder's log files
    PcKeys pcKeys;
    HitShape shape;
    PixelSpan area = {};       // Rectangle: where a click selects the key
    Sector sector = {};        // RingSector: the angles where a click selects the key
    bool winsOverRing = false; // Rectangle: selected even where it lies over the ring
    Box pressedImage;          // where the image of the pressed key is shown
};

// Index i is the key of bit 1 << i. The log names follow the first printing
// of the panel, which called the keys of bits 0x0020 and 0x0080 "Cancel" and
// "Help".
constexpr std::array<Key, 16> keys = {{
    {
        .bit = StatusKeyboardBit,
        .bitName = "Status",
        .printed = "Status",
        .logName = "Status",
        .pcKeys = {.letters = {'S', 0}, .special = PcKey::None},
        .shape = HitShape::Rectangle,
        .area = {.left = 22, .top = 247, .right = 83, .bottom = 303},
        .pressedImage = {.left = 21, .top = 246, .width = 63, .height = 58},
    },
    {
        .bit = QuickMenuKeyboardBit,
        .bitName = "QuickMenu",
        .printed = "Quick\nMenu",
        .logName = "Quick",
        .pcKeys = {.letters = {'Q', 0}, .special = PcKey::None},
        .shape = HitShape::Rectangle,
        .area = {.left = 94, .top = 247, .right = 155, .bottom = 303},
        .pressedImage = {.left = 93, .top = 246, .width = 63, .height = 58},
    },
    {
        .bit = ExtendedMenuKeyboardBit,
        .bitName = "ExtendedMenu",
        .printed = "Main\nMenu",
        .logName = "Extended",
        .pcKeys = {.letters = {'E', 'M'}, .special = PcKey::None},
        .shape = HitShape::Rectangle,
        .area = {.left = 166, .top = 247, .right = 227, .bottom = 303},
        .pressedImage = {.left = 165, .top = 246, .width = 63, .height = 58},
    },
    {
        .bit = AlarmLogKeyboardBit,
        .bitName = "AlarmLog",
        .printed = "Alarm\nLog",
        .logName = "Alarm",
        .pcKeys = {.letters = {'L', 0}, .special = PcKey::None},
        .shape = HitShape::Rectangle,
        .area = {.left = 238, .top = 247, .right = 299, .bottom = 303},
        .pressedImage = {.left = 237, .top = 246, .width = 63, .height = 58},
    },
    {
        .bit = BackKeyboardBit,
        .bitName = "Back",
        .printed = "Back",
        .logName = "Back",
        .pcKeys = {.letters = {'B', 0}, .special = PcKey::Backspace},
        .shape = HitShape::Rectangle,
        .area = {.left = 45, .top = 330, .right = 96, .bottom = 385},
        .pressedImage = {.left = 44, .top = 329, .width = 63, .height = 58},
    },
    {
        .bit = InfoKeyboardBit,
        .bitName = "Info",
        .printed = "Info",
        .logName = "Cancel",
        .pcKeys = {.letters = {'I', 0}, .special = PcKey::None},
        .shape = HitShape::Rectangle,
        .area = {.left = 251, .top = 414, .right = 312, .bottom = 470},
        .pressedImage = {.left = 250, .top = 413, .width = 63, .height = 58},
    },
    {
        .bit = OKKeyboardBit,
        .bitName = "OK",
        .printed = "OK",
        .logName = "Ok",
        .pcKeys = {.letters = {0, 0}, .special = PcKey::Return},
        .shape = HitShape::Rectangle,
        .area = {.left = 130, .top = 414, .right = 191, .bottom = 470},
        .winsOverRing = true,
        .pressedImage = {.left = 129, .top = 413, .width = 63, .height = 58},
    },
    {
        .bit = CancelKeyboardBit,
        .bitName = "Cancel",
        .printed = "Cancel",
        .logName = "Help",
        .pcKeys = {.letters = {'C', 0}, .special = PcKey::None},
        .shape = HitShape::Rectangle,
        .area = {.left = 215, .top = 330, .right = 276, .bottom = 385},
        .pressedImage = {.left = 214, .top = 329, .width = 63, .height = 58},
    },
    {
        .bit = UpKeyboardBit,
        .bitName = "Up",
        .printed = nullptr,
        .logName = "Up",
        .pcKeys = {.letters = {0, 0}, .special = PcKey::Up},
        .shape = HitShape::RingSector,
        .sector = {.from = 50, .to = 130},
        .pressedImage = {.left = 107, .top = 353, .width = 107, .height = 54},
    },
    {
        .bit = DownKeyboardBit,
        .bitName = "Down",
        .printed = nullptr,
        .logName = "Down",
        .pcKeys = {.letters = {0, 0}, .special = PcKey::Down},
        .shape = HitShape::RingSector,
        .sector = {.from = 230, .to = 310},
        .pressedImage = {.left = 107, .top = 476, .width = 107, .height = 54},
    },
    {
        .bit = LeftKeyboardBit,
        .bitName = "Left",
        .printed = nullptr,
        .logName = "Left",
        .pcKeys = {.letters = {0, 0}, .special = PcKey::Left},
        .shape = HitShape::RingSector,
        .sector = {.from = 140, .to = 220},
        .pressedImage = {.left = 72, .top = 396, .width = 53, .height = 90},
    },
    {
        .bit = RightKeyboardBit,
        .bitName = "Right",
        .printed = nullptr,
        .logName = "Right",
        .pcKeys = {.letters = {0, 0}, .special = PcKey::Right},
        .shape = HitShape::RingSector,
        .sector = {.from = 320, .to = 40},
        .pressedImage = {.left = 196, .top = 396, .width = 53, .height = 90},
    },
    {
        .bit = HandOnKeyboardBit,
        .bitName = "HandOn",
        .printed = "Hand\nOn",
        .logName = "HandOn",
        .pcKeys = {.letters = {'H', 0}, .special = PcKey::None},
        .shape = HitShape::Rectangle,
        .area = {.left = 25, .top = 541, .right = 86, .bottom = 597},
        .pressedImage = {.left = 24, .top = 540, .width = 63, .height = 58},
    },
    {
        .bit = OffKeyboardBit,
        .bitName = "Off",
        .printed = "Off",
        .logName = "Off",
        .pcKeys = {.letters = {'F', 'O'}, .special = PcKey::None},
        .shape = HitShape::Rectangle,
        .area = {.left = 94, .top = 541, .right = 155, .bottom = 597},
        .pressedImage = {.left = 93, .top = 540, .width = 63, .height = 58},
    },
    {
        .bit = AutoOnKeyboardBit,
        .bitName = "AutoOn",
        .printed = "Auto\nOn",
        .logName = "AutoOn",
        .pcKeys = {.letters = {'A', 0}, .special = PcKey::None},
        .shape = HitShape::Rectangle,
        .area = {.left = 165, .top = 541, .right = 226, .bottom = 597},
        .pressedImage = {.left = 164, .top = 540, .width = 63, .height = 58},
    },
    {
        .bit = ResetKeyboardBit,
        .bitName = "Reset",
        .printed = "Reset",
        .logName = "Reset",
        .pcKeys = {.letters = {'R', 0}, .special = PcKey::None},
        .shape = HitShape::Rectangle,
        .area = {.left = 235, .top = 541, .right = 296, .bottom = 597},
        .pressedImage = {.left = 234, .top = 540, .width = 63, .height = 58},
    },
}};

constexpr bool keysInBitOrder()
{
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].bit != (1u << i)) return false;
    return true;
}
static_assert(keysInBitOrder(), "index i of the key table is the key of bit 1 << i");

// Key LEDs are filled rectangles; the status lamps are filled circles with
// an outline, drawn in the off colours while dark.
enum class LedShape { Rectangle, Round };

struct Led {
    LEDIDTypes id;
    const char* name;    // the short name the control channel takes and prints
    const char* idName;  // the enumerator of its id
    const char* printed; // beside a round lamp on the panel
    LedShape shape;
    Box place;
    Colour onFill, onOutline;
};

constexpr Colour ledOffFill = colour(151, 151, 126);
constexpr Colour ledOffOutline = colour(151, 151, 126);
constexpr Colour amber = colour(235, 150, 0);
constexpr Colour red = colour(236, 41, 45);
constexpr Colour green = colour(184, 209, 141);

// In the order they are drawn: the key LEDs above the top row, those above
// the bottom row, then the round lamps.
// clang-format off
constexpr std::array<Led, 9> leds = {{
    {StatusButtonLEDID,       "Status", "StatusButtonLEDID",       nullptr,  LedShape::Rectangle, {46, 238, 13, 8},  amber, amber},
    {QuickMenuButtonLEDID,    "QuickMenu", "QuickMenuButtonLEDID",    nullptr,  LedShape::Rectangle, {119, 238, 13, 8}, amber, amber},
    {ExtendedMenuButtonLEDID, "ExtendedMenu", "ExtendedMenuButtonLEDID", nullptr,  LedShape::Rectangle, {190, 238, 13, 8}, amber, amber},
    {AlarmLogButtonLEDID,     "AlarmLog", "AlarmLogButtonLEDID",     nullptr,  LedShape::Rectangle, {263, 238, 13, 8}, amber, amber},
    {HandOnButtonLEDID,       "HandOn", "HandOnButtonLEDID",       nullptr,  LedShape::Rectangle, {49, 530, 13, 8},  amber, amber},
    {OffButtonLEDID,          "Off", "OffButtonLEDID",          nullptr,  LedShape::Rectangle, {119, 530, 13, 8}, amber, amber},
    {AutoOnButtonLEDID,       "AutoOn", "AutoOnButtonLEDID",       nullptr,  LedShape::Rectangle, {190, 530, 13, 8}, amber, amber},
    {WarningLEDID,            "Warning", "WarningLEDID",      "Warn.",  LedShape::Round,     {57, 474, 11, 11}, amber, amber},
    {AlarmLEDID,              "Alarm", "AlarmLEDID",        "Alarm",  LedShape::Round,     {81, 510, 11, 11}, red,   red},
}};
// clang-format on

// The power lamp has no id on the wire: it is lit while the program runs.
struct PowerLed {
    const char* printed;
    Box place;
    Colour fill, outline;
};

constexpr PowerLed powerLed{"On", {49, 436, 11, 11}, green, green};

// The LED of one id; nullptr for an id without a place on the panel.
constexpr const Led* ledOfId(int id)
{
    for (const Led& led : leds)
        if (led.id == id) return &led;
    return nullptr;
}

// The LCD: each of its pixels is shown as scale x scale pixels with the top
// left at (left, top), inside a frame one pixel wide.
struct Lcd {
    int left, top;
    int columns, rows;
    int scale;
    Colour frameColour;

    // A bank is the four rows one byte of a pixel package covers.
    static constexpr int rowsPerBank = 4;
    static constexpr int greyLevels = 4;
    static constexpr int contrastLevels = 8;

    constexpr int banks() const { return rows / rowsPerBank; }
    constexpr int width() const { return columns * scale; }
    constexpr int height() const { return rows * scale; }
    // The image with its frame.
    constexpr Box frame() const { return {left - 1, top - 1, width() + 2, height() + 2}; }

    // Where a pixel package's run of `count` quartets from `column` on lands
    // in its bank. The panel's column counter is one byte: it counts on
    // across the run and wraps from 255 to 0, and quartets addressed past
    // the LCD land nowhere. So a run lands in at most two stretches: from its
    // first column to the LCD's edge, and from column 0 on once the counter
    // has wrapped. `each(runIndex, firstColumn, length)` is called for each
    // stretch that is not empty.
    template <class Each> constexpr void forEachStretch(int column, int count, Each each) const
    {
        constexpr int counterValues = 256;
        if (column < columns && count > 0)
            each(0, column, count < columns - column ? count : columns - column);
        const int firstWrapped = counterValues - column;
        if (count > firstWrapped)
            each(firstWrapped, 0, count - firstWrapped < columns ? count - firstWrapped : columns);
    }
};

constexpr Lcd lcd{33, 68, 128, 80, 2, colour(249, 217, 146)};

} // namespace panel
