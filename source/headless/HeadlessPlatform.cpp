#include "headless/HeadlessPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

// Sleeps in short slices so that an end request cuts the wait short: the
// start-up animation alone may hold the loop for many seconds. Timers and
// descriptors wait, as they would for any handler that holds the loop.
void HeadlessPlatform::sleepMs(int ms)
{
    using namespace std::chrono;
    constexpr milliseconds slice(10);
    const auto until = steady_clock::now() + milliseconds(ms);
    while (!endRequested()) {
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero()) break;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(left, slice));
    }
}

bool HeadlessPlatform::endRequested() const
{
    return destroyedFlag || EventLoop::endSignalReceived();
}

// Runs once, whoever asks first. Nothing is delivered during a wait (there
// is no window to look at), so an end signal that cuts a wait short starts
// the destroy sequence from the loop once the waiting handler has returned.
// The timers end with the window, as they would on a window system that owns
// them.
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
