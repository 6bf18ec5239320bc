#include "platform/PeerUser.h"

// Winsock's headers first, then windows.h, then what builds on both.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

// On Windows the TCP table names the process that owns each end of a
// connection on this machine; that process's token names its user.
namespace {

struct LocalFree {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

struct HandleClose {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleClose>;

// The user of a process, as the bytes of its SID; empty when it cannot be told.
std::vector<BYTE> processUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    const Handle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> information(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, information.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
}

std::string sidText(std::vector<BYTE> sid)
{
    char* text = nullptr;
    if (sid.empty() || !::ConvertSidToStringSidA(sid.data(), &text)) return "unknown";
    const std::unique_ptr<char, LocalFree> owned(text);
    return text;
}

// The process at the other end of a loopback connection: the table's row
// whose own end is our peer's address and whose far end is ours.
std::optional<DWORD> loopbackPeerProcess(const sockaddr_in& ours, const sockaddr_in& theirs)
{
    std::vector<BYTE> table;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD result =
            ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, AF_INET,
                                  TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (result == NO_ERROR) break;
        if (result != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        table.resize(size); // connections may come between the two calls
    }
    if (table.empty()) return std::nullopt;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = rows->table[i];
        if (row.dwLocalAddr == theirs.sin_addr.s_addr &&
            static_cast<u_short>(row.dwLocalPort) == theirs.sin_port &&
            row.dwRemoteAddr == ours.sin_addr.s_addr &&
            static_cast<u_short>(row.dwRemotePort) == ours.sin_port)
            return row.dwOwningPid;
    }
    return std::nullopt;
}

std::vector<BYTE> tcpPeerUser(int fd)
{
    const auto socket = static_cast<SOCKET>(fd);
    sockaddr_in local{};
    sockaddr_in peer{};
    int localLength = sizeof local;
    int peerLength = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET)
        return {};
    const auto pid = loopbackPeerProcess(local, peer);
    if (!pid) return {};
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
    if (!process) return {};
    return processUser(process.get());
}

} // namespace

std::optional<std::string> peerUserRefusal(int fd)
{
    const std::vector<BYTE> peer = tcpPeerUser(fd);
    if (peer.empty()) return "a peer whose user cannot be told";
    const std::vector<BYTE> own = processUser(::GetCurrentProcess());
    if (peer != own) return "user " + sidText(peer) + ", not the simulator's user " + sidText(own);
    return std::nullopt;
}
