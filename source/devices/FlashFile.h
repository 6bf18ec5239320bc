// The flash image's file: loaded at start, saved at the end of the run.
//
// A file that exists but cannot be loaded is never replaced: the run starts
// erased and its image is saved to a new file beside it, readable by no more
// people than the file. A file that is a symbolic link has its target read
// and written, unless another user put the link in a folder everybody may
// write to; a replaced file keeps its mode (Windows follows no link and
// gives a replaced file its folder's permissions). When the disk has no room
// for a new file, the existing one is overwritten in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "files/SpareDescriptor.h"

class FlashFile {
public:
    explicit FlashFile(std::filesystem::path path);
    FlashFile(const FlashFile&) = delete;
    FlashFile& operator=(const FlashFile&) = delete;

    // Fills the image from the file, or erases it (fills it with `erased`)
    // when the file is missing or cannot be loaded; prints what happened.
    void load(std::span<std::uint8_t> image, std::uint8_t erased);

    // Writes the image to the file, or beside it when the file must be kept;
    // false, with a message on standard error, when the file was not written.
    bool save(std::span<const std::uint8_t> image);

    const std::filesystem::path& path() const { return file; }

private:
    enum class State { NotLoaded, Loaded, Missing, Unusable };

    std::filesystem::path file;
    State state = State::NotLoaded;
    std::string unusableReason;
    // The permissions of the file loaded or found unusable, when it is a
    // regular file: a file saved beside it gets no wider ones.
    std::optional<std::filesystem::perms> fileMode;
    // Held from start to save, so that a process out of descriptors can
    // still save its image.
    files::SpareDescriptor reserve;
};
