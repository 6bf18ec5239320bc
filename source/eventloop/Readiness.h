// A descriptor (a socket on Windows) that the event loop waits on through
// Asio without owning it, and a look at its readiness now.
#pragma once

#include <asio/io_context.hpp>
#ifdef _WIN32
#include <asio/windows/object_handle.hpp>
#else
#include <asio/posix/stream_descriptor.hpp>
#endif

#include <cstdint>
#include <functional>

struct Readiness {
    bool readable = false;
    bool writable = false;
};

// What the descriptor is ready for now, without waiting, among what is
// asked. Errors and hang-ups count as ready: whichever callback is there
// finds them when it reads or writes.
Readiness pollNow(int fd, bool readable, bool writable);

// Waits for readiness; the callback runs from the loop, once per wait, when
// the descriptor may have become ready (pollNow says whether it is), when
// it cannot be waited for (it is then always ready, as a regular file is)
// or when the wait ends with the object. The descriptor is never closed,
// and on POSIX systems its blocking mode stays as its owner set it: the
// owner may read or write it blocking.
class ReadinessDescriptor {
public:
    ReadinessDescriptor(asio::io_context& context, int fd);
    ~ReadinessDescriptor();
    ReadinessDescriptor(const ReadinessDescriptor&) = delete;
    ReadinessDescriptor& operator=(const ReadinessDescriptor&) = delete;

    // False when the system refused the descriptor (not open).
    bool waitable() const;

    void awaitReadable(std::function<void()> onReady);
    void awaitWritable(std::function<void()> onReady);

private:
#ifdef _WIN32
    // The socket signals an event of our own (WSAEventSelect) and Asio waits
    // for the event: the socket is never tied to Asio's completion port, so
    // its owner uses it as any other socket, and may watch it again later.
    void selectEvents();
    void eventSignalled();

    std::uintptr_t socket;
    asio::windows::object_handle event;
    bool selected = false;
    bool waiting = false;
    std::function<void()> onReadable;
    std::function<void()> onWritable;
#else
    void keepOwnersMode();

    asio::posix::stream_descriptor descriptor;
    int ownersFlags = -1;
#endif
};
