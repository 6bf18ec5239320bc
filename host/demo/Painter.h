// Drawing on an LcdImage: rectangles, lines and text in the demo's font.
#pragma once

#include <string_view>

#include "LcdImage.h"

namespace zop::host {

class Painter {
public:
    explicit Painter(LcdImage& image) : image_(image) {}

    void fillRect(int x, int y, int width, int height, u_int8 level);
    void frameRect(int x, int y, int width, int height, u_int8 level);
    void horizontalLine(int x, int y, int width, u_int8 level);
    // Every second pixel, for light guide lines.
    void dottedLine(int x, int y, int width, u_int8 level);

    // Draws `text` with its top left corner at (x, y), each font pixel as a
    // `scale` x `scale` block; lit pixels in `level`, the rest left alone.
    void text(int x, int y, std::string_view text, u_int8 level = DarkestLevel, int scale = 1);
    // Draws `text` so that its last glyph ends in column `right`.
    void textRightAligned(int right, int y, std::string_view text, u_int8 level = DarkestLevel);
    void textCentred(int y, std::string_view text, u_int8 level = DarkestLevel, int scale = 1);

    static int textWidth(std::string_view text);

private:
    void glyph(int x, int y, char c, u_int8 level, int scale);

    LcdImage& image_;
};

} // namespace zop::host
