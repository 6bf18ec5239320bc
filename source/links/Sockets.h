// The system's TCP sockets as the TCP link uses them. Every socket made
// here is non-blocking (a notification that has gone stale by the time it
// is handled must not stall the event loop) and kept from child processes
// (a host program must not hold the port open). A socket is an int on every
// system, as SocketWatcher takes it (a Windows SOCKET fits one). Calls that
// fail leave their reason in lastError().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace sockets {

// An owned socket, closed when its owner lets go of it. Forgetting the
// number matters: the system hands it out again.
class Socket {
public:
    Socket() = default;
    explicit Socket(int socket) : socket(socket) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : socket(std::exchange(other.socket, -1)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other) {
            close();
            socket = std::exchange(other.socket, -1);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int get() const { return socket; }
    bool isOpen() const { return socket >= 0; }
    void close();

private:
    int socket = -1;
};

// The error of the last socket call that failed (errno, or Winsock's own).
int lastError();
// Its text, in the system's words.
std::string errorText(int error);

// A new IPv4 stream socket, or a closed one.
Socket openStream();

// Lets a restarted link bind its port while the last run's connections
// linger (POSIX), or keeps every other program from binding it too
// (Windows, where SO_REUSEADDR would let one take our connections).
void claimPort(int socket);

// Binds `socket` to the IPv4 address of `name` (dotted, or a host name)
// and `port` (0: the system chooses). A port that another program listens
// on fails; on Linux one whose last connections linger after a restart
// does not. False with the reason in `problem`.
bool bindTo(int socket, const std::string& name, int port, std::string& problem);

// Where a bound socket is: its dotted address and port, and whether the
// address is a loopback one (127.x).
struct Address {
    std::string dotted;
    int port = 0;
    bool loopback = false;
};
Address boundAddress(int socket);

// Listens with a backlog of one: the newest connection is the host.
bool listenOn(int socket);

// The next connection waiting on `listening`, or a closed socket.
Socket accept(int listening);
// What an accept error means.
enum class AcceptFailure {
    Transient, // gone stale, or a connection that failed before we took it
    Exhausted, // no descriptors or memory for it: it stays in the queue
    Fatal,
};
AcceptFailure acceptFailure(int error);

// Sends are coalesced no later than they are written: a package goes at once.
bool sendAtOnce(int socket);

// Without blocking: the bytes moved, 0 when the peer closed (receive), -1
// on error. A send never raises a signal when the peer has gone.
long receive(int socket, std::uint8_t* destination, std::size_t capacity);
long peek(int socket, std::uint8_t* destination, std::size_t capacity);
long send(int socket, const std::uint8_t* data, std::size_t length);
// The call found nothing to do now (no bytes, no room), which is no failure.
bool wouldBlock(int error);

// Wakes the socket watcher once, a while after it is armed, by turning
// readable: accepting pauses on it while the system has no descriptors for
// a connection. Made when listening starts, as later there may be none for
// it. Where the system has no such limit per process (Windows) there is no
// timer, and the next wake-up simply tries again.
class PauseTimer {
public:
    PauseTimer() = default;
    PauseTimer(const PauseTimer&) = delete;
    PauseTimer& operator=(const PauseTimer&) = delete;
    ~PauseTimer() { close(); }

    // False when the system has a timer for this and it could not be made.
    bool open();
    bool exists() const { return timer >= 0; }
    int fd() const { return timer; }
    void arm(long milliseconds);
    // True once the time is over; takes the wake-up.
    bool expired();
    void close();

private:
    int timer = -1;
};

} // namespace sockets
