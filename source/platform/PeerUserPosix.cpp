#include "platform/PeerUser.h"

#include <cerrno>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"

namespace {

constexpr int diagnosticsTimeoutMs = 1000;

// The peer's user, or the errno that kept it from being found (0: the
// kernel had no answer).
struct PeerLookup {
    std::optional<uid_t> user;
    int error = 0;
};

PeerLookup unixPeerUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return {{}, errno};
    return {credentials.uid};
}

// Asks the kernel for the socket at the other end: on the loopback address
// it is on this machine, and its entry names the user that created it.
PeerLookup loopbackPeerUser(const sockaddr_in& ours, const sockaddr_in& theirs)
{
    FileDescriptor diagnostics(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics.isOpen()) return {{}, errno};
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The peer's socket: its own end is our peer address, its far end us.
    message.request.id.idiag_sport = theirs.sin_port;
    message.request.id.idiag_dport = ours.sin_port;
    message.request.id.idiag_src[0] = theirs.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = ours.sin_addr.s_addr;
    message.request.id.idiag_if = 0;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diagnostics.get(), &message, sizeof message, 0,
                 reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return {{}, errno};

    alignas(nlmsghdr) char answer[8192];
    pollfd readable{diagnostics.get(), POLLIN, 0};
    if (::poll(&readable, 1, diagnosticsTimeoutMs) != 1) return {};
    const ssize_t count = ::recv(diagnostics.get(), answer, sizeof answer, MSG_DONTWAIT);
    if (count <= 0) return {};
    auto remaining = static_cast<unsigned int>(count);
    for (auto* header = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return {}; // an error or done
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
        const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (entry->id.idiag_sport == theirs.sin_port && entry->id.idiag_dport == ours.sin_port &&
            entry->id.idiag_src[0] == theirs.sin_addr.s_addr &&
            entry->id.idiag_dst[0] == ours.sin_addr.s_addr)
            return {entry->idiag_uid};
    }
    return {};
}

PeerLookup tcpPeerUser(int fd)
{
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return {{}, errno};
    if (local.ss_family != AF_INET || peer.ss_family != AF_INET) return {};
    return loopbackPeerUser(reinterpret_cast<const sockaddr_in&>(local),
                            reinterpret_cast<const sockaddr_in&>(peer));
}

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

} // namespace

std::optional<std::string> peerUserRefusal(int fd)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    const bool isUnixSocket =
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.ss_family == AF_UNIX;
    const PeerLookup peer = isUnixSocket ? unixPeerUser(fd) : tcpPeerUser(fd);
    if (!peer.user && outOfDescriptors(peer.error))
        return "a peer whose user cannot be told: no file descriptor left to ask who it is (" +
               std::string(std::strerror(peer.error)) + ")";
    if (!peer.user) return "a peer whose user cannot be told";
    if (*peer.user != ::geteuid())
        return "user " + std::to_string(*peer.user) + ", not the simulator's user " +
               std::to_string(::geteuid());
    return std::nullopt;
}
