#include "artwork/ArtworkCoding.h"

#include <zlib.h>

#include <cstring>

namespace artwork_coding {

namespace {

constexpr char magic[4] = {'Z', 'P', 'A', '1'};
constexpr std::size_t imageCount = 1 + std::tuple_size_v<decltype(PanelArtwork::pressedKeys)>;

void appendImage(std::vector<std::uint8_t>& out, const Canvas& image)
{
    out.push_back(static_cast<std::uint8_t>(image.width() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(image.width() >> 8));
    out.push_back(static_cast<std::uint8_t>(image.height() & 0xFF));
    out.push_back(static_cast<std::uint8_t>(image.height() >> 8));
    for (int y = 0; y < image.height(); ++y) {
        const Rgb* row = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            out.push_back(static_cast<std::uint8_t>(redOf(row[x])));
            out.push_back(static_cast<std::uint8_t>(greenOf(row[x])));
            out.push_back(static_cast<std::uint8_t>(blueOf(row[x])));
        }
    }
}

// Reads one image from `in` at `at`, moving `at` past it.
std::optional<Canvas> readImage(const std::vector<std::uint8_t>& in, std::size_t& at)
{
    if (in.size() - at < 4) return std::nullopt;
    const int width = in[at] | (in[at + 1] << 8);
    const int height = in[at + 2] | (in[at + 3] << 8);
    at += 4;
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 3;
    if (in.size() - at < bytes) return std::nullopt;
    Canvas image(width, height);
    const std::uint8_t* source = in.data() + at;
    for (int y = 0; y < height; ++y) {
        Rgb* row = image.row(y);
        for (int x = 0; x < width; ++x, source += 3)
            row[x] = (Rgb{source[0]} << 16) | (Rgb{source[1]} << 8) | Rgb{source[2]};
    }
    at += bytes;
    return image;
}

} // namespace

std::vector<std::uint8_t> encode(const PanelArtwork& artwork)
{
    std::vector<std::uint8_t> raw(std::begin(magic), std::end(magic));
    appendImage(raw, artwork.picture);
    for (const Canvas& pressed : artwork.pressedKeys)
        appendImage(raw, pressed);

    // The inflated size first (32 bits, little-endian), so that decoding
    // allocates once.
    uLongf deflatedSize = compressBound(raw.size());
    std::vector<std::uint8_t> out(4 + deflatedSize);
    const auto rawSize = static_cast<std::uint32_t>(raw.size());
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(rawSize >> (8 * i));
    if (compress2(out.data() + 4, &deflatedSize, raw.data(), raw.size(), Z_BEST_COMPRESSION) !=
        Z_OK)
        return {};
    out.resize(4 + deflatedSize);
    return out;
}

std::optional<PanelArtwork> decode(std::span<const std::uint8_t> deflated)
{
    if (deflated.size() < 4) return std::nullopt;
    std::uint32_t rawSize = 0;
    for (int i = 0; i < 4; ++i)
        rawSize |= std::uint32_t{deflated[i]} << (8 * i);
    // A bound far above any real artwork, so a bad header cannot ask for
    // gigabytes.
    if (rawSize > (64u << 20)) return std::nullopt;
    std::vector<std::uint8_t> raw(rawSize);
    uLongf inflatedSize = rawSize;
    if (uncompress(raw.data(), &inflatedSize, deflated.data() + 4, deflated.size() - 4) != Z_OK ||
        inflatedSize != rawSize)
        return std::nullopt;

    if (raw.size() < sizeof magic || std::memcmp(raw.data(), magic, sizeof magic) != 0)
        return std::nullopt;
    std::size_t at = sizeof magic;
    PanelArtwork artwork;
    for (std::size_t i = 0; i < imageCount; ++i) {
        std::optional<Canvas> image = readImage(raw, at);
        if (!image) return std::nullopt;
        (i == 0 ? artwork.picture : artwork.pressedKeys[i - 1]) = std::move(*image);
    }
    if (at != raw.size()) return std::nullopt;
    if (artwork.picture.width() != PanelArtwork::pictureWidth ||
        artwork.picture.height() != PanelArtwork::pictureHeight)
        return std::nullopt;
    return artwork;
}

} // namespace artwork_coding
