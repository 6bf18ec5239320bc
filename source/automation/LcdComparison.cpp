#include "automation/LcdComparison.h"

#include <cstring>

#include "devices/LCD.h"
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

std::string colourText(Rgb colour)
{
    return "RGB(" + std::to_string(redOf(colour)) + "," + std::to_string(greenOf(colour)) + "," +
           std::to_string(blueOf(colour)) + ")";
}

} // namespace

std::optional<LcdReference> loadLcdReference(const std::filesystem::path& file,
                                             const std::optional<Rect>& region, std::string& error)
{
    std::optional<Canvas> picture =
        readPng(file, error, PictureSize{LCD::surfaceWidth, LCD::surfaceHeight});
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

LcdDifference differenceFromReference(const Canvas& actual, const LcdReference& reference)
{
    LcdDifference difference;
    const Rect& region = reference.region;
    for (int y = region.top; y < region.bottom; ++y) {
        for (int x = region.left; x < region.right; ++x) {
            const Rgb expected = reference.picture.pixel(x, y);
            const Rgb seen = actual.pixel(x, y);
            if (expected == seen) continue;
            if (difference.pixels++ == 0) difference = {1, {x, y}, expected, seen};
        }
    }
    return difference;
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

std::string describeDifference(const LcdDifference& difference)
{
    if (difference.pixels == 0) return "no pixel differs";
    return std::to_string(difference.pixels) +
           (difference.pixels == 1 ? " pixel differs" : " pixels differ") + ", the first at " +
           std::to_string(difference.first.x) + "," + std::to_string(difference.first.y) +
           ": expected " + colourText(difference.expected) + ", seen " +
           colourText(difference.seen);
}
