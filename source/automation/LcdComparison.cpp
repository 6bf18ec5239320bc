#include "automation/LcdComparison.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "panel/PanelDescription.h"
#include "panel/PanelView.h"
#include "render/ImageFiles.h"

namespace {

constexpr Rgb differingColour = rgb(255, 0, 0);

bool contains(const Rect& outer, const Rect& inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

bool insideRegion(const Rect& region, int x, int y)
{
    return x >= region.left && x < region.right && y >= region.top && y < region.bottom;
}

// A grey of the colour's brightness, moved towards white by `fade` eighths.
Rgb fadedGrey(Rgb colour, int fade)
{
    const int brightness = (redOf(colour) * 3 + greenOf(colour) * 6 + blueOf(colour)) / 10;
    const int grey = brightness + (255 - brightness) * fade / 8;
    return rgb(grey, grey, grey);
}

// The grey level whose colour is nearest: a reference recorded at another
// contrast still reads as the levels it shows.
int nearestLevel(Rgb colour, const std::array<Rgb, 4>& levelColours)
{
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (int level = 0; level < 4; ++level) {
        const Rgb candidate = levelColours[static_cast<std::size_t>(level)];
        const int red = redOf(colour) - redOf(candidate);
        const int green = greenOf(colour) - greenOf(candidate);
        const int blue = blueOf(colour) - blueOf(candidate);
        const int distance = red * red + green * green + blue * blue;
        if (distance < bestDistance) {
            best = level;
            bestDistance = distance;
        }
    }
    return best;
}

// The LCD pixel's 2 x 2 block differs inside the region.
bool lcdPixelDiffers(const Canvas& actual, const Canvas& expected, const Rect& region,
                     LcdPixel pixel)
{
    for (int y = 2 * pixel.row; y < 2 * pixel.row + 2; ++y)
        for (int x = 2 * pixel.column; x < 2 * pixel.column + 2; ++x)
            if (insideRegion(region, x, y) && actual.pixel(x, y) != expected.pixel(x, y))
                return true;
    return false;
}

} // namespace

std::optional<LcdReference> loadLcdReference(const std::filesystem::path& file,
                                             const std::optional<Rect>& region, std::string& error)
{
    std::optional<Canvas> picture =
        readPng(file, error, PictureSize{panel::lcd.width(), panel::lcd.height()});
    if (!picture) return std::nullopt;
    const Rect whole = picture->bounds();
    if (region && (region->empty() || !contains(whole, *region))) {
        error = "the region does not lie inside the LCD's " + std::to_string(whole.width()) + "x" +
                std::to_string(whole.height()) + " pixels";
        return std::nullopt;
    }
    return LcdReference{file, std::move(*picture), region.value_or(whole)};
}

bool rowMatchesReference(const Canvas& actual, const LcdReference& reference, int y)
{
    const Rect& region = reference.region;
    if (y < region.top || y >= region.bottom) return true;
    const std::size_t rowBytes = static_cast<std::size_t>(region.width()) * sizeof(Rgb);
    return std::memcmp(actual.row(y) + region.left, reference.picture.row(y) + region.left,
                       rowBytes) == 0;
}

std::vector<LcdPixel> differingLcdPixels(const Canvas& actual, const Canvas& expected,
                                         const Rect& region)
{
    std::vector<LcdPixel> pixels;
    if (actual.width() != expected.width() || actual.height() != expected.height()) return pixels;
    for (int row = region.top / 2; row < (region.bottom + 1) / 2; ++row)
        for (int column = region.left / 2; column < (region.right + 1) / 2; ++column)
            if (lcdPixelDiffers(actual, expected, region, {column, row}))
                pixels.push_back({column, row});
    return pixels;
}

LcdDifference differenceFromReference(const Canvas& actual, const LcdReference& reference,
                                      const std::array<Rgb, 4>& levelColours)
{
    const std::vector<LcdPixel> pixels =
        differingLcdPixels(actual, reference.picture, reference.region);
    LcdDifference difference;
    if (pixels.empty()) return difference;
    difference.pixels = static_cast<int>(pixels.size());
    difference.first = pixels.front();
    difference.bounds = {pixels.front().column, pixels.front().row, pixels.front().column + 1,
                         pixels.back().row + 1};
    for (const LcdPixel& pixel : pixels) {
        difference.bounds.left = std::min(difference.bounds.left, pixel.column);
        difference.bounds.right = std::max(difference.bounds.right, pixel.column + 1);
    }
    // The block's top left pixel inside the region tells the level.
    const Rect& region = reference.region;
    const int x = std::clamp(2 * difference.first.column, region.left, region.right - 1);
    const int y = std::clamp(2 * difference.first.row, region.top, region.bottom - 1);
    difference.expectedLevel = nearestLevel(reference.picture.pixel(x, y), levelColours);
    difference.seenLevel = nearestLevel(actual.pixel(x, y), levelColours);
    return difference;
}

LcdDifference differenceFromReference(const PanelView& panel, const LcdReference& reference)
{
    std::array<Rgb, 4> levelColours{};
    for (int level = 0; level < 4; ++level)
        levelColours[static_cast<std::size_t>(level)] = panel.lcdColour(level);
    return differenceFromReference(panel.lcdSurface(), reference, levelColours);
}

std::optional<Canvas> lcdPictureFromDigits(const std::string& text, const PanelView& panel,
                                           std::string& error)
{
    constexpr int rows = panel::lcd.rows;
    constexpr int columns = panel::lcd.columns;
    Canvas picture(panel::lcd.width(), panel::lcd.height());
    std::size_t at = 0;
    for (int row = 0; row < rows; ++row) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line = std::string_view(text).substr(
            at, end == std::string::npos ? std::string::npos : end - at);
        if (line.size() != columns || line.find_first_not_of("0123") != std::string_view::npos) {
            error = "line " + std::to_string(row + 1) + " is not " + std::to_string(columns) +
                    " digits 0 to 3 (the LCD has " + std::to_string(rows) + " such lines)";
            return std::nullopt;
        }
        for (int column = 0; column < columns; ++column)
            picture.fillRect({2 * column, 2 * row, 2 * column + 2, 2 * row + 2},
                             panel.lcdColour(line[static_cast<std::size_t>(column)] - '0'));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return picture;
}

Canvas differenceImage(const Canvas& actual, const LcdReference& reference)
{
    Canvas image(actual.width(), actual.height());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const Rgb seen = actual.pixel(x, y);
            if (!insideRegion(reference.region, x, y))
                image.setPixel(x, y, fadedGrey(seen, 6));
            else if (seen != reference.picture.pixel(x, y))
                image.setPixel(x, y, differingColour);
            else
                image.setPixel(x, y, fadedGrey(seen, 4));
        }
    }
    return image;
}

std::string describeReference(const LcdReference& reference)
{
    std::string text = "the LCD equal to " + reference.file.string();
    const Rect& region = reference.region;
    if (region != reference.picture.bounds()) {
        text += " in region " + std::to_string(region.left) + "," + std::to_string(region.top) +
                " " + std::to_string(region.width()) + "x" + std::to_string(region.height());
    }
    return text;
}

namespace {

// "columns 2 to 40" or "column 7".
std::string span(const char* one, const char* several, int first, int last)
{
    if (first == last) return std::string(one) + " " + std::to_string(first);
    return std::string(several) + " " + std::to_string(first) + " to " + std::to_string(last);
}

} // namespace

std::string describeDifference(const LcdDifference& difference)
{
    if (difference.pixels == 0) return "no LCD pixel differs";
    const Rect& bounds = difference.bounds;
    return std::to_string(difference.pixels) +
           (difference.pixels == 1 ? " LCD pixel differs" : " LCD pixels differ") + " in " +
           span("column", "columns", bounds.left, bounds.right - 1) + ", " +
           span("row", "rows", bounds.top, bounds.bottom - 1) + "; the first at column " +
           std::to_string(difference.first.column) + ", row " +
           std::to_string(difference.first.row) + ": expected grey level " +
           std::to_string(difference.expectedLevel) + ", seen " +
           std::to_string(difference.seenLevel);
}
