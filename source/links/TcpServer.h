// The TCP link: a server that listens for the host and talks to the
// connection it accepted last.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "links/Link.h"
#include "links/LinkEvents.h"
#include "links/SocketConnection.h"
#include "links/Sockets.h"

class TcpServer : public Link {
public:
    TcpServer(const LinkContext& context, SocketWatcher& watcher);
    ~TcpServer() override;

    // Listens on the configured address and port; the host's connection,
    // the power-up package and the tick follow on the first accept. On the
    // loopback address a connection of another user is refused (closed and
    // reported once per user) unless the settings let every user in. Each
    // accepted connection is a new session that starts with a power-up
    // package; it replaces (closes) an older one still open.
    void setupCommunication() override;

    // Closes the host's connection, then the listening socket.
    void tearDownCommunication() override;
    void disconnectHost() override;
    void holdHostInput(bool held) override;

    // The port actually listened on (the configured one, or the one the
    // system chose when port 0 was asked for); 0 before setup.
    int boundPort() const { return port; }

    int connections() const { return connectionCount; }

private:
    bool listenForHost();
    std::string linkDescription() const;

    void acceptClient();
    void reportRefusal(const std::string& who);
    void handleAcceptError(int error);
    void pauseAccepting();
    void resumeAccepting();
    void useNewClient(sockets::Socket socket);
    void handleClientEvent();
    void dropClient();
    void closeClient();
    bool fail();

    LinkContext context;
    SocketWatcher& watcher;
    sockets::Socket zopSocket;       // open while listened on; watched unless accepting pauses
    sockets::PauseTimer resumeTimer; // ends a pause in accepting
    bool acceptPaused = false;
    bool inputHeld = false; // the host's connection is not watched for reading
    bool acceptErrorReported = false;
    int port = 0;
    std::string boundAddress;
    // On the loopback address only the simulator's own user may be the host.
    bool ownUserOnly = false;
    std::set<std::string> refusalsReported; // each refused peer is told once
    int connectionCount = 0;

    // The host's connection, handed to the application: the newest one
    // accepted. It stays in place after it closed, so that late sends from
    // the tick are lost quietly.
    std::unique_ptr<SocketConnection> client;
};
