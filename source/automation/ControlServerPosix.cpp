#include "automation/ControlServer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "automation/ControlCommands.h"
#include "platform/PeerUser.h"
#include "platform/SocketWatcher.h"

namespace {

constexpr int listenBacklog = 64;
constexpr std::size_t readChunk = 4096;

bool isLoopback(const sockaddr_in& peer)
{
    return peer.sin_family == AF_INET && (ntohl(peer.sin_addr.s_addr) >> 24) == IN_LOOPBACKNET;
}

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Writes what the socket takes now; the number of bytes, or -1 when the
// connection is gone.
ssize_t sendSome(int fd, const char* data, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count >= 0) return count;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

// Sends a last line and closes. Input still unread when a socket closes
// makes the kernel reset the connection, and the peer may lose the line: what
// has arrived already is read and thrown away first.
void sayLastWords(int fd, const std::string& text)
{
    sendSome(fd, text.data(), text.size());
    ::shutdown(fd, SHUT_WR);
    char discard[4096];
    for (int reads = 0; reads < 16; ++reads)
        if (::recv(fd, discard, sizeof discard, MSG_DONTWAIT) <= 0) break;
}

} // namespace

ControlServer::ControlServer(ControlCommands& commands, SocketWatcher& watcher, Clock clock)
    : commands(commands), watcher(watcher), clock(std::move(clock))
{
}

ControlServer::~ControlServer()
{
    for (const auto& [fd, client] : clients)
        watcher.unwatch(fd);
    clients.clear();
    if (listening.isOpen() && !acceptingPausedUntil) watcher.unwatch(listening.get());
    if (unixSocket) {
        // Only the socket this server made: not whatever took its name since.
        struct stat there {};
        if (::lstat(socketPath.c_str(), &there) == 0 && S_ISSOCK(there.st_mode) &&
            there.st_ino == socketFile.first && there.st_dev == socketFile.second)
            ::unlink(socketPath.c_str());
    }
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
    return startListening(std::move(socket), "127.0.0.1:" + std::to_string(boundPort));
}

bool ControlServer::listenUnix(const std::filesystem::path& path)
{
    const std::string name = path.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "Control channel: cannot listen on %s: the name is too long\n",
                     name.c_str());
        return false;
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const auto fail = [&name](const char* why) {
        std::fprintf(stderr, "Control channel: cannot listen on %s: %s\n", name.c_str(), why);
        return false;
    };

    // A socket left behind by a simulator that ended without removing it is
    // replaced; a live one, or anything that is no socket, is not.
    struct stat there {};
    if (::lstat(name.c_str(), &there) == 0) {
        if (!S_ISSOCK(there.st_mode)) return fail("something other than a socket is there");
        FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!probe.isOpen()) return fail(std::strerror(errno));
        if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                0 ||
            errno != ECONNREFUSED)
            return fail("a socket there is in use");
        if (::unlink(name.c_str()) != 0) return fail(std::strerror(errno));
    }

    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.isOpen()) return fail(std::strerror(errno));
    // The socket's mode goes to the file that bind creates (less the umask),
    // so it is never open to others, not even for a moment.
    if (::fchmod(socket.get(), S_IRUSR | S_IWUSR) != 0 ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(std::strerror(errno));
    unixSocket = true;
    socketPath = path;
    struct stat made {};
    if (::lstat(name.c_str(), &made) == 0) socketFile = {made.st_ino, made.st_dev};
    if (::chmod(name.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket.get(), listenBacklog) != 0)
        return fail(std::strerror(errno));
    return startListening(std::move(socket), name);
}

bool ControlServer::startListening(FileDescriptor socket, const std::string& where)
{
    listening = std::move(socket);
    watcher.watchReadable(listening.get(), [this] { acceptClient(); });
    std::printf("Control channel listening on %s\n", where.c_str());
    return true;
}

void ControlServer::acceptClient()
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    FileDescriptor socket(::accept4(listening.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                    SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket.isOpen()) {
        // Out of descriptors the connection stays queued and the listener
        // stays readable: rest for a moment instead of spinning on it.
        if (outOfDescriptors(errno)) {
            if (!outOfDescriptorsReported)
                std::fprintf(
                    stderr,
                    "Control channel: cannot accept a connection: %s; trying again in %lld "
                    "ms\n",
                    std::strerror(errno), static_cast<long long>(acceptPause.count()));
            outOfDescriptorsReported = true;
            watcher.unwatch(listening.get());
            acceptingPausedUntil = clock() + acceptPause.count();
        }
        return; // or the peer gave up before we got to it
    }
    outOfDescriptorsReported = false;
    if (!unixSocket && !isLoopback(reinterpret_cast<const sockaddr_in&>(peer))) {
        reportRefusal("outside this machine");
        return;
    }
    if (const auto refusal = peerUserRefusal(socket.get())) {
        reportRefusal(*refusal);
        sayLastWords(socket.get(), "error refused: " + *refusal + "\n");
        return;
    }
    if (!unixSocket) {
        const int on = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    const int fd = socket.get();
    auto client = std::make_shared<Client>();
    client->socket = std::move(socket);
    client->id = ++clientsAccepted;
    updateWatches(*client);
    clients[fd] = std::move(client);
}

// Once per kind of peer: whoever is refused may come back at any rate.
void ControlServer::reportRefusal(const std::string& who)
{
    if (!refusalsReported.insert(who).second) return;
    std::fprintf(stderr, "Control channel: refused a connection from %s\n", who.c_str());
}

void ControlServer::poll()
{
    if (acceptingPausedUntil && clock() >= *acceptingPausedUntil) {
        acceptingPausedUntil.reset();
        watcher.watchReadable(listening.get(), [this] { acceptClient(); });
    }
}

// One chunk, cut into lines; then the first of them runs, if its turn has
// come.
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
    std::size_t start = 0;
    for (std::size_t end; (end = client->input.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string line = client->input.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        client->lines.push_back(std::move(line));
    }
    client->input.erase(0, start);
    if (client->input.size() > maximumLineLength) {
        dropClient(*client, "line too long");
        return;
    }
    if (client->awaitingReply && client->lines.size() > maximumPendingLines) {
        dropClient(*client,
                   "more than " + std::to_string(maximumPendingLines) + " commands waiting");
        return;
    }
    runNextCommand(client);
    updateWatches(*client);
}

// The client's socket has room: what it has not taken goes out, and once
// it has taken everything its next command runs.
void ControlServer::goOn(int fd)
{
    const std::shared_ptr<Client> client = clients.at(fd);
    if (!flush(*client)) return;
    runNextCommand(client);
    updateWatches(*client);
}

// One command of a client at a time, and only once it has taken the
// replies before it: a wait holds back the lines after it, and a client
// that does not read holds back its own.
void ControlServer::runNextCommand(const std::shared_ptr<Client>& client)
{
    if (!client->socket.isOpen() || client->awaitingReply || !client->output.empty() ||
        client->lines.empty())
        return;
    const std::string line = std::move(client->lines.front());
    client->lines.pop_front();
    client->awaitingReply = true;
    commands.execute(
        line,
        [this, weakClient = std::weak_ptr<Client>(client)](const std::string& text) {
            answer(weakClient, text);
        },
        client->id);
}

// Never waits for the client: what its socket does not take now goes when
// it becomes writable.
void ControlServer::answer(const std::weak_ptr<Client>& weakClient, const std::string& text)
{
    const std::shared_ptr<Client> client = weakClient.lock();
    if (!client || !client->socket.isOpen()) return; // it went away while waiting
    client->awaitingReply = false;
    client->output += text;
    if (flush(*client)) updateWatches(*client);
}

// False when the client is gone.
bool ControlServer::flush(Client& client)
{
    if (client.output.empty()) return true;
    const ssize_t count = sendSome(client.socket.get(), client.output.data(), client.output.size());
    if (count < 0) {
        closeClient(client.socket.get());
        return false;
    }
    client.output.erase(0, static_cast<std::size_t>(count));
    return true;
}

// Read while there is nothing to run, and behind a wait (to see the client
// leave); woken by room in the socket while replies wait to go out or the
// next line may run.
void ControlServer::updateWatches(Client& client)
{
    if (!client.socket.isOpen()) return;
    const bool runnable = !client.awaitingReply && !client.lines.empty();
    const bool read = client.output.empty() && (client.lines.empty() || client.awaitingReply);
    const bool write = !client.output.empty() || runnable;
    const int fd = client.socket.get();
    if (client.readWatched && !read) {
        watcher.unwatch(fd); // there is no ending the readable watch alone
        client.readWatched = client.writeWatched = false;
    }
    if (client.writeWatched && !write) {
        watcher.unwatchWritable(fd);
        client.writeWatched = false;
    }
    if (read && !client.readWatched) {
        watcher.watchReadable(fd, [this, fd] { readFrom(fd); });
        client.readWatched = true;
    }
    if (write && !client.writeWatched) {
        watcher.watchWritable(fd, [this, fd] { goOn(fd); });
        client.writeWatched = true;
    }
}

// Tells the client why, if it still listens, and disconnects it.
void ControlServer::dropClient(Client& client, const std::string& why)
{
    sayLastWords(client.socket.get(), client.output + "error " + why + "\n");
    std::fprintf(stderr, "Control channel: disconnected a client: %s\n", why.c_str());
    closeClient(client.socket.get());
}

// Its wait, if any, ends with it: nobody is left to answer.
void ControlServer::closeClient(int fd)
{
    const auto found = clients.find(fd);
    if (found == clients.end()) return;
    const std::shared_ptr<Client> client = found->second;
    watcher.unwatch(fd);
    client->socket.close();
    clients.erase(found);
    commands.callerLeft(client->id);
}
