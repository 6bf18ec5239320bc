// A path as text for messages: UTF-8, the name's own bytes on Linux and its
// UTF-16 converted on Windows (where path::c_str() is a wide string).
#pragma once

#include <filesystem>
#include <string>

namespace files {

inline std::string pathText(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

} // namespace files
