#include "DescriptorConnection.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zop::host {

DescriptorConnection::~DescriptorConnection()
{
    ::close(fd_);
}

int DescriptorConnection::read(std::span<u_int8> buffer, int timeoutMs)
{
    pollfd watch{fd_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    // End of file: the simulator closed the connection or the device went away.
    return count > 0 ? static_cast<int>(count) : -1;
}

bool DescriptorConnection::writeAll(std::span<const u_int8> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace zop::host
