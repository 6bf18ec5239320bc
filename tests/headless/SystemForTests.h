// What the event loop's tests need from the system, the same on POSIX
// systems and on Windows: a connected pair of non-blocking sockets, the
// system's request to end this process, and the process's processor time.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#endif

#include <string>

struct SocketPair {
    int fds[2] = {-1, -1};

    SocketPair() { EXPECT_TRUE(connect()); }
    ~SocketPair()
    {
        for (int fd : fds)
            if (fd >= 0) closeSocket(fd);
    }
    void send(const std::string& text) const
    {
        ASSERT_EQ(::send(fds[1], text.data(), static_cast<int>(text.size()), 0),
                  static_cast<int>(text.size()));
    }
    std::string drain() const
    {
        std::string got;
        char buffer[64];
        int n;
        while ((n = static_cast<int>(::recv(fds[0], buffer, sizeof buffer, 0))) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }
    // One byte if there is one.
    bool receiveByte(char& byte) const { return ::recv(fds[0], &byte, 1, 0) == 1; }

    static void closeSocket(int fd)
    {
#ifdef _WIN32
        ::closesocket(static_cast<SOCKET>(fd));
#else
        ::close(fd);
#endif
    }

private:
#ifdef _WIN32
    // Winsock has no socketpair(): a connection over the loopback address.
    bool connect()
    {
        const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const bool connected =
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const SOCKET server = connected ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
        ::closesocket(listener);
        fds[0] = static_cast<int>(server);
        fds[1] = static_cast<int>(client);
        u_long on = 1;
        return server != INVALID_SOCKET && ::ioctlsocket(server, FIONBIO, &on) == 0 &&
               ::ioctlsocket(client, FIONBIO, &on) == 0;
    }
#else
    bool connect()
    {
        return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0;
    }
#endif
};

// Whether requestEndOfThisProcess() can reach this process: Ctrl+C reaches
// only the processes of a console, and a test run (under Wine, say) may have
// none.
inline bool endRequestsReachThisProcess()
{
#ifdef _WIN32
    DWORD process = 0;
    return ::GetConsoleProcessList(&process, 1) > 0;
#else
    return true;
#endif
}

#define SKIP_UNLESS_END_REQUESTS_REACH_THIS_PROCESS()                                              \
    if (!endRequestsReachThisProcess())                                                            \
    GTEST_SKIP() << "no console: Ctrl+C cannot reach this process"

// What a user's request to end the program is: SIGTERM, or Ctrl+C at the
// console.
inline bool requestEndOfThisProcess()
{
#ifdef _WIN32
    return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
#else
    return ::kill(::getpid(), SIGTERM) == 0;
#endif
}

inline double processorSeconds()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& time) {
        return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}
