#include "links/Sockets.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace sockets {

void Socket::close()
{
    if (socket >= 0) ::close(std::exchange(socket, -1));
}

int lastError()
{
    return errno;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

Socket openStream()
{
    return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
}

// SO_REUSEADDR lets a restart bind while the previous run's connections
// linger in TIME_WAIT; a port that another program listens on still fails.
void claimPort(int socket)
{
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

Socket accept(int listening)
{
    return Socket(::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

AcceptFailure acceptFailure(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
        return AcceptFailure::Transient;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptFailure::Exhausted;
    default:
        return AcceptFailure::Fatal;
    }
}

long receive(int socket, std::uint8_t* destination, std::size_t capacity)
{
    return ::recv(socket, destination, capacity, MSG_DONTWAIT);
}

long peek(int socket, std::uint8_t* destination, std::size_t capacity)
{
    return ::recv(socket, destination, capacity, MSG_PEEK | MSG_DONTWAIT);
}

long send(int socket, const std::uint8_t* data, std::size_t length)
{
    return ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

bool PauseTimer::open()
{
    timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    return timer >= 0;
}

void PauseTimer::arm(long milliseconds)
{
    itimerspec once{};
    once.it_value.tv_sec = milliseconds / 1000;
    once.it_value.tv_nsec = (milliseconds % 1000) * 1'000'000L;
    ::timerfd_settime(timer, 0, &once, nullptr);
}

bool PauseTimer::expired()
{
    std::uint64_t expirations = 0;
    return !(::read(timer, &expirations, sizeof expirations) < 0 && errno == EAGAIN);
}

void PauseTimer::close()
{
    if (timer >= 0) ::close(std::exchange(timer, -1));
}

} // namespace sockets
