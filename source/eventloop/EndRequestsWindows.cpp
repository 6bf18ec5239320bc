#include "eventloop/EndRequests.h"

#include <asio/post.hpp>

#include <windows.h>

#include <atomic>
#include <mutex>

struct ConsoleRequests {
    static inline std::atomic<bool> received{false};
    static inline std::atomic<DWORD> lastRequest{CTRL_C_EVENT};
    static inline std::mutex catcherLock;
    static inline EndRequests* catcher = nullptr;

    // Runs on a thread the system starts for the request. Windows ends the
    // process as soon as this returns from a close, log-off or shut-down, so
    // for those it does not return: the loop runs the destroy sequence (the
    // flash saved, the records finished) and ends the process, or the system
    // does once its grace period is over.
    static BOOL WINAPI handle(DWORD request)
    {
        {
            const std::lock_guard<std::mutex> locked(catcherLock);
            if (catcher == nullptr) return FALSE;
            lastRequest = request;
            received = true;
            catcher->requestFromConsole();
        }
        if (request == CTRL_CLOSE_EVENT || request == CTRL_LOGOFF_EVENT ||
            request == CTRL_SHUTDOWN_EVENT)
            ::Sleep(INFINITE);
        return TRUE;
    }
};

EndRequests::EndRequests(asio::io_context& context, std::function<void()> onEnd)
    : handler(std::move(onEnd)), context(context)
{
    const std::lock_guard<std::mutex> locked(ConsoleRequests::catcherLock);
    ConsoleRequests::catcher = this;
    ::SetConsoleCtrlHandler(ConsoleRequests::handle, TRUE);
}

EndRequests::~EndRequests()
{
    ::SetConsoleCtrlHandler(ConsoleRequests::handle, FALSE);
    const std::lock_guard<std::mutex> locked(ConsoleRequests::catcherLock);
    ConsoleRequests::catcher = nullptr;
}

// The loop's context takes calls from any thread; the call finds the
// catcher again, since it may be gone by the time the loop turns to it.
void EndRequests::requestFromConsole()
{
    asio::post(context, [] {
        EndRequests* current = nullptr;
        {
            const std::lock_guard<std::mutex> locked(ConsoleRequests::catcherLock);
            current = ConsoleRequests::catcher;
        }
        if (current != nullptr && current->handler) current->handler();
    });
}

bool EndRequests::received()
{
    return ConsoleRequests::received;
}

const char* EndRequests::requestName()
{
    switch (ConsoleRequests::lastRequest) {
    case CTRL_C_EVENT:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT:
        return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
        return "the console's close";
    case CTRL_LOGOFF_EVENT:
        return "the log-off";
    default:
        return "the shut-down";
    }
}

void EndRequests::clear()
{
    ConsoleRequests::received = false;
}
