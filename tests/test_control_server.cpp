#include <gtest/gtest.h>

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "control/Automation.h"
#include "control/ControlCommands.h"
#include "control/ControlServer.h"
#include "link/FileDescriptor.h"
#include "support/FakeSocketWatcher.h"
#include "support/HostPackages.h"
#include "support/LinkTestSupport.h"
#include "support/SimulatorFixture.h"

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

    Client connectClient()
    {
        FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(server.port()));
        EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
                  0);
        watcher.deliver(listeningFd);
        return {std::move(socket), watcher.lastWatched};
    }

    void write(Client& client, const std::string& text)
    {
        ASSERT_EQ(::send(client.socket.get(), text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
        watcher.deliver(client.serverFd);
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
    ControlServer server{commands, watcher};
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
    EXPECT_EQ(received(waiting), "ok\nok 0x0100\n");
}

TEST_F(ControlServerTest, AClientThatLeavesWhileWaitingIsForgotten)
{
    Client client = connectClient();
    write(client, "wait 1000 package Display\n");
    ::shutdown(client.socket.get(), SHUT_RDWR);
    watcher.deliver(client.serverFd);
    EXPECT_EQ(server.clientCount(), 0u);
    EXPECT_FALSE(watcher.isWatched(client.serverFd));
    receive(clearPackage());
    commands.poll(); // the wait ends with nobody to answer
}

TEST_F(ControlServerTest, AnOverlongLineIsRefusedAndTheClientDropped)
{
    Client client = connectClient();
    write(client, std::string(ControlServer::maximumLineLength + 1, 'x'));
    watcher.deliver(client.serverFd); // the rest of it
    EXPECT_EQ(received(client), "error line too long\n");
    EXPECT_EQ(server.clientCount(), 0u);
}

TEST_F(ControlServerTest, AnotherServerCannotTakeAPortInUse)
{
    FakeSocketWatcher otherWatcher;
    ControlServer other(commands, otherWatcher);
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

} // namespace
