// The system's requests to end the program, turned into a call from the
// event loop: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
//
// received() holds from the moment a request arrives, before the loop has
// turned to it, so that a callback that holds the loop (a long wait) can
// stop early and let the loop run the end.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <functional>

class EndRequests {
public:
    // Catches the requests from now on; one object at a time. The system's
    // own handling comes back when it is destroyed.
    EndRequests(asio::io_context& context, std::function<void()> onEnd);
    ~EndRequests();
    EndRequests(const EndRequests&) = delete;
    EndRequests& operator=(const EndRequests&) = delete;

    void setHandler(std::function<void()> onEnd) { handler = std::move(onEnd); }

    static bool received();
    // Forgets a request that arrived (for tests that raise several).
    static void clear();

private:
    void awaitRequest();

    std::function<void()> handler;

    // The handler of a signal may only write to a descriptor: the loop reads
    // the other end.
    asio::posix::stream_descriptor wakeup;
    int wakeupWriteEnd = -1;
    char drained[16] = {};
};
