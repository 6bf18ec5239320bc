#include "eventloop/Readiness.h"

#include <fcntl.h>
#include <poll.h>

Readiness pollNow(int fd, bool readable, bool writable)
{
    pollfd state{fd, static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0};
    if (::poll(&state, 1, 0) != 1 || (state.revents & POLLNVAL) != 0) return {};
    const bool failed = (state.revents & (POLLHUP | POLLERR)) != 0;
    return {.readable = readable && (failed || (state.revents & POLLIN) != 0),
            .writable = writable && (failed || (state.revents & POLLOUT) != 0)};
}

ReadinessDescriptor::ReadinessDescriptor(asio::io_context& context, int fd) : descriptor(context)
{
    ownersFlags = ::fcntl(fd, F_GETFL);
    asio::error_code refused;
    descriptor.assign(fd, refused);
}

ReadinessDescriptor::~ReadinessDescriptor()
{
    if (descriptor.is_open()) descriptor.release();
}

bool ReadinessDescriptor::waitable() const
{
    return descriptor.is_open();
}

void ReadinessDescriptor::awaitReadable(std::function<void()> onReady)
{
    descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                          [onReady = std::move(onReady)](const asio::error_code&) { onReady(); });
    keepOwnersMode();
}

void ReadinessDescriptor::awaitWritable(std::function<void()> onReady)
{
    descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                          [onReady = std::move(onReady)](const asio::error_code&) { onReady(); });
    keepOwnersMode();
}

// Asio makes a descriptor non-blocking for its own reads and writes the
// first time it waits on it, and never again after; this loop uses none of
// them, and a serial device that its owner reads and writes blocking stays
// so.
void ReadinessDescriptor::keepOwnersMode()
{
    if (ownersFlags < 0) return;
    if ((ownersFlags & O_NONBLOCK) == 0) ::fcntl(descriptor.native_handle(), F_SETFL, ownersFlags);
    ownersFlags = -1;
}
