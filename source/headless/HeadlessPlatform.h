// The platform of the headless program: no window, no toolkit. Timers,
// descriptors and the end requests go through the EventLoop (on Asio).
#pragma once

#include <functional>

#include "eventloop/EventLoop.h"
#include "platform/Platform.h"

class HeadlessPlatform : public Platform {
public:
    struct Hooks {
        // A timer expired (the simulator's handleTimer).
        std::function<void(int timerId)> onTimer;
        // The destroy sequence (the simulator's handleDestroy and the link's
        // tear-down); returns the exit status of the loop.
        std::function<int()> onDestroy;
        // A full repaint was asked for; nobody looks, so usually nothing.
        std::function<void()> onInvalidate;
        // Runs right before the process ends, either way (e.g. removing the
        // ready file).
        std::function<void()> lastAction;
    };

    explicit HeadlessPlatform(EventLoop& loop, Hooks hooks = {});

    void setHooks(Hooks newHooks) { hooks = std::move(newHooks); }

    void setTimer(int timerId, int periodMs) override;
    void setTimerAt(int timerId, std::chrono::steady_clock::time_point deadline) override;
    void stopTimer(int timerId) override { loop.cancelTimer(timerId); }
    void presentClientArea(const Rect&) override {}
    bool showsPictures() const override { return false; }
    void requestRepaint() override;
    bool endRequested() const override;
    void destroyWindow() override;
    std::optional<std::string> askSaveFileName() override;
    std::chrono::steady_clock::time_point now() override { return loop.now(); }
    void endProcess(int exitStatus) override;

    bool destroyed() const { return destroyedFlag; }

private:
    EventLoop& loop;
    Hooks hooks;
    bool destroyedFlag = false;
};
