// Comparing the LCD surface with a reference picture of it (256 x 160, the
// colours as shown), in the whole picture or in a region of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "graphics/Canvas.h"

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

struct LcdDifference {
    int pixels = 0; // differing pixels inside the region
    Point first;    // the first of them, row by row
    Rgb expected = 0;
    Rgb seen = 0;
};

LcdDifference differenceFromReference(const Canvas& actual, const LcdReference& reference);

// What differs, for a person: differing pixels of the region red, equal ones
// a faded grey of the actual picture, and everything outside the region
// fainter still.
Canvas differenceImage(const Canvas& actual, const LcdReference& reference);

// "the LCD equal to menu.png" with " in region x,y 10x20" when only a part counts.
std::string describeReference(const LcdReference& reference);

// "312 pixels differ, the first at 4,10: expected RGB(235,150,0), seen RGB(0,0,0)".
std::string describeDifference(const LcdDifference& difference);
