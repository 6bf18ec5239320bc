#include <cerrno>

#include "files/Descriptors.h"
#include "files/SafeFile.h"

namespace files {

DescriptorStream::Buffer::Buffer(int fd) : fd(fd), flushedEnd(descriptors::end(fd))
{
    setp(buffer, buffer + sizeof buffer);
}

DescriptorStream::Buffer::~Buffer()
{
    flushBuffer();
    descriptors::close(fd);
}

bool DescriptorStream::Buffer::flushBuffer()
{
    const std::span<const std::uint8_t> pending(reinterpret_cast<const std::uint8_t*>(pbase()),
                                                static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer, buffer + sizeof buffer);
    if (error != 0) return false;
    if (!descriptors::writeAll(fd, pending)) {
        error = errno;
        // What the failed write left of its bytes would end the file in the
        // middle of a line.
        if (flushedEnd >= 0) descriptors::cut(fd, flushedEnd);
        return false;
    }
    if (flushedEnd >= 0) flushedEnd = descriptors::position(fd);
    return true;
}

DescriptorStream::Buffer::int_type DescriptorStream::Buffer::overflow(int_type c)
{
    if (!flushBuffer()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int DescriptorStream::Buffer::sync()
{
    return flushBuffer() ? 0 : -1;
}

DescriptorStream::DescriptorStream(int fd) : std::ostream(nullptr), buffer(fd)
{
    rdbuf(&buffer);
}

DescriptorStream::~DescriptorStream()
{
    flush();
}

} // namespace files
