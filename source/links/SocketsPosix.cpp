#include "links/Sockets.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace sockets {
namespace {

// The IPv4 address to listen on, from a dotted address or a host name.
bool resolve(const std::string& name, int port, sockaddr_in& address, std::string& problem)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); error != 0) {
        problem = ::gai_strerror(error);
        return false;
    }
    address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::freeaddrinfo(found);
    return true;
}

} // namespace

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
bool bindTo(int socket, const std::string& name, int port, std::string& problem)
{
    sockaddr_in address{};
    if (!resolve(name, port, address, problem)) return false;
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}

Address boundAddress(int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    return {.dotted = dotted,
            .port = ntohs(address.sin_port),
            .loopback = (ntohl(address.sin_addr.s_addr) >> 24) == IN_LOOPBACKNET};
}

bool listenOn(int socket)
{
    return ::listen(socket, 1) == 0;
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

bool sendAtOnce(int socket)
{
    const int on = 1;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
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
