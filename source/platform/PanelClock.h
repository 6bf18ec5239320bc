// Panel time under a test's control: a Platform over the shell's Platform
// whose timers and now() follow the panel's own time, not the wall's.
//
//   fast     panel time runs with the wall, and jumps to the next timer
//            whenever the panel waits on nothing but its own timers (the
//            owner says when: `panelIdle`); while the host has the turn or
//            bytes are on their way it runs at real speed, so that a host's
//            own timeouts never fire early. While the panel is idle a
//            timer fires at its own time even if the wall wakes late.
//   stepped  panel time moves only by advance(); the timers due on the way
//            fire in order, each at its own time. Timers named as service
//            timers (the control channel's poll, which must answer while
//            the panel stands still) stay on the wall.
//
// The layer keeps its timers itself and arms one timer of the shell
// (PanelClockTimerId) for the earliest; the owner hands that timer's expiry
// to wake(). It fires one panel timer per expiry, so that the event loop
// serves the links between two of them. Everything else is passed on.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "platform/Platform.h"

enum class ClockMode { Real, Fast, Stepped };

// "real", "fast" or "stepped"; nothing for any other word.
std::optional<ClockMode> parseClockMode(std::string_view word);

class PanelClock final : public Platform {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    struct Hooks {
        // A panel timer expired (the simulator's own timer handling).
        std::function<void(int timerId)> onTimer;
        // Fast: true while nothing but the panel's own timers can change
        // what happens next.
        std::function<bool()> panelIdle;
    };

    // `mode` is Fast or Stepped; a real clock needs no layer.
    PanelClock(Platform& wall, ClockMode mode, std::set<int> serviceTimers = {});

    void setHooks(Hooks newHooks) { hooks = std::move(newHooks); }
    ClockMode mode() const { return clockMode; }

    // The shell's PanelClockTimerId expired.
    void wake();
    // Fast: the panel may have become idle (the host handed the turn back):
    // a jump, if one is due, is not left waiting for the wall.
    void reconsider() { schedule(); }
    // Stepped: panel time moves on by `span`, firing the timers due on the
    // way; false on a fast clock, whose time moves on its own.
    bool advance(Duration span);

    void setTimer(int timerId, int periodMs) override;
    void setTimerAt(int timerId, TimePoint deadline) override;
    void stopTimer(int timerId) override;
    TimePoint now() override;

    void presentClientArea(const Rect& changed) override { wall.presentClientArea(changed); }
    void requestRepaint() override { wall.requestRepaint(); }
    bool endRequested() const override { return wall.endRequested(); }
    void destroyWindow() override { wall.destroyWindow(); }
    void setWindowTitle(const std::string& title) override { wall.setWindowTitle(title); }
    std::optional<std::string> askSaveFileName() override { return wall.askSaveFileName(); }
    void endProcess(int exitStatus) override { wall.endProcess(exitStatus); }

private:
    struct Timer {
        Duration period{}; // zero for a one-shot timer
        TimePoint due{};
    };

    bool onWall(int timerId) const { return serviceTimers.contains(timerId); }
    std::optional<std::pair<int, TimePoint>> earliest() const;
    void fire(int timerId);
    void schedule();

    Platform& wall;
    const ClockMode clockMode;
    const std::set<int> serviceTimers;
    Hooks hooks;
    std::map<int, Timer> timers;
    // Fast: panel time is the wall's plus what the jumps skipped (less what
    // a late wall added while the panel was idle), and the latest panel
    // time handed out, which it never goes back behind.
    Duration skipped{};
    TimePoint lastRead{};
    // Stepped: panel time, and where the advance in progress ends.
    TimePoint stepped;
    std::optional<TimePoint> advanceTarget;
};
