// The control channel's server: listens on the loopback address (or on a
// Unix socket), serves several clients of the simulator's own user, cuts
// their input into lines and runs one command of a client at a time,
// answering in order.
//
// It never holds up the panel for long: each wake-up by a client's socket
// runs at most one of its commands, so the host's link, ready at the same
// time, waits for one command at most per client; a client runs its next
// command only when it has taken the replies before it (its socket is
// writable again), and is not read from meanwhile, so that one that never
// reads stops costing anything once its socket is full.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <sys/types.h>

#include "automation/Clock.h"
#include "platform/FileDescriptor.h"

class ControlCommands;
class SocketWatcher;

class ControlServer {
public:
    static constexpr std::size_t maximumLineLength = 4096;
    // What one client may have queued behind a wait (it is read from
    // meanwhile, to see it leave). Past that it is told so and disconnected.
    static constexpr std::size_t maximumPendingLines = 1000;
    // How long accepting rests when the process is out of descriptors.
    static constexpr std::chrono::milliseconds acceptPause{100};

    // `clock` times the rest after a shortage of descriptors.
    ControlServer(ControlCommands& commands, SocketWatcher& watcher, Clock clock);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on 127.0.0.1:port (0: a port the system chooses); false, with
    // a message on standard error, when it cannot.
    bool listen(int port);

    // Listens on a Unix socket created at `path` with mode 0600 (a stale
    // socket left there is replaced, anything else is not) and removed
    // again by the destructor; false, with a message, when it cannot.
    bool listenUnix(const std::filesystem::path& path);

    // The port listened on; 0 before listen() and on a Unix socket.
    int port() const { return boundPort; }

    std::size_t clientCount() const { return clients.size(); }

    // From the control poll timer: takes up accepting again after a pause.
    void poll();
    // True while poll() has work: accepting rests after a shortage of
    // descriptors.
    bool needsPoll() const { return acceptingPausedUntil.has_value(); }

private:
    struct Client {
        FileDescriptor socket;
        std::uint64_t id = 0;          // the caller its waits belong to
        std::string input;             // received, not yet a whole line
        std::deque<std::string> lines; // whole lines waiting for their turn
        std::string output;            // replies the socket has not taken yet
        bool awaitingReply = false;    // a command of this client is running
        bool readWatched = false;
        bool writeWatched = false;
    };

    bool startListening(FileDescriptor socket, const std::string& where);
    void acceptClient();
    void reportRefusal(const std::string& who);
    void readFrom(int fd);
    void goOn(int fd);
    void runNextCommand(const std::shared_ptr<Client>& client);
    void answer(const std::weak_ptr<Client>& client, const std::string& text);
    bool flush(Client& client);
    void updateWatches(Client& client);
    void dropClient(Client& client, const std::string& why);
    void closeClient(int fd);

    ControlCommands& commands;
    SocketWatcher& watcher;
    Clock clock;
    FileDescriptor listening;
    int boundPort = 0;
    std::filesystem::path socketPath;     // the Unix socket to remove at the end
    std::pair<ino_t, dev_t> socketFile{}; // its file, as bind made it
    bool unixSocket = false;
    std::optional<Milliseconds> acceptingPausedUntil;
    bool outOfDescriptorsReported = false;  // once until a connection is accepted again
    std::set<std::string> refusalsReported; // the peers refused so far, each told once
    std::map<int, std::shared_ptr<Client>> clients;
    std::uint64_t clientsAccepted = 0;
};
