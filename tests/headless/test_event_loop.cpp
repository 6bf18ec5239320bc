#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/steady_timer.hpp>

#include "SystemForTests.h"
#include "eventloop/EventLoop.h"
#include "support/TestTime.h"

using namespace std::chrono;

namespace {

// Runs passes of the loop until `done` holds or a generous bound passes.
template <typename Condition> bool turnUntil(EventLoop& loop, Condition done)
{
    const auto limit = steady_clock::now() + zop::test::hangBound(seconds(5));
    while (!done() && steady_clock::now() < limit)
        loop.runOnce(milliseconds(20));
    return done();
}

} // namespace

TEST(EventLoop, TimerFiresPeriodicallyAndRearmingReplacesThePeriod)
{
    EventLoop loop;
    std::vector<steady_clock::time_point> fired;
    const auto armed = steady_clock::now();
    loop.setTimer(7, 20, [&] { fired.push_back(steady_clock::now()); });
    ASSERT_TRUE(turnUntil(loop, [&] { return fired.size() == 3; }));
    // Never early: the n-th expiry comes n periods after arming at the soonest.
    for (std::size_t i = 0; i < fired.size(); ++i)
        EXPECT_GE(fired[i] - armed, milliseconds(20 * (i + 1)));

    // Arming again with a long period: the short one is gone.
    loop.setTimer(7, 10000, [&] { fired.push_back(steady_clock::now()); });
    const auto until = steady_clock::now() + milliseconds(100);
    while (steady_clock::now() < until)
        loop.runOnce(milliseconds(10));
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_TRUE(loop.timerArmed(7));

    // And back to a short one, with a new callback.
    int second = 0;
    loop.setTimer(7, 5, [&] { ++second; });
    ASSERT_TRUE(turnUntil(loop, [&] { return second == 2; }));
    EXPECT_EQ(fired.size(), 3u);
}

TEST(EventLoop, LateExpiriesArriveAsOne)
{
    EventLoop loop;
    int count = 0;
    loop.setTimer(1, 10, [&] {
        ++count;
        if (count == 1) std::this_thread::sleep_for(milliseconds(100)); // holds the loop
    });
    ASSERT_TRUE(turnUntil(loop, [&] { return count == 1; }));
    const auto afterBlock = steady_clock::now();
    ASSERT_TRUE(turnUntil(loop, [&] { return count == 2; }));
    // Not the nine piled-up expiries in a row: the next one waits a period
    // (and comes without a stall, however busy the machine).
    loop.runOnce(milliseconds(0));
    EXPECT_EQ(count, 2);
    EXPECT_LT(steady_clock::now() - afterBlock, zop::test::hangBound(seconds(1)));
}

TEST(EventLoop, TimerCancelledOrRearmedByAnotherTimerDoesNotFire)
{
    EventLoop loop;
    int first = 0, second = 0;
    loop.setTimer(1, 5, [&] {
        ++first;
        loop.cancelTimer(2);
    });
    loop.setTimer(2, 5, [&] { ++second; });
    ASSERT_TRUE(turnUntil(loop, [&] { return first >= 2; }));
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(loop.timerArmed(2));

    // A timer may cancel itself from inside its callback.
    int self = 0;
    loop.setTimer(3, 1, [&] {
        ++self;
        loop.cancelTimer(3);
    });
    ASSERT_TRUE(turnUntil(loop, [&] { return self == 1; }));
    const auto until = steady_clock::now() + milliseconds(30);
    while (steady_clock::now() < until)
        loop.runOnce(milliseconds(5));
    EXPECT_EQ(self, 1);
}

TEST(EventLoop, DeadlineTimerFiresOnceAtItsDeadlineNeverBefore)
{
    EventLoop loop;
    std::vector<steady_clock::time_point> fired;
    const auto deadline = steady_clock::now() + microseconds(700);
    loop.setTimerAt(4, deadline, [&] { fired.push_back(steady_clock::now()); });
    EXPECT_TRUE(loop.timerArmed(4));
    // One pass with a long bound sleeps until the deadline and fires it:
    // the wait neither ends early for want of a finer timeout nor skips it.
    loop.runOnce(seconds(5));
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_GE(fired[0], deadline);
    EXPECT_FALSE(loop.timerArmed(4));
    // One-shot: nothing more, and the idle loop does not spin on a spent
    // timerfd (the pass waits its whole bound).
    const auto before = steady_clock::now();
    loop.runOnce(milliseconds(30));
    EXPECT_GE(steady_clock::now() - before, milliseconds(30));
    EXPECT_EQ(fired.size(), 1u);

    // A deadline already past fires on the next pass.
    loop.setTimerAt(4, steady_clock::now() - seconds(1),
                    [&] { fired.push_back(steady_clock::now()); });
    loop.runOnce(seconds(5));
    EXPECT_EQ(fired.size(), 2u);
}

TEST(EventLoop, DeadlineTimerRearmedOrCancelledKeepsOnlyTheLastDeadline)
{
    EventLoop loop;
    std::vector<int> fired;
    // Re-armed earlier: fires once, at the new deadline.
    loop.setTimerAt(4, steady_clock::now() + seconds(30), [&] { fired.push_back(1); });
    auto deadline = steady_clock::now() + microseconds(300);
    loop.setTimerAt(4, deadline, [&] { fired.push_back(2); });
    loop.runOnce(seconds(5));
    EXPECT_GE(steady_clock::now(), deadline);
    EXPECT_EQ(fired, std::vector<int>{2});

    // Re-armed later: the earlier deadline passes without a call.
    loop.setTimerAt(4, steady_clock::now() + microseconds(200), [&] { fired.push_back(3); });
    deadline = steady_clock::now() + milliseconds(20);
    loop.setTimerAt(4, deadline, [&] { fired.push_back(4); });
    ASSERT_TRUE(turnUntil(loop, [&] { return fired.size() == 2; }));
    EXPECT_GE(steady_clock::now(), deadline);
    EXPECT_EQ(fired, (std::vector<int>{2, 4}));

    // Cancelled, and replaced by a periodic timer of the same id and back.
    loop.setTimerAt(4, steady_clock::now() + microseconds(200), [&] { fired.push_back(5); });
    loop.cancelTimer(4);
    loop.setTimerAt(5, steady_clock::now() + microseconds(500), [&] { fired.push_back(6); });
    loop.setTimer(5, 10000, [&] { fired.push_back(7); });
    loop.setTimer(6, 10000, [&] { fired.push_back(8); });
    loop.setTimerAt(6, steady_clock::now() + microseconds(500), [&] { fired.push_back(9); });
    ASSERT_TRUE(turnUntil(loop, [&] { return fired.size() == 3; }));
    loop.runOnce(milliseconds(5));
    EXPECT_EQ(fired, (std::vector<int>{2, 4, 9}));
    EXPECT_FALSE(loop.timerArmed(4));
    EXPECT_TRUE(loop.timerArmed(5));
    EXPECT_FALSE(loop.timerArmed(6));
}

// A chain of deadlines re-armed from their own callbacks, as the line paces
// bytes, beside a millisecond timer: each fires at or after its deadline, in
// the order of the deadlines, and the periodic timer keeps its period.
TEST(EventLoop, DeadlineChainRunsBesideMillisecondTimers)
{
    EventLoop loop;
    std::vector<std::pair<steady_clock::time_point, steady_clock::time_point>> chain; // due, fired
    int ticks = 0;
    const auto started = steady_clock::now();
    loop.setTimer(1, 5, [&] { ++ticks; });
    steady_clock::time_point due = started + microseconds(260);
    std::function<void()> step = [&] {
        chain.push_back({due, steady_clock::now()});
        if (chain.size() == 60) return;
        due += microseconds(260);
        loop.setTimerAt(2, due, step);
    };
    loop.setTimerAt(2, due, step);
    ASSERT_TRUE(turnUntil(loop, [&] { return chain.size() == 60 && ticks >= 3; }));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_GE(chain[i].second, chain[i].first) << i;
        if (i > 0) {
            EXPECT_GE(chain[i].second, chain[i - 1].second) << i;
        }
    }
    EXPECT_TRUE(loop.timerArmed(1));
    EXPECT_FALSE(loop.timerArmed(2));
}

TEST(EventLoop, ReadableWatchIsLevelTriggeredUntilDrained)
{
    EventLoop loop;
    SocketPair pair;
    int calls = 0;
    std::string got;
    loop.watchReadable(pair.fds[0], [&] {
        ++calls;
        char c;
        if (pair.receiveByte(c)) got += c; // one byte at a time
    });
    pair.send("abc");
    ASSERT_TRUE(turnUntil(loop, [&] { return got == "abc"; }));
    EXPECT_EQ(calls, 3);
    loop.runOnce(milliseconds(10));
    EXPECT_EQ(calls, 3); // nothing left: no callback
}

TEST(EventLoop, UnwatchFromInsideTheCallback)
{
    EventLoop loop;
    SocketPair pair;
    int reads = 0, writes = 0;
    // The callback ends its own watch, destroying the function it runs in.
    loop.watchReadable(pair.fds[0], [&, keep = std::string(100, 'x')] {
        ++reads;
        EXPECT_EQ(keep.size(), 100u);
        loop.unwatch(pair.fds[0]);
        EXPECT_EQ(keep.size(), 100u);
    });
    loop.watchWritable(pair.fds[0], [&] { ++writes; });
    pair.send("a");
    loop.runOnce(milliseconds(100));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(writes, 0); // ended in the same pass, before its turn
    loop.runOnce(milliseconds(10));
    EXPECT_EQ(reads, 1);
}

TEST(EventLoop, WritableWatchEndsAloneAndWatchesReplace)
{
    EventLoop loop;
    SocketPair pair;
    int writes = 0, firstReads = 0, secondReads = 0;
    loop.watchReadable(pair.fds[0], [&] { ++firstReads; });
    loop.watchReadable(pair.fds[0], [&] {
        ++secondReads;
        pair.drain();
    });
    loop.watchWritable(pair.fds[0], [&] {
        if (++writes == 2) loop.unwatchWritable(pair.fds[0]);
    });
    ASSERT_TRUE(turnUntil(loop, [&] { return writes == 2; }));
    loop.runOnce(milliseconds(5));
    EXPECT_EQ(writes, 2);
    pair.send("z"); // the read watch is still there, the replaced one gone
    ASSERT_TRUE(turnUntil(loop, [&] { return secondReads == 1; }));
    EXPECT_EQ(firstReads, 0);
}

#ifndef _WIN32
// Descriptors of other kinds than sockets: the links watch only sockets on
// Windows.
TEST(EventLoop, ADescriptorReusedWithinAPassGetsNoStaleEvent)
{
    EventLoop loop;
    SocketPair a, b;
    int staleCalls = 0, closerCalls = 0;
    // Whichever descriptor comes first closes the other and reuses its
    // number for a fresh pipe with nothing to read.
    int victim = a.fds[0] < b.fds[0] ? b.fds[0] : a.fds[0];
    int closer = a.fds[0] < b.fds[0] ? a.fds[0] : b.fds[0];
    int spare[2] = {-1, -1};
    loop.watchReadable(closer, [&] {
        ++closerCalls;
        loop.unwatch(closer);
        loop.unwatch(victim);
        close(victim);
        ASSERT_EQ(pipe(spare), 0);
        if (spare[0] != victim) dup2(spare[0], victim);
        loop.watchReadable(victim, [&] { ++staleCalls; });
    });
    loop.watchReadable(victim, [&] { ++staleCalls; });
    a.send("1");
    b.send("2");
    loop.runOnce(milliseconds(100));
    EXPECT_EQ(closerCalls, 1);
    EXPECT_EQ(staleCalls, 0);
    loop.unwatch(victim);
    if (a.fds[0] == victim) a.fds[0] = -1;
    if (b.fds[0] == victim) b.fds[0] = -1;
    for (int fd : spare)
        if (fd >= 0 && fd != victim) close(fd);
    close(victim);
}

TEST(EventLoop, RegularFileIsAlwaysReady)
{
    // epoll refuses regular files; the loop treats them as poll() would.
    EventLoop loop;
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    int reads = 0;
    loop.watchReadable(fd, [&] {
        if (++reads == 3) loop.unwatch(fd);
    });
    ASSERT_TRUE(turnUntil(loop, [&] { return reads == 3; }));
    loop.runOnce(milliseconds(5));
    EXPECT_EQ(reads, 3);
    std::fclose(file);
}

// A serial device is read and written blocking by its owner: waiting for it
// must not make it non-blocking behind the owner's back.
TEST(EventLoop, WatchLeavesTheDescriptorsBlockingModeAlone)
{
    EventLoop loop;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int readable = 0;
    loop.watchReadable(ends[0], [&] {
        ++readable;
        loop.unwatch(ends[0]);
    });
    loop.runOnce(milliseconds(10)); // nothing to read yet: the loop waits for it
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    ASSERT_TRUE(turnUntil(loop, [&] { return readable == 1; }));
    EXPECT_EQ(fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
    for (int fd : ends)
        close(fd);
}

// Whoever brings Asio objects of their own runs them on the loop's context,
// between the loop's callbacks, with no loop or thread of their own.
#endif

TEST(EventLoop, AsioObjectsOnTheLoopsContextRunWithIt)
{
    EventLoop loop;
    std::string order;
    asio::steady_timer own(loop.context(), milliseconds(5));
    own.async_wait([&](const asio::error_code& error) {
        if (!error) order += "own;";
        loop.post([&] {
            order += "posted;";
            loop.quit(7);
        });
    });
    loop.setTimer(1, 1000, [&] { order += "late;"; });
    EXPECT_EQ(loop.run(), 7);
    EXPECT_EQ(order, "own;posted;");
}

TEST(EventLoop, QuitEndsRunWithItsStatusAndPostedCallsRunInOrder)
{
    EventLoop loop;
    std::string order;
    loop.post([&] { order += 'a'; });
    loop.post([&] {
        order += 'b';
        loop.post([&] {
            order += 'd';
            loop.quit(3);
        });
    });
    loop.post([&] { order += 'c'; });
    EXPECT_EQ(loop.run(), 3);
    EXPECT_EQ(order, "abcd");
    EXPECT_FALSE(loop.running());
}

#ifndef _WIN32
TEST(EventLoop, EndSignalsEndTheLoop)
{
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
    for (const auto& [signalNumber, name] : signals) {
        SCOPED_TRACE(name);
        EventLoop::clearEndSignal();
        EventLoop loop;
        int ends = 0;
        loop.catchEndSignals([&] {
            ++ends;
            loop.quit(5);
        });
        loop.post([number = signalNumber] { raise(number); });
        EXPECT_EQ(loop.run(), 5);
        EXPECT_EQ(ends, 1);
        EXPECT_TRUE(EventLoop::endSignalReceived());
        EXPECT_STREQ(EventLoop::endRequestName(), name);
    }
    EventLoop::clearEndSignal();
}
#endif

TEST(EventLoop, EndRequestFromTheSystemEndsTheLoop)
{
    SKIP_UNLESS_END_REQUESTS_REACH_THIS_PROCESS();
    EventLoop::clearEndSignal();
    EventLoop loop;
    int ends = 0;
    loop.catchEndSignals([&] {
        ++ends;
        loop.quit(5);
    });
    loop.post([] { ASSERT_TRUE(requestEndOfThisProcess()); });
    EXPECT_EQ(loop.run(), 5);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(EventLoop::endSignalReceived());
    EventLoop::clearEndSignal();
}

TEST(EventLoop, IdleLoopSleepsUntilTheNextTimer)
{
    EventLoop loop;
    int ticks = 0;
    const double cpuBefore = processorSeconds();
    const auto start = steady_clock::now();
    loop.setTimer(1, 50, [&] {
        if (++ticks == 4) loop.quit();
    });
    loop.run();
    const auto wall = steady_clock::now() - start;
    EXPECT_GE(wall, milliseconds(200));
    // Four wakeups cost next to nothing; a busy loop would cost the whole wait.
    EXPECT_LT(processorSeconds() - cpuBefore, 0.1);
}
