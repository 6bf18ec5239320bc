// A platform and a connection that record nothing, for long runs (fuzzing,
// benchmarks) where FakePlatform's records would only grow.
#pragma once

#include "protocol/TransportLayer.h"
#include "support/FakePlatform.h"

class QuietPlatform : public Platform {
public:
    void setTimer(int, int) override {}
    void setTimerAt(int, std::chrono::steady_clock::time_point) override {}
    void presentClientArea(const Rect&) override {}
    void requestRepaint() override {}
    void destroyWindow() override {}
    std::optional<std::string> askSaveFileName() override { return std::nullopt; }
    void endProcess(int exitStatus) override { throw ProcessEnded{exitStatus}; }
};

// Takes every package sent to the host and forgets it; never has anything to read.
class DiscardingConnection : public StreamConnection {
public:
    int receive(u_int8*, int) override { return 0; }
    int send(const u_int8*, int length) override { return length; }
};
