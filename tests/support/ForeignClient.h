// A client of another user on the loopback address, for tests of who may
// connect: root passes every check, so the client runs as someone else.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include <sys/types.h>

#include "platform/FileDescriptor.h"

class ForeignClient {
public:
    // Forks a child that becomes `user`, connects to 127.0.0.1:`port`,
    // sends `text` and reads what comes back until the server closes the
    // connection or `enough` bytes have come. Returns once the child is
    // connected (the connection waits in the server's listen queue).
    ForeignClient(uid_t user, int port, std::string text,
                  std::size_t enough = std::numeric_limits<std::size_t>::max());
    ~ForeignClient();
    ForeignClient(const ForeignClient&) = delete;
    ForeignClient& operator=(const ForeignClient&) = delete;

    bool connected() const { return wasConnected; }

    // Waits for the child to end: what the server sent it.
    std::string reply();

private:
    pid_t child = -1;
    FileDescriptor fromChild;
    bool wasConnected = false;
};
