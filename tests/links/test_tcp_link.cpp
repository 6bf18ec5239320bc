// The TCP link on the headless program's event loop, with real sockets: the
// same cases on POSIX systems and on Windows, where the sockets are
// Winsock's and the loop waits for them through Asio.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "eventloop/EventLoop.h"
#include "links/TcpServer.h"
#include "support/TestTime.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using asio::ip::tcp;

// The application's side: keeps the host's connection and what came on it.
class Host : public LinkEvents {
public:
    StreamConnection* connection = nullptr;
    std::string address;
    Bytes received;
    int opened = 0;
    int closed = 0;
    bool failed = false;

    void hostLinkOpened(StreamConnection& opened) override
    {
        connection = &opened;
        ++this->opened;
    }
    void hostLinkOpened(SerialPort&) override { ADD_FAILURE() << "a TCP link opened a port"; }
    bool hostBytesWaiting() override
    {
        std::uint8_t chunk[256];
        const int count = connection->receive(chunk, sizeof chunk);
        if (count <= 0) return false;
        received.insert(received.end(), chunk, chunk + count);
        return true;
    }
    void hostConnectionLost() override {}
    void linkReady(const std::string& hostAddress) override { address = hostAddress; }
    void hostLinkClosed() override { ++closed; }
    void hostLinkReleased() override { connection = nullptr; }
    void linkFailed() override { failed = true; }
};

class TcpLink : public testing::Test {
protected:
    EventLoop loop;
    Host host;
    std::unique_ptr<TcpServer> server;
    asio::io_context clients;

    void listen(int port = 0)
    {
        LinkSettings settings;
        settings.tcpPort = port;
        server = std::make_unique<TcpServer>(LinkContext{host, settings}, loop);
        server->setupCommunication();
    }

    // A host that connects to the link, as a host program would.
    tcp::socket connect()
    {
        tcp::socket socket(clients);
        socket.connect({asio::ip::make_address("127.0.0.1"),
                        static_cast<unsigned short>(server->boundPort())});
        socket.set_option(tcp::no_delay(true));
        return socket;
    }

    template <typename Condition> bool turnUntil(Condition done)
    {
        return zop::test::eventually(done, [&] { loop.runOnce(std::chrono::milliseconds(10)); });
    }
};

Bytes package(std::uint8_t fill, std::size_t length)
{
    return Bytes(length, fill);
}

TEST_F(TcpLink, TheNewestHostTalksAndAnOlderOneIsClosed)
{
    listen();
    ASSERT_FALSE(host.failed);
    EXPECT_EQ(host.address, "tcp:127.0.0.1:" + std::to_string(server->boundPort()));

    tcp::socket first = connect();
    ASSERT_TRUE(turnUntil([&] { return host.opened == 1; }));
    asio::write(first, asio::buffer(std::string("from the host")));
    ASSERT_TRUE(turnUntil([&] { return host.received.size() == 13; }));
    EXPECT_EQ(std::string(host.received.begin(), host.received.end()), "from the host");

    const Bytes reply = package(0x42, 300);
    EXPECT_EQ(host.connection->send(reply.data(), static_cast<int>(reply.size())), 300);
    Bytes got(reply.size());
    asio::read(first, asio::buffer(got));
    EXPECT_EQ(got, reply);

    // A second host: the first one's connection ends in order.
    tcp::socket second = connect();
    ASSERT_TRUE(turnUntil([&] { return host.opened == 2; }));
    EXPECT_EQ(host.closed, 1);
    asio::error_code end;
    std::uint8_t byte = 0;
    first.read_some(asio::buffer(&byte, 1), end);
    EXPECT_EQ(end, asio::error::eof);

    // The second leaves: the link waits for the next.
    const int closedBefore = host.closed;
    second.close();
    ASSERT_TRUE(turnUntil([&] { return host.closed > closedBefore; }));
    EXPECT_FALSE(host.failed);
}

// A host that does not read fills the socket: what does not fit waits and
// follows in order once the host reads, and only whole packages are lost.
TEST_F(TcpLink, AHostThatDoesNotReadGetsWholePackagesInOrder)
{
    listen();
    tcp::socket client = connect();
    ASSERT_TRUE(turnUntil([&] { return host.opened == 1; }));

    constexpr std::size_t packageLength = 1000;
    std::size_t sent = 0;
    testing::internal::CaptureStderr();
    for (std::uint8_t n = 0; host.connection->send(package(n, packageLength).data(),
                                                   static_cast<int>(packageLength)) > 0;
         ++n)
        sent += packageLength;
    // Lost only once the socket was full and the backlog too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Host does not read its connection: dropping packages\n");
    EXPECT_GT(sent, SocketConnection::backlogLimit);

    Bytes got(sent);
    std::size_t read = 0;
    while (read < sent) {
        asio::error_code error;
        client.non_blocking(true);
        const std::size_t count =
            client.read_some(asio::buffer(got.data() + read, sent - read), error);
        if (error == asio::error::would_block) {
            ASSERT_TRUE(turnUntil([&] { return client.available() > 0; }))
                << read << " of " << sent;
            continue;
        }
        ASSERT_FALSE(error) << error.message();
        read += count;
    }
    for (std::size_t i = 0; i < sent; ++i)
        ASSERT_EQ(got[i], static_cast<std::uint8_t>(i / packageLength)) << "byte " << i;
}

TEST_F(TcpLink, APortThatIsTakenFailsTheLink)
{
    listen();
    const int taken = server->boundPort();
    Host other;
    testing::internal::CaptureStderr();
    LinkSettings settings;
    settings.tcpPort = taken;
    TcpServer second(LinkContext{other, settings}, loop);
    second.setupCommunication();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(other.failed);
    EXPECT_NE(errors.find("Cannot listen on 127.0.0.1:" + std::to_string(taken) + ": "),
              std::string::npos)
        << errors;
}

} // namespace
