// Ends the program through the normal destroy sequence on SIGINT and SIGTERM,
// so that an interrupted run still saves its flash image. The signal handler
// only writes a byte into a pipe; the event loop reads it and shuts down.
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

private:
    static void handleSignal(int signalNumber);

    int pipeFds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};
