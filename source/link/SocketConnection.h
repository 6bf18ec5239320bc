// The host's TCP connection as the transport sees it, over a connected socket.
#pragma once

#include "hal/TransportLayer.h"
#include "link/FileDescriptor.h"

class SocketConnection : public StreamConnection {
public:
    explicit SocketConnection(FileDescriptor socket) : socket(std::move(socket)) {}

    int receive(u_int8* destination, int capacity) override;

    // Never raises SIGPIPE: a host that has gone away only loses the package.
    int send(const u_int8* data, int length) override;

    // What a readable notification meant, found out without taking any bytes.
    enum class Readiness { Data, PeerClosed, Failed, Nothing };
    Readiness peek() const;

    // Reads and drops what has arrived; false once the peer has closed
    // or the connection failed.
    bool drain();

    int fd() const { return socket.get(); }
    bool isOpen() const { return socket.isOpen(); }

    // Closes the socket; sends and receives after this fail without touching it.
    void close() { socket.close(); }

private:
    FileDescriptor socket;
};
