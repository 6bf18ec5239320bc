// What the start-up animation tells the application while it plays. The
// animation reads nothing meanwhile: the application holds the host's
// packages and the board's timers until it has ended, as the panel does.
#pragma once

class AnimationEvents {
public:
    virtual void animationStarted() = 0;
    // A frame is on the surface and presented; it stays for its own delay.
    virtual void animationFrameShown() = 0;
    virtual void animationEnded() = 0;

protected:
    ~AnimationEvents() = default;
};
