// A fresh simulator on a fake platform, with a scratch directory for its
// flash file, and helpers to feed packages and read what was sent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/Simulator.h"
#include "support/FakePlatform.h"
#include "support/TestArtwork.h"

// Collects what the simulator sends to the host.
class RecordingConnection : public StreamConnection {
public:
    int receive(u_int8* destination, int capacity) override;
    int send(const u_int8* data, int length) override;

    std::vector<u_int8> incoming;              // what the next receive() returns
    std::vector<std::vector<u_int8>> packages; // one entry per send()
};

class SimulatorFixture : public ::testing::Test {
protected:
    SimulatorFixture();
    ~SimulatorFixture() override;

    // Builds the simulator anew, for example with other settings; its flash
    // file is scratch/flash.bin unless `flashFile` names another.
    void rebuild(const Settings& settings = {}, std::filesystem::path flashFile = {});

    // Hands bytes to the receive path as one TCP read.
    void receive(const std::vector<u_int8>& bytes);

    std::filesystem::path scratch;
    FakePlatform platform;
    PanelArtwork artwork = makeTestArtwork();
    RecordingConnection link;
    std::unique_ptr<Simulator> sim;
};
