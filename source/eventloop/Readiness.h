// A descriptor that the event loop waits on through Asio without owning
// it, and a look at its readiness now.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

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
// and its blocking mode stays as its owner set it: the owner may read or
// write it blocking.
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
    void keepOwnersMode();

    asio::posix::stream_descriptor descriptor;
    int ownersFlags = -1;
};
