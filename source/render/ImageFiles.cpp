#include "render/ImageFiles.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "files/SafeFile.h"
#include "render/ScreenShot.h"

namespace {

constexpr int rgbBytes = 3;
// Far more than any picture of the panel needs, compressed or not.
constexpr std::size_t maximumPngBytes = 16u << 20;

std::string lowerCaseExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

bool writeBmp(const std::filesystem::path& path, const Canvas& picture, std::string& error)
{
    if (const auto failure = files::writeWholeFile(path, encodeBmp(picture))) {
        error = "cannot write " + *failure;
        return false;
    }
    return true;
}

} // namespace

std::optional<Canvas> readPng(const std::filesystem::path& path, std::string& error,
                              std::optional<PictureSize> expected)
{
    const std::optional<std::string> contents =
        files::readRegularFile(path, maximumPngBytes, error);
    if (!contents) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, contents->data(), contents->size())) {
        error = "cannot read " + path.string() + ": " + image.message;
        return std::nullopt;
    }
    // The header is read: a picture of the wrong size is refused before its
    // pixels are decoded, whatever size it declares.
    if (expected && (image.width != static_cast<png_uint_32>(expected->width) ||
                     image.height != static_cast<png_uint_32>(expected->height))) {
        error = path.string() + " is " + std::to_string(image.width) + "x" +
                std::to_string(image.height) + ", expected " + std::to_string(expected->width) +
                "x" + std::to_string(expected->height);
        png_image_free(&image);
        return std::nullopt;
    }
    constexpr png_uint_32 largestSide = 1u << 14;
    if (image.width > largestSide || image.height > largestSide) {
        error = "cannot read " + path.string() + ": " + std::to_string(image.width) + "x" +
                std::to_string(image.height) + " pixels is too large";
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgbPixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgbPixels.data(), 0, nullptr)) {
        error = "cannot read " + path.string() + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    }

    Canvas picture(static_cast<int>(image.width), static_cast<int>(image.height));
    const png_byte* source = rgbPixels.data();
    for (int y = 0; y < picture.height(); ++y) {
        Rgb* row = picture.row(y);
        for (int x = 0; x < picture.width(); ++x, source += rgbBytes)
            row[x] = rgb(source[0], source[1], source[2]);
    }
    return picture;
}

std::vector<std::uint8_t> encodeBmp(const Canvas& picture)
{
    return encodeBMPFile(
        bitmapInfoFor(picture.width(), picture.height(), 1, ScreenShot::surfaceBitsPerPixel),
        picture);
}

std::optional<std::vector<std::uint8_t>> encodePng(const Canvas& picture, std::string& error)
{
    std::vector<png_byte> rgbPixels;
    rgbPixels.reserve(static_cast<std::size_t>(picture.width()) * picture.height() * rgbBytes);
    for (int y = 0; y < picture.height(); ++y) {
        const Rgb* row = picture.row(y);
        for (int x = 0; x < picture.width(); ++x) {
            rgbPixels.push_back(static_cast<png_byte>(redOf(row[x])));
            rgbPixels.push_back(static_cast<png_byte>(greenOf(row[x])));
            rgbPixels.push_back(static_cast<png_byte>(blueOf(row[x])));
        }
    }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width());
    image.height = static_cast<png_uint_32>(picture.height());
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgbPixels.data(), 0, nullptr)) {
        error = image.message;
        return std::nullopt;
    }
    std::vector<std::uint8_t> encoded(size);
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, rgbPixels.data(), 0,
                                   nullptr)) {
        error = image.message;
        return std::nullopt;
    }
    encoded.resize(size);
    return encoded;
}

bool writePng(const std::filesystem::path& path, const Canvas& picture, std::string& error)
{
    // Encoded in memory first, so that the file is written whole and safely.
    std::string problem;
    const auto encoded = encodePng(picture, problem);
    if (!encoded) {
        error = "cannot write " + path.string() + ": " + problem;
        return false;
    }
    if (const auto failure = files::writeWholeFile(path, *encoded)) {
        error = "cannot write " + *failure;
        return false;
    }
    return true;
}

bool saveImage(const std::filesystem::path& path, const Canvas& picture, std::string& error)
{
    const std::string extension = lowerCaseExtension(path);
    if (extension == ".png") return writePng(path, picture, error);
    if (extension == ".bmp") return writeBmp(path, picture, error);
    error = "cannot save " + path.string() + ": the name must end in .png or .bmp";
    return false;
}
