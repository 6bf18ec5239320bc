#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <string>
#include <vector>

#include "SystemForTests.h"
#include "graphics/Canvas.h"
#include "headless/HeadlessPlatform.h"

using namespace std::chrono;

namespace {

struct Recorder {
    std::vector<int> timers;
    std::string events;
    int destroyStatus = 0;

    HeadlessPlatform::Hooks hooks()
    {
        return {.onTimer = [this](int id) { timers.push_back(id); },
                .onDestroy =
                    [this] {
                        events += "destroy;";
                        return destroyStatus;
                    },
                .onInvalidate = [this] { events += "invalidate;"; },
                .lastAction = [this] { events += "last;"; }};
    }
};

} // namespace

TEST(HeadlessPlatform, TimersCallBackWithTheirIdsUntilDestroyed)
{
    EventLoop loop;
    Recorder recorder;
    recorder.destroyStatus = 4;
    HeadlessPlatform platform(loop, recorder.hooks());
    platform.setTimer(TickTimerId, 5);
    platform.setTimer(SerialPollTimerId, 1000);
    // A one-shot timer fires once with its id; a stopped one not at all.
    constexpr int oneShotId = 30, stoppedId = 31;
    platform.setTimerAt(oneShotId, steady_clock::now() + microseconds(300));
    platform.setTimerAt(stoppedId, steady_clock::now() + microseconds(300));
    platform.stopTimer(stoppedId);
    loop.setTimer(99, 40, [&] { platform.destroyWindow(); });
    EXPECT_EQ(loop.run(), 4);
    ASSERT_FALSE(recorder.timers.empty());
    EXPECT_EQ(std::count(recorder.timers.begin(), recorder.timers.end(), oneShotId), 1);
    for (int id : recorder.timers) {
        if (id != oneShotId) {
            EXPECT_EQ(id, TickTimerId);
        }
    }
    EXPECT_EQ(recorder.events, "destroy;last;");
    EXPECT_FALSE(loop.timerArmed(TickTimerId));
    EXPECT_FALSE(loop.timerArmed(SerialPollTimerId));

    // Destroying again does nothing; timers stay off.
    platform.destroyWindow();
    platform.setTimer(TickTimerId, 5);
    platform.setTimerAt(oneShotId, steady_clock::now());
    EXPECT_EQ(recorder.events, "destroy;last;");
    EXPECT_FALSE(loop.timerArmed(TickTimerId));
    EXPECT_FALSE(loop.timerArmed(oneShotId));
    EXPECT_TRUE(platform.endRequested());
}

TEST(HeadlessPlatform, WindowCallsDoNothingButTheRepaintHook)
{
    EventLoop loop;
    Recorder recorder;
    HeadlessPlatform platform(loop, recorder.hooks());
    platform.presentClientArea(Rect{0, 0, 10, 10});
    platform.requestRepaint();
    EXPECT_EQ(platform.askSaveFileName(), std::nullopt);
    EXPECT_EQ(recorder.events, "invalidate;");
    EXPECT_FALSE(platform.endRequested());
}

TEST(HeadlessPlatform, EndSignalRunsTheDestroySequenceOnce)
{
    SKIP_UNLESS_END_REQUESTS_REACH_THIS_PROCESS();
    EventLoop::clearEndSignal();
    EventLoop loop;
    Recorder recorder;
    HeadlessPlatform platform(loop, recorder.hooks());
    loop.catchEndSignals([&] { platform.destroyWindow(); });
    platform.setTimer(TickTimerId, 10);
    loop.setTimer(98, 30, [&] {
        loop.cancelTimer(98);
        ASSERT_TRUE(requestEndOfThisProcess());
    });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(recorder.events, "destroy;last;");
    EventLoop::clearEndSignal();
}
