#include "render/ScreenShot.h"

#include <cassert>
#include <cstdio>
#include <utility>

#include "devices/LCD.h"
#include "files/SafeFile.h"
#include "platform/Platform.h"

namespace {

constexpr std::uint16_t bitmapFileType = 0x4D42; // "BM"
constexpr std::uint32_t fileHeaderSize = 14;

// The depth a BMP file can hold for a surface of `bits` bits per pixel.
int colourBits(int bits)
{
    if (bits == 1) return 1;
    if (bits <= 4) return 4;
    if (bits <= 8) return 8;
    if (bits <= 16) return 16;
    if (bits <= 24) return 24;
    return 32;
}

int colourBits(const BitmapInfo& info)
{
    return colourBits(info.biPlanes * info.biBitCount);
}

// Bytes in one stored row: rows are padded to a multiple of four bytes.
std::uint32_t rowBytes(int width, int bits)
{
    return ((static_cast<std::uint32_t>(width) * bits + 31) & ~31u) / 8;
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::uint32_t bitsOffset(const BitmapInfo& info)
{
    return fileHeaderSize + info.biSize + 4 * info.biClrUsed;
}

std::vector<std::uint8_t> fileHeader(const BitmapInfo& info)
{
    std::vector<std::uint8_t> out;
    put16(out, bitmapFileType);
    put32(out, bitsOffset(info) + info.biSizeImage);
    put16(out, 0);
    put16(out, 0);
    put32(out, bitsOffset(info));
    return out;
}

// The info header followed by the colour table.
std::vector<std::uint8_t> infoBlock(const BitmapInfo& info)
{
    std::vector<std::uint8_t> out;
    put32(out, info.biSize);
    put32(out, static_cast<std::uint32_t>(info.biWidth));
    put32(out, static_cast<std::uint32_t>(info.biHeight));
    put16(out, info.biPlanes);
    put16(out, info.biBitCount);
    put32(out, info.biCompression);
    put32(out, info.biSizeImage);
    put32(out, static_cast<std::uint32_t>(info.biXPelsPerMeter));
    put32(out, static_cast<std::uint32_t>(info.biYPelsPerMeter));
    put32(out, info.biClrUsed);
    put32(out, info.biClrImportant);
    out.insert(out.end(), info.colourTable.begin(), info.colourTable.end());
    return out;
}

// Indexed depths: 8 bits get a 3-3-2 colour palette, fewer bits a grey ramp.
struct Palette {
    int bits;

    int levels() const { return 1 << bits; }

    Rgb colour(int index) const
    {
        if (bits == 8)
            return rgb(((index >> 5) & 7) * 255 / 7, ((index >> 2) & 7) * 255 / 7,
                       (index & 3) * 255 / 3);
        const int grey = index * 255 / (levels() - 1);
        return rgb(grey, grey, grey);
    }

    int index(Rgb colour) const
    {
        auto scaled = [](int value, int top) { return (value * top + 127) / 255; };
        if (bits == 8)
            return scaled(redOf(colour), 7) << 5 | scaled(greenOf(colour), 7) << 2 |
                   scaled(blueOf(colour), 3);
        const int luminance =
            (redOf(colour) * 299 + greenOf(colour) * 587 + blueOf(colour) * 114) / 1000;
        return scaled(luminance, levels() - 1);
    }

    void fill(std::vector<std::uint8_t>& table) const
    {
        for (int i = 0; i < levels(); ++i) {
            const Rgb c = colour(i);
            table[4 * i] = static_cast<std::uint8_t>(blueOf(c));
            table[4 * i + 1] = static_cast<std::uint8_t>(greenOf(c));
            table[4 * i + 2] = static_cast<std::uint8_t>(redOf(c));
        }
    }
};

void storePixel(std::uint8_t* row, int x, int bits, Rgb colour, const Palette& palette)
{
    switch (bits) {
    case 32:
    case 24: {
        std::uint8_t* p = row + x * (bits / 8);
        p[0] = static_cast<std::uint8_t>(blueOf(colour));
        p[1] = static_cast<std::uint8_t>(greenOf(colour));
        p[2] = static_cast<std::uint8_t>(redOf(colour));
        break;
    }
    case 16: { // five bits each of red, green and blue
        const int packed =
            (redOf(colour) >> 3) << 10 | (greenOf(colour) >> 3) << 5 | (blueOf(colour) >> 3);
        row[2 * x] = static_cast<std::uint8_t>(packed);
        row[2 * x + 1] = static_cast<std::uint8_t>(packed >> 8);
        break;
    }
    default: { // indexed, the leftmost pixel in the highest bits of a byte
        const int bit = x * bits;
        const int shift = 8 - bits - bit % 8;
        row[bit / 8] |= static_cast<std::uint8_t>(palette.index(colour) << shift);
        break;
    }
    }
}

// Converts the surface into the rows the description asks for, bottom row
// first, and fills in the colour table of an indexed depth.
std::vector<std::uint8_t> fetchRows(BitmapInfo& info, const Canvas& surface)
{
    assert(info.biWidth == surface.width() && info.biHeight == surface.height());
    const int bits = colourBits(info);
    const Palette palette{bits};
    if (bits <= 8) {
        info.colourTable.resize(4 * std::size_t{info.biClrUsed});
        palette.fill(info.colourTable);
    }

    const std::uint32_t stride = rowBytes(info.biWidth, bits);
    std::vector<std::uint8_t> rows(info.biSizeImage, 0);
    for (int y = 0; y < info.biHeight; ++y) {
        std::uint8_t* row = rows.data() + static_cast<std::size_t>(info.biHeight - 1 - y) * stride;
        for (int x = 0; x < info.biWidth; ++x)
            storePixel(row, x, bits, surface.pixel(x, y), palette);
    }
    return rows;
}

// The three pieces of a BMP file, in the order they are written.
struct BMPPieces {
    std::vector<std::uint8_t> fileHeader;
    std::vector<std::uint8_t> infoBlock; // info header and colour table
    std::vector<std::uint8_t> rows;
};

BMPPieces encodePieces(const BitmapInfo& info, const Canvas& surface)
{
    // The headers describe the bitmap as it stands after the rows were made.
    BitmapInfo described = info;
    std::vector<std::uint8_t> rows = fetchRows(described, surface);
    return {fileHeader(described), infoBlock(described), std::move(rows)};
}

} // namespace

BitmapInfo bitmapInfoFor(int width, int height, int planes, int bitsPerPixel)
{
    const int depth = colourBits(planes * bitsPerPixel);
    BitmapInfo info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = static_cast<std::uint16_t>(planes);
    info.biBitCount = static_cast<std::uint16_t>(bitsPerPixel);
    if (depth < 24) info.biClrUsed = 1u << depth;
    info.biSizeImage = rowBytes(width, depth) * static_cast<std::uint32_t>(height);
    info.colourTable.assign(4 * std::size_t{info.biClrUsed}, 0);
    return info;
}

std::vector<std::uint8_t> encodeBMPFile(const BitmapInfo& info, const Canvas& surface)
{
    BMPPieces pieces = encodePieces(info, surface);
    std::vector<std::uint8_t> file = std::move(pieces.fileHeader);
    file.insert(file.end(), pieces.infoBlock.begin(), pieces.infoBlock.end());
    file.insert(file.end(), pieces.rows.begin(), pieces.rows.end());
    return file;
}

void writeBmpFile(const std::string& path, const BitmapInfo& info, const Canvas& surface)
{
    // Written whole through a temporary file, and never through a link or
    // into a device. A failure leaves nothing written: the creation and its
    // three pieces are named as failed steps, the reason goes to standard error.
    if (const auto failure = files::writeWholeFile(path, encodeBMPFile(info, surface))) {
        std::printf("CreateFileWriteFileWriteFileWriteFile");
        std::fprintf(stderr, "Unable to save the screen shot %s\n", failure->c_str());
    }
}

void ScreenShot::saveScreen()
{
    std::printf("saving screen!\n");
    const std::optional<std::string> fileName = platform.askSaveFileName();
    if (!fileName) return;
    const Canvas& surface = lcd.surface();
    const BitmapInfo info =
        bitmapInfoFor(surface.width(), surface.height(), 1, surfaceBitsPerPixel);
    writeBmpFile(*fileName, info, surface);
}
