#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "ZOPHeaders.h"
#include "line/FaultSpec.h"
#include "line/SimulatedLine.h"

namespace {

using namespace std::chrono_literals;
using zop::line::LineDuration;
using zop::line::LineTime;
using zop::line::ManualLineClock;
using zop::line::SimulatedLine;
using Bytes = std::vector<u_int8>;

const Bytes readStatus{0xE7, 5, 0, FlashPackageType, FlashReadStatusPackageType};
const Bytes statusReady{0xE7, 5, 0, FlashResponsePackageType, 0};
const Bytes watchdog{0xE7, 4, 0, WatchdogPackageType};

// A link with a panel that answers every flash command at once, from inside
// the delivery, as the receive buffer does; and the program's one timer.
struct Harness : zop::line::FaultListener {
    ManualLineClock clock;
    std::optional<LineTime> timer;
    // What has arrived at each end, and when its last byte came.
    Bytes atPanel;
    Bytes atHost;
    LineTime lastAtPanel{0};
    LineTime lastAtHost{0};
    int disconnects = 0;
    std::optional<SimulatedLine> line;

    explicit Harness(zop::line::LineSettings settings)
    {
        SimulatedLine::Hooks hooks;
        hooks.toPanel = [this](std::span<const u_int8> b) {
            atPanel.insert(atPanel.end(), b.begin(), b.end());
            lastAtPanel = clock.now();
            // Every fifth byte completes a read-status command.
            if (atPanel.size() % readStatus.size() == 0) line->fromPanel(statusReady);
        };
        hooks.toHost = [this](std::span<const u_int8> b) {
            atHost.insert(atHost.end(), b.begin(), b.end());
            lastAtHost = clock.now();
        };
        hooks.armTimer = [this](std::optional<LineTime> due) { timer = due; };
        line.emplace(settings, 5, clock, hooks, this);
    }
    void faultDisconnect() override
    {
        ++disconnects;
        line->linkClosed();
    }
    void faultPowerCycle() override {}

    void runUntil(LineTime end)
    {
        while (timer && *timer <= end) {
            clock.set(*timer);
            timer.reset(); // one-shot
            line->onTimer();
        }
        clock.set(end);
    }
};

TEST(SimulatedLine, ARequestAndItsReplyTakeTheirTimeOnTheLine)
{
    Harness h({38400, 10ms});
    h.line->fromHost(readStatus);
    ASSERT_TRUE(h.timer.has_value());
    h.runUntil(LineTime(1s));
    // Five bytes to the panel, five back, each way 5 * 260.4 us plus 10 ms.
    EXPECT_EQ(h.atPanel, readStatus);
    EXPECT_EQ(h.lastAtPanel.count(), 10000000 + 1302083);
    EXPECT_EQ(h.atHost, statusReady);
    EXPECT_EQ(h.lastAtHost.count(), 2 * (10000000 + 1302083));
    EXPECT_FALSE(h.timer.has_value()); // nothing left to do: the timer is let go
    const auto f = h.line->stats().figures(LineTime(1s));
    EXPECT_EQ(f.bytes[0], 5u);
    EXPECT_EQ(f.bytes[1], 5u);
}

TEST(SimulatedLine, FaultsActOnTheWayAndTheListenerCanCloseTheLink)
{
    Harness h({38400, 0ms});
    h.line->addFault(*zop::line::parseFaultSpec("delay-reply:ms=100").spec);
    h.line->addFault(*zop::line::parseFaultSpec("disconnect:package=2").spec);
    h.line->fromHost(readStatus);
    h.runUntil(LineTime(1s));
    EXPECT_EQ(h.atHost, statusReady);
    EXPECT_EQ(h.lastAtHost.count(), 1302083 + 100000000 + 1302083);

    // The second package reaches the panel, then the link goes down: the
    // reply already on the line and the half package behind it are lost.
    Bytes twoAndAHalf = readStatus;
    twoAndAHalf.insert(twoAndAHalf.end(), {0xE7, 5});
    h.clock.set(LineTime(2s));
    h.line->fromHost(twoAndAHalf);
    h.runUntil(LineTime(3s));
    EXPECT_EQ(h.disconnects, 1);
    EXPECT_EQ(h.atPanel.size(), 2 * readStatus.size());
    EXPECT_EQ(h.atHost, statusReady);
    EXPECT_FALSE(h.timer.has_value());
    EXPECT_EQ(h.line->faults().count(zop::line::FaultKind::Disconnect), 1u);
}

TEST(SimulatedLine, UnpacedWithoutFaultsPassesBytesStraightThrough)
{
    Harness h({0, 0ms});
    h.line->fromHost(readStatus);
    EXPECT_EQ(h.atPanel, readStatus);
    EXPECT_EQ(h.atHost, statusReady); // the reply, sent from inside the delivery
    h.line->fromPanel(watchdog);
    EXPECT_EQ(h.atHost.size(), statusReady.size() + watchdog.size());
    EXPECT_FALSE(h.timer.has_value());

    // Nothing paces these bytes: no share of a capacity, however many come.
    for (int i = 0; i < 2000; ++i)
        h.line->fromHost(readStatus);
    const auto f = h.line->stats().figures(LineTime(1s));
    EXPECT_EQ(f.bytes[1], 2001 * statusReady.size() + watchdog.size());
    EXPECT_EQ(f.busiestSecondLoad[1], 0.0);
    EXPECT_EQ(h.line->stats().summary(LineTime(1s)).find('%'), std::string::npos);
}

} // namespace

namespace {

TEST(SimulatedLine, AFaultSetInTheMiddleOfAPackageFindsThePackagesInStep)
{
    Harness h({0, 0ms});
    const Bytes led{0xE7, 6, 0, LEDPackageType, 8, 1};
    h.line->fromHost(Bytes(led.begin(), led.begin() + 3));
    h.line->addFault(*zop::line::parseFaultSpec("drop-package:package=2,dir=host").spec);
    h.line->fromHost(Bytes(led.begin() + 3, led.end()));
    h.line->fromHost(led);
    h.line->fromHost(led);
    Bytes twice = led;
    twice.insert(twice.end(), led.begin(), led.end());
    EXPECT_EQ(h.atPanel, twice);
}

} // namespace
