#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "platform/PanelClock.h"
#include "support/FakePlatform.h"

namespace {
using namespace std::chrono;
using namespace std::chrono_literals;

// A panel clock over a fake shell: the test plays the shell's event loop,
// moving the wall to each deadline of the clock's timer (or not at all for
// an immediate one) and handing the expiry on.
class PanelClockTest : public ::testing::Test {
protected:
    void make(ClockMode mode, std::set<int> service = {})
    {
        clock = std::make_unique<PanelClock>(wall, mode, std::move(service));
        start = clock->now();
        clock->setHooks(
            {.onTimer =
                 [this](int id) {
                     fired.push_back(
                         {id, duration_cast<milliseconds>(clock->now() - start).count()});
                 },
             .panelIdle = [this] { return idle; }});
    }

    // The wall's wait for the clock's timer: how long it is, then its expiry.
    std::optional<steady_clock::duration> wallWait() const
    {
        const auto armed = wall.deadlines.find(PanelClockTimerId);
        if (armed == wall.deadlines.end()) return std::nullopt;
        return armed->second - wall.clock;
    }
    void expire()
    {
        wall.clock = std::max(wall.clock, wall.deadlines.at(PanelClockTimerId));
        wall.deadlines.erase(PanelClockTimerId);
        clock->wake();
    }
    // Expiries until the clock's timer rests or `count` expiries have passed.
    void expire(int count)
    {
        for (int i = 0; i < count && wallWait(); ++i)
            expire();
    }

    FakePlatform wall;
    std::unique_ptr<PanelClock> clock;
    steady_clock::time_point start;
    bool idle = false;
    std::vector<std::pair<int, long long>> fired; // timer id, panel ms
};

TEST_F(PanelClockTest, FastRunsWithTheWallWhileThePanelWaitsOnTheHost)
{
    make(ClockMode::Fast);
    clock->setTimer(TickTimerId, 50);
    EXPECT_EQ(wallWait(), 50ms);
    expire();
    EXPECT_EQ(fired, (std::vector<std::pair<int, long long>>{{TickTimerId, 50}}));
    EXPECT_EQ(clock->now() - start, 50ms);
    EXPECT_EQ(wallWait(), 50ms);
}

TEST_F(PanelClockTest, FastJumpsToEachTimerWhileThePanelIsIdle)
{
    make(ClockMode::Fast);
    clock->setTimer(TickTimerId, 50);
    clock->setTimerAt(AnimationTimerId, start + 70ms);
    idle = true;
    clock->reconsider();
    EXPECT_EQ(wallWait(), 0ms);
    expire(3);
    EXPECT_EQ(fired, (std::vector<std::pair<int, long long>>{
                         {TickTimerId, 50}, {AnimationTimerId, 70}, {TickTimerId, 100}}));
    EXPECT_EQ(wall.clock - start, 0ms); // none of it waited for
    // The host takes the turn: the next tick is the wall's again.
    idle = false;
    clock->reconsider();
    EXPECT_EQ(wallWait(), 50ms);
}

// A loaded machine wakes the clock late: an idle panel's timers still fire
// at their own times, so its animation frames keep their lengths. A time
// read meanwhile is never taken back.
TEST_F(PanelClockTest, FastKeepsTheTimersTimesWhenTheWallWakesLateOnAnIdlePanel)
{
    make(ClockMode::Fast);
    idle = true;
    clock->setTimerAt(AnimationTimerId, start + 5ms);
    wall.clock += 9ms;
    expire();
    clock->setTimerAt(AnimationTimerId, clock->now() + 5ms);
    wall.clock += 20ms;
    expire();
    clock->setTimerAt(AnimationTimerId, clock->now() + 5ms);
    wall.clock += 8ms;
    const auto read = clock->now();
    expire();
    EXPECT_EQ(fired, (std::vector<std::pair<int, long long>>{
                         {AnimationTimerId, 5}, {AnimationTimerId, 10}, {AnimationTimerId, 18}}));
    EXPECT_EQ(clock->now(), read);
}

TEST_F(PanelClockTest, SteppedStandsStillUntilAdvancedAndFiresEachTimerAtItsTime)
{
    make(ClockMode::Stepped);
    clock->setTimer(TickTimerId, 50);
    clock->setTimerAt(AnimationTimerId, start + 70ms);
    EXPECT_FALSE(wallWait());
    wall.clock += 10s;
    EXPECT_EQ(clock->now(), start);

    EXPECT_TRUE(clock->advance(120ms));
    expire(10);
    EXPECT_EQ(fired, (std::vector<std::pair<int, long long>>{
                         {TickTimerId, 50}, {AnimationTimerId, 70}, {TickTimerId, 100}}));
    EXPECT_EQ(clock->now() - start, 120ms);
    EXPECT_FALSE(wallWait());
    // Advances add up, also before the last one is over.
    clock->advance(20ms);
    clock->advance(10ms);
    expire(10);
    EXPECT_EQ(fired.back(), (std::pair<int, long long>{TickTimerId, 150}));
    EXPECT_EQ(clock->now() - start, 150ms);
}

TEST_F(PanelClockTest, ServiceTimersStayOnTheWall)
{
    make(ClockMode::Stepped, {ControlPollTimerId});
    clock->setTimer(ControlPollTimerId, ControlPollPeriodMs);
    EXPECT_EQ(wall.timers.at(ControlPollTimerId), ControlPollPeriodMs);
    EXPECT_FALSE(wallWait());
    clock->stopTimer(ControlPollTimerId);
    EXPECT_FALSE(wall.timers.contains(ControlPollTimerId));
}

TEST_F(PanelClockTest, OnlySteppedTimeIsAdvancedByHand)
{
    make(ClockMode::Fast);
    EXPECT_FALSE(clock->advance(100ms));
    EXPECT_EQ(parseClockMode("stepped"), ClockMode::Stepped);
    EXPECT_EQ(parseClockMode("real"), ClockMode::Real);
    EXPECT_EQ(parseClockMode("Fast"), std::nullopt);
}

} // namespace
