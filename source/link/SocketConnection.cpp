#include "link/SocketConnection.h"

#include <cerrno>

#include <sys/socket.h>

namespace {
bool isTransient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}
} // namespace

int SocketConnection::receive(u_int8* destination, int capacity)
{
    if (!isOpen()) return -1;
    return static_cast<int>(::recv(fd(), destination, capacity, 0));
}

int SocketConnection::send(const u_int8* data, int length)
{
    if (!isOpen()) return -1;
    return static_cast<int>(::send(fd(), data, length, MSG_NOSIGNAL));
}

SocketConnection::Readiness SocketConnection::peek() const
{
    if (!isOpen()) return Readiness::Nothing;
    u_int8 byte;
    const auto result = ::recv(fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (result > 0) return Readiness::Data;
    if (result == 0) return Readiness::PeerClosed;
    return isTransient(errno) ? Readiness::Nothing : Readiness::Failed;
}

bool SocketConnection::drain()
{
    // One read per notification: more input brings another notification,
    // so a chatty peer cannot hold the event loop here.
    u_int8 scratch[1024];
    const auto result = ::recv(fd(), scratch, sizeof scratch, MSG_DONTWAIT);
    return result > 0 || (result < 0 && isTransient(errno));
}
