#include "links/Sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace sockets {
namespace {

SOCKET native(int socket)
{
    return static_cast<SOCKET>(socket);
}

// Winsock works only once a process has asked for it; the event loop's Asio
// asks too, but the links also run without it (their tests).
void startWinsock()
{
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Non-blocking, and no longer tied to the event its listening socket was
// selected for: an accepted socket takes both over from it.
bool makeIndependent(SOCKET socket)
{
    u_long on = 1;
    return ::WSAEventSelect(socket, nullptr, 0) == 0 && ::ioctlsocket(socket, FIONBIO, &on) == 0;
}

} // namespace

void Socket::close()
{
    if (socket >= 0) ::closesocket(native(std::exchange(socket, -1)));
}

int lastError()
{
    return ::WSAGetLastError();
}

std::string errorText(int error)
{
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length == 0) return "socket error " + std::to_string(error);
    std::string message(text, length);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}

Socket openStream()
{
    startWinsock();
    const SOCKET made = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (made == INVALID_SOCKET) return {};
    Socket socket(static_cast<int>(made));
    u_long on = 1;
    if (::ioctlsocket(made, FIONBIO, &on) != 0) return {};
    return socket;
}

// An exclusive bind: on Windows SO_REUSEADDR would let another program bind
// the port we listen on and take the connections meant for us.
void claimPort(int socket)
{
    const BOOL on = TRUE;
    ::setsockopt(native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on);
}

Socket accept(int listening)
{
    const SOCKET accepted = ::accept(native(listening), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) return {};
    Socket socket(static_cast<int>(accepted));
    ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    if (!makeIndependent(accepted)) return {};
    return socket;
}

AcceptFailure acceptFailure(int error)
{
    switch (error) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETDOWN:
        return AcceptFailure::Transient;
    case WSAEMFILE:
    case WSAENOBUFS:
        return AcceptFailure::Exhausted;
    default:
        return AcceptFailure::Fatal;
    }
}

// Winsock counts in int; the links never move more than fits one.
long receive(int socket, std::uint8_t* destination, std::size_t capacity)
{
    return ::recv(native(socket), reinterpret_cast<char*>(destination), static_cast<int>(capacity),
                  0);
}

long peek(int socket, std::uint8_t* destination, std::size_t capacity)
{
    return ::recv(native(socket), reinterpret_cast<char*>(destination), static_cast<int>(capacity),
                  MSG_PEEK);
}

// Windows raises no signal when the peer has gone.
long send(int socket, const std::uint8_t* data, std::size_t length)
{
    return ::send(native(socket), reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
}

bool wouldBlock(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

// No timer: Windows limits sockets by memory, not by a count per process.
bool PauseTimer::open()
{
    return true;
}

void PauseTimer::arm(long) {}

bool PauseTimer::expired()
{
    return true;
}

void PauseTimer::close() {}

} // namespace sockets
