// The peer check on real descriptors: the simulator's own user is served
// over a Unix socket and the loopback address; a peer whose user cannot be
// told is refused, as another user's is.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"
#include "platform/PeerUser.h"

namespace {

// Both ends of a TCP connection on 127.0.0.1: {client, accepted}.
std::pair<FileDescriptor, FileDescriptor> loopbackConnection()
{
    FileDescriptor listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listening.get(), 1), 0);
    EXPECT_EQ(::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    FileDescriptor accepted(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return {std::move(client), std::move(accepted)};
}

TEST(PeerUser, TheSimulatorsOwnUserIsServed)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const FileDescriptor ours(pair[0]), theirs(pair[1]);
    EXPECT_EQ(peerUserRefusal(ours.get()), std::nullopt) << "Unix socket";

    const auto [client, accepted] = loopbackConnection();
    ASSERT_TRUE(accepted.isOpen());
    EXPECT_EQ(peerUserRefusal(accepted.get()), std::nullopt) << "loopback";
}

// The lookup fails: a descriptor that is no socket, whose other end nobody
// can tell.
TEST(PeerUser, APeerWhoseUserCannotBeToldIsRefused)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    EXPECT_EQ(peerUserRefusal(readEnd.get()), "a peer whose user cannot be told");
}

} // namespace
