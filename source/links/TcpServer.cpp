#include "links/TcpServer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/PeerUser.h"

namespace {

constexpr int listenBacklog = 1;

// How long accepting pauses when the process is out of descriptors.
constexpr long acceptPauseMs = 100;

// The IPv4 address to listen on, from a dotted address or a host name.
bool resolveListenAddress(const std::string& name, int port, sockaddr_in& address,
                          std::string& problem)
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

bool isLoopback(const in_addr& address)
{
    return (ntohl(address.s_addr) >> 24) == IN_LOOPBACKNET;
}

std::string addressText(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

} // namespace

TcpServer::TcpServer(const LinkContext& context, SocketWatcher& watcher)
    : context(context), watcher(watcher)
{
}

TcpServer::~TcpServer()
{
    tearDownCommunication();
    if (client) context.events.hostLinkReleased();
}

void TcpServer::setupCommunication()
{
    std::printf("hal/TransportLayer: Using TCP/IP\n");
    if (!listenForHost()) return;
    context.events.linkReady(linkDescription());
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

    std::string bindProblem;
    if (!bindToListenAddress(listening.get(), bindProblem)) {
        std::fprintf(stderr, "Error binding zop socket to port %d\n", context.settings.tcpPort);
        std::fprintf(stderr, "Cannot listen on %s:%d: %s\n", context.settings.listenAddress.c_str(),
                     context.settings.tcpPort, bindProblem.c_str());
        return fail();
    }
    std::printf("ZopSocket bound to port %d!\n", port);

    if (::listen(listening.get(), listenBacklog) != 0) {
        std::fprintf(stderr, "Error in listen()!, error=%d\n", errno);
        return fail();
    }
    std::printf("Waiting for client!\n");

    // Armed while accepting pauses for want of descriptors; made now, since
    // then there would be none for it.
    FileDescriptor timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer.isOpen()) {
        std::fprintf(stderr, "Error at timerfd_create()!, error=%d\n", errno);
        return fail();
    }
    resumeTimer = std::move(timer);

    zopSocket = std::move(listening);
    watcher.watchReadable(zopSocket.get(), [this] { acceptClient(); });
    return true;
}

// SO_REUSEADDR lets a restart bind while the previous run's connections
// linger in TIME_WAIT; a port that another program listens on still fails.
bool TcpServer::bindToListenAddress(int socket, std::string& problem)
{
    sockaddr_in address{};
    if (!resolveListenAddress(context.settings.listenAddress, context.settings.tcpPort, address,
                              problem))
        return false;
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        problem = std::strerror(errno);
        return false;
    }

    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    boundAddress = addressText(address.sin_addr);
    // Elsewhere the address itself is the choice of who may connect.
    ownUserOnly = isLoopback(address.sin_addr) && !context.settings.hostAnyUser;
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
    FileDescriptor socket(
        ::accept4(zopSocket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.isOpen()) {
        handleAcceptError(errno);
        return;
    }
    acceptErrorReported = false;
    // Before anything else: a refused peer must not push the host off.
    if (ownUserOnly) {
        if (const auto refusal = peerUserRefusal(socket.get())) {
            reportRefusal(*refusal);
            return;
        }
    }
    std::printf("Client accepted, %d\n", connectionCount);
    ++connectionCount;
    std::printf("Got client!!\n");

    const int on = 1;
    if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        std::printf("Error setting TCP_NODELAY");

    useNewClient(std::move(socket));
    context.events.hostLinkOpened(*client);
}

// Once per kind of peer: whoever is refused may come back at any rate.
void TcpServer::reportRefusal(const std::string& who)
{
    if (!refusalsReported.insert(who).second) return;
    std::fprintf(stderr,
                 "Host link: refused a connection from %s (-host-any-user lets every local user "
                 "in)\n",
                 who.c_str());
}

void TcpServer::handleAcceptError(int error)
{
    switch (error) {
    // Gone stale, or a connection that failed before we took it: the next
    // one is accepted as usual.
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
        return;
    // Out of descriptors or memory: the pending connection stays in the
    // queue and would wake us at once again, so stop listening for a moment
    // rather than spin, and say so once until an accept succeeds again.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        if (!acceptErrorReported)
            std::fprintf(stderr, "Error accepting client connection!, error=%d\n", error);
        acceptErrorReported = true;
        pauseAccepting();
        return;
    default:
        std::fprintf(stderr, "Error accepting client connection!, error=%d\n", error);
        fail();
    }
}

void TcpServer::pauseAccepting()
{
    watcher.unwatch(zopSocket.get());
    acceptPaused = true;
    itimerspec once{};
    once.it_value.tv_nsec = acceptPauseMs * 1'000'000L;
    ::timerfd_settime(resumeTimer.get(), 0, &once, nullptr);
    watcher.watchReadable(resumeTimer.get(), [this] { resumeAccepting(); });
}

void TcpServer::resumeAccepting()
{
    std::uint64_t expirations = 0;
    if (::read(resumeTimer.get(), &expirations, sizeof expirations) < 0 && errno == EAGAIN)
        return; // not yet
    watcher.unwatch(resumeTimer.get());
    acceptPaused = false;
    watcher.watchReadable(zopSocket.get(), [this] { acceptClient(); });
}

void TcpServer::useNewClient(FileDescriptor socket)
{
    // The newest connection is the host. An older one still open is
    // closed, its unfinished package with it: it must not become the head
    // of the new host's first package.
    if (client && client->isOpen()) {
        std::printf("Client closed\n");
        closeClient();
    }
    inputHeld = false;
    const int fd = socket.get();
    client = std::make_unique<SocketConnection>(std::move(socket), [this, fd](bool waiting) {
        if (waiting)
            watcher.watchWritable(fd, [this] { client->flush(); });
        else
            watcher.unwatchWritable(fd);
    });
    watcher.watchReadable(fd, [this] { handleClientEvent(); });
}

// A reset (the usual end of a host that is killed, or that closes with
// input unread) or any other failure ends the connection as a close does;
// the next host is waited for.
void TcpServer::handleClientEvent()
{
    switch (client->peek()) {
    case SocketConnection::Readiness::Data:
        if (!context.events.hostBytesWaiting()) dropClient();
        break;
    case SocketConnection::Readiness::PeerClosed:
    case SocketConnection::Readiness::Failed:
        dropClient();
        break;
    case SocketConnection::Readiness::Nothing:
        break;
    }
}

// While held, a readable connection would wake the loop again and again: it
// is not watched for reading; packages waiting to go out keep their watch.
void TcpServer::holdHostInput(bool held)
{
    if (!client || !client->isOpen() || held == inputHeld) return;
    inputHeld = held;
    const int fd = client->fd();
    if (held) {
        watcher.unwatch(fd);
        if (client->backlogBytes() > 0) watcher.watchWritable(fd, [this] { client->flush(); });
    } else {
        watcher.watchReadable(fd, [this] { handleClientEvent(); });
    }
}

void TcpServer::disconnectHost()
{
    if (client && client->isOpen()) dropClient();
}

void TcpServer::dropClient()
{
    std::printf("Client closed\n");
    std::printf("Waiting for new client!\n");
    closeClient();
}

void TcpServer::closeClient()
{
    const bool wasOpen = client->isOpen();
    if (wasOpen) watcher.unwatch(client->fd());
    client->close();
    context.events.hostConnectionLost();
    if (wasOpen) context.events.hostLinkClosed();
}

void TcpServer::tearDownCommunication()
{
    if (client && client->isOpen()) {
        watcher.unwatch(client->fd());
        client->close();
    }
    if (resumeTimer.isOpen()) {
        if (acceptPaused) watcher.unwatch(resumeTimer.get());
        resumeTimer.close();
    }
    if (zopSocket.isOpen()) {
        if (!acceptPaused) watcher.unwatch(zopSocket.get());
        zopSocket.close();
    }
    acceptPaused = false;
}

bool TcpServer::fail()
{
    context.events.linkFailed();
    return false;
}
