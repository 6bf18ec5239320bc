#include "support/ForeignClient.h"

#include "support/TestTime.h"

#include <cerrno>
#include <cstdio>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Only a bound on a hang: a server that neither answers nor closes.
const int replyWaitMs = zop::test::hangBoundMs(std::chrono::seconds(20));

// In the child: tells the parent whether it connected ('c' or 'x'), then
// hands on what it reads.
[[noreturn]] void runClient(uid_t user, int port, const std::string& text, std::size_t enough,
                            int toParent)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(3);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        (void)!::write(toParent, "x", 1);
        ::_exit(4);
    }
    (void)!::write(toParent, "c", 1);
    (void)!::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
    char chunk[4096];
    for (std::size_t received = 0; received < enough;) {
        pollfd readable{socket, POLLIN, 0};
        if (::poll(&readable, 1, replyWaitMs) != 1) break;
        const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
        if (count <= 0) break;
        (void)!::write(toParent, chunk, static_cast<std::size_t>(count));
        received += static_cast<std::size_t>(count);
    }
    ::_exit(0);
}

} // namespace

ForeignClient::ForeignClient(uid_t user, int port, std::string text, std::size_t enough)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    child = ::fork();
    if (child == 0) runClient(user, port, text, enough, report[1]);
    ::close(report[1]);
    fromChild = FileDescriptor(report[0]);
    char connectedOrNot = 0;
    wasConnected =
        child > 0 && ::read(fromChild.get(), &connectedOrNot, 1) == 1 && connectedOrNot == 'c';
}

ForeignClient::~ForeignClient()
{
    reply();
}

std::string ForeignClient::reply()
{
    std::string text;
    char chunk[4096];
    for (ssize_t count;
         fromChild.isOpen() && (count = ::read(fromChild.get(), chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(count));
    fromChild.close();
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    child = -1;
    return text;
}
