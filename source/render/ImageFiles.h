// Pictures of the LCD and the panel as files: PNG (read and written) and
// BMP (written), chosen by the file name's extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graphics/Canvas.h"

// The size a picture must have; a file declaring another size is refused
// before its pixels are decoded.
struct PictureSize {
    int width;
    int height;
};

// Reads a PNG file as RGB pixels; nothing, with the reason in `error`, when
// the file is missing, is no regular file or is no PNG picture, or when it
// declares another size than `expected`.
std::optional<Canvas> readPng(const std::filesystem::path& path, std::string& error,
                              std::optional<PictureSize> expected = std::nullopt);

// The pixels as a BMP file in memory, in the depth F6 saves.
std::vector<std::uint8_t> encodeBmp(const Canvas& picture);

// The pixels as an 8-bit RGB PNG picture in memory; nothing, with the reason
// in `error`, when the encoder fails.
std::optional<std::vector<std::uint8_t>> encodePng(const Canvas& picture, std::string& error);

// Writes the pixels as an 8-bit RGB PNG file; false, with the reason in
// `error`, when it cannot.
bool writePng(const std::filesystem::path& path, const Canvas& picture, std::string& error);

// Writes a ".png" or ".bmp" file (any case); other extensions are refused.
bool saveImage(const std::filesystem::path& path, const Canvas& picture, std::string& error);
