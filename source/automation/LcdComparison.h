// Comparing the LCD surface with a reference picture of it (256 x 160, the
// colours as shown), in the whole picture or in a region of it.
#pragma once

#include <array>
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graphics/Canvas.h"

class PanelView;

struct LcdReference {
    std::filesystem::path file;
    Canvas picture;
    Rect region; // in picture pixels; the whole picture unless a test names a part
};

// Reads a reference picture; nothing, with the reason in `error`, when the
// file cannot be read or is not the LCD's size, or the region lies outside.
std::optional<LcdReference> loadLcdReference(const std::filesystem::path& file,
                                             const std::optional<Rect>& region, std::string& error);

// Whether one row of `actual` equals the reference in the reference's
// region; true for a row outside the region.
bool rowMatchesReference(const Canvas& actual, const LcdReference& reference, int y);

// A difference in the LCD's own terms: its pixels (each a 2 x 2 block of
// the surface), columns, rows and grey levels.
struct LcdPixel {
    int column = 0;
    int row = 0;
    auto operator<=>(const LcdPixel&) const = default;
};

struct LcdDifference {
    int pixels = 0;        // differing LCD pixels inside the region
    Rect bounds;           // in LCD columns and rows, `right` and `bottom` past the last
    LcdPixel first;        // the first of them, row by row
    int expectedLevel = 0; // the grey level of the reference's colour there (the nearest)
    int seenLevel = 0;
};

// The LCD pixels that differ from the reference inside its region, row by row.
std::vector<LcdPixel> differingLcdPixels(const Canvas& actual, const Canvas& expected,
                                         const Rect& region);

// `levelColours` are the four grey levels' colours at the contrast shown.
LcdDifference differenceFromReference(const Canvas& actual, const LcdReference& reference,
                                      const std::array<Rgb, 4>& levelColours);
// The LCD's picture (its surface, in the colours of its contrast now) of
// grey levels given as the command lcd gives them: 80 lines of 128 digits
// 0 to 3. Nothing, with the reason in `error`, for other text.
std::optional<Canvas> lcdPictureFromDigits(const std::string& text, const PanelView& panel,
                                           std::string& error);

// The same for what the LCD shows now.
LcdDifference differenceFromReference(const PanelView& panel, const LcdReference& reference);

// What differs, for a person: differing pixels of the region red, equal ones
// a faded grey of the actual picture, and everything outside the region
// fainter still.
Canvas differenceImage(const Canvas& actual, const LcdReference& reference);

// "the LCD equal to menu.png" with " in region x,y 10x20" when only a part counts.
std::string describeReference(const LcdReference& reference);

// "78 LCD pixels differ in columns 2 to 40, rows 5 to 12; the first at
// column 2, row 5: expected grey level 3, seen 0".
std::string describeDifference(const LcdDifference& difference);
