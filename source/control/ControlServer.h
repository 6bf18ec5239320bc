// The control channel's TCP server: listens on the loopback address only,
// serves several clients, cuts their input into lines and runs one command
// of a client at a time, answering in order.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "link/FileDescriptor.h"

class ControlCommands;
class SocketWatcher;

class ControlServer {
public:
    static constexpr std::size_t maximumLineLength = 4096;

    ControlServer(ControlCommands& commands, SocketWatcher& watcher);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on 127.0.0.1:port (0: a port the system chooses); false, with
    // a message on standard error, when it cannot.
    bool listen(int port);

    // The port listened on; 0 before listen().
    int port() const { return boundPort; }

    std::size_t clientCount() const { return clients.size(); }

private:
    struct Client {
        FileDescriptor socket;
        std::string input;             // received, not yet a whole line
        std::deque<std::string> lines; // whole lines waiting for their turn
        bool awaitingReply = false;    // a command of this client is running
        bool executing = false;        // inside ControlCommands::execute
    };

    void acceptClient();
    void readFrom(int fd);
    void runNextCommands(const std::shared_ptr<Client>& client);
    void answer(const std::weak_ptr<Client>& client, const std::string& text);
    void send(Client& client, const std::string& text);
    void closeClient(int fd);

    ControlCommands& commands;
    SocketWatcher& watcher;
    FileDescriptor listening;
    int boundPort = 0;
    std::map<int, std::shared_ptr<Client>> clients;
};
