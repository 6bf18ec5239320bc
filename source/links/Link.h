// The link to the host: a TCP server that accepts the host's connection, or a
// serial port. Set up once at start, torn down when the window is destroyed.
#pragma once

#include <functional>
#include <memory>

// How the link is told that a socket has something to read, or room to
// write: the shell watches the descriptor in its event loop and calls back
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

// What the link's context refers to and the watcher must outlive the link.
class Link {
public:
    virtual ~Link() = default;

    // Opens the link (printing its progress), tells the application when a
    // host link is open, prints "starting simulator" and launches the host
    // program. A link that cannot work reports linkFailed().
    virtual void setupCommunication() = 0;

    // Closes what the link has open.
    virtual void tearDownCommunication() = 0;
};
