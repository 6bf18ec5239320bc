#include "desktop/ShutdownSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {
// The only things the signal handler touches.
int signalPipeWriteEnd = -1;
volatile std::sig_atomic_t signalReceived = 0;
constexpr int shutdownSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
} // namespace

ShutdownSignals::ShutdownSignals(std::function<void()> shutDown)
{
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalPipeWriteEnd = pipeFds[1];
    notifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [readEnd = pipeFds[0], shutDown = std::move(shutDown)] {
                         char drained[16];
                         while (read(readEnd, drained, sizeof drained) > 0) {
                         }
                         shutDown();
                     });

    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : shutdownSignals)
        sigaction(signalNumber, &action, nullptr);
}

ShutdownSignals::~ShutdownSignals()
{
    for (int signalNumber : shutdownSignals)
        std::signal(signalNumber, SIG_DFL);
    signalPipeWriteEnd = -1;
    notifier.reset();
    for (int fd : pipeFds)
        if (fd >= 0) close(fd);
}

bool ShutdownSignals::received()
{
    return signalReceived != 0;
}

void ShutdownSignals::handleSignal(int)
{
    const int savedErrno = errno;
    signalReceived = 1;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipeWriteEnd, &wake, 1);
    errno = savedErrno;
}
