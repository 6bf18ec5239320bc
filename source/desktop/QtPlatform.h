// The window system and the operating system as the core sees them, provided
// with Qt: timers, presenting the client area, the blocking sleep, the
// destroy sequence, the save-file dialog and the end of the process.
#pragma once

#include <QTimer>

#include <map>
#include <memory>

#include "platform/Platform.h"

class Simulator;
class PanelWidget;
class Link;

class QtPlatform : public Platform {
public:
    // Connects the platform to what the destroy sequence and the timers act
    // on; called once, before the window is painted or the link is set up.
    void attach(Simulator& simulator, PanelWidget& window, Link& link);

    void setTimer(int timerId, int periodMs) override;
    void presentClientArea(const Rect& changed) override;
    void invalidateWindow() override;
    void sleepMs(int ms) override;
    void destroyWindow() override;
    std::optional<std::string> askSaveFileName() override;
    void endProcess(int exitStatus) override;

private:
    Simulator* simulator = nullptr;
    PanelWidget* window = nullptr;
    Link* link = nullptr;
    std::map<int, std::unique_ptr<QTimer>> timers;
    bool destroyed = false;
};
