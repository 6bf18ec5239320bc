#include "Painter.h"

#include "Font.h"

namespace zop::host {

void Painter::fillRect(int x, int y, int width, int height, u_int8 level)
{
    for (int row = y; row < y + height; ++row)
        horizontalLine(x, row, width, level);
}

void Painter::frameRect(int x, int y, int width, int height, u_int8 level)
{
    horizontalLine(x, y, width, level);
    horizontalLine(x, y + height - 1, width, level);
    fillRect(x, y, 1, height, level);
    fillRect(x + width - 1, y, 1, height, level);
}

void Painter::horizontalLine(int x, int y, int width, u_int8 level)
{
    for (int column = x; column < x + width; ++column)
        image_.set(column, y, level);
}

void Painter::dottedLine(int x, int y, int width, u_int8 level)
{
    for (int column = x; column < x + width; column += 2)
        image_.set(column, y, level);
}

void Painter::text(int x, int y, std::string_view text, u_int8 level, int scale)
{
    for (char c : text) {
        glyph(x, y, c, level, scale);
        x += CellWidth * scale;
    }
}

void Painter::textRightAligned(int right, int y, std::string_view text, u_int8 level)
{
    // The spacing column after the last glyph does not count.
    this->text(right + 1 - (textWidth(text) - 1), y, text, level);
}

void Painter::textCentred(int y, std::string_view text, u_int8 level, int scale)
{
    // The spacing column after the last glyph does not count.
    this->text((LcdColumns - (textWidth(text) - 1) * scale) / 2, y, text, level, scale);
}

int Painter::textWidth(std::string_view text)
{
    return static_cast<int>(text.size()) * CellWidth;
}

void Painter::glyph(int x, int y, char c, u_int8 level, int scale)
{
    const Glyph& shape = glyphFor(c);
    for (int row = 0; row < CellHeight; ++row)
        for (int column = 0; column < GlyphWidth; ++column)
            if (shape[row] & (1 << (GlyphWidth - 1 - column)))
                fillRect(x + column * scale, y + row * scale, scale, scale, level);
}

} // namespace zop::host
