// What a link works with and whom it tells. A link is a byte pipe between the
// host and the transport; the panel's side of a new session (power-up
// package, timers) belongs to the application, which hears of it here.
#pragma once

class TransportLayer;
struct Settings;

enum class HostLinkKind {
    Stream,     // a TCP connection: received bytes arrive as read events
    SerialPort, // a serial line or pseudo-terminal: the transport polls it
};

class LinkEvents {
public:
    // A host can now talk to the panel: a connection was accepted, or the
    // serial port is open.
    virtual void hostLinkOpened(HostLinkKind kind) = 0;
    // The host went away (a TCP connection closed); the link waits for the next.
    virtual void hostLinkClosed() {}
    // The link cannot work at all (cannot listen, cannot open the port).
    virtual void linkFailed() = 0;

protected:
    ~LinkEvents() = default;
};

struct LinkContext {
    TransportLayer& transport; // the byte side of the protocol
    LinkEvents& events;
    const Settings& settings;
};
