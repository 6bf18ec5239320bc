#include "headless/HeadlessPlatform.h"

#include <cstdio>
#include <cstdlib>

HeadlessPlatform::HeadlessPlatform(EventLoop& eventLoop, Hooks initialHooks)
    : loop(eventLoop), hooks(std::move(initialHooks))
{
}

void HeadlessPlatform::setTimer(int timerId, int periodMs)
{
    if (destroyedFlag) return;
    loop.setTimer(timerId, periodMs, [this, timerId] {
        if (hooks.onTimer) hooks.onTimer(timerId);
    });
}

void HeadlessPlatform::setTimerAt(int timerId, std::chrono::steady_clock::time_point deadline)
{
    if (destroyedFlag) return;
    loop.setTimerAt(timerId, deadline, [this, timerId] {
        if (hooks.onTimer) hooks.onTimer(timerId);
    });
}

void HeadlessPlatform::requestRepaint()
{
    if (hooks.onInvalidate) hooks.onInvalidate();
}

bool HeadlessPlatform::endRequested() const
{
    return destroyedFlag || EventLoop::endSignalReceived();
}

// Runs once, whoever asks first. The timers end with the window, as they
// would on a window system that owns them.
void HeadlessPlatform::destroyWindow()
{
    if (destroyedFlag) return;
    destroyedFlag = true;
    loop.cancelAllTimers();
    const int exitStatus = hooks.onDestroy ? hooks.onDestroy() : 0;
    if (hooks.lastAction) hooks.lastAction();
    loop.quit(exitStatus);
}

// Nobody could answer a dialog: it would wait unseen for ever.
std::optional<std::string> HeadlessPlatform::askSaveFileName()
{
    std::fprintf(stderr, "Headless: no file dialog to name the screen shot; use the "
                         "control channel's save-lcd FILE\n");
    return std::nullopt;
}

void HeadlessPlatform::endProcess(int exitStatus)
{
    if (hooks.lastAction) hooks.lastAction();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitStatus);
}
