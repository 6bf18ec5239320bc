// Writing files without harming anything that is already there.
//
// A whole-file write goes to a temporary file created exclusively under a
// unique name in the target's folder, is flushed to the disk and renamed over
// the target, and the folder is flushed too: a crash leaves the old content or
// the new one, never a mixture, and two writers never share a temporary file.
// Only a regular file or a new name is ever replaced: a symbolic link, a
// device node, a FIFO or a folder at the target is refused, as is a file the
// user may not write or that has no write bit at all. Files written as a program runs (traces,
// records) are opened without following a symbolic link and must be regular files or new.
// Where Windows differs (it never follows a link), SafeFileWindows.cpp says so.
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
    // for a name the user set up as a link on purpose, unless another user
    // put it in a folder everybody may write to. Off: the link is refused.
    bool followLink = false;
};

// Writes `data` as the whole new content of `target`. Nothing on success,
// otherwise the reason, as one line that names the file.
std::optional<std::string> writeWholeFile(const std::filesystem::path& target,
                                          std::span<const std::uint8_t> data,
                                          const WriteOptions& options = {});

// writeWholeFile for content that must not be lost (the flash image): when
// the folder cannot take the new file (it cannot be written, or the disk has
// no room for it) but the existing regular file can be written, the file is
// overwritten in place, which needs no new blocks when the size stays.
struct KeptWrite {
    std::optional<std::string> error; // why the file was not written
    // The disk's error when the file was written in place for lack of room.
    std::optional<std::string> inPlaceForLackOfRoom;
};
KeptWrite writeWholeFileOrInPlace(const std::filesystem::path& target,
                                  std::span<const std::uint8_t> data, const WriteOptions& options);

// Writes `data` to a new file beside `target` whose name starts with the
// target's name and ends in a unique part, for content that must not replace
// the target. It may be read by no more people than the file it stands for
// (`standsFor`, the permissions of that file when known), and its owner may
// read and write it. The new file's path, or the reason it could not be made.
struct NewFile {
    std::optional<std::filesystem::path> path;
    std::string error;
};
NewFile writeNewFileBeside(const std::filesystem::path& target, std::span<const std::uint8_t> data,
                           std::optional<std::filesystem::perms> standsFor);

// Reads a file that must hold exactly into.size() bytes, following links as
// writeWholeFile does with `followLink`. Missing: there is no file at the
// name (or at the end of its links); Unusable: there is, but it cannot be
// read, or it is not a regular file of that size, with the reason as one
// line that names it. `mode`: the permissions of the regular file found.
struct FileRead {
    enum class Outcome { Read, Missing, Unusable };
    Outcome outcome = Outcome::Missing;
    std::string reason;
    std::optional<std::filesystem::perms> mode;
};
FileRead readWholeFile(const std::filesystem::path& target, std::span<std::uint8_t> into);

// Reads the whole of a regular file of at most `maximumBytes` bytes (a
// picture, a scenario) without ever blocking: a FIFO, a device or a folder is
// refused before anything is read from it. Nothing, with "cannot read NAME:
// REASON" in `error`, when it cannot.
std::optional<std::string> readRegularFile(const std::filesystem::path& path,
                                           std::size_t maximumBytes, std::string& error);

// Opens a file that the program keeps writing to: created when new, never
// through a symbolic link, and refused unless it is a regular file. With
// `append` the writes go to its end, otherwise it is emptied first. The open
// descriptor (close-on-exec), or -1 with the reason in `error`.
int openForWriting(const std::filesystem::path& path, bool append, std::string& error);

// An output stream over a descriptor from openForWriting; it owns and closes
// it. A write that fails (a full disk) ends the stream's writing (it goes
// bad) and cuts the file back to where the last flush ended, so that a
// writer that flushes each line (shorter than the 4 KiB buffer) leaves whole
// lines only.
class DescriptorStream : public std::ostream {
public:
    explicit DescriptorStream(int fd);
    ~DescriptorStream() override;
    DescriptorStream(const DescriptorStream&) = delete;
    DescriptorStream& operator=(const DescriptorStream&) = delete;

    // The errno of the write that failed; 0 while every write went through.
    int writeError() const { return buffer.writeError(); }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd);
        ~Buffer() override;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        int writeError() const { return error; }

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        bool flushBuffer();
        int fd;
        int error = 0;
        long long flushedEnd; // where the file ends after the last flush, -1: not seekable
        char buffer[4096];
    };
    Buffer buffer;
};

} // namespace files
