// The host's TCP connection as a StreamConnection, over a connected,
// non-blocking socket.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "links/Sockets.h"
#include "platform/HostConnection.h"

class SocketConnection : public StreamConnection {
public:
    // Packages that wait for a host that does not read, at most.
    static constexpr std::size_t backlogLimit = 64 * 1024;

    // `onBacklogChanged` hears true when packages start to wait for room in
    // the socket, and false once they have all gone out; the owner then
    // watches the socket for room and calls flush().
    explicit SocketConnection(sockets::Socket socket,
                              std::function<void(bool waiting)> onBacklogChanged = {})
        : socket(std::move(socket)), onBacklogChanged(std::move(onBacklogChanged))
    {
    }

    int receive(u_int8* destination, int capacity) override;

    // Only whole packages reach the host: what the socket does not take at
    // once waits in the backlog, in order, and a package that would
    // overfill the backlog is dropped whole (said once per backlog) rather
    // than cut, so that a slow host never loses the framing. Returns
    // `length` when the package is sent or waits, -1 when it is lost. Never
    // raises SIGPIPE: a host that has gone away only loses the package.
    int send(const u_int8* data, int length) override;

    // Sends what waits, as far as the socket takes it.
    void flush();
    std::size_t backlogBytes() const { return backlog.size(); }

    // What a readable notification meant, found out without taking any bytes.
    enum class Readiness { Data, PeerClosed, Failed, Nothing };
    Readiness peek() const;

    int fd() const { return socket.get(); }
    bool isOpen() const { return socket.isOpen(); }

    // Closes the socket and forgets the backlog; sends and receives after
    // this fail without touching it. Input not yet read is taken first, as
    // far as it has come, so that the peer sees an orderly end rather than a
    // reset that could destroy what it has not read yet.
    void close();

private:
    // Bytes the socket took, 0 when it is full, -1 when the connection failed.
    int sendNow(const u_int8* data, std::size_t length);

    sockets::Socket socket;
    std::function<void(bool)> onBacklogChanged;
    std::vector<u_int8> backlog; // whole packages, the first possibly partly sent
    bool dropReported = false;
};
