// What DescriptorStream needs from the system's file descriptors; each
// system's SafeFile file implements it (on Windows, over the C runtime's
// descriptors that openForWriting makes from a handle).
#pragma once

#include <cstdint>
#include <span>

namespace files::descriptors {

// Writes all of `data`; false, with errno set, when a write fails.
bool writeAll(int fd, std::span<const std::uint8_t> data);
// Where the file ends, and where the next write goes; -1 when not seekable.
long long end(int fd);
long long position(int fd);
// Cuts the file to `length` bytes, as far as the system lets it.
void cut(int fd, long long length);
void close(int fd);

} // namespace files::descriptors
