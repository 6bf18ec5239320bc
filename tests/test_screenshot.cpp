#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "render/ScreenShot.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"

namespace {

std::uint32_t read32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t read16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The LCD surface's size, with a few marked pixels.
Canvas markedSurface()
{
    Canvas surface(256, 160, rgb(235, 150, 0));
    surface.setPixel(3, 5, rgb(10, 200, 30));
    surface.setPixel(0, 159, rgb(1, 2, 3));
    surface.setPixel(255, 0, rgb(0, 0, 255));
    return surface;
}

struct DescriptionCase {
    int bits;
    std::uint32_t clrUsed;
    std::uint32_t sizeImage;
};

TEST(ScreenShotDescription, RoundsTheDepthForTableAndRowSize)
{
    // 256 x 160; a row at the stored depth, padded to four bytes.
    const DescriptionCase cases[] = {
        {1, 2, 5120},    {0, 16, 20480},  {3, 16, 20480},     {4, 16, 20480},
        {5, 256, 40960}, {8, 256, 40960}, {12, 65536, 81920}, {16, 65536, 81920},
        {17, 0, 122880}, {24, 0, 122880}, {30, 0, 163840},    {32, 0, 163840},
    };
    for (const DescriptionCase& c : cases) {
        const BitmapInfo info = bitmapInfoFor(256, 160, 1, c.bits);
        EXPECT_EQ(info.biBitCount, c.bits) << "the surface's own depth is kept";
        EXPECT_EQ(info.biClrUsed, c.clrUsed) << c.bits;
        EXPECT_EQ(info.biSizeImage, c.sizeImage) << c.bits;
        EXPECT_EQ(info.colourTable.size(), 4 * c.clrUsed) << c.bits;
        EXPECT_EQ(info.biSize, 40u);
        EXPECT_EQ(info.biPlanes, 1);
    }
    // Odd widths are padded to whole 32-bit words.
    EXPECT_EQ(bitmapInfoFor(3, 2, 1, 24).biSizeImage, 24u);
}

struct FileCase {
    int bits;
    std::uint32_t offBits;
    std::uint32_t sizeImage;
    std::uint32_t fileSize;
    std::uint32_t clrUsed;
};

TEST(ScreenShotFile, HeadersForEveryScreenDepth)
{
    const FileCase cases[] = {
        {32, 54, 163840, 163894, 0},
        {24, 54, 122880, 122934, 0},
        {16, 262198, 81920, 344118, 65536},
        {8, 1078, 40960, 42038, 256},
    };
    const Canvas surface = markedSurface();
    for (const FileCase& c : cases) {
        const std::vector<std::uint8_t> file =
            encodeBMPFile(bitmapInfoFor(256, 160, 1, c.bits), surface);
        ASSERT_EQ(file.size(), c.fileSize) << c.bits;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(read32(file, 2), c.fileSize);
        EXPECT_EQ(read32(file, 6), 0u); // both reserved fields
        EXPECT_EQ(read32(file, 10), c.offBits);
        EXPECT_EQ(read32(file, 14), 40u);
        EXPECT_EQ(read32(file, 18), 256u);
        EXPECT_EQ(read32(file, 22), 160u);
        EXPECT_EQ(read16(file, 26), 1);
        EXPECT_EQ(read16(file, 28), c.bits);
        EXPECT_EQ(read32(file, 30), 0u);
        EXPECT_EQ(read32(file, 34), c.sizeImage);
        EXPECT_EQ(read32(file, 38), 0u);
        EXPECT_EQ(read32(file, 42), 0u);
        EXPECT_EQ(read32(file, 46), c.clrUsed);
        EXPECT_EQ(read32(file, 50), 0u);
    }
}

TEST(ScreenShotFile, RowsAreStoredBottomUpAsBlueGreenRed)
{
    const Canvas surface = markedSurface();
    const auto file32 = encodeBMPFile(bitmapInfoFor(256, 160, 1, 32), surface);
    // The bottom-left pixel comes first, the top-right one last.
    EXPECT_EQ((std::array{file32[54], file32[55], file32[56], file32[57]}),
              (std::array<std::uint8_t, 4>{3, 2, 1, 0}));
    EXPECT_EQ((std::array{file32[163890], file32[163891], file32[163892], file32[163893]}),
              (std::array<std::uint8_t, 4>{255, 0, 0, 0}));

    const auto file24 = encodeBMPFile(bitmapInfoFor(256, 160, 1, 24), surface);
    EXPECT_EQ((std::array{file24[54], file24[55], file24[56]}),
              (std::array<std::uint8_t, 3>{3, 2, 1}));
    EXPECT_EQ(file24[54 + 3], 0);   // blue of the amber pixel next to it
    EXPECT_EQ(file24[54 + 768], 0); // the row above starts after 768 bytes
    EXPECT_EQ(file24[54 + 768 + 2], 235);
}

const Point markedPoints[] = {{0, 0}, {3, 5}, {0, 159}, {255, 0}};

class ScreenShotSave : public SimulatorFixture {
protected:
    struct Decoded {
        int width = 0;
        int height = 0;
        std::vector<Rgb> pixels; // at the marked points
    };

    // What an independent reader makes of a file.
    static Decoded readBack(const std::filesystem::path& path)
    {
        std::string format = "%w %h";
        for (const Point& p : markedPoints) {
            const std::string at = "p{" + std::to_string(p.x) + "," + std::to_string(p.y) + "}";
            for (const char* channel : {".r", ".g", ".b"})
                format += " %[fx:round(255*" + at + channel + ")]";
        }
        const std::string command = "identify -format '" + format + "' '" + path.string() + "'";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        Decoded decoded;
        if (std::fscanf(pipe, "%d %d", &decoded.width, &decoded.height) == 2) {
            int r = 0, g = 0, b = 0;
            while (std::fscanf(pipe, "%d %d %d", &r, &g, &b) == 3)
                decoded.pixels.push_back(rgb(r, g, b));
        }
        ::pclose(pipe);
        return decoded;
    }
};

int largestChannelError(Rgb a, Rgb b)
{
    return std::max({std::abs(redOf(a) - redOf(b)), std::abs(greenOf(a) - greenOf(b)),
                     std::abs(blueOf(a) - blueOf(b))});
}

TEST_F(ScreenShotSave, IndependentReaderSeesTheSurface)
{
    // Exact at 32 and 24 bits; within the quantisation of 5-5-5 and 3-3-2 colour.
    const struct {
        int bits;
        int tolerance;
    } depths[] = {{32, 0}, {24, 0}, {16, 8}, {8, 43}};
    const Canvas surface = markedSurface();
    for (const auto& depth : depths) {
        const auto path = scratch / ("shot" + std::to_string(depth.bits) + ".bmp");
        writeBmpFile(path.string(), bitmapInfoFor(256, 160, 1, depth.bits), surface);
        const Decoded decoded = readBack(path);
        EXPECT_EQ(decoded.width, 256);
        EXPECT_EQ(decoded.height, 160);
        ASSERT_EQ(decoded.pixels.size(), std::size(markedPoints)) << depth.bits;
        for (std::size_t i = 0; i < decoded.pixels.size(); ++i) {
            const Point p = markedPoints[i];
            EXPECT_LE(largestChannelError(decoded.pixels[i], surface.pixel(p.x, p.y)),
                      depth.tolerance)
                << depth.bits << " bits at " << p.x << ", " << p.y;
        }
    }
}

TEST_F(ScreenShotSave, WritesTheLCDSurfaceUnderTheNameAsGiven)
{
    const auto path = scratch / "lcd";
    {
        std::ofstream longer(path, std::ios::binary);
        longer << std::string(200000, 'x');
    }
    platform.saveFileName = path.string();
    testing::internal::CaptureStdout();
    probe(*sim).screenShot().saveScreen();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "saving screen!\n");

    const std::vector<std::uint8_t> file = readFile(path);
    ASSERT_EQ(file.size(), 163894u) << "replaced, not appended to";
    EXPECT_EQ(read32(file, 10), 54u);
    EXPECT_EQ(read16(file, 28), 32);
    EXPECT_FALSE(std::filesystem::exists(scratch / "lcd.bmp"));
}

TEST_F(ScreenShotSave, CancelledDialogWritesNothing)
{
    testing::internal::CaptureStdout();
    probe(*sim).screenShot().saveScreen();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "saving screen!\n");
    for (const auto& entry : std::filesystem::directory_iterator(scratch))
        EXPECT_EQ(entry.path().filename(), "flash.bin");
}

TEST_F(ScreenShotSave, UncreatableFileNamesTheFailingSteps)
{
    const auto path = scratch / "missing" / "shot.bmp";
    testing::internal::CaptureStdout();
    writeBmpFile(path.string(), bitmapInfoFor(256, 160, 1, 32), markedSurface());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateFileWriteFileWriteFileWriteFile");
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
