// Helpers for tests of the links: capturing what a step prints and reading
// from descriptors with a bounded wait.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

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

// Reads exactly `count` bytes, waiting a hang bound for them;
// returns fewer when the descriptor ran dry or closed.
std::vector<u_int8> readBytes(int fd, std::size_t count);

// True when `fd` reports end of stream (waiting a bounded time for it).
bool readsEndOfStream(int fd);

// The package that announces the panel to the host.
const std::vector<u_int8> powerUpPackage = {0xE7, 0x0B, 0x00, 0x00, 0x02, 0x00,
                                            0x00, 0x00, 0x00, 0x01, 0x07};
// The host's acknowledge, which hands the send token back.
const std::vector<u_int8> acknowledgePackage = {0xE7, 0x04, 0x00, 0x05};

// The user "nobody", for tests of what another user may do.
constexpr uid_t nobodyUser = 65534;

// Holds the soft descriptor limit `left` above the lowest free descriptor
// while it lives, so that the descriptor asked for after `left` more fails
// with EMFILE.
class DescriptorShortage {
public:
    explicit DescriptorShortage(int left = 0)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree + left);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorShortage() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

private:
    rlimit saved{};
};
