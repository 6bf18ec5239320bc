#include "eventloop/EventLoop.h"

#include <fcntl.h>
#include <poll.h>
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

EventLoop::EventLoop() = default;

EventLoop::~EventLoop()
{
    if (catchingSignals_) {
        for (int signalNumber : endSignals)
            std::signal(signalNumber, SIG_DFL);
        signalPipeWriteEnd = -1;
    }
    for (int fd : signalPipe_)
        if (fd >= 0) close(fd);
}

void EventLoop::watchReadable(int fd, std::function<void()> onReadable)
{
    Watch& watch = watches_[fd];
    if (watch.generation == 0) watch.generation = nextGeneration_++;
    watch.onReadable = std::make_shared<std::function<void()>>(std::move(onReadable));
}

void EventLoop::watchWritable(int fd, std::function<void()> onWritable)
{
    Watch& watch = watches_[fd];
    if (watch.generation == 0) watch.generation = nextGeneration_++;
    watch.onWritable = std::make_shared<std::function<void()>>(std::move(onWritable));
}

void EventLoop::unwatchWritable(int fd)
{
    const auto found = watches_.find(fd);
    if (found == watches_.end()) return;
    found->second.onWritable.reset();
    if (!found->second.onReadable) watches_.erase(found);
}

void EventLoop::unwatch(int fd)
{
    watches_.erase(fd);
}

void EventLoop::setTimer(int timerId, int periodMs, std::function<void()> onExpiry)
{
    Timer& timer = timers_[timerId];
    timer.period = std::chrono::milliseconds(std::max(periodMs, 0));
    timer.due = now() + timer.period;
    timer.generation = nextGeneration_++;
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

    // Kept between passes so that an idle pass allocates nothing.
    std::vector<pollfd>& polled = polled_;
    std::vector<std::uint64_t>& generations = polledGenerations_;
    polled.clear();
    generations.clear();
    for (const auto& [fd, watch] : watches_) {
        short events = 0;
        if (watch.onReadable) events |= POLLIN;
        if (watch.onWritable) events |= POLLOUT;
        polled.push_back({fd, events, 0});
        generations.push_back(watch.generation);
    }

    const timespec timeout = toTimespec(wait);
    const int ready = ppoll(polled.data(), polled.size(), &timeout, nullptr);

    if (ready > 0) {
        for (std::size_t i = 0; i < polled.size() && !quitRequested_; ++i) {
            const short revents = polled[i].revents;
            if (revents == 0) continue;
            // Errors and hang-ups go to whichever callback is there, which
            // finds them when it reads or writes.
            const bool readable = (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
            const bool writable = (revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) != 0;
            const int fd = polled[i].fd;
            auto current = [&]() -> Watch* {
                const auto found = watches_.find(fd);
                if (found == watches_.end() || found->second.generation != generations[i])
                    return nullptr;
                return &found->second;
            };
            if (Watch* watch = current(); watch && readable && watch->onReadable) {
                const auto callback = watch->onReadable; // survives an unwatch from inside
                (*callback)();
            }
            if (quitRequested_) break;
            if (Watch* watch = current(); watch && writable && watch->onWritable) {
                const auto callback = watch->onWritable;
                (*callback)();
            }
        }
    }
    if (!quitRequested_) dispatchTimers();
    if (!quitRequested_) dispatchPosted();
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
        timer.due += timer.period;
        if (timer.due <= firedAt) timer.due = firedAt + timer.period;
        if (timer.period == Clock::duration::zero())
            timer.due = firedAt + std::chrono::milliseconds(1);
        const auto callback = timer.onExpiry;
        (*callback)();
    }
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
