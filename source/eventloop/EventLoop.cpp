#include "eventloop/EventLoop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

namespace {
// The only things the signal handler touches.
int signalPipeWriteEnd = -1;
volatile std::sig_atomic_t signalReceived = 0;
constexpr int endSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void handleEndSignal(int)
{
    const int savedErrno = errno;
    signalReceived = 1;
    const char wake = 1;
    if (signalPipeWriteEnd >= 0) {
        [[maybe_unused]] const ssize_t written = write(signalPipeWriteEnd, &wake, 1);
    }
    errno = savedErrno;
}

timespec toTimespec(EventLoop::Clock::duration wait)
{
    using namespace std::chrono;
    if (wait < EventLoop::Clock::duration::zero()) wait = EventLoop::Clock::duration::zero();
    const auto whole = duration_cast<seconds>(wait);
    const auto rest = duration_cast<nanoseconds>(wait - whole);
    return {static_cast<time_t>(whole.count()), static_cast<long>(rest.count())};
}
} // namespace

EventLoop::EventLoop() : epollFd_(epoll_create1(EPOLL_CLOEXEC))
{
    // The expiry itself is found by dispatchTimers(); the descriptor only
    // wakes the loop and is emptied here.
    if (deadlineTimer_.valid())
        watchReadable(deadlineTimer_.fd(), [this] {
            if (deadlineTimer_.acknowledge()) deadlineArmedAt_.reset();
        });
}

EventLoop::~EventLoop()
{
    if (catchingSignals_) {
        for (int signalNumber : endSignals)
            std::signal(signalNumber, SIG_DFL);
        signalPipeWriteEnd = -1;
    }
    for (int fd : signalPipe_)
        if (fd >= 0) close(fd);
    if (epollFd_ >= 0) close(epollFd_);
}

void EventLoop::watchReadable(int fd, std::function<void()> onReadable)
{
    Watch& watch = watches_[fd];
    if (watch.generation == 0) watch.generation = nextWatchGeneration_++;
    watch.onReadable = std::make_shared<std::function<void()>>(std::move(onReadable));
    updateInterest(fd);
}

void EventLoop::watchWritable(int fd, std::function<void()> onWritable)
{
    Watch& watch = watches_[fd];
    if (watch.generation == 0) watch.generation = nextWatchGeneration_++;
    watch.onWritable = std::make_shared<std::function<void()>>(std::move(onWritable));
    updateInterest(fd);
}

void EventLoop::unwatchWritable(int fd)
{
    const auto found = watches_.find(fd);
    if (found == watches_.end()) return;
    found->second.onWritable.reset();
    updateInterest(fd);
}

void EventLoop::unwatch(int fd)
{
    const auto found = watches_.find(fd);
    if (found == watches_.end()) return;
    found->second.onReadable.reset();
    found->second.onWritable.reset();
    updateInterest(fd);
}

// Tells epoll what the watch now wants; a watch that wants nothing goes.
// The event data carries the watch's generation beside the descriptor, so
// that an event that was already collected for a descriptor closed and
// reused meanwhile is recognised as stale.
void EventLoop::updateInterest(int fd)
{
    const auto found = watches_.find(fd);
    if (found == watches_.end()) return;
    Watch& watch = found->second;
    const std::uint32_t wanted =
        (watch.onReadable ? EPOLLIN : 0u) | (watch.onWritable ? EPOLLOUT : 0u);
    if (wanted == 0) {
        if (watch.registered != 0) epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        watches_.erase(found);
        return;
    }
    if (wanted == watch.registered || watch.alwaysReady) return;
    epoll_event event = {};
    event.events = wanted;
    event.data.u64 = (std::uint64_t{watch.generation} << 32) | static_cast<std::uint32_t>(fd);
    int result = epoll_ctl(epollFd_, watch.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
    // A descriptor closed without an unwatch left epoll on its own; one
    // registered under an earlier watch is still there.
    if (result != 0 && errno == ENOENT) result = epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    if (result != 0 && errno == EEXIST) result = epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
    if (result == 0) {
        watch.registered = wanted;
    } else if (errno == EPERM) {
        // Regular files are always ready, as poll() would say.
        watch.alwaysReady = true;
    }
}

void EventLoop::setTimer(int timerId, int periodMs, std::function<void()> onExpiry)
{
    Timer& timer = timers_[timerId];
    timer.period = std::chrono::milliseconds(std::max(periodMs, 0));
    timer.due = now() + timer.period;
    timer.oneShot = false;
    timer.generation = nextTimerGeneration_++;
    timer.onExpiry = std::make_shared<std::function<void()>>(std::move(onExpiry));
}

void EventLoop::setTimerAt(int timerId, Clock::time_point deadline, std::function<void()> onExpiry)
{
    Timer& timer = timers_[timerId];
    timer.period = Clock::duration::zero();
    timer.due = deadline;
    timer.oneShot = true;
    timer.generation = nextTimerGeneration_++;
    timer.onExpiry = std::make_shared<std::function<void()>>(std::move(onExpiry));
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
    posted_.push_back(std::move(call));
}

void EventLoop::catchEndSignals(std::function<void()> onEnd)
{
    onEndSignal_ = std::move(onEnd);
    if (catchingSignals_) return;
    if (pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalPipeWriteEnd = signalPipe_[1];
    catchingSignals_ = true;
    watchReadable(signalPipe_[0], [this] { drainSignalPipe(); });

    struct sigaction action = {};
    action.sa_handler = handleEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : endSignals)
        sigaction(signalNumber, &action, nullptr);
}

bool EventLoop::endSignalReceived()
{
    return signalReceived != 0;
}

void EventLoop::clearEndSignal()
{
    signalReceived = 0;
}

void EventLoop::drainSignalPipe()
{
    char drained[16];
    while (read(signalPipe_[0], drained, sizeof drained) > 0) {
    }
    if (onEndSignal_) onEndSignal_();
}

int EventLoop::run()
{
    running_ = true;
    quitRequested_ = false;
    while (!quitRequested_)
        runOnce(std::chrono::hours(24));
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
    // How long to sleep: until the nearest timer, at once with posted calls.
    Clock::duration wait = longest;
    const auto start = now();
    for (const auto& [id, timer] : timers_)
        wait = std::min(wait, timer.due - start);
    if (!posted_.empty()) wait = Clock::duration::zero();
    alwaysReadyNow_.clear();
    for (const auto& [fd, watch] : watches_)
        if (watch.alwaysReady) alwaysReadyNow_.push_back({fd, watch.generation});
    if (!alwaysReadyNow_.empty()) wait = Clock::duration::zero();
    armDeadlineTimer();

    constexpr int batch = 16;
    epoll_event events[batch];
    const timespec timeout = toTimespec(wait);
    int ready = epoll_pwait2(epollFd_, events, batch, &timeout, nullptr);
    if (ready < 0 && errno == ENOSYS) {
        // Older kernels: whole milliseconds, rounded up so that a timer is
        // never found not yet due after the wait.
        const auto ms =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero()));
        ready = epoll_wait(epollFd_, events, batch,
                           static_cast<int>(std::min<long long>(ms.count(), 86400000)));
    }

    for (int i = 0; i < ready && !quitRequested_; ++i) {
        const std::uint32_t happened = events[i].events;
        // Errors and hang-ups go to whichever callback is there, which
        // finds them when it reads or writes.
        const bool readable = (happened & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
        const bool writable = (happened & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;
        dispatch(static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu),
                 static_cast<std::uint32_t>(events[i].data.u64 >> 32), readable, writable);
    }
    for (const auto& [fd, generation] : alwaysReadyNow_) {
        if (quitRequested_) break;
        dispatch(fd, generation, true, true);
    }
    if (!quitRequested_) dispatchTimers();
    if (!quitRequested_) dispatchPosted();
}

// Runs the callbacks of one ready descriptor, as long as its watch is the
// one the event was collected for.
void EventLoop::dispatch(int fd, std::uint32_t generation, bool readable, bool writable)
{
    auto current = [&]() -> Watch* {
        const auto found = watches_.find(fd);
        if (found == watches_.end() || found->second.generation != generation) return nullptr;
        return &found->second;
    };
    if (Watch* watch = current(); watch && readable && watch->onReadable) {
        const auto callback = watch->onReadable; // survives an unwatch from inside
        (*callback)();
    }
    if (quitRequested_) return;
    if (Watch* watch = current(); watch && writable && watch->onWritable) {
        const auto callback = watch->onWritable;
        (*callback)();
    }
}

// Due timers fire in the order of their due times. A timer that a callback
// re-armed or cancelled meanwhile is left alone.
void EventLoop::dispatchTimers()
{
    const auto firedAt = now();
    auto& due = dueTimers_;
    due.clear();
    for (const auto& [id, timer] : timers_)
        if (timer.due <= firedAt) due.push_back({timer.due, {id, timer.generation}});
    std::sort(due.begin(), due.end());
    for (const auto& [when, idAndGeneration] : due) {
        if (quitRequested_) return;
        const auto found = timers_.find(idAndGeneration.first);
        if (found == timers_.end() || found->second.generation != idAndGeneration.second) continue;
        Timer& timer = found->second;
        if (timer.oneShot) {
            // Gone before the callback runs, which may arm it again.
            const auto callback = timer.onExpiry;
            timers_.erase(found);
            (*callback)();
            continue;
        }
        timer.due += timer.period;
        if (timer.due <= firedAt) timer.due = firedAt + timer.period;
        if (timer.period == Clock::duration::zero())
            timer.due = firedAt + std::chrono::milliseconds(1);
        const auto callback = timer.onExpiry;
        (*callback)();
    }
}

// The wait's own timeout covers every timer, one-shot ones too, so that
// without a timerfd they still fire, only later; the timerfd wakes the loop
// at the earliest one-shot deadline exactly.
void EventLoop::armDeadlineTimer()
{
    if (!deadlineTimer_.valid()) return;
    std::optional<Clock::time_point> earliest;
    for (const auto& [id, timer] : timers_)
        if (timer.oneShot && (!earliest || timer.due < *earliest)) earliest = timer.due;
    if (earliest == deadlineArmedAt_) return;
    if (earliest)
        deadlineTimer_.arm(*earliest);
    else
        deadlineTimer_.disarm();
    deadlineArmedAt_ = earliest;
}

void EventLoop::dispatchPosted()
{
    if (posted_.empty()) return;
    // Calls posted by these calls wait for the next pass.
    std::deque<std::function<void()>> calls;
    calls.swap(posted_);
    while (!calls.empty() && !quitRequested_) {
        auto call = std::move(calls.front());
        calls.pop_front();
        call();
    }
    // Whatever quit() left over runs if the loop is run again.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        posted_.push_front(std::move(*it));
}
