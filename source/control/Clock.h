// Time for the timeouts of test automation, in milliseconds. Injected, so
// that tests advance it by hand instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

using Milliseconds = std::int64_t;
using Clock = std::function<Milliseconds()>;

// The monotonic clock of the running program.
inline Milliseconds steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
