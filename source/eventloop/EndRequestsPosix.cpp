#include "eventloop/EndRequests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/EndSignals.h"

namespace {

// The only things the signal handler touches.
int wakeupPipe = -1;
// The signal that arrived, 0 before one did.
volatile std::sig_atomic_t requestReceived = 0;

void handleEndSignal(int signalNumber)
{
    const int savedErrno = errno;
    requestReceived = signalNumber;
    const char wake = 1;
    if (wakeupPipe >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(wakeupPipe, &wake, 1);
    }
    errno = savedErrno;
}

} // namespace

EndRequests::EndRequests(asio::io_context& context, std::function<void()> onEnd)
    : handler(std::move(onEnd)), wakeup(context)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    asio::error_code refused;
    wakeup.assign(ends[0], refused);
    if (refused) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    wakeupWriteEnd = ends[1];
    wakeupPipe = wakeupWriteEnd;

    struct sigaction action = {};
    action.sa_handler = handleEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : endSignals)
        sigaction(signalNumber, &action, nullptr);
    awaitRequest();
}

EndRequests::~EndRequests()
{
    if (wakeupWriteEnd < 0) return;
    for (int signalNumber : endSignals)
        std::signal(signalNumber, SIG_DFL);
    wakeupPipe = -1;
    ::close(wakeupWriteEnd);
}

void EndRequests::awaitRequest()
{
    wakeup.async_read_some(asio::buffer(drained),
                           [this](const asio::error_code& error, std::size_t) {
                               // Cancelled with the object, or the pipe broke.
                               if (error) return;
                               awaitRequest();
                               if (handler) handler();
                           });
}

bool EndRequests::received()
{
    return requestReceived != 0;
}

const char* EndRequests::requestName()
{
    return endSignalName(requestReceived);
}

void EndRequests::clear()
{
    requestReceived = 0;
}
