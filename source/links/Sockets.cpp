#include "links/Sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

// What the BSD socket calls do alike on every system; the rest is in the
// system's own file.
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
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::freeaddrinfo(found);
    return true;
}

} // namespace

bool bindTo(int socket, const std::string& name, int port, std::string& problem)
{
    sockaddr_in address{};
    if (!resolve(name, port, address, problem)) return false;
    claimPort(socket);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        problem = errorText(lastError());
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
            .loopback = (ntohl(address.sin_addr.s_addr) >> 24) == 127};
}

bool listenOn(int socket)
{
    return ::listen(socket, 1) == 0;
}

bool sendAtOnce(int socket)
{
    const int on = 1;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                        sizeof on) == 0;
}

} // namespace sockets
