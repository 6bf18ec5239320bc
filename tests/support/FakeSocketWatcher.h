// A socket watcher for tests: records the watched descriptors and lets the
// test play the event loop, delivering "readable" once the kernel says so.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <poll.h>

#include "links/Link.h"
#include "support/TestTime.h"

class FakeSocketWatcher : public SocketWatcher {
public:
    void watchReadable(int fd, std::function<void()> onReadable) override
    {
        EXPECT_FALSE(isWatched(fd)) << "descriptor " << fd << " watched twice";
        watched[fd] = std::move(onReadable);
        lastWatched = fd;
    }
    void watchWritable(int fd, std::function<void()> onWritable) override
    {
        EXPECT_FALSE(writable.contains(fd)) << "descriptor " << fd << " watched twice for writing";
        writable[fd] = std::move(onWritable);
    }
    void unwatchWritable(int fd) override
    {
        EXPECT_EQ(writable.erase(fd), 1u) << "descriptor " << fd;
    }
    void unwatch(int fd) override
    {
        const std::size_t ended = watched.erase(fd) + writable.erase(fd);
        EXPECT_GT(ended, 0u) << "descriptor " << fd << " was not watched";
    }

    bool isWatched(int fd) const { return watched.contains(fd); }

    // Waits (bounded) until `fd` is readable, then runs its callback.
    void deliver(int fd)
    {
        ASSERT_TRUE(isWatched(fd)) << "descriptor " << fd;
        pollfd readable{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, zop::test::hangBoundMs(std::chrono::seconds(5))), 1)
            << "descriptor " << fd << " never became readable";
        const auto callback = watched[fd]; // the callback may unwatch its own descriptor
        callback();
    }

    // Waits (bounded) until `fd` is writable, then runs its writable callback.
    void deliverWritable(int fd)
    {
        ASSERT_TRUE(writable.contains(fd)) << "descriptor " << fd;
        pollfd ready{fd, POLLOUT, 0};
        ASSERT_EQ(::poll(&ready, 1, zop::test::hangBoundMs(std::chrono::seconds(5))), 1)
            << "descriptor " << fd << " never became writable";
        const auto callback = writable[fd];
        callback();
    }

    // Plays the event loop for `fd` without waiting: runs its readable or
    // writable callback for as long as the kernel says it is ready.
    void serveWhileReady(int fd)
    {
        for (;;) {
            pollfd ready{fd, 0, 0};
            if (isWatched(fd)) ready.events |= POLLIN;
            if (writable.contains(fd)) ready.events |= POLLOUT;
            if (ready.events == 0 || ::poll(&ready, 1, 0) != 1) return;
            const bool readable = (ready.revents & (POLLIN | POLLHUP | POLLERR)) && isWatched(fd);
            const auto callback = readable ? watched[fd] : writable[fd];
            callback();
        }
    }

    std::map<int, std::function<void()>> watched;
    std::map<int, std::function<void()>> writable;
    int lastWatched = -1;
};
