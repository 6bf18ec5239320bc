// How long a test waits for an event before it calls the wait a hang. Every
// such bound only catches a hang, never measures: on a small or busy machine
// ZOP_TEST_TIME_SCALE stretches them all (scripts/test.sh sets it from the
// machine's cores and load).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace zop::test {

// ZOP_TEST_TIME_SCALE as a factor of at least 1; 1 when unset or unreadable.
inline double timeScale()
{
    static const double scale = [] {
        const char* text = std::getenv("ZOP_TEST_TIME_SCALE");
        if (text == nullptr) return 1.0;
        try {
            return std::max(1.0, std::stod(text));
        } catch (const std::exception&) {
            return 1.0;
        }
    }();
    return scale;
}

// The bound of a wait for something that takes `quiet` at most on a quiet
// machine.
inline std::chrono::milliseconds hangBound(std::chrono::milliseconds quiet)
{
    return std::chrono::milliseconds(static_cast<long long>(quiet.count() * timeScale()));
}

// The same in whole milliseconds, as poll() takes it.
inline int hangBoundMs(std::chrono::milliseconds quiet)
{
    return static_cast<int>(hangBound(quiet).count());
}

// Checks `condition` every few milliseconds, running `step` before each
// check, until it holds or the bound of a wait of `quiet` passes; whether it
// holds.
template <typename Condition, typename Step>
bool eventually(Condition condition, Step step,
                std::chrono::milliseconds quiet = std::chrono::seconds(5))
{
    const auto giveUp = std::chrono::steady_clock::now() + hangBound(quiet);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        step();
    }
    return true;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds quiet = std::chrono::seconds(5))
{
    return eventually(
        condition, [] {}, quiet);
}

} // namespace zop::test
