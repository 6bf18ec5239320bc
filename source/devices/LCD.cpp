#include "devices/LCD.h"

#include <cstdio>
#include <utility>

#include "ZOPHeaders.h"
#include "devices/PanelChanges.h"
#include "platform/Platform.h"

namespace {
// Widens a nibble of one-bit pixels into a quartet: bit k becomes the two
// bits 2k and 2k + 1, so a set bit is grey level 3 and a clear bit level 0.
constexpr u_int8 lcdtable[16] = {0,   3,   12,  15,  48,  51,  60,  63,
                                 192, 195, 204, 207, 240, 243, 252, 255};

// The contrast a package may ask for; the colour table has no column beyond.
constexpr int highestContrast = LCD::contrastLevels - 1;
} // namespace

LCD::LCD(FlashDriver& flash, PanelChanges& changes, Platform& platform, ProgramEnd& programEnd)
    : flash(flash), changes(changes), platform(platform), programEnd(programEnd),
      // The empty store's picture: level 0 at the initial contrast.
      lcdBitmap(surfaceWidth, surfaceHeight, rgb(235, 150, 0))
{
    makeLevelColours();
}

Rgb LCD::color(int level) const
{
    // Intensity by grey level and contrast; level 0 is the background.
    static constexpr int intensity[greyLevels][contrastLevels] = {
        {255, 255, 255, 255, 255, 225, 195, 165},
        {255, 237, 219, 201, 170, 150, 130, 110},
        {255, 216, 177, 148, 85, 75, 65, 55},
        {255, 202, 148, 94, 0, 0, 0, 0},
    };
    const int brightness = intensity[level][contrast];
    return rgb(brightness * 235 / 255, brightness * 150 / 255, 0);
}

void LCD::makeLevelColours()
{
    for (int level = 0; level < greyLevels; ++level)
        levelColours[level] = color(level);
}

void LCD::handleDisplayPackage(PackageReader& package)
{
    const u_int8 subType = package.next();

    switch (subType) {
    case BWPixelQuartetPackageType:
        handleBWPixelQuartetPackage(package);
        break;
    case ColorPixelOctetPackageType:
        handleColorPixelOctetPackage(package);
        break;
    case ClearPackageType:
        handleClearScreenPackage();
        break;
    case ContrastPackageType:
        handleContrastDisplayPackage(package);
        break;
    case PowerUpResponsePackageType:
        handlePowerUpResponsePackage(package);
        break;
    default:
        std::fprintf(stderr, "ZOP:LCD:Unknown PackageType:%d\n", subType);
        programEnd.fatalError();
        return;
    }
    // Every display package is visible before the next one is read.
    changes.lcdChanged();
}

Rect LCD::takeChangedArea()
{
    const Rect changed = std::exchange(changedArea, nothingChanged);
    return changed.empty() ? Rect{} : changed;
}

void LCD::paintPixel(int row, int column, u_int8 level)
{
    const Rgb colour = levelColours[level];
    for (int y = 2 * row; y < 2 * row + 2; ++y) {
        Rgb* line = lcdBitmap.row(y) + 2 * column;
        line[0] = colour;
        line[1] = colour;
    }
}

void LCD::drawQuartet(u_int8 bank, u_int8 column, u_int8 quartet)
{
    // The host may address banks and columns the LCD does not have; such
    // quartets have no place in the store or on the surface and are skipped.
    if (bank >= banks || column >= columns) return;
    const int top = 4 * bank;
    // The quartet's 2 x 8 block of the surface: a 2 x 2 block per LCD pixel.
    const int stride = lcdBitmap.width();
    Rgb* block = lcdBitmap.row(2 * top) + 2 * column;
    for (int i = 0; i < 4; ++i, quartet >>= 2) {
        const u_int8 level = quartet & 3;
        saved_display[top + i][column] = level;
        const Rgb colour = levelColours[level];
        block[0] = block[1] = block[stride] = block[stride + 1] = colour;
        block += 2 * stride;
    }
    markChanged({2 * column, 2 * top, 2 * column + 2, 2 * top + 8});
}

// The column counter is one byte, as on the panel: it counts on across the
// data bytes and wraps from 255 to 0.

void LCD::handleBWPixelQuartetPackage(PackageReader& package)
{
    u_int8 column = package.next();
    const u_int8 bank = package.next();
    const int byteCount = package.next() / 2;
    for (int i = 0; i < byteCount; ++i) {
        const u_int8 pixels = package.next();
        drawQuartet(bank, column++, lcdtable[pixels & 15]);
        drawQuartet(bank, column++, lcdtable[pixels >> 4]);
    }
}

void LCD::handleColorPixelOctetPackage(PackageReader& package)
{
    u_int8 column = package.next();
    const u_int8 bank = package.next();
    const int byteCount = package.next() / 2;
    for (int i = 0; i < byteCount; ++i)
        drawQuartet(bank, column++, package.next());
}

void LCD::clear()
{
    for (auto& row : saved_display)
        for (auto& level : row)
            level = 0;
    lcdBitmap.fillRect(lcdBitmap.bounds(), levelColours[0]);
    markChanged(lcdBitmap.bounds());
    platform.requestRepaint();
}

void LCD::handleClearScreenPackage()
{
    clear();
}

void LCD::handleContrastDisplayPackage(PackageReader& package)
{
    // A contrast beyond the table keeps the last valid one; the package
    // still repaints the LCD from the store like any other contrast package.
    const u_int8 requested = package.next();
    if (requested <= highestContrast) contrast = requested;
    makeLevelColours();
    repaintFromStore();
    platform.requestRepaint();
}

void LCD::repaintFromStore()
{
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            paintPixel(row, column, saved_display[row][column]);
    markChanged(lcdBitmap.bounds());
}
