#include "devices/LCD.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "ZOPHeaders.h"
#include "devices/PanelChanges.h"
#include "platform/Platform.h"

namespace {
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

const Canvas& LCD::surface() const
{
    if (!unpainted.empty()) {
        paintSurface(unpainted);
        untaken.widen(unpainted);
        unpainted = nothing;
    }
    return lcdBitmap;
}

Rect LCD::takeChangedArea()
{
    Area changed = std::exchange(untaken, nothing);
    changed.widen(unpainted);
    return changed.onSurface();
}

void LCD::paintSurface(const Area& area) const
{
    for (int row = area.top; row < area.bottom; ++row) {
        Rgb* line = lcdBitmap.row(2 * row);
        Rgb* below = lcdBitmap.row(2 * row + 1);
        for (int column = area.left; column < area.right; ++column) {
            const Rgb colour = levelColours[levelIn(shown, row, column)];
            line[2 * column] = line[2 * column + 1] = colour;
            below[2 * column] = below[2 * column + 1] = colour;
        }
    }
}

void LCD::drawQuartets(u_int8 bank, u_int8 column, const QuartetRun& run)
{
    // Banks the LCD does not have take nothing, as columns past its edge.
    if (bank >= banks) return;
    panel::lcd.forEachStretch(column, run.count, [&](int runIndex, int first, int count) {
        storeStretch(bank, first, run.quartets.data() + runIndex, count);
    });
}

void LCD::storeStretch(int bank, int column, const u_int8* quartets, int count)
{
    std::memcpy(&stored[bank][column], quartets, count);
    std::memcpy(&shown[bank][column], quartets, count);
    unpainted.widen({column, 4 * bank, column + count, 4 * bank + 4});
}

void LCD::handleBWPixelQuartetPackage(PackageReader& package)
{
    const u_int8 column = package.next();
    const u_int8 bank = package.next();
    const int byteCount = package.next() / 2;
    // Each byte is two quartets, its low nibble first.
    QuartetRun run;
    for (int i = 0; i < byteCount; ++i) {
        const u_int8 pixels = package.next();
        run.quartets[run.count++] = oneBitQuartets[pixels & 15];
        run.quartets[run.count++] = oneBitQuartets[pixels >> 4];
    }
    drawQuartets(bank, column, run);
}

void LCD::handleColorPixelOctetPackage(PackageReader& package)
{
    const u_int8 column = package.next();
    const u_int8 bank = package.next();
    const int byteCount = package.next() / 2;
    QuartetRun run;
    package.read(run.quartets.data(), byteCount);
    run.count = byteCount;
    drawQuartets(bank, column, run);
}

void LCD::clear()
{
    std::memset(stored, 0, sizeof stored);
    showStore();
    platform.requestRepaint();
}

void LCD::handleClearScreenPackage()
{
    clear();
}

void LCD::handleContrastDisplayPackage(PackageReader& package)
{
    // A contrast beyond the table keeps the last valid one; the package
    // still shows the store anew like any other contrast package.
    const u_int8 requested = package.next();
    if (requested <= highestContrast) contrast = requested;
    makeLevelColours();
    showStore();
    platform.requestRepaint();
}

void LCD::showStore()
{
    std::memcpy(shown, stored, sizeof shown);
    unpainted = wholeLCD;
}
