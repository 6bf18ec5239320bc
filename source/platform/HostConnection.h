// The host's end of a link as byte pipes: an open TCP connection or an open
// serial port. The links implement them; the transport reads and writes
// through them; the application hands one to the other.
#pragma once

#include "SystemTypes.h"

// An open TCP connection to the host.
class StreamConnection {
public:
    virtual ~StreamConnection() = default;
    // Bytes received (at most `capacity`), 0 when the peer has closed, -1 on error.
    virtual int receive(u_int8* destination, int capacity) = 0;
    // Takes one whole package: `length` once it is sent or queued, -1 when
    // it is lost (a connection that failed, or no room left for it).
    virtual int send(const u_int8* data, int length) = 0;
};

// An open serial port (a serial line or a pseudo-terminal).
class SerialPort {
public:
    struct LineStatus {
        u_int32 errorMask = 0;    // line errors since the last call
        u_int32 bytesInQueue = 0; // received bytes waiting in the driver
    };
    virtual ~SerialPort() = default;
    // The line errors since the last call (which it clears) and the bytes
    // waiting to be read.
    virtual LineStatus takeLineStatus() = 0;
    // Reads up to `count` bytes; returns the number read (0 when none came).
    virtual int read(u_int8* destination, int count) = 0;
    // Writes `count` bytes; returns the number the driver took.
    virtual int write(const u_int8* data, int count) = 0;
};
