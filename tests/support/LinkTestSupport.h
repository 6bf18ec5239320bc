// Helpers for tests of the links: capturing what a step prints and reading
// from descriptors with a bounded wait.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SystemTypes.h"

struct Printed {
    std::string out;
    std::string err;
    std::optional<int> exitStatus; // set when the step ended the process
};

// Runs `step` and returns what it printed on standard output and error, and
// whether it ended the process (through FakePlatform).
Printed printedBy(const std::function<void()>& step);

// Reads exactly `count` bytes, waiting at most a few seconds for them;
// returns fewer when the descriptor ran dry or closed.
std::vector<u_int8> readBytes(int fd, std::size_t count);

// True when `fd` reports end of stream (waiting a bounded time for it).
bool readsEndOfStream(int fd);

// The package that announces the panel to the host.
const std::vector<u_int8> powerUpPackage = {0xE7, 0x0B, 0x00, 0x00, 0x02, 0x00,
                                            0x00, 0x00, 0x00, 0x01, 0x07};
// The host's acknowledge, which hands the send token back.
const std::vector<u_int8> acknowledgePackage = {0xE7, 0x04, 0x00, 0x05};
