#include "links/TcpServer.h"

#include <cstdio>

#include "platform/PeerUser.h"

namespace {

// How long accepting pauses when the process is out of descriptors.
constexpr long acceptPauseMs = 100;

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
    sockets::Socket listening = sockets::openStream();
    if (!listening.isOpen()) {
        std::fprintf(stderr, "Error at socket()!");
        return fail();
    }
    std::printf("Created Socket!\n");

    std::string bindProblem;
    if (!sockets::bindTo(listening.get(), context.settings.listenAddress, context.settings.tcpPort,
                         bindProblem)) {
        std::fprintf(stderr, "Error binding zop socket to port %d\n", context.settings.tcpPort);
        std::fprintf(stderr, "Cannot listen on %s:%d: %s\n", context.settings.listenAddress.c_str(),
                     context.settings.tcpPort, bindProblem.c_str());
        return fail();
    }
    const sockets::Address bound = sockets::boundAddress(listening.get());
    port = bound.port;
    boundAddress = bound.dotted;
    // Elsewhere the address itself is the choice of who may connect.
    ownUserOnly = bound.loopback && !context.settings.hostAnyUser;
    std::printf("ZopSocket bound to port %d!\n", port);

    if (!sockets::listenOn(listening.get())) {
        std::fprintf(stderr, "Error in listen()!, error=%d\n", sockets::lastError());
        return fail();
    }
    std::printf("Waiting for client!\n");

    // Made now: while accepting pauses there would be no descriptor for it.
    if (!resumeTimer.open()) {
        std::fprintf(stderr, "Error at timerfd_create()!, error=%d\n", sockets::lastError());
        return fail();
    }

    zopSocket = std::move(listening);
    watcher.watchReadable(zopSocket.get(), [this] { acceptClient(); });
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
    sockets::Socket socket = sockets::accept(zopSocket.get());
    if (!socket.isOpen()) {
        handleAcceptError(sockets::lastError());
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

    if (!sockets::sendAtOnce(socket.get())) std::printf("Error setting TCP_NODELAY");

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
    switch (sockets::acceptFailure(error)) {
    case sockets::AcceptFailure::Transient:
        return; // the next connection is accepted as usual
    // The pending connection stays in the queue and would wake us at once
    // again, so stop listening for a moment rather than spin, and say so
    // once until an accept succeeds again.
    case sockets::AcceptFailure::Exhausted:
        if (!acceptErrorReported)
            std::fprintf(stderr, "Error accepting client connection!, error=%d\n", error);
        acceptErrorReported = true;
        pauseAccepting();
        return;
    case sockets::AcceptFailure::Fatal:
        std::fprintf(stderr, "Error accepting client connection!, error=%d\n", error);
        fail();
    }
}

void TcpServer::pauseAccepting()
{
    if (!resumeTimer.exists()) return; // the next wake-up tries again
    watcher.unwatch(zopSocket.get());
    acceptPaused = true;
    resumeTimer.arm(acceptPauseMs);
    watcher.watchReadable(resumeTimer.fd(), [this] { resumeAccepting(); });
}

void TcpServer::resumeAccepting()
{
    if (!resumeTimer.expired()) return; // not yet
    watcher.unwatch(resumeTimer.fd());
    acceptPaused = false;
    watcher.watchReadable(zopSocket.get(), [this] { acceptClient(); });
}

void TcpServer::useNewClient(sockets::Socket socket)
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
    if (acceptPaused) watcher.unwatch(resumeTimer.fd());
    resumeTimer.close();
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
