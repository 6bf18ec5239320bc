#include "links/SocketConnection.h"

#include <algorithm>
#include <cstdio>

int SocketConnection::receive(u_int8* destination, int capacity)
{
    if (!isOpen()) return -1;
    return static_cast<int>(
        sockets::receive(fd(), destination, static_cast<std::size_t>(std::max(capacity, 0))));
}

int SocketConnection::sendNow(const u_int8* data, std::size_t length)
{
    const long sent = sockets::send(fd(), data, length);
    if (sent >= 0) return static_cast<int>(sent);
    return sockets::wouldBlock(sockets::lastError()) ? 0 : -1;
}

int SocketConnection::send(const u_int8* data, int length)
{
    if (!isOpen() || length <= 0) return -1;
    if (!backlog.empty()) flush();

    if (backlog.empty()) {
        const int sent = sendNow(data, static_cast<std::size_t>(length));
        // A failed connection is noticed and closed on the read side.
        if (sent < 0) return -1;
        if (sent == length) return length;
        // The rest of a package that is partly out must follow, or the host
        // would read the next package's bytes as this one's end.
        backlog.assign(data + sent, data + length);
        if (onBacklogChanged) onBacklogChanged(true);
        return length;
    }

    if (backlog.size() + static_cast<std::size_t>(length) > backlogLimit) {
        if (!dropReported)
            std::fprintf(stderr, "Host does not read its connection: dropping packages\n");
        dropReported = true;
        return -1;
    }
    backlog.insert(backlog.end(), data, data + length);
    return length;
}

void SocketConnection::flush()
{
    if (!isOpen() || backlog.empty()) return;
    const int sent = sendNow(backlog.data(), backlog.size());
    if (sent <= 0) return;
    backlog.erase(backlog.begin(), backlog.begin() + sent);
    if (!backlog.empty()) return;
    dropReported = false;
    if (onBacklogChanged) onBacklogChanged(false);
}

void SocketConnection::close()
{
    if (isOpen()) {
        u_int8 scratch[4096];
        for (int reads = 0; reads < 16; ++reads)
            if (sockets::receive(fd(), scratch, sizeof scratch) <= 0) break;
    }
    socket.close();
    backlog.clear();
}

SocketConnection::Readiness SocketConnection::peek() const
{
    if (!isOpen()) return Readiness::Nothing;
    u_int8 byte;
    const long result = sockets::peek(fd(), &byte, 1);
    if (result > 0) return Readiness::Data;
    if (result == 0) return Readiness::PeerClosed;
    return sockets::wouldBlock(sockets::lastError()) ? Readiness::Nothing : Readiness::Failed;
}
