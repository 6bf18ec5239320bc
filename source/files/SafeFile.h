// Writing files without harming anything that is already there.
//
// A whole-file write goes to a temporary file created exclusively under a
// unique name in the target's folder, is flushed to the disk and renamed over
// the target, and the folder is flushed too: a crash leaves the old content or
// the new one, never a mixture, and two writers never share a temporary file.
// Only a regular file or a new name is ever replaced: a symbolic link, a
// device node, a FIFO or a folder at the target is refused, as is a file the
// user may not write. Files written as a program runs (traces, records) are
// opened without following a symbolic link and must be regular files or new.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>

namespace files {

struct WriteOptions {
    // A symbolic link at the target is resolved and its final target written,
    // for a name the user set up as a link on purpose. Off: the link is refused.
    bool followLink = false;
    // When no temporary file can be made in the folder (it cannot be written)
    // but the existing file can, the file is written in place instead.
    bool writeInPlaceWhenFolderIsLocked = false;
};

// Writes `data` as the whole new content of `target`. Nothing on success,
// otherwise the reason, as one line that names the file.
std::optional<std::string> writeWholeFile(const std::filesystem::path& target,
                                          std::span<const std::uint8_t> data,
                                          const WriteOptions& options = {});

// Writes `data` to a new file beside `target` whose name starts with the
// target's name and ends in a unique part, for content that must not replace
// the target. The new file's path, or the reason it could not be made.
struct NewFile {
    std::optional<std::filesystem::path> path;
    std::string error;
};
NewFile writeNewFileBeside(const std::filesystem::path& target, std::span<const std::uint8_t> data);

// Opens a file that the program keeps writing to: created when new, never
// through a symbolic link, and refused unless it is a regular file. With
// `append` the writes go to its end, otherwise it is emptied first. The open
// descriptor (close-on-exec), or -1 with the reason in `error`.
int openForWriting(const std::filesystem::path& path, bool append, std::string& error);

// An output stream over a descriptor from openForWriting; it owns and closes it.
class DescriptorStream : public std::ostream {
public:
    explicit DescriptorStream(int fd);
    ~DescriptorStream() override;
    DescriptorStream(const DescriptorStream&) = delete;
    DescriptorStream& operator=(const DescriptorStream&) = delete;

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd);
        ~Buffer() override;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        bool flushBuffer();
        int fd;
        char buffer[4096];
    };
    Buffer buffer;
};

} // namespace files
