// The TCP link on real loopback sockets: listening, accepting the host,
// closing and reconnecting, replaced and broken connections, teardown.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/SocketConnection.h"
#include "link/TcpServer.h"
#include "support/FakeSocketWatcher.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"

namespace {

// A host program's end of the connection.
class TestHost {
public:
    TestHost(int port, const char* address = "127.0.0.1")
        : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &server.sin_addr);
        connected =
            ::connect(socket.get(), reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }

    void send(const std::vector<u_int8>& bytes)
    {
        ASSERT_EQ(::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::vector<u_int8> receive(std::size_t count) { return readBytes(socket.get(), count); }
    void close() { socket.close(); }

    // Closes with a reset instead of an orderly close.
    void abort()
    {
        const linger now{1, 0};
        ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        socket.close();
    }

    FileDescriptor socket;
    bool connected = false;
};

std::vector<u_int8> concat(std::vector<u_int8> a, const std::vector<u_int8>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TcpLinkTest : public SimulatorFixture {
protected:
    TcpLinkTest() { rebuildWith(testSettings()); }
    ~TcpLinkTest() override { server.reset(); }

    Settings testSettings() const
    {
        Settings settings;
        settings.tcpPort = 0; // any free port
        settings.hostProgram = (scratch / "no-such-host").string();
        return settings;
    }

    void rebuildWith(const Settings& settings)
    {
        server.reset();
        rebuild(settings);
        server = std::make_unique<TcpServer>(*sim, watcher);
    }

    Printed setUpLink()
    {
        const auto printed = printedBy([&] { server->setupCommunication(); });
        listeningSocket = watcher.lastWatched;
        return printed;
    }

    // Connects a host and lets the server accept it; returns the server's
    // descriptor for the new connection.
    int connectHost(TestHost& host)
    {
        EXPECT_TRUE(host.connected);
        watcher.deliver(listeningSocket);
        return watcher.lastWatched;
    }

    FakeSocketWatcher watcher;
    std::unique_ptr<TcpServer> server;
    int listeningSocket = -1;
};

TEST_F(TcpLinkTest, SetupListensAndSendsNothingBeforeTheHostConnects)
{
    const auto printed = setUpLink();
    const int port = server->boundPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(printed.out, "hal/TransportLayer: Using TCP/IP\n"
                           "Created Socket!\n"
                           "ZopSocket bound to port " +
                               std::to_string(port) +
                               "!\n"
                               "Waiting for client!\n"
                               "starting simulator\n");
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(watcher.watched.size(), 1u);
    EXPECT_TRUE(platform.timerArmings.empty());
}

TEST_F(TcpLinkTest, AcceptedHostGetsThePowerUpPackageAndTheTickStarts)
{
    setUpLink();
    TestHost host(server->boundPort());
    int connection = -1;
    const auto printed = printedBy([&] { connection = connectHost(host); });

    EXPECT_EQ(printed.out, "Client accepted, 0\nGot client!!\n");
    EXPECT_EQ(host.receive(powerUpPackage.size()), powerUpPackage);
    EXPECT_EQ(platform.timers, (std::map<int, int>{{TickTimerId, TickPeriodMs}}));

    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_EQ(noDelay, 1);
}

TEST_F(TcpLinkTest, HostThatClosesCanConnectAgainWithACleanReceiveBuffer)
{
    setUpLink();
    TestHost first(server->boundPort());
    const int firstConnection = connectHost(first);
    ASSERT_EQ(first.receive(powerUpPackage.size()), powerUpPackage);

    // The acknowledge hands the token back; three bytes of a package stay.
    first.send(concat(acknowledgePackage, {0xE7, 0x06, 0x00}));
    watcher.deliver(firstConnection);
    EXPECT_EQ(sim->transport.bytesInBuffer(), 3);

    first.close();
    const auto closing = printedBy([&] { watcher.deliver(firstConnection); });
    EXPECT_EQ(closing.out, "Client closed\nWaiting for new client!\n");
    EXPECT_FALSE(watcher.isWatched(firstConnection));
    EXPECT_EQ(sim->transport.bytesInBuffer(), 0);

    TestHost second(server->boundPort());
    int secondConnection = -1;
    const auto accepting = printedBy([&] { secondConnection = connectHost(second); });
    EXPECT_EQ(accepting.out, "Client accepted, 1\nGot client!!\n");
    EXPECT_EQ(second.receive(powerUpPackage.size()), powerUpPackage);

    // Had the old bytes stayed in front, this would be cut into a package of
    // an unknown type and end the program.
    second.send(acknowledgePackage);
    const auto handled = printedBy([&] { watcher.deliver(secondConnection); });
    EXPECT_FALSE(handled.exitStatus);
    EXPECT_TRUE(sim->protocol.isAllowedToSend());
    EXPECT_EQ(server->connections(), 2);
}

TEST_F(TcpLinkTest, NewerConnectionReplacesAnOpenOneWhichIsLetGoWhenItCloses)
{
    setUpLink();
    TestHost first(server->boundPort());
    const int firstConnection = connectHost(first);
    first.send(concat(acknowledgePackage, {0xE7, 0x06}));
    watcher.deliver(firstConnection);

    TestHost second(server->boundPort());
    const int secondConnection = connectHost(second);
    EXPECT_EQ(second.receive(powerUpPackage.size()), powerUpPackage);
    EXPECT_EQ(sim->transport.bytesInBuffer(), 0);

    // Only the newest host is listened to.
    first.send({0xE7, 0x05, 0x00, 0x63, 0x00});
    const auto dropped = printedBy([&] { watcher.deliver(firstConnection); });
    EXPECT_EQ(dropped.out, "");
    EXPECT_FALSE(dropped.exitStatus);
    EXPECT_EQ(sim->transport.bytesInBuffer(), 0);

    second.send(acknowledgePackage);
    watcher.deliver(secondConnection);
    EXPECT_TRUE(sim->protocol.isAllowedToSend());

    first.close();
    const auto letGo = printedBy([&] { watcher.deliver(firstConnection); });
    EXPECT_EQ(letGo.out, "");
    EXPECT_FALSE(watcher.isWatched(firstConnection));
    EXPECT_TRUE(watcher.isWatched(secondConnection));
}

TEST_F(TcpLinkTest, BrokenConnectionEndsTheLinkSilently)
{
    setUpLink();
    TestHost host(server->boundPort());
    const int connection = connectHost(host);
    host.abort();

    const auto printed = printedBy([&] { watcher.deliver(connection); });
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, "");
    EXPECT_TRUE(watcher.watched.empty());
    EXPECT_FALSE(TestHost(server->boundPort()).connected);
}

TEST_F(TcpLinkTest, TeardownClosesTheConnectionAndStopsListening)
{
    setUpLink();
    TestHost host(server->boundPort());
    connectHost(host);
    ASSERT_EQ(host.receive(powerUpPackage.size()), powerUpPackage);

    server->tearDownCommunication();
    EXPECT_TRUE(watcher.watched.empty());
    EXPECT_TRUE(readsEndOfStream(host.socket.get()));
    EXPECT_FALSE(TestHost(server->boundPort()).connected);
}

TEST_F(TcpLinkTest, RestartRightAfterAConnectionGetsTheSamePort)
{
    setUpLink();
    const int port = server->boundPort();
    TestHost host(port);
    connectHost(host);
    ASSERT_EQ(host.receive(powerUpPackage.size()), powerUpPackage);
    server->tearDownCommunication();
    ASSERT_TRUE(readsEndOfStream(host.socket.get()));
    host.close();

    Settings settings = testSettings();
    settings.tcpPort = port;
    rebuildWith(settings);
    const auto printed = setUpLink();
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(server->boundPort(), port);
}

TEST_F(TcpLinkTest, PortThatAnotherProgramListensOnEndsTheProgram)
{
    // Another program listening there, even one that also allows reuse.
    FileDescriptor other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(other.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(other.get(), 1), 0);
    ::getsockname(other.get(), reinterpret_cast<sockaddr*>(&address), &size);

    Settings settings = testSettings();
    settings.tcpPort = ntohs(address.sin_port);
    rebuildWith(settings);
    const auto printed = setUpLink();
    // The fatal error still saves the flash image.
    EXPECT_EQ(printed.out,
              "hal/TransportLayer: Using TCP/IP\nCreated Socket!\nWriting flash file\n");
    EXPECT_EQ(printed.err,
              "Error binding zop socket to port " + std::to_string(settings.tcpPort) + "\n");
    EXPECT_EQ(printed.exitStatus, FailureExitStatus);
    EXPECT_TRUE(watcher.watched.empty());
}

TEST_F(TcpLinkTest, ListensOnlyOnTheConfiguredAddress)
{
    setUpLink();
    EXPECT_TRUE(TestHost(server->boundPort(), "127.0.0.1").connected);
    EXPECT_FALSE(TestHost(server->boundPort(), "127.0.0.2").connected);
}

TEST(SocketConnectionTest, SendingToAHostThatHasGoneLosesThePackageQuietly)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    SocketConnection connection{FileDescriptor(ends[0])};
    ::close(ends[1]);

    const u_int8 package[] = {0xE7, 0x04, 0x00, 0x02};
    EXPECT_EQ(connection.send(package, 4), -1); // no SIGPIPE ends the test here
    connection.close();
    EXPECT_EQ(connection.send(package, 4), -1);
}

} // namespace
