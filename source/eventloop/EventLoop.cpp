#include "eventloop/EventLoop.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <utility>

#include "eventloop/Readiness.h"

// A watched descriptor. Asio's readiness waits are one-shot, and on Linux
// edge-triggered: a descriptor that stays readable after its callback is not
// reported again. So each callback is followed by a look at the descriptor
// itself (pollNow), and the loop either dispatches again on its next pass or
// waits for Asio to report it.
struct EventLoop::Watch {
    Watch(asio::io_context& context, int fd, std::uint64_t generation)
        : descriptor(context, fd), generation(generation)
    {
    }
    ReadinessDescriptor descriptor;
    // Stale completions (of a watch ended, or of one whose descriptor was
    // closed and its number reused) are recognised by it.
    std::uint64_t generation;
    std::shared_ptr<std::function<void()>> onReadable;
    std::shared_ptr<std::function<void()>> onWritable;
    bool awaitingRead = false;
    bool awaitingWrite = false;
    bool dispatchQueued = false;
    bool wants() const { return onReadable || onWritable; }
};

struct EventLoop::Timer {
    explicit Timer(asio::io_context& context) : timer(context) {}
    asio::steady_timer timer;
    bool oneShot = false;
    Clock::duration period{};
    Clock::time_point due{};
    std::uint64_t generation = 0;
    std::shared_ptr<std::function<void()>> onExpiry;
};

// The hint tells Asio that one thread runs the loop.
EventLoop::EventLoop() : context_(1), idleWork_(asio::make_work_guard(context_)) {}

// The members before it let go of the context: descriptors go back to their
// owners before Asio goes.
EventLoop::~EventLoop() = default;

EventLoop::Watch* EventLoop::startWatch(int fd)
{
    auto& watch = watches_[fd];
    if (!watch) watch = std::make_unique<Watch>(context_, fd, nextGeneration_++);
    return watch.get();
}

EventLoop::Watch* EventLoop::currentWatch(int fd, std::uint64_t generation)
{
    const auto found = watches_.find(fd);
    if (found == watches_.end() || found->second->generation != generation) return nullptr;
    return found->second.get();
}

void EventLoop::watchReadable(int fd, std::function<void()> onReadable)
{
    Watch* watch = startWatch(fd);
    watch->onReadable = std::make_shared<std::function<void()>>(std::move(onReadable));
    queueDispatch(fd, *watch);
}

void EventLoop::watchWritable(int fd, std::function<void()> onWritable)
{
    Watch* watch = startWatch(fd);
    watch->onWritable = std::make_shared<std::function<void()>>(std::move(onWritable));
    queueDispatch(fd, *watch);
}

void EventLoop::unwatchWritable(int fd)
{
    const auto found = watches_.find(fd);
    if (found == watches_.end()) return;
    found->second->onWritable.reset();
    if (!found->second->wants()) forget(fd);
}

void EventLoop::unwatch(int fd)
{
    forget(fd);
}

// The descriptor leaves Asio at once (its waits end as cancelled), so that
// its owner may close it and the system hand out its number again.
void EventLoop::forget(int fd)
{
    watches_.erase(fd);
}

// Waits for what the watch wants and is not already waited for. A
// descriptor that the system cannot wait for (a regular file) reports
// itself ready at once, as poll() says of it; one that is not open at all
// stays quiet.
void EventLoop::awaitReadiness(int fd, Watch& watch)
{
    if (watch.dispatchQueued || !watch.descriptor.waitable()) return;
    const std::uint64_t generation = watch.generation;
    if (watch.onReadable && !watch.awaitingRead) {
        watch.awaitingRead = true;
        watch.descriptor.awaitReadable(
            [this, fd, generation] { readinessArrived(fd, generation, Direction::Read); });
    }
    if (watch.onWritable && !watch.awaitingWrite) {
        watch.awaitingWrite = true;
        watch.descriptor.awaitWritable(
            [this, fd, generation] { readinessArrived(fd, generation, Direction::Write); });
    }
}

// Both directions may arrive from one wakeup, writable first; dispatching
// once after both keeps reading ahead of writing, so that a read that ends
// the watch (a closed connection) is not followed by a write to it.
void EventLoop::readinessArrived(int fd, std::uint64_t generation, Direction direction)
{
    Watch* watch = currentWatch(fd, generation);
    if (watch == nullptr) return;
    (direction == Direction::Read ? watch->awaitingRead : watch->awaitingWrite) = false;
    queueDispatch(fd, *watch);
}

// A new watch too looks at the descriptor first: a system may report a
// readiness only when it comes about (Windows reports room to write once).
void EventLoop::queueDispatch(int fd, Watch& watch)
{
    if (watch.dispatchQueued) return;
    watch.dispatchQueued = true;
    asio::post(context_, [this, fd, generation = watch.generation] { dispatch(fd, generation); });
}

// Runs the callbacks of one descriptor for what it is ready for now, the
// readable one first, as long as its watch is the one they were queued for.
void EventLoop::dispatch(int fd, std::uint64_t generation)
{
    Watch* watch = currentWatch(fd, generation);
    if (watch == nullptr) return;
    watch->dispatchQueued = false;
    const Readiness ready = pollNow(fd, watch->onReadable != nullptr, watch->onWritable != nullptr);
    if (ready.readable && watch->onReadable) {
        ++callbacksRun_;
        const auto callback = watch->onReadable; // survives an unwatch from inside
        (*callback)();
        watch = currentWatch(fd, generation);
    }
    if (watch != nullptr && ready.writable && watch->onWritable && !quitRequested_) {
        ++callbacksRun_;
        const auto callback = watch->onWritable;
        (*callback)();
        watch = currentWatch(fd, generation);
    }
    if (watch == nullptr) return;
    if (ready.readable || ready.writable) {
        // Level-triggered: look again on the next pass.
        queueDispatch(fd, *watch);
        return;
    }
    awaitReadiness(fd, *watch);
}

void EventLoop::setTimer(int timerId, int periodMs, std::function<void()> onExpiry)
{
    auto& timer = timers_[timerId];
    if (!timer) timer = std::make_unique<Timer>(context_);
    timer->oneShot = false;
    timer->period = std::chrono::milliseconds(std::max(periodMs, 0));
    timer->due = now() + timer->period;
    timer->onExpiry = std::make_shared<std::function<void()>>(std::move(onExpiry));
    armTimer(timerId, *timer);
}

void EventLoop::setTimerAt(int timerId, Clock::time_point deadline, std::function<void()> onExpiry)
{
    auto& timer = timers_[timerId];
    if (!timer) timer = std::make_unique<Timer>(context_);
    timer->oneShot = true;
    timer->period = Clock::duration::zero();
    timer->due = deadline;
    timer->onExpiry = std::make_shared<std::function<void()>>(std::move(onExpiry));
    armTimer(timerId, *timer);
}

// A new generation makes an expiry already on its way (Asio cannot take it
// back once it is queued) a stale one.
void EventLoop::armTimer(int timerId, Timer& timer)
{
    timer.generation = nextGeneration_++;
    timer.timer.expires_at(timer.due);
    timer.timer.async_wait([this, timerId, generation = timer.generation](const asio::error_code&) {
        timerExpired(timerId, generation);
    });
}

void EventLoop::timerExpired(int timerId, std::uint64_t generation)
{
    const auto found = timers_.find(timerId);
    if (found == timers_.end() || found->second->generation != generation) return;
    Timer& timer = *found->second;
    const auto callback = timer.onExpiry;
    ++callbacksRun_;
    if (timer.oneShot) {
        // Gone before the callback runs, which may arm it again.
        timers_.erase(found);
        (*callback)();
        return;
    }
    const auto firedAt = now();
    timer.due += timer.period;
    if (timer.due <= firedAt) timer.due = firedAt + timer.period;
    // A period of nothing would starve everything else.
    if (timer.period == Clock::duration::zero()) timer.due = firedAt + std::chrono::milliseconds(1);
    armTimer(timerId, timer);
    (*callback)();
}

void EventLoop::cancelTimer(int timerId)
{
    timers_.erase(timerId);
}

void EventLoop::cancelAllTimers()
{
    timers_.clear();
}

bool EventLoop::timerArmed(int timerId) const
{
    return timers_.contains(timerId);
}

void EventLoop::post(std::function<void()> call)
{
    asio::post(context_, [this, call = std::move(call)] {
        ++callbacksRun_;
        call();
    });
}

void EventLoop::catchEndSignals(std::function<void()> onEnd)
{
    onEnd = [this, onEnd = std::move(onEnd)] {
        ++callbacksRun_;
        onEnd();
    };
    if (endRequests_)
        endRequests_->setHandler(std::move(onEnd));
    else
        endRequests_ = std::make_unique<EndRequests>(context_, std::move(onEnd));
}

int EventLoop::run()
{
    running_ = true;
    quitRequested_ = false;
    while (!quitRequested_)
        context_.run_one();
    running_ = false;
    return exitStatus_;
}

void EventLoop::quit(int exitStatus)
{
    exitStatus_ = exitStatus;
    quitRequested_ = true;
}

void EventLoop::runOnce(Clock::duration longest)
{
    // Asio's own handlers (a wait cancelled by re-arming a timer, one gone
    // stale) do not end the wait: only a callback of ours does.
    const auto until = now() + longest;
    const std::uint64_t before = callbacksRun_;
    while (callbacksRun_ == before && !quitRequested_)
        if (context_.run_one_until(until) == 0) return;
    if (quitRequested_) return;
    // What is queued behind the first callback runs too, up to a marker:
    // whatever is queued after it waits for the next pass.
    const auto passDone = std::make_shared<bool>(false);
    asio::post(context_, [passDone] { *passDone = true; });
    while (!*passDone && !quitRequested_)
        context_.run_one();
}
