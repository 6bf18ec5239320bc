// How the links and the control channel are told that a socket has
// something to read, or room to write.
#pragma once

#include <functional>

// The shell watches the descriptor in its event loop and calls back
// from there, for as long as the condition holds (level-triggered). The link
// may unwatch a descriptor from inside that descriptor's own callback, and
// unwatches it before closing it; a descriptor is watched for reading at
// most once at a time, and for writing at most once at a time.
class SocketWatcher {
public:
    virtual ~SocketWatcher() = default;
    virtual void watchReadable(int fd, std::function<void()> onReadable) = 0;
    virtual void watchWritable(int fd, std::function<void()> onWritable) = 0;
    // Ends the writable watch only.
    virtual void unwatchWritable(int fd) = 0;
    // Ends every watch on the descriptor.
    virtual void unwatch(int fd) = 0;
};
