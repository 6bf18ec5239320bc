#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "DescriptorConnection.h"

namespace zop::host {

namespace {

int connectTo(const addrinfo& address)
{
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        ::close(fd);
        return -1;
    }
    // Packages are small and the panel waits for each answer: send at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

std::unique_ptr<LinkConnection> openTcpLink(const std::string& host, u_int16 port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return nullptr;
    int fd = -1;
    for (const addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next)
        fd = connectTo(*candidate);
    ::freeaddrinfo(found);
    if (fd < 0) return nullptr;
    return std::make_unique<DescriptorConnection>(fd);
}

} // namespace zop::host
