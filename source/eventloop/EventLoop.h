// The event loop of the headless program, on Asio: readiness watches on
// sockets and descriptors, periodic and one-shot timers with ids, queued
// calls, the end requests of the system, and run() until quit().
//
// Idle, it sleeps in Asio's one wait until the nearest timer is due or a
// watched descriptor becomes ready: the timers that exist are its only
// wakeups. Asio keeps its timers in the kernel to the microsecond (a
// timerfd on Linux), so a one-shot deadline is met as exactly as the
// system wakes a thread, without rounding to whole milliseconds.
//
// Everything runs on the thread that calls run() or runOnce(). Whoever runs
// Asio objects of their own on this loop (a server of its own protocol, say)
// takes context(): their handlers run between the loop's other callbacks.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "eventloop/EndRequests.h"
#include "platform/SocketWatcher.h"

class EventLoop : public SocketWatcher {
public:
    using Clock = std::chrono::steady_clock;

    EventLoop();
    ~EventLoop() override;

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    asio::io_context& context() { return context_; }

    // Level-triggered: the callback runs on every pass of the loop for as
    // long as the condition holds. A callback may watch or unwatch any
    // descriptor, its own included; a watch ended during a pass gets no
    // further callbacks in that pass. The descriptor stays its owner's: the
    // loop never closes it and leaves its blocking mode as it found it.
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

    // Calls `onEnd` from the loop when the system asks the program to end
    // (EndRequests.h says which requests). One loop at a time catches them;
    // the system's own handling comes back when the loop is destroyed.
    void catchEndSignals(std::function<void()> onEnd);
    static bool endSignalReceived() { return EndRequests::received(); }
    static const char* endRequestName() { return EndRequests::requestName(); }
    // Forgets a request that arrived (for tests that raise several).
    static void clearEndSignal() { EndRequests::clear(); }

    Clock::time_point now() const { return Clock::now(); }

    // Runs until quit() and returns its status.
    int run();
    // Ends run() once the current callback has returned.
    void quit(int exitStatus = 0);
    bool running() const { return running_; }

    // One pass: waits at most `longest` for something to happen and runs
    // what is ready by then; what becomes ready meanwhile, and calls posted
    // from these callbacks, wait for the next pass. For tests and for waits
    // that must keep the loop turning.
    void runOnce(Clock::duration longest);

private:
    struct Watch;
    struct Timer;
    enum class Direction { Read, Write };

    Watch* startWatch(int fd);
    Watch* currentWatch(int fd, std::uint64_t generation);
    void forget(int fd);
    void awaitReadiness(int fd, Watch& watch);
    void readinessArrived(int fd, std::uint64_t generation, Direction direction);
    void queueDispatch(int fd, Watch& watch);
    void dispatch(int fd, std::uint64_t generation);
    void armTimer(int timerId, Timer& timer);
    void timerExpired(int timerId, std::uint64_t generation);
    bool runOneHandler();

    asio::io_context context_;
    // Keeps run() waiting when nothing is armed or watched.
    asio::executor_work_guard<asio::io_context::executor_type> idleWork_;
    std::map<int, std::unique_ptr<Watch>> watches_;
    std::map<int, std::unique_ptr<Timer>> timers_;
    std::uint64_t nextGeneration_ = 1;
    std::uint64_t callbacksRun_ = 0; // ends a pass of runOnce()
    bool running_ = false;
    bool quitRequested_ = false;
    int exitStatus_ = 0;
    std::unique_ptr<EndRequests> endRequests_;
};
