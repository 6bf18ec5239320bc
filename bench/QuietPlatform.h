// A platform that presents nothing and records nothing, so that benchmarks
// measure the simulator's own work and not a test recorder's.
#pragma once

#include "platform/Platform.h"

class QuietPlatform : public Platform {
public:
    void setTimer(int, int) override {}
    void presentClientArea(const Rect&) override {}
    void invalidateWindow() override {}
    void sleepMs(int) override {}
    void destroyWindow() override {}
    std::optional<std::string> askSaveFileName() override { return std::nullopt; }
    void endProcess(int) override {}
};
