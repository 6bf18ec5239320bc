// A platform that records what the core asks of the window system, for tests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graphics/Canvas.h"
#include "platform/Platform.h"

// Thrown by FakePlatform::endProcess, so that a test sees the process end.
struct ProcessEnded {
    int exitStatus;
};

class FakePlatform : public Platform {
public:
    void setTimer(int timerId, int periodMs) override
    {
        deadlines.erase(timerId);
        timers[timerId] = periodMs;
        timerArmings.push_back({timerId, periodMs});
    }
    void setTimerAt(int timerId, std::chrono::steady_clock::time_point deadline) override
    {
        timers.erase(timerId);
        deadlines[timerId] = deadline;
    }
    void stopTimer(int timerId) override
    {
        timers.erase(timerId);
        deadlines.erase(timerId);
    }
    void presentClientArea(const Rect& changed) override { presented.push_back(changed); }
    bool showsPictures() const override { return showing; }
    bool hasFrames() const override { return frames; }
    void requestFrame() override { ++frameRequests; }
    void requestRepaint() override { ++invalidations; }
    void destroyWindow() override
    {
        ++destroyRequests;
        endRequest = true;
    }
    bool endRequested() const override { return endRequest; }
    std::optional<std::string> askSaveFileName() override { return saveFileName; }
    std::chrono::steady_clock::time_point now() override { return clock; }
    void endProcess(int exitStatus) override { throw ProcessEnded{exitStatus}; }

    struct TimerArming {
        int timerId;
        int periodMs;
    };
    std::map<int, int> timers;                                      // current period by timer id
    std::map<int, std::chrono::steady_clock::time_point> deadlines; // armed one-shot timers
    std::vector<TimerArming> timerArmings;
    std::vector<Rect> presented;
    int invalidations = 0;
    int destroyRequests = 0;
    bool showing = true; // a window on a screen; false as headless
    bool frames = false; // the shell draws once per refresh of the screen
    int frameRequests = 0;
    bool endRequest = false; // set by destroyWindow, or by a test as a signal would
    std::optional<std::string> saveFileName;
    std::chrono::steady_clock::time_point clock; // what now() tells; tests move it on
};
