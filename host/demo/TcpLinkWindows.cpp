#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "HostLink.h"

namespace zop::host {

namespace {

// Winsock is started once, for the life of the program.
bool winsockStarted()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

class SocketConnection : public LinkConnection {
public:
    explicit SocketConnection(SOCKET socket) : socket_(socket) {}
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;
    ~SocketConnection() override { ::closesocket(socket_); }

    int read(std::span<u_int8> buffer, int timeoutMs) override
    {
        WSAPOLLFD watch{};
        watch.fd = socket_;
        watch.events = POLLRDNORM;
        const int ready = ::WSAPoll(&watch, 1, timeoutMs);
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        const int count = ::recv(socket_, reinterpret_cast<char*>(buffer.data()),
                                 static_cast<int>(buffer.size()), 0);
        // Zero: the simulator closed the connection.
        return count > 0 ? count : -1;
    }

    bool writeAll(std::span<const u_int8> bytes) override
    {
        while (!bytes.empty()) {
            const int sent = ::send(socket_, reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<int>(bytes.size()), 0);
            if (sent <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        }
        return true;
    }

private:
    SOCKET socket_;
};

SOCKET connectTo(const addrinfo& address)
{
    const SOCKET socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (socket == INVALID_SOCKET) return INVALID_SOCKET;
    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        ::closesocket(socket);
        return INVALID_SOCKET;
    }
    // Packages are small and the panel waits for each answer: send at once.
    const BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return socket;
}

} // namespace

std::unique_ptr<LinkConnection> openTcpLink(const std::string& host, u_int16 port)
{
    if (!winsockStarted()) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return nullptr;
    SOCKET socket = INVALID_SOCKET;
    for (const addrinfo* candidate = found; candidate && socket == INVALID_SOCKET;
         candidate = candidate->ai_next)
        socket = connectTo(*candidate);
    ::freeaddrinfo(found);
    if (socket == INVALID_SOCKET) return nullptr;
    return std::make_unique<SocketConnection>(socket);
}

} // namespace zop::host
