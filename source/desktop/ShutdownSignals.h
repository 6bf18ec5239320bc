// Ends the program through the normal destroy sequence on SIGINT, SIGTERM,
// SIGHUP (the terminal closed) and SIGQUIT, so that an interrupted run still
// saves its flash image. The signal handler only raises a flag and writes a
// byte into a pipe: waits that hold the event loop (the serial receive
// routine, the start-up animation) watch the flag and return early, and the
// event loop reads the pipe and shuts down.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

class ShutdownSignals {
public:
    explicit ShutdownSignals(std::function<void()> shutDown);
    ~ShutdownSignals();

    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // True once one of the signals has arrived.
    static bool received();
    // Which one: "SIGTERM".
    static const char* receivedName();

private:
    static void handleSignal(int signalNumber);

    int pipeFds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};
