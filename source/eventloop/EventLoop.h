// A small event loop without a window toolkit, for the headless program:
// readiness watches on file descriptors, periodic timers with ids, queued
// calls, the termination signals, and run() until quit().
//
// Idle, it sleeps in one epoll wait until the nearest timer is due or a
// descriptor becomes ready: the timers that exist are its only wakeups, and
// a wakeup does not look at every descriptor again. Deadline timers wake it
// through a timerfd among the watched descriptors, at their deadline to the
// microsecond rather than whenever the wait's timeout (whole milliseconds on
// old kernels, and the scheduler's timer slack) lets it go.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/DeadlineTimer.h"
#include "platform/SocketWatcher.h"

class EventLoop : public SocketWatcher {
public:
    using Clock = std::chrono::steady_clock;

    EventLoop();
    ~EventLoop() override;

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Level-triggered: the callback runs on every pass of the loop for as
    // long as the condition holds. A callback may watch or unwatch any
    // descriptor, its own included; a watch ended during a pass gets no
    // further callbacks in that pass.
    void watchReadable(int fd, std::function<void()> onReadable) override;
    void watchWritable(int fd, std::function<void()> onWritable) override;
    void unwatchWritable(int fd) override;
    void unwatch(int fd) override;

    // Arms the periodic timer `timerId` (one set of ids for everyone who
    // arms timers on this loop, the platform's ids included, so others pick
    // ids well away from those): it first expires one period from
    // now. Arming it again replaces the period and the callback and starts
    // counting anew. A late timer is rescheduled from the time it fired, so
    // expiries that pile up while a callback blocks arrive as one.
    void setTimer(int timerId, int periodMs, std::function<void()> onExpiry);
    // Arms the one-shot timer `timerId` (same ids as above; it replaces a
    // periodic timer of that id and vice versa): it expires once, at
    // `deadline` or as soon after it as the system wakes the loop, never
    // before, and is gone when its callback runs. A deadline already past
    // expires on the next pass. Arming it again replaces the deadline and
    // the callback; cancelTimer() cancels it.
    void setTimerAt(int timerId, Clock::time_point deadline, std::function<void()> onExpiry);
    void cancelTimer(int timerId);
    void cancelAllTimers();
    bool timerArmed(int timerId) const;

    // Runs `call` once from the loop, after the current callback has
    // returned, in the order posted.
    void post(std::function<void()> call);

    // Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT: the handler only raises
    // a flag (endSignalReceived()) and writes a byte into a pipe; the loop
    // reads the pipe and calls `onEnd`. The default actions come back when
    // the loop is destroyed. One loop at a time catches them.
    void catchEndSignals(std::function<void()> onEnd);
    static bool endSignalReceived();
    // Forgets a signal that arrived (for tests that raise several).
    static void clearEndSignal();

    Clock::time_point now() const { return Clock::now(); }

    // Runs until quit() and returns its status.
    int run();
    // Ends run() once the current callback has returned.
    void quit(int exitStatus = 0);
    bool running() const { return running_; }

    // One pass: waits at most `longest` (less when a timer is due sooner or
    // a call is posted) and runs what is ready. For tests and for waits that
    // must keep the loop turning.
    void runOnce(Clock::duration longest);

private:
    struct Watch {
        std::uint32_t generation = 0;
        std::uint32_t registered = 0; // the events epoll watches for
        bool alwaysReady = false;     // a descriptor epoll refuses (a regular file)
        std::shared_ptr<std::function<void()>> onReadable;
        std::shared_ptr<std::function<void()>> onWritable;
    };
    struct Timer {
        Clock::duration period{};
        Clock::time_point due{};
        bool oneShot = false;
        std::uint64_t generation = 0;
        std::shared_ptr<std::function<void()>> onExpiry;
    };

    void updateInterest(int fd);
    void dispatch(int fd, std::uint32_t generation, bool readable, bool writable);
    void dispatchTimers();
    void dispatchPosted();
    void drainSignalPipe();
    void armDeadlineTimer();

    std::map<int, Watch> watches_;
    int epollFd_ = -1;
    std::vector<std::pair<int, std::uint32_t>> alwaysReadyNow_;
    std::vector<std::pair<Clock::time_point, std::pair<int, std::uint64_t>>> dueTimers_;
    std::map<int, Timer> timers_;
    std::deque<std::function<void()>> posted_;
    std::uint32_t nextWatchGeneration_ = 1;
    std::uint64_t nextTimerGeneration_ = 1;
    bool running_ = false;
    bool quitRequested_ = false;
    int exitStatus_ = 0;

    // Armed for the earliest one-shot timer; `deadlineArmedAt_` is what it
    // is armed for, so that a pass with nothing new makes no system call.
    DeadlineTimer deadlineTimer_;
    std::optional<Clock::time_point> deadlineArmedAt_;

    int signalPipe_[2] = {-1, -1};
    bool catchingSignals_ = false;
    std::function<void()> onEndSignal_;
};
