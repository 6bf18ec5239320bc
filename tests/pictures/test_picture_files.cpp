// PNG files: what is written is read back pixel for pixel, and what is no
// picture of the size asked for is refused with its reason.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "render/ImageFiles.h"
#include "support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

const std::string pngSignature("\x89PNG\r\n\x1a\n", 8);

std::string readBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every pixel different from its neighbours, so that a row or a colour out of
// place shows.
Canvas patterned(int width, int height)
{
    Canvas picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, rgb(x * 7 % 256, y * 13 % 256, (x + y) * 29 % 256));
    return picture;
}

// A PNG file whose header claims WIDTH x HEIGHT pixels, its checksum mended,
// so that only the size is wrong.
std::string withDeclaredSize(std::string png, std::uint32_t width, std::uint32_t height)
{
    constexpr std::size_t ihdrType = 12; // after the signature and the chunk's length
    auto putBe32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    putBe32(ihdrType + 4, width);
    putBe32(ihdrType + 8, height);
    const auto* typeAndData = reinterpret_cast<const Bytef*>(png.data() + ihdrType);
    putBe32(ihdrType + 17, static_cast<std::uint32_t>(crc32(0, typeAndData, 17)));
    return png;
}

class PictureFiles : public testing::Test {
protected:
    const zop::test::ScratchFolder folder{"pictures"};
    const fs::path& scratch = folder.path;
};

TEST_F(PictureFiles, APngFileComesBackPixelForPixel)
{
    const struct {
        int width;
        int height;
    } sizes[] = {{1, 1}, {13, 7}, {128, 80}, {323, 616}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const fs::path path = scratch / "picture.png";
        const Canvas picture = patterned(size.width, size.height);
        std::string error;
        ASSERT_TRUE(writePng(path, picture, error)) << error;
        EXPECT_EQ(readBytes(path).substr(0, pngSignature.size()), pngSignature);
        const std::optional<Canvas> read =
            readPng(path, error, PictureSize{size.width, size.height});
        ASSERT_TRUE(read) << error;
        EXPECT_TRUE(*read == picture);
    }
}

TEST_F(PictureFiles, WhatIsNoPictureOfTheSizeAskedForIsRefused)
{
    std::string error;
    const auto encoded = encodePng(patterned(13, 7), error);
    ASSERT_TRUE(encoded) << error;
    const std::string png(encoded->begin(), encoded->end());
    const struct {
        const char* name;
        std::string bytes;
        std::optional<PictureSize> expected;
        std::string reason; // after "PATH"
    } cases[] = {
        {"text.png", "not a picture at all\n", std::nullopt, ": "},
        {"cut.png", png.substr(0, png.size() / 2), std::nullopt, ": "},
        {"small.png", png, PictureSize{128, 80}, " is 13x7, expected 128x80"},
        {"huge.png", withDeclaredSize(png, 20000, 7), std::nullopt,
         ": 20000x7 pixels is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch / c.name;
        writeBytes(path, c.bytes);
        error.clear();
        EXPECT_EQ(readPng(path, error, c.expected), std::nullopt);
        const std::string prefix = c.reason.starts_with(":") ? "cannot read " : "";
        EXPECT_TRUE(error.starts_with(prefix + path.string() + c.reason)) << error;
    }
}

// The extension chooses the format, in any case; other names are refused and
// nothing is written.
TEST_F(PictureFiles, SavedInTheFormatItsNameSays)
{
    const Canvas picture = patterned(5, 3);
    const struct {
        const char* name;
        std::optional<std::string> starts; // nothing: refused
    } cases[] = {
        {"lcd.PNG", pngSignature},
        {"lcd.Bmp", "BM"},
        {"lcd.jpg", std::nullopt},
        {"lcd", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch / c.name;
        std::string error;
        const bool saved = saveImage(path, picture, error);
        if (c.starts) {
            ASSERT_TRUE(saved) << error;
            EXPECT_EQ(readBytes(path).substr(0, c.starts->size()), *c.starts);
        } else {
            EXPECT_FALSE(saved);
            EXPECT_EQ(error,
                      "cannot save " + path.string() + ": the name must end in .png or .bmp");
            EXPECT_FALSE(fs::exists(path));
        }
    }
}

} // namespace
