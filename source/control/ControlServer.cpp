#include "control/ControlServer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "control/ControlCommands.h"
#include "link/Link.h"

namespace {

constexpr int listenBacklog = 8;
constexpr int sendTimeoutSeconds = 2;
constexpr std::size_t readChunk = 4096;

bool isLoopback(const sockaddr_in& peer)
{
    return peer.sin_family == AF_INET && (ntohl(peer.sin_addr.s_addr) >> 24) == IN_LOOPBACKNET;
}

// Replies are written whole: a client that stops reading for longer than
// the send timeout is dropped instead of stalling the event loop.
void prepareClientSocket(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval timeout{sendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

} // namespace

ControlServer::ControlServer(ControlCommands& commands, SocketWatcher& watcher)
    : commands(commands), watcher(watcher)
{
}

ControlServer::~ControlServer()
{
    for (const auto& [fd, client] : clients)
        watcher.unwatch(fd);
    clients.clear();
    if (listening.isOpen()) watcher.unwatch(listening.get());
}

bool ControlServer::listen(int port)
{
    FileDescriptor socket(
        ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int on = 1;
    if (socket.isOpen()) ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!socket.isOpen() ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), listenBacklog) != 0) {
        std::fprintf(stderr, "Control channel: cannot listen on 127.0.0.1:%d: %s\n", port,
                     std::strerror(errno));
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    listening = std::move(socket);
    watcher.watchReadable(listening.get(), [this] { acceptClient(); });
    std::printf("Control channel listening on 127.0.0.1:%d\n", boundPort);
    return true;
}

void ControlServer::acceptClient()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // Blocking, for whole replies; reads never wait (MSG_DONTWAIT).
    FileDescriptor socket(
        ::accept4(listening.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!socket.isOpen()) return; // the peer gave up before we got to it
    if (!isLoopback(peer)) {
        std::fprintf(stderr, "Control channel: refused a connection from outside this machine\n");
        return;
    }
    prepareClientSocket(socket.get());
    const int fd = socket.get();
    auto client = std::make_shared<Client>();
    client->socket = std::move(socket);
    clients[fd] = std::move(client);
    watcher.watchReadable(fd, [this, fd] { readFrom(fd); });
}

void ControlServer::readFrom(int fd)
{
    const std::shared_ptr<Client> client = clients.at(fd);
    char chunk[readChunk];
    const ssize_t count = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closeClient(fd);
        return;
    }
    if (count < 0) return;

    client->input.append(chunk, static_cast<std::size_t>(count));
    for (std::size_t end; (end = client->input.find('\n')) != std::string::npos;) {
        std::string line = client->input.substr(0, end);
        client->input.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        client->lines.push_back(std::move(line));
    }
    if (client->input.size() > maximumLineLength) {
        send(*client, "error line too long\n");
        closeClient(fd);
        return;
    }
    runNextCommands(client);
}

// One command of a client at a time: a wait holds back the lines after it.
void ControlServer::runNextCommands(const std::shared_ptr<Client>& client)
{
    while (client->socket.isOpen() && !client->awaitingReply && !client->lines.empty()) {
        const std::string line = std::move(client->lines.front());
        client->lines.pop_front();
        client->awaitingReply = true;
        client->executing = true;
        commands.execute(line, [this, weakClient = std::weak_ptr<Client>(client)](
                                   const std::string& text) { answer(weakClient, text); });
        client->executing = false;
    }
}

void ControlServer::answer(const std::weak_ptr<Client>& weakClient, const std::string& text)
{
    const std::shared_ptr<Client> client = weakClient.lock();
    if (!client || !client->socket.isOpen()) return; // it went away while waiting
    client->awaitingReply = false;
    send(*client, text);
    // A reply from a wait lets the lines held back run now.
    if (!client->executing) runNextCommands(client);
}

void ControlServer::send(Client& client, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t count =
            ::send(client.socket.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            closeClient(client.socket.get());
            return;
        }
        sent += static_cast<std::size_t>(count);
    }
}

void ControlServer::closeClient(int fd)
{
    const auto found = clients.find(fd);
    if (found == clients.end()) return;
    watcher.unwatch(fd);
    found->second->socket.close();
    clients.erase(found);
}
