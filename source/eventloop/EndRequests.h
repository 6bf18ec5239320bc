// The system's requests to end the program, turned into a call from the
// event loop: SIGINT, SIGTERM, SIGHUP and SIGQUIT on POSIX systems; Ctrl+C,
// Ctrl+Break, the console's close, log-off and shut-down on Windows.
//
// received() holds from the moment a request arrives, before the loop has
// turned to it, so that a callback that holds the loop (a long wait) can
// stop early and let the loop run the end.
#pragma once

#include <asio/io_context.hpp>
#ifndef _WIN32
#include <asio/posix/stream_descriptor.hpp>
#endif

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
    // What the request was, for the line that says why the program ends:
    // "SIGTERM", "Ctrl+C", "the console's close".
    static const char* requestName();
    // Forgets a request that arrived (for tests that raise several).
    static void clear();

private:
    std::function<void()> handler;
#ifdef _WIN32
    // The console's handler runs on a thread of its own and hands the
    // request to the loop.
    friend struct ConsoleRequests;
    void requestFromConsole();

    asio::io_context& context;
#else
    void awaitRequest();

    // The handler of a signal may only write to a descriptor: the loop reads
    // the other end.
    asio::posix::stream_descriptor wakeup;
    int wakeupWriteEnd = -1;
    char drained[16] = {};
#endif
};
