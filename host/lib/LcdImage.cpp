#include "LcdImage.h"

namespace zop::host {

namespace {

bool isDark(u_int8 level)
{
    return level >= 2;
}

} // namespace

void LcdImage::set(int column, int row, u_int8 level)
{
    if (column < 0 || column >= LcdColumns || row < 0 || row >= LcdRows) return;
    pixels_[index(column, row)] = level & DarkestLevel;
}

u_int8 LcdImage::quartet(int bank, int column) const
{
    u_int8 levels = 0;
    for (int i = 0; i < LcdBankRows; ++i)
        levels |= level(column, bank * LcdBankRows + i) << (2 * i);
    return levels;
}

bool LcdImage::isOneBit(int bank, int first, int last) const
{
    for (int column = first; column <= last; ++column)
        for (int i = 0; i < LcdBankRows; ++i) {
            const u_int8 grey = level(column, bank * LcdBankRows + i);
            if (grey != 0 && grey != DarkestLevel) return false;
        }
    return true;
}

u_int8 LcdImage::oneBitPair(int bank, int pair) const
{
    u_int8 byte = 0;
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < LcdBankRows; ++i)
            if (isDark(level(2 * pair + half, bank * LcdBankRows + i))) byte |= 1 << (4 * half + i);
    return byte;
}

} // namespace zop::host
