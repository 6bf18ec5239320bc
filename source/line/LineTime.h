// Time on the simulated line. Every module of the line takes the current time
// as an argument instead of reading a clock, so tests drive it with a fake
// clock and the event loop never sleeps: a caller asks for the next due time
// and arms a one-shot timer for it.
#pragma once

#include <chrono>

namespace zop::line {

// Nanoseconds since an arbitrary, fixed epoch (the program's clock's). At 38400
// baud a byte lasts 260416.67 ns, so microseconds would lose a third of a
// microsecond on every byte.
using LineTime = std::chrono::nanoseconds;
using LineDuration = std::chrono::nanoseconds;

class LineClock {
public:
    virtual ~LineClock() = default;
    virtual LineTime now() const = 0;
};

// A clock that moves only when told to; for tests and benchmarks.
class ManualLineClock final : public LineClock {
public:
    LineTime now() const override { return current; }
    void set(LineTime t) { current = t; }
    void advance(LineDuration d) { current += d; }

private:
    LineTime current{0};
};

} // namespace zop::line
