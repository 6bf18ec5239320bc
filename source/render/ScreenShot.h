// Saves the LCD surface as a BMP file under a name the user chooses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/Canvas.h"

class Platform;
class LCD;

// The BITMAPINFOHEADER fields and the colour table of a BMP file.
struct BitmapInfo {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
    std::vector<std::uint8_t> colourTable; // 4 bytes an entry
};

// Describes a surface of the given size and depth as a device-independent bitmap.
BitmapInfo bitmapInfoFor(int width, int height, int planes, int bitsPerPixel);

// The whole BMP file for `surface` in the depth that `info` describes.
std::vector<std::uint8_t> encodeBMPFile(const BitmapInfo& info, const Canvas& surface);

// Writes the BMP file; prints the name of a failing step as it goes.
void writeBmpFile(const std::string& path, const BitmapInfo& info, const Canvas& surface);

class ScreenShot {
public:
    // Our LCD surface has 32 bits per pixel.
    static constexpr int surfaceBitsPerPixel = 32;

    ScreenShot(Platform& platform, const LCD& lcd) : platform(platform), lcd(lcd) {}

    // F6 released: ask for a file name and save the LCD surface there.
    void saveScreen();

private:
    Platform& platform;
    const LCD& lcd;
};
