// A one-shot timer that expires at a deadline on the monotonic clock, with
// the resolution of the kernel's high-resolution timers, as a descriptor
// that becomes readable when it expires (a timerfd). An event loop watches
// the descriptor beside its others, so a wakeup for the deadline costs no
// more than any other readiness, and no millisecond rounding or timer slack
// is added to it: what a timeout of epoll or poll would add.
//
// steady_clock is CLOCK_MONOTONIC on Linux, so a deadline taken from
// steady_clock::now() is the deadline the kernel waits for, and a reader of
// steady_clock after the expiry never finds the deadline still ahead.
#pragma once

#include <sys/timerfd.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/FileDescriptor.h"

class DeadlineTimer {
public:
    using Clock = std::chrono::steady_clock;

    DeadlineTimer() : timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

    // False when the system gave no timer (out of descriptors): the owner
    // then falls back to a coarser wait.
    bool valid() const { return timer.isOpen(); }
    int fd() const { return timer.get(); }

    // Expires once at `deadline`; a deadline already past expires at once.
    // Arming again replaces the deadline.
    void arm(Clock::time_point deadline)
    {
        using namespace std::chrono;
        auto since = duration_cast<nanoseconds>(deadline.time_since_epoch());
        // Zero would disarm the timer; the earliest deadline there is will do.
        if (since <= nanoseconds::zero()) since = nanoseconds(1);
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
        if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &spec, nullptr) == 0) armedFor = true;
    }

    void disarm()
    {
        if (!armedFor) return;
        const itimerspec none{};
        ::timerfd_settime(timer.get(), 0, &none, nullptr);
        armedFor = false;
    }

    bool armed() const { return armedFor; }

    // Takes the expiry out of the descriptor, so that it is not readable
    // again until the next one; true when the timer had expired.
    bool acknowledge()
    {
        std::uint64_t expiries = 0;
        if (::read(timer.get(), &expiries, sizeof expiries) != sizeof expiries) return false;
        armedFor = false;
        return expiries != 0;
    }

private:
    FileDescriptor timer;
    bool armedFor = false;
};
