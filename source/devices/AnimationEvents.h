// What the start-up animation tells the application while it plays. The
// animation reads nothing meanwhile: the application holds the host's
// packages and the board's timers until it has ended, as the panel does.
#pragma once

#include <chrono>

class AnimationEvents {
public:
    virtual void animationStarted() = 0;
    // A frame is on the surface and presented; it stays for its own delay.
    // `shownAt` is its time on the animation's schedule, which recordings
    // take, not the time the clock tells after painting it.
    virtual void animationFrameShown(std::chrono::steady_clock::time_point shownAt) = 0;
    virtual void animationEnded() = 0;

protected:
    ~AnimationEvents() = default;
};
