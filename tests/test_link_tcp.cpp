// The TCP link on real loopback sockets: listening, accepting the host,
// closing and reconnecting, replaced and reset connections, running out of
// descriptors, a host that does not read, teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "links/SocketConnection.h"
#include "links/TcpServer.h"
#include "support/FakeSocketWatcher.h"
#include "support/ForeignClient.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"
#include "support/SimulatorProbe.h"
#include "support/TestTime.h"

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
    ~TcpLinkTest() override
    {
        server.reset();
        if (sim) sim->endHostProgram(); // before the watcher it uses goes
    }

    Settings testSettings() const
    {
        Settings settings;
        settings.tcpPort = 0;          // any free port
        settings.hostProgram = "true"; // a host that ends at once, quietly
        return settings;
    }

    void rebuildWith(const Settings& settings)
    {
        server.reset();
        rebuild(settings);
        sim->useSocketWatcher(hostWatcher);
        server = std::make_unique<TcpServer>(sim->linkContext(), watcher);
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
    FakeSocketWatcher hostWatcher; // the host program's output and end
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
    EXPECT_EQ(sim->wire().bytesInBuffer(), 3);

    first.close();
    const auto closing = printedBy([&] { watcher.deliver(firstConnection); });
    EXPECT_EQ(closing.out, "Client closed\nWaiting for new client!\n");
    EXPECT_FALSE(watcher.isWatched(firstConnection));
    EXPECT_EQ(sim->wire().bytesInBuffer(), 0);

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
    EXPECT_TRUE(probe(*sim).protocol().isAllowedToSend());
    EXPECT_EQ(server->connections(), 2);
}

TEST_F(TcpLinkTest, NewestConnectionIsTheHostAndTheOlderOneIsClosed)
{
    setUpLink();
    TestHost first(server->boundPort());
    const int firstConnection = connectHost(first);
    ASSERT_EQ(first.receive(powerUpPackage.size()), powerUpPackage);
    first.send({0xE7, 0x06}); // the head of a package that never ends

    TestHost second(server->boundPort());
    int secondConnection = -1;
    const auto accepting = printedBy([&] { secondConnection = connectHost(second); });
    EXPECT_EQ(accepting.out, "Client accepted, 1\nGot client!!\nClient closed\n");
    EXPECT_FALSE(watcher.isWatched(firstConnection));
    EXPECT_TRUE(readsEndOfStream(first.socket.get()));
    // A new session: the power-up package again, although the first host
    // held the send token.
    EXPECT_EQ(second.receive(powerUpPackage.size()), powerUpPackage);
    EXPECT_EQ(sim->wire().bytesInBuffer(), 0);

    second.send(acknowledgePackage);
    const auto handled = printedBy([&] { watcher.deliver(secondConnection); });
    EXPECT_EQ(handled.out, "");
    EXPECT_TRUE(probe(*sim).protocol().isAllowedToSend());
}

// On a slow line the panel's packages take their time; what it said while no
// host was there must not reach the next host ahead of its power-up package.
TEST_F(TcpLinkTest, ANewHostOnASlowLineHearsThePowerUpPackageFirst)
{
    Settings settings = testSettings();
    settings.lineLatencyMs = 5;
    settings.lineLatencyGiven = true;
    rebuildWith(settings);
    const auto carryTheLine = [this] {
        for (int step = 0; step < 100 && platform.deadlines.contains(LineTimerId); ++step) {
            platform.clock = std::max(platform.clock, platform.deadlines.at(LineTimerId));
            sim->handleTimer(LineTimerId);
        }
    };
    setUpLink();
    TestHost first(server->boundPort());
    const int firstConnection = connectHost(first);
    carryTheLine();
    ASSERT_EQ(first.receive(powerUpPackage.size()), powerUpPackage);
    first.send(acknowledgePackage);
    watcher.deliver(firstConnection);
    carryTheLine();
    first.close();
    printedBy([&] { watcher.deliver(firstConnection); });

    // The panel goes on ticking with no host; its watchdog goes onto the line.
    for (int tick = 0; tick < 10 && !platform.deadlines.contains(LineTimerId); ++tick) {
        platform.clock += std::chrono::milliseconds(TickPeriodMs);
        sim->handleTimer(TickTimerId);
    }
    ASSERT_TRUE(platform.deadlines.contains(LineTimerId)) << "nothing went onto the line";

    TestHost second(server->boundPort());
    printedBy([&] { connectHost(second); });
    carryTheLine();
    EXPECT_EQ(second.receive(powerUpPackage.size()), powerUpPackage);
}

// Closing with input unread makes the host's system reset the connection:
// the usual end of a host that is killed or stopped in a debugger.
TEST_F(TcpLinkTest, ResetByTheHostIsACloseAndTheNextHostGetsAPowerUp)
{
    setUpLink();
    TestHost first(server->boundPort());
    const int firstConnection = connectHost(first);
    // The power-up package stays unread; the token is with the host now.
    first.send({0xE7, 0x06, 0x00});
    watcher.deliver(firstConnection);
    ASSERT_EQ(sim->wire().bytesInBuffer(), 3);
    first.close();

    const auto closing = printedBy([&] { watcher.deliver(firstConnection); });
    EXPECT_EQ(closing.out, "Client closed\nWaiting for new client!\n");
    EXPECT_EQ(closing.err, "");
    EXPECT_FALSE(closing.exitStatus);
    EXPECT_FALSE(watcher.isWatched(firstConnection));
    EXPECT_TRUE(watcher.isWatched(listeningSocket));
    EXPECT_EQ(sim->wire().bytesInBuffer(), 0);

    TestHost second(server->boundPort());
    const int secondConnection = connectHost(second);
    EXPECT_EQ(second.receive(powerUpPackage.size()), powerUpPackage);
    second.abort(); // and a reset on an explicit abort, too
    const auto aborted = printedBy([&] { watcher.deliver(secondConnection); });
    EXPECT_EQ(aborted.out, "Client closed\nWaiting for new client!\n");

    TestHost third(server->boundPort());
    connectHost(third);
    EXPECT_EQ(third.receive(powerUpPackage.size()), powerUpPackage);
    EXPECT_EQ(server->connections(), 3);
}

TEST_F(TcpLinkTest, OutOfDescriptorsPausesAcceptingAndSaysSoOnce)
{
    setUpLink();
    TestHost host(server->boundPort()); // waits in the listen queue

    const auto failing = printedBy([&] {
        DescriptorShortage shortage;
        watcher.deliver(listeningSocket);
    });
    EXPECT_EQ(failing.out, "");
    EXPECT_EQ(failing.err, "Error accepting client connection!, error=24\n");
    EXPECT_FALSE(failing.exitStatus);
    EXPECT_FALSE(watcher.isWatched(listeningSocket)) << "would wake up at once again";
    const int resumeTimer = watcher.lastWatched;

    // Still short when the pause ends: tried again, not said again.
    const auto again = printedBy([&] {
        DescriptorShortage shortage;
        watcher.deliver(resumeTimer);
        watcher.deliver(listeningSocket);
    });
    EXPECT_EQ(again.err, "");
    EXPECT_FALSE(again.exitStatus);
    EXPECT_FALSE(watcher.isWatched(listeningSocket));

    watcher.deliver(resumeTimer);
    EXPECT_FALSE(watcher.isWatched(resumeTimer));
    const auto accepting = printedBy([&] { watcher.deliver(listeningSocket); });
    EXPECT_EQ(accepting.out, "Client accepted, 0\nGot client!!\n");
    EXPECT_EQ(host.receive(powerUpPackage.size()), powerUpPackage);

    server->tearDownCommunication();
    EXPECT_TRUE(watcher.watched.empty());
}

// A host that does not read: numbered packages of an odd length (so that a
// cut one shows), sent until well past the point where the kernel's buffers
// and the backlog are full, then read at last.
class HostThatDoesNotReadTest : public TcpLinkTest {
protected:
    static constexpr int length = 201;

    static std::vector<u_int8> numbered(int number)
    {
        std::vector<u_int8> package(length, 0x55);
        package[0] = 0xE7;
        package[1] = length;
        package[2] = 0x00;
        package[3] = 0x04;
        package[4] = static_cast<u_int8>(number);
        package[5] = static_cast<u_int8>(number >> 8);
        package[6] = static_cast<u_int8>(number >> 16);
        return package;
    }
    static int numberOf(const std::vector<u_int8>& package)
    {
        return package[4] | package[5] << 8 | package[6] << 16;
    }

    // Sends numbered packages from `next` on until the connection is full,
    // and 2000 more; returns what the program printed meanwhile.
    Printed floodUntilFull(int connection)
    {
        return printedBy([&] {
            while (next < 200000 && !watcher.writable.contains(connection))
                sim->wire().send(numbered(next++).data(), length);
            for (int extra = 0; extra < 2000; ++extra)
                sim->wire().send(numbered(next++).data(), length);
        });
    }

    // Reads as a host that reads at last, playing the event loop for the
    // backlog meanwhile; once the backlog is out, one more package follows.
    // Returns the numbers of the packages read, up to that last one; every
    // one must come whole.
    std::vector<int> readAtLast(TestHost& host, int connection)
    {
        const int last = next++;
        bool lastSent = false;
        std::vector<int> numbers;
        std::vector<u_int8> pending;
        const auto giveUp =
            std::chrono::steady_clock::now() + zop::test::hangBound(std::chrono::seconds(10));
        while ((numbers.empty() || numbers.back() != last) &&
               std::chrono::steady_clock::now() < giveUp) {
            if (watcher.writable.contains(connection)) {
                pollfd room{connection, POLLOUT, 0};
                if (::poll(&room, 1, 0) == 1) watcher.deliverWritable(connection);
            } else if (!lastSent) {
                sim->wire().send(numbered(last).data(), length);
                lastSent = true;
            }
            pollfd input{host.socket.get(), POLLIN, 0};
            if (::poll(&input, 1, 10) != 1) continue;
            u_int8 chunk[65536];
            const auto got = ::recv(host.socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got <= 0) continue;
            pending.insert(pending.end(), chunk, chunk + got);
            for (; pending.size() >= length;
                 pending.erase(pending.begin(), pending.begin() + length)) {
                const std::vector<u_int8> package(pending.begin(), pending.begin() + length);
                if (package != numbered(numberOf(package))) {
                    ADD_FAILURE() << "package " << numbers.size() << " is not whole";
                    return numbers;
                }
                numbers.push_back(numberOf(package));
            }
        }
        EXPECT_TRUE(pending.empty()) << "a package was cut";
        EXPECT_EQ(numbers.empty() ? -1 : numbers.back(), last) << "the last package did not come";
        return numbers;
    }

    int next = 0; // the number of the next package sent
};

// Whole packages in the order they were sent, some dropped in between (the
// kernel may make room in the middle of the flood, so later packages may
// follow a run of dropped ones). The drop is said once per backlog: again
// for a second one after the first has drained.
TEST_F(HostThatDoesNotReadTest, GetsWholePackagesOnlyAndDropsAreSaidOncePerBacklog)
{
    setUpLink();
    TestHost host(server->boundPort());
    const int connection = connectHost(host);
    ASSERT_EQ(host.receive(powerUpPackage.size()), powerUpPackage);
    // Small fixed buffers on both sides, so that the kernel cannot make room
    // for everything however it tunes them.
    const int small = 4096;
    ::setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(host.socket.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    for (int backlog = 1; backlog <= 2; ++backlog) {
        SCOPED_TRACE("backlog " + std::to_string(backlog));
        const int first = next;
        const auto flooding = floodUntilFull(connection);
        ASSERT_TRUE(watcher.writable.contains(connection)) << "the socket never filled up";
        EXPECT_EQ(flooding.err, "Host does not read its connection: dropping packages\n");
        const int offered = next - first;

        const auto numbers = readAtLast(host, connection);
        ASSERT_GE(numbers.size(), 2u);
        EXPECT_EQ(numbers.front(), first);
        EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()),
                  numbers.end())
            << "not in strictly increasing order";
        EXPECT_LT(static_cast<int>(numbers.size()) - 1, offered) << "nothing was dropped";
        EXPECT_FALSE(watcher.writable.contains(connection));
    }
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
    EXPECT_EQ(printed.err, "Error binding zop socket to port " + std::to_string(settings.tcpPort) +
                               "\nCannot listen on 127.0.0.1:" + std::to_string(settings.tcpPort) +
                               ": Address already in use\n");
    EXPECT_EQ(printed.exitStatus, FailureExitStatus);
    EXPECT_TRUE(watcher.watched.empty());
}

// Another user of the machine must not read or erase the flash image, nor
// push the host off: on the loopback address only the simulator's own user
// gets in. The refusal is reported once, however often the user comes back.
TEST_F(TcpLinkTest, AHostOfAnotherUserIsRefusedOnTheLoopbackAddress)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    setUpLink();
    TestHost host(server->boundPort());
    const int hostConnection = connectHost(host);
    ASSERT_EQ(host.receive(powerUpPackage.size()), powerUpPackage);

    for (const char* expectedReport :
         {"Host link: refused a connection from user 65534, not the simulator's user 0 "
          "(-host-any-user lets every local user in)\n",
          ""}) {
        ForeignClient other(nobodyUser, server->boundPort(), "");
        ASSERT_TRUE(other.connected());
        const auto refusing = printedBy([&] { watcher.deliver(listeningSocket); });
        EXPECT_EQ(refusing.err, expectedReport);
        EXPECT_EQ(refusing.out, "");
        EXPECT_EQ(other.reply(), "") << "closed without a package";
    }
    EXPECT_EQ(server->connections(), 1);
    EXPECT_TRUE(watcher.isWatched(hostConnection)) << "the host was pushed off";
}

// -host-any-user, or an address other than the loopback one, lets every
// user in, as before.
TEST_F(TcpLinkTest, EveryLocalUserGetsInWhenTheSettingsSaySo)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    struct Case {
        const char* listenAddress;
        bool hostAnyUser;
    };
    for (const Case& c : {Case{"127.0.0.1", true}, Case{"0.0.0.0", false}}) {
        SCOPED_TRACE(c.listenAddress);
        Settings settings = testSettings();
        settings.listenAddress = c.listenAddress;
        settings.hostAnyUser = c.hostAnyUser;
        rebuildWith(settings);
        setUpLink();
        ForeignClient other(nobodyUser, server->boundPort(), "", powerUpPackage.size());
        ASSERT_TRUE(other.connected());
        const auto accepting = printedBy([&] { watcher.deliver(listeningSocket); });
        EXPECT_EQ(accepting.err, "");
        const std::string reply = other.reply();
        EXPECT_EQ(std::vector<u_int8>(reply.begin(), reply.end()), powerUpPackage);
        server->tearDownCommunication();
    }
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
    SocketConnection connection{sockets::Socket(ends[0])};
    ::close(ends[1]);

    const u_int8 package[] = {0xE7, 0x04, 0x00, 0x02};
    EXPECT_EQ(connection.send(package, 4), -1); // no SIGPIPE ends the test here
    connection.close();
    EXPECT_EQ(connection.send(package, 4), -1);
}

} // namespace
