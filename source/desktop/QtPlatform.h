// The window system and the operating system as the core sees them, provided
// with Qt: timers, presenting the client area, the destroy sequence, the save-file dialog and the
// end of the process.
#pragma once

#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "platform/DeadlineTimer.h"
#include "platform/Platform.h"

class Simulator;
class PanelWidget;
class Link;

class QtPlatform : public Platform {
public:
    QtPlatform() = default;
    QtPlatform(const QtPlatform&) = delete;
    QtPlatform& operator=(const QtPlatform&) = delete;

    // Connects the platform to what the destroy sequence and the timers act
    // on; called once, before the window is painted or the link is set up.
    void attach(Simulator& simulator, PanelWidget& window, Link& link);

    // Runs `action` when the program ends, whichever way: the destroy
    // sequence, a fatal error or a scenario's outcome. An empty one removes it.
    void beforeEnd(std::function<void()> action) { lastAction = std::move(action); }

    void setTimer(int timerId, int periodMs) override;
    void setTimerAt(int timerId, std::chrono::steady_clock::time_point deadline) override;
    void stopTimer(int timerId) override;
    void presentClientArea(const Rect& changed) override;
    bool hasFrames() const override { return true; }
    void requestFrame() override;
    void requestRepaint() override;
    bool endRequested() const override;
    void setWindowTitle(const std::string& title) override;
    void destroyWindow() override;
    std::optional<std::string> askSaveFileName() override;
    void endProcess(int exitStatus) override;

private:
    Simulator* simulator = nullptr;
    PanelWidget* window = nullptr;
    Link* link = nullptr;
    // A one-shot timer: Qt's timers count whole milliseconds, so a timerfd
    // watched by a socket notifier wakes the event loop at the deadline;
    // a single-shot QTimer, rounded up, if the system gave no timerfd.
    struct OneShot {
        DeadlineTimer deadline;
        std::unique_ptr<QSocketNotifier> notifier;
        std::unique_ptr<QTimer> fallback;
    };
    OneShot& oneShot(int timerId);

    std::map<int, std::unique_ptr<QTimer>> timers;
    std::map<int, std::unique_ptr<OneShot>> oneShots;
    bool destroyed = false;
    std::function<void()> lastAction;
};
