#include "link/TcpServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "Simulator.h"
#include "link/HostProgram.h"

namespace {

constexpr int listenBacklog = 1;

// The IPv4 address to listen on, from a dotted address or a host name.
bool resolveListenAddress(const std::string& name, int port, sockaddr_in& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
    address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::freeaddrinfo(found);
    return true;
}

std::string addressText(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

} // namespace

TcpServer::TcpServer(Simulator& simulator, SocketWatcher& watcher)
    : simulator(simulator), watcher(watcher)
{
}

TcpServer::~TcpServer()
{
    tearDownCommunication();
    if (client) simulator.transport.useStreamConnection(nullptr);
}

void TcpServer::setupCommunication()
{
    std::printf("hal/TransportLayer: Using TCP/IP\n");
    if (!listenForHost()) return;
    hostProgram = startHostProgram(simulator.settings, linkDescription());
}

bool TcpServer::listenForHost()
{
    // Non-blocking like the accepted connections: a notification that has
    // gone stale by the time it is handled must not stall the event loop.
    FileDescriptor listening(
        ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!listening.isOpen()) {
        std::fprintf(stderr, "Error at socket()!");
        return fail();
    }
    std::printf("Created Socket!\n");

    if (!bindToListenAddress(listening.get())) {
        std::fprintf(stderr, "Error binding zop socket to port %d\n", simulator.settings.tcpPort);
        return fail();
    }
    std::printf("ZopSocket bound to port %d!\n", port);

    if (::listen(listening.get(), listenBacklog) != 0) {
        std::fprintf(stderr, "Error in listen()!, error=%d\n", errno);
        return fail();
    }
    std::printf("Waiting for client!\n");

    zopSocket = std::move(listening);
    watcher.watchReadable(zopSocket.get(), [this] { acceptClient(); });
    return true;
}

// SO_REUSEADDR lets a restart bind while the previous run's connections
// linger in TIME_WAIT; a port that another program listens on still fails.
bool TcpServer::bindToListenAddress(int socket)
{
    sockaddr_in address{};
    if (!resolveListenAddress(simulator.settings.listenAddress, simulator.settings.tcpPort,
                              address))
        return false;
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;

    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    boundAddress = addressText(address.sin_addr);
    return true;
}

// Where a host on this machine reaches us.
std::string TcpServer::linkDescription() const
{
    const std::string reachableAt = boundAddress == "0.0.0.0" ? "127.0.0.1" : boundAddress;
    return "tcp:" + reachableAt + ":" + std::to_string(port);
}

void TcpServer::acceptClient()
{
    std::printf("Client accepted, %d\n", connectionCount);
    ++connectionCount;
    FileDescriptor socket(
        ::accept4(zopSocket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.isOpen()) {
        std::fprintf(stderr, "Error accepting client connection!, error=%d\n", errno);
        fail();
        return;
    }
    std::printf("Got client!!\n");

    const int on = 1;
    if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        std::printf("Error setting TCP_NODELAY");

    useNewClient(std::move(socket));
    simulator.protocol.sendPowerUpPackage(0, 2, NoKeyPressed);
    simulator.platform.setTimer(TickTimerId, TickPeriodMs);
}

void TcpServer::useNewClient(FileDescriptor socket)
{
    if (client && client->isOpen()) {
        // The old host's unfinished package must not become the head of the
        // new host's first one.
        simulator.transport.discardPartialPackage();
        supersededClients.push_back(std::move(client));
    }
    const int fd = socket.get();
    client = std::make_unique<SocketConnection>(std::move(socket));
    simulator.transport.useStreamConnection(client.get());
    watcher.watchReadable(fd, [this, fd] { handleSocketEvent(fd); });
}

// The watch on a connection stays when a newer one replaces it, so the
// event is routed by which connection the descriptor belongs to now.
void TcpServer::handleSocketEvent(int fd)
{
    if (client && client->fd() == fd)
        handleClientEvent();
    else
        dropSupersededClient(fd);
}

void TcpServer::handleClientEvent()
{
    switch (client->peek()) {
    case SocketConnection::Readiness::Data:
        simulator.transport.receiveFromStream();
        break;
    case SocketConnection::Readiness::PeerClosed:
        std::printf("Client closed\n");
        std::printf("Waiting for new client!\n");
        closeClient();
        break;
    case SocketConnection::Readiness::Failed:
        // A broken connection ends the link for the rest of the run, silently.
        tearDownCommunication();
        break;
    case SocketConnection::Readiness::Nothing:
        break;
    }
}

void TcpServer::closeClient()
{
    stopWatching(*client);
    client->close();
    simulator.transport.discardPartialPackage();
}

// Only the newest host is listened to; an older one's input is dropped
// until it hangs up.
void TcpServer::dropSupersededClient(int fd)
{
    const auto found =
        std::find_if(supersededClients.begin(), supersededClients.end(),
                     [fd](const auto& connection) { return connection->fd() == fd; });
    if (found == supersededClients.end() || (*found)->drain()) return;
    stopWatching(**found);
    supersededClients.erase(found);
}

void TcpServer::stopWatching(SocketConnection& connection)
{
    if (connection.isOpen()) watcher.unwatch(connection.fd());
}

void TcpServer::tearDownCommunication()
{
    if (client) {
        stopWatching(*client);
        client->close();
    }
    for (const auto& connection : supersededClients)
        stopWatching(*connection);
    supersededClients.clear();
    if (zopSocket.isOpen()) {
        watcher.unwatch(zopSocket.get());
        zopSocket.close();
    }
}

bool TcpServer::fail()
{
    simulator.fatalError();
    return false;
}
