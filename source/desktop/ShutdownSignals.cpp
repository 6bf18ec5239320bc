#include "desktop/ShutdownSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/EndSignals.h"

namespace {
// The only things the signal handler touches.
int signalPipeWriteEnd = -1;
// The signal that arrived, 0 before one did.
volatile std::sig_atomic_t signalReceived = 0;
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
    for (int signalNumber : endSignals)
        sigaction(signalNumber, &action, nullptr);
}

ShutdownSignals::~ShutdownSignals()
{
    for (int signalNumber : endSignals)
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

const char* ShutdownSignals::receivedName()
{
    return endSignalName(signalReceived);
}

void ShutdownSignals::handleSignal(int signalNumber)
{
    const int savedErrno = errno;
    signalReceived = signalNumber;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipeWriteEnd, &wake, 1);
    errno = savedErrno;
}
