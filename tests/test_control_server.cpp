#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "app/Automation.h"
#include "automation/ControlCommands.h"
#include "automation/ControlServer.h"
#include "platform/FileDescriptor.h"
#include "support/FakeSocketWatcher.h"
#include "support/ForeignClient.h"
#include "support/HostPackages.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"
#include "support/TestTime.h"

namespace {

class ControlServerTest : public SimulatorFixture {
protected:
    ControlServerTest()
    {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(server.listen(0));
        listeningFd = watcher.lastWatched;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Control channel listening on 127.0.0.1:" + std::to_string(server.port()) + "\n");
    }

    struct Client {
        FileDescriptor socket;
        int serverFd;
    };

    sockaddr_in serverAddress() const
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(server.port()));
        return address;
    }

    Client connectClient()
    {
        FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = serverAddress();
        EXPECT_EQ(
            ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
        watcher.deliver(listeningFd);
        return {std::move(socket), watcher.lastWatched};
    }

    // Sends `text` and plays the event loop for the client's connection
    // until the server has done all it can with it.
    void write(Client& client, const std::string& text)
    {
        ASSERT_EQ(::send(client.socket.get(), text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
        watcher.deliver(client.serverFd);
        watcher.serveWhileReady(client.serverFd);
    }

    // Everything the server has written to the client by now.
    static std::string received(Client& client)
    {
        std::string text;
        char chunk[65536];
        pollfd readable{client.socket.get(), POLLIN, 0};
        while (::poll(&readable, 1, 100) == 1) {
            const ssize_t count = ::recv(client.socket.get(), chunk, sizeof chunk, 0);
            if (count <= 0) break;
            text.append(chunk, static_cast<std::size_t>(count));
        }
        return text;
    }

    Milliseconds now = 0;
    FakeSocketWatcher watcher;
    ControlCommands commands{*sim, [this] { return now; }};
    ControlServer server{commands, watcher, [this] { return now; }};
    int listeningFd = -1;
};

TEST_F(ControlServerTest, AnswersEveryLineInOrderWhateverTheLineEnds)
{
    Client client = connectClient();
    write(client, "key-state\r\npress Up\nkey");
    write(client, "-state\n");
    EXPECT_EQ(received(client), "ok 0x0000\nok\nok 0x0100\n");
}

TEST_F(ControlServerTest, AWaitHoldsBackTheClientsNextLinesButNotOtherClients)
{
    Client waiting = connectClient();
    Client other = connectClient();
    write(waiting, "wait 1000 package Display\nkey-state\n");
    write(other, "press Up\n");
    EXPECT_EQ(received(other), "ok\n");
    EXPECT_EQ(received(waiting), "");

    receive(clearPackage());
    commands.poll();
    watcher.serveWhileReady(waiting.serverFd);
    EXPECT_EQ(received(waiting), "ok\nok 0x0100\n");
}

// A client that leaves during a wait takes the wait with it at once: what
// the wait holds (a reference picture, say) does not stay until its
// timeout, and a click lets go of its key.
TEST_F(ControlServerTest, AClientThatLeavesWhileWaitingTakesItsWaitAlong)
{
    for (const char* wait : {"wait 100000 package Display\n", "click Up 100000\n"}) {
        SCOPED_TRACE(wait);
        Client client = connectClient();
        write(client, wait);
        ASSERT_EQ(commands.waitsInProgress(), 1u);
        ::shutdown(client.socket.get(), SHUT_RDWR);
        watcher.deliver(client.serverFd);
        EXPECT_EQ(server.clientCount(), 0u);
        EXPECT_FALSE(watcher.isWatched(client.serverFd));
        EXPECT_EQ(commands.waitsInProgress(), 0u);
        EXPECT_EQ(sim->view().keyStatusWord(), 0);
    }
}

// A client's lines run one per wake-up of its socket: the host's link,
// woken at the same time, waits for one command of it at most.
TEST_F(ControlServerTest, EachWakeUpRunsOneCommand)
{
    Client client = connectClient();
    std::string lines;
    for (int i = 0; i < 20; ++i)
        lines += "key-state\n";
    ASSERT_EQ(::send(client.socket.get(), lines.data(), lines.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(lines.size()));
    watcher.deliver(client.serverFd);
    EXPECT_EQ(received(client), "ok 0x0000\n");
    watcher.deliverWritable(client.serverFd);
    EXPECT_EQ(received(client), "ok 0x0000\n");
    watcher.serveWhileReady(client.serverFd);
    std::string rest;
    for (int i = 0; i < 18; ++i)
        rest += "ok 0x0000\n";
    EXPECT_EQ(received(client), rest);
    EXPECT_TRUE(watcher.isWatched(client.serverFd));
    EXPECT_FALSE(watcher.writable.contains(client.serverFd)) << "nothing left to do";
}

TEST_F(ControlServerTest, AnOverlongLineIsRefusedAndTheClientDropped)
{
    Client client = connectClient();
    write(client, std::string(ControlServer::maximumLineLength + 1, 'x'));
    EXPECT_EQ(received(client), "error line too long\n");
    EXPECT_EQ(server.clientCount(), 0u);
}

TEST_F(ControlServerTest, AnotherServerCannotTakeAPortInUse)
{
    FakeSocketWatcher otherWatcher;
    ControlServer other(commands, otherWatcher, [this] { return now; });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(other.listen(server.port()));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr().rfind(
            "Control channel: cannot listen on 127.0.0.1:" + std::to_string(server.port()), 0),
        0u);
}

TEST_F(ControlServerTest, AControlChannelThatCannotBeOpenedIsFatal)
{
    Settings settings;
    settings.controlPort = server.port();
    Simulator other(platform, settings, artwork, scratch / "other-flash.bin");
    const Printed printed = printedBy([&] { startAutomation(other, watcher, [] { return 0; }); });
    EXPECT_EQ(printed.exitStatus, FailureExitStatus);
    EXPECT_NE(printed.err.find("Control channel: cannot listen on 127.0.0.1:"), std::string::npos);
}

// An idle control channel costs no wakeups: the poll timer runs only while
// a wait is in progress, and the sockets wake the program otherwise.
TEST_F(ControlServerTest, ThePollTimerRunsOnlyWhileAWaitIsInProgress)
{
    Settings settings;
    settings.controlPort = 0;
    Simulator other(platform, settings, artwork, scratch / "other-flash.bin");
    FakeSocketWatcher otherWatcher;
    testing::internal::CaptureStdout();
    const std::unique_ptr<AutomationSession> session =
        startAutomation(other, otherWatcher, [this] { return now; });
    testing::internal::GetCapturedStdout();
    ASSERT_NE(session, nullptr);
    const int listening = otherWatcher.lastWatched;
    EXPECT_FALSE(platform.timers.contains(ControlPollTimerId));

    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = serverAddress();
    address.sin_port = htons(static_cast<uint16_t>(session->controlPort()));
    ASSERT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    otherWatcher.deliver(listening);
    Client client{std::move(socket), otherWatcher.lastWatched};
    auto send = [&](const std::string& text) {
        ASSERT_EQ(::send(client.socket.get(), text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
        otherWatcher.deliver(client.serverFd);
    };

    send("key-state\n");
    EXPECT_EQ(received(client), "ok 0x0000\n");
    EXPECT_FALSE(platform.timers.contains(ControlPollTimerId));

    send("wait 1000 package Display\n");
    EXPECT_EQ(platform.timers[ControlPollTimerId], ControlPollPeriodMs);
    other.handleTimer(ControlPollTimerId);
    EXPECT_TRUE(platform.timers.contains(ControlPollTimerId)) << "the wait is not over yet";

    now = 1000;
    other.handleTimer(ControlPollTimerId);
    EXPECT_EQ(received(client).rfind("error timeout", 0), 0u);
    EXPECT_FALSE(platform.timers.contains(ControlPollTimerId));
}

// The most a TCP socket's receive or send buffer grows to ("tcp_rmem",
// "tcp_wmem").
std::size_t largestSocketBuffer(const std::string& which)
{
    std::size_t smallest = 0, initial = 0, largest = 0;
    std::ifstream("/proc/sys/net/ipv4/" + which) >> smallest >> initial >> largest;
    return largest;
}

// A client that sends without reading is no longer read from once its
// socket cannot take its replies: its commands wait in its own connection,
// it costs the panel nothing more, and others go on. When it reads again,
// its replies come whole and in order.
TEST_F(ControlServerTest, AClientThatDoesNotReadIsNoLongerRead)
{
    Client greedy = connectClient();
    std::string lines;
    for (int i = 0; i < 4000; ++i)
        lines += "lcd\n"; // about 10 KiB of reply each
    bool heldUp = false;
    for (int round = 0; round < 10000 && !heldUp; ++round) {
        const ssize_t count =
            ::send(greedy.socket.get(), lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ASSERT_TRUE(count > 0 || errno == EAGAIN) << std::strerror(errno);
        heldUp = count < 0; // the server no longer reads
        watcher.serveWhileReady(greedy.serverFd);
    }
    ASSERT_TRUE(heldUp);
    EXPECT_EQ(server.clientCount(), 1u);
    EXPECT_FALSE(watcher.isWatched(greedy.serverFd));
    EXPECT_TRUE(watcher.writable.contains(greedy.serverFd));

    Client other = connectClient();
    write(other, "key-state\n");
    EXPECT_EQ(received(other), "ok 0x0000\n");

    // Reading again, it is served again: more replies than the kernel's
    // buffers can hold, every one whole and in order.
    const std::size_t replySize = 10324;
    const std::size_t wanted = (largestSocketBuffer("tcp_rmem") + largestSocketBuffer("tcp_wmem")) /
                                   replySize * replySize +
                               100 * replySize;
    std::string replies;
    char chunk[65536];
    for (int round = 0; round < 1000000 && replies.size() < wanted; ++round) {
        watcher.serveWhileReady(greedy.serverFd);
        const ssize_t count = ::recv(greedy.socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (count > 0) replies.append(chunk, static_cast<std::size_t>(count));
    }
    ASSERT_GE(replies.size(), wanted);
    replies.resize(wanted);
    for (std::size_t at = 0; at < replies.size(); at += replySize)
        ASSERT_EQ(replies.compare(at, replySize, replies, 0, replySize), 0) << "at " << at;
}

// What the socket does not take at once goes out when it has room, whole
// and in order.
TEST_F(ControlServerTest, RepliesTheClientIsSlowToTakeArriveWholeLater)
{
    Client slow = connectClient();
    std::string lines;
    for (int i = 0; i < 60; ++i)
        lines += "lcd\n";
    write(slow, lines);
    std::string text;
    char chunk[65536];
    for (int round = 0; round < 1000 && text.size() < 60 * 10324; ++round) {
        watcher.serveWhileReady(slow.serverFd);
        const ssize_t count = ::recv(slow.socket.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (count > 0) text.append(chunk, static_cast<std::size_t>(count));
    }
    ASSERT_EQ(text.size(), 60u * 10324);
    const std::string one = text.substr(0, 10324);
    for (std::size_t at = 0; at < text.size(); at += one.size())
        ASSERT_EQ(text.compare(at, one.size(), one), 0) << "at " << at;
    EXPECT_EQ(server.clientCount(), 1u);
}

TEST_F(ControlServerTest, CommandsQueuedBehindAWaitAreBounded)
{
    Client client = connectClient();
    write(client, "wait 100000 package Display\n");
    std::string lines;
    for (std::size_t i = 0; i < ControlServer::maximumPendingLines; ++i)
        lines += "k\n";
    write(client, lines);
    EXPECT_EQ(server.clientCount(), 1u); // exactly at the bound
    write(client, "key-state\n");
    EXPECT_EQ(received(client), "error more than 1000 commands waiting\n");
    EXPECT_EQ(server.clientCount(), 0u);
}

// What a client running as `user` is told when it connects and sends a
// command, and what the server writes on standard error meanwhile.
struct ForeignClientOutcome {
    std::string reply;
    std::string err;
};

class ControlServerAccessTest : public ControlServerTest {
protected:
    ForeignClientOutcome connectAs(uid_t user)
    {
        ForeignClient client(user, server.port(), "press Up\n");
        EXPECT_TRUE(client.connected());
        testing::internal::CaptureStderr();
        watcher.deliver(listeningFd);
        ForeignClientOutcome outcome;
        outcome.err = testing::internal::GetCapturedStderr();
        outcome.reply = client.reply();
        return outcome;
    }
};

// Root too: a client running as another user is refused and told why in one
// line. The refusal is reported once: another user cannot flood the
// simulator's standard error by connecting again and again.
TEST_F(ControlServerAccessTest, AClientOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
    const ForeignClientOutcome first = connectAs(nobodyUser);
    EXPECT_EQ(first.reply, "error refused: user 65534, not the simulator's user 0\n");
    EXPECT_EQ(first.err, "Control channel: refused a connection from user 65534, not the "
                         "simulator's user 0\n");
    const ForeignClientOutcome again = connectAs(nobodyUser);
    EXPECT_EQ(again.reply, first.reply);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(server.clientCount(), 0u);
    EXPECT_EQ(sim->view().keyStatusWord(), 0);
}

// Out of descriptors the listener stays readable: accepting rests instead
// of spinning, and takes up again after the pause.
TEST_F(ControlServerTest, AcceptingRestsWhileOutOfDescriptors)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = serverAddress();
    ASSERT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    testing::internal::CaptureStderr();
    // No descriptor free: the lowest one free becomes the limit.
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(::dup(0));
    ::close(static_cast<int>(tight.rlim_cur));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    watcher.deliver(listeningFd);
    bool pausedWhileFull = !watcher.isWatched(listeningFd);
    // Still full after the pause: paused again, without a second report.
    now += ControlServer::acceptPause.count();
    server.poll();
    if (watcher.isWatched(listeningFd)) watcher.deliver(listeningFd);
    pausedWhileFull = pausedWhileFull && !watcher.isWatched(listeningFd);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(pausedWhileFull);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Control channel: cannot accept a connection: Too many open files; trying again "
              "in 100 ms\n");
    EXPECT_EQ(server.clientCount(), 0u);

    now += ControlServer::acceptPause.count() - 1;
    server.poll(); // too early
    EXPECT_FALSE(watcher.isWatched(listeningFd));
    ++now;
    server.poll();
    ASSERT_TRUE(watcher.isWatched(listeningFd));
    watcher.deliver(listeningFd);
    EXPECT_EQ(server.clientCount(), 1u);
}

// Asking the kernel who connected takes a descriptor: when none is left,
// the refusal says so instead of blaming the peer.
TEST_F(ControlServerTest, APeerRefusedForWantOfDescriptorsIsToldWhy)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = serverAddress();
    ASSERT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    testing::internal::CaptureStderr();
    {
        DescriptorShortage shortage(1); // one for the accepted connection
        watcher.deliver(listeningFd);
    }
    const std::string why = "a peer whose user cannot be told: no file descriptor left to ask "
                            "who it is (Too many open files)";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Control channel: refused a connection from " + why + "\n");
    EXPECT_EQ(server.clientCount(), 0u);
    char reply[256] = {};
    ASSERT_GT(::recv(socket.get(), reply, sizeof reply - 1, 0), 0);
    EXPECT_EQ(std::string(reply), "error refused: " + why + "\n");
}

class ControlSocketTest : public SimulatorFixture {
protected:
    std::filesystem::path socketPath() const { return scratch / "control.sock"; }

    static FileDescriptor connectTo(const std::filesystem::path& path)
    {
        FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0)
            return FileDescriptor();
        return socket;
    }

    std::string listenFails()
    {
        FakeSocketWatcher otherWatcher;
        ControlServer other(commands, otherWatcher, clock);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(other.listenUnix(socketPath()));
        return testing::internal::GetCapturedStderr();
    }

    FakeSocketWatcher watcher;
    const Clock clock = [] { return Milliseconds{0}; };
    ControlCommands commands{*sim, clock};
};

TEST_F(ControlSocketTest, ServesItsUserOnASocketOnlyTheUserCanOpen)
{
    {
        ControlServer server(commands, watcher, clock);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(server.listenUnix(socketPath()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Control channel listening on " + socketPath().string() + "\n");
        const int listeningFd = watcher.lastWatched;
        struct stat status {};
        ASSERT_EQ(::lstat(socketPath().c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0600u);

        FileDescriptor client = connectTo(socketPath());
        ASSERT_TRUE(client.isOpen());
        watcher.deliver(listeningFd);
        ASSERT_EQ(server.clientCount(), 1u);
        ASSERT_EQ(::send(client.get(), "press Up\n", 9, MSG_NOSIGNAL), 9);
        watcher.deliver(watcher.lastWatched);
        char reply[16] = {};
        pollfd readable{client.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, zop::test::hangBoundMs(std::chrono::seconds(5))), 1);
        EXPECT_EQ(std::string(reply, static_cast<std::size_t>(
                                         ::recv(client.get(), reply, sizeof reply, 0))),
                  "ok\n");

        // A second simulator does not take over a socket in use.
        EXPECT_EQ(listenFails(), "Control channel: cannot listen on " + socketPath().string() +
                                     ": a socket there is in use\n");
    }
    // Removed at the end.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath())));
}

TEST_F(ControlSocketTest, ReplacesAStaleSocketButNothingElse)
{
    {
        FileDescriptor stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
    } // closed without removing its file, as a simulator that crashed leaves it
    {
        ControlServer server(commands, watcher, clock);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(server.listenUnix(socketPath()));
        testing::internal::GetCapturedStdout();
    }

    std::ofstream(socketPath()) << "precious";
    EXPECT_EQ(listenFails(), "Control channel: cannot listen on " + socketPath().string() +
                                 ": something other than a socket is there\n");
    std::filesystem::remove(socketPath());
    std::filesystem::create_symlink(scratch / "elsewhere", socketPath());
    EXPECT_EQ(listenFails(), "Control channel: cannot listen on " + socketPath().string() +
                                 ": something other than a socket is there\n");
    EXPECT_TRUE(std::filesystem::is_symlink(socketPath()));
}

} // namespace
