// The link to the host: a TCP server that accepts the host's connection, or a
// serial port. Set up once at start, torn down when the window is destroyed.
#pragma once

#include <functional>
#include <memory>

#include "platform/SocketWatcher.h"

// What the link's context refers to and the watcher must outlive the link.
class Link {
public:
    virtual ~Link() = default;

    // Opens the link (printing its progress), tells the application when a
    // host link is open and when a host program can reach it (linkReady).
    // A link that cannot work reports linkFailed().
    virtual void setupCommunication() = 0;

    // Takes the host's side of the link down as a broken cable would; a
    // link that stays open by nature (a serial line) keeps it.
    virtual void disconnectHost() {}

    // Leaves the host's bytes unread (held) or reads them again, while the
    // application has no room for them. A link that the application polls
    // ignores it.
    virtual void holdHostInput(bool /*held*/) {}

    // A serial link whose announcements the application stopped (its
    // hostBytesWaiting() was false) announces the host's next bytes again.
    virtual void announceHostBytes() {}

    // Closes what the link has open.
    virtual void tearDownCommunication() = 0;
};
