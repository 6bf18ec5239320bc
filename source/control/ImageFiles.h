// Pictures of the LCD and the panel as files: PNG (read and written) and
// BMP (written), chosen by the file name's extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "panel/Canvas.h"

// Reads a PNG file as RGB pixels; nothing, with the reason in `error`, when
// the file is missing or is no PNG picture.
std::optional<Canvas> readPng(const std::filesystem::path& path, std::string& error);

// Writes the pixels as an 8-bit RGB PNG file; false, with the reason in
// `error`, when it cannot.
bool writePng(const std::filesystem::path& path, const Canvas& picture, std::string& error);

// Writes a ".png" or ".bmp" file (any case); other extensions are refused.
bool saveImage(const std::filesystem::path& path, const Canvas& picture, std::string& error);
