// A socket watcher for tests: records the watched descriptors and lets the
// test play the event loop, delivering "readable" once the kernel says so.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <poll.h>

#include "link/Link.h"

class FakeSocketWatcher : public SocketWatcher {
public:
    void watchReadable(int fd, std::function<void()> onReadable) override
    {
        EXPECT_FALSE(isWatched(fd)) << "descriptor " << fd << " watched twice";
        watched[fd] = std::move(onReadable);
        lastWatched = fd;
    }
    void unwatch(int fd) override { EXPECT_EQ(watched.erase(fd), 1u) << "descriptor " << fd; }

    bool isWatched(int fd) const { return watched.contains(fd); }

    // Waits (bounded) until `fd` is readable, then runs its callback.
    void deliver(int fd)
    {
        ASSERT_TRUE(isWatched(fd)) << "descriptor " << fd;
        pollfd readable{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 5000), 1) << "descriptor " << fd << " never became readable";
        const auto callback = watched[fd]; // the callback may unwatch its own descriptor
        callback();
    }

    std::map<int, std::function<void()>> watched;
    int lastWatched = -1;
};
