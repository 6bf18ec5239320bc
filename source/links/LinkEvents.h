// What a link works with and whom it tells. A link is a byte pipe between the
// host and the panel: it hands the application the host's connection or
// port and says when bytes wait on it; the application gives them to the
// transport and owns the panel's side of a session (power-up package,
// timers).
#pragma once

#include <string>

#include "links/LinkSettings.h"
#include "platform/HostConnection.h"

class LinkEvents {
public:
    // A host can now talk to the panel over an accepted TCP connection. Its
    // bytes are announced by hostBytesWaiting(); the connection stays the
    // host's until hostConnectionLost() or hostLinkReleased().
    virtual void hostLinkOpened(StreamConnection& connection) = 0;
    // The serial port (a serial line or a pseudo-terminal) is open; the
    // application polls it for what the host sends, and the link also says
    // when bytes arrive on it, by hostBytesWaiting().
    virtual void hostLinkOpened(SerialPort& port) = 0;
    // The host's connection or port has something to read. False on a
    // connection when reading failed: the link then drops the connection;
    // false on a serial port when the application leaves the bytes to its
    // poll: the link stops announcing them until Link::announceHostBytes().
    virtual bool hostBytesWaiting() = 0;
    // The host's connection went down: whatever was on its way to or from
    // the panel is lost.
    virtual void hostConnectionLost() = 0;
    // The link is set up and a host on this machine reaches it at
    // `hostAddress` ("tcp:ADDRESS:PORT" or "serial:DEVICE"): the moment to
    // start the host program.
    virtual void linkReady(const std::string& hostAddress) = 0;
    // The host's connection closed; the link waits for the next one.
    virtual void hostLinkClosed() {}
    // The connection or port last opened is going away with its link:
    // nothing may use it any more.
    virtual void hostLinkReleased() = 0;
    // The link cannot work at all (cannot listen, cannot open the port).
    virtual void linkFailed() = 0;

protected:
    ~LinkEvents() = default;
};

struct LinkContext {
    LinkEvents& events;
    LinkSettings settings;
};
