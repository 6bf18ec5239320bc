#include "eventloop/Readiness.h"

#include <winsock2.h>

#include <utility>

namespace {

constexpr long readEvents = FD_READ | FD_ACCEPT | FD_CLOSE;
constexpr long writeEvents = FD_WRITE | FD_CONNECT | FD_CLOSE;

} // namespace

Readiness pollNow(int fd, bool readable, bool writable)
{
    WSAPOLLFD state{};
    state.fd = static_cast<SOCKET>(fd);
    state.events = static_cast<SHORT>((readable ? POLLRDNORM : 0) | (writable ? POLLWRNORM : 0));
    if (::WSAPoll(&state, 1, 0) != 1 || (state.revents & POLLNVAL) != 0) return {};
    const bool failed = (state.revents & (POLLHUP | POLLERR)) != 0;
    return {.readable = readable && (failed || (state.revents & POLLRDNORM) != 0),
            .writable = writable && (failed || (state.revents & POLLWRNORM) != 0)};
}

ReadinessDescriptor::ReadinessDescriptor(asio::io_context& context, int fd)
    : socket(static_cast<SOCKET>(fd)), event(context)
{
    if (const HANDLE created = ::WSACreateEvent(); created != WSA_INVALID_EVENT) {
        asio::error_code refused;
        event.assign(created, refused);
    }
}

ReadinessDescriptor::~ReadinessDescriptor()
{
    // The socket is left as select would find it (still non-blocking: the
    // links use it so).
    if (selected) ::WSAEventSelect(socket, nullptr, 0);
}

bool ReadinessDescriptor::waitable() const
{
    return event.is_open();
}

void ReadinessDescriptor::awaitReadable(std::function<void()> onReady)
{
    onReadable = std::move(onReady);
    selectEvents();
}

void ReadinessDescriptor::awaitWritable(std::function<void()> onReady)
{
    onWritable = std::move(onReady);
    selectEvents();
}

void ReadinessDescriptor::selectEvents()
{
    const long wanted = (onReadable ? readEvents : 0) | (onWritable ? writeEvents : 0);
    if (::WSAEventSelect(socket, event.native_handle(), wanted) == 0) selected = true;
    if (waiting) return;
    waiting = true;
    event.async_wait([this](const asio::error_code& error) {
        if (error == asio::error::operation_aborted) return;
        eventSignalled();
    });
}

// Resets the event and hands both directions back to the loop, which looks
// at the socket itself.
void ReadinessDescriptor::eventSignalled()
{
    waiting = false;
    WSANETWORKEVENTS happened{};
    ::WSAEnumNetworkEvents(socket, event.native_handle(), &happened);
    const auto readable = std::exchange(onReadable, nullptr);
    const auto writable = std::exchange(onWritable, nullptr);
    if (readable) readable();
    if (writable) writable();
}
