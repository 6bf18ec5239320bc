// Time for the timeouts of test automation, in milliseconds. Injected, so
// that tests advance it by hand instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/Platform.h"

using Milliseconds = std::int64_t;
using Clock = std::function<Milliseconds()>;

// The platform's monotonic clock, the one time source of the program (the
// protocol trace reads it too).
inline Clock platformClock(Platform& platform)
{
    return [&platform] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(platform.now().time_since_epoch()).count();
    };
}
