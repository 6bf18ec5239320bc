#include "control/ImageFiles.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "files/SafeFile.h"
#include "panel/ScreenShot.h"

namespace {

constexpr int rgbBytes = 3;

std::string lowerCaseExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

bool writeBmp(const std::filesystem::path& path, const Canvas& picture, std::string& error)
{
    const BitmapInfo info = CreateBitmapInfoStruct(picture.width(), picture.height(), 1,
                                                   ScreenShot::surfaceBitsPerPixel);
    const std::vector<std::uint8_t> file = encodeBMPFile(info, picture);
    if (const auto failure = files::writeWholeFile(path, file)) {
        error = "cannot write " + *failure;
        return false;
    }
    return true;
}

} // namespace

std::optional<Canvas> readPng(const std::filesystem::path& path, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = "cannot read " + path.string() + ": " + image.message;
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

bool writePng(const std::filesystem::path& path, const Canvas& picture, std::string& error)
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
    // Encoded in memory first, so that the file is written whole and safely.
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgbPixels.data(), 0, nullptr)) {
        error = "cannot write " + path.string() + ": " + image.message;
        return false;
    }
    std::vector<std::uint8_t> file(size);
    if (!png_image_write_to_memory(&image, file.data(), &size, 0, rgbPixels.data(), 0, nullptr)) {
        error = "cannot write " + path.string() + ": " + image.message;
        return false;
    }
    file.resize(size);
    if (const auto failure = files::writeWholeFile(path, file)) {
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
