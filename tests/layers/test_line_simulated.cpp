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
// the delivery, as the receive buffer does (with `reply`; nothing when it is
// empty); and the program's one timer.
struct Harness : zop::line::FaultListener {
    ManualLineClock clock;
    std::optional<LineTime> timer;
    // What has arrived at each end, and when its last byte came.
    Bytes atPanel;
    Bytes atHost;
    LineTime lastAtPanel{0};
    LineTime lastAtHost{0};
    int disconnects = 0;
    Bytes reply = statusReady;
    std::optional<SimulatedLine> line;

    explicit Harness(zop::line::LineSettings settings)
    {
        SimulatedLine::Hooks hooks;
        hooks.toPanel = [this](std::span<const u_int8> b) {
            atPanel.insert(atPanel.end(), b.begin(), b.end());
            lastAtPanel = clock.now();
            // Every fifth byte completes a read-status command.
            if (!reply.empty() && atPanel.size() % readStatus.size() == 0) line->fromPanel(reply);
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
    // As a loaded program does: the timer fires late, every `step`.
    void runLate(LineTime end, LineDuration step)
    {
        while (clock.now() < end) {
            clock.set(std::min(clock.now() + step, end));
            line->onTimer();
        }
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
    EXPECT_EQ(h.lastAtPanel.count(), 10000000 + 1302084);
    EXPECT_EQ(h.atHost, statusReady);
    EXPECT_EQ(h.lastAtHost.count(), 2 * (10000000 + 1302084));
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
    EXPECT_EQ(h.lastAtHost.count(), 1302084 + 100000000 + 1302084);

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

// A status read of 5 bytes brings 255 back: a host that asks faster than the
// line carries the answers is held up by the panel, which takes no more of
// its packages while its replies fill the line, instead of queueing them
// without bound.
TEST(SimulatedLine, APanelWhoseRepliesFillTheLineTakesNoMoreOfTheHostsPackages)
{
    Harness h({4000000, 0ms});
    h.reply = Bytes{0xE7, 255, 0, FlashResponsePackageType};
    h.reply.resize(255, 0x5A);
    constexpr int reads = 2000;
    Bytes asks;
    for (int i = 0; i < reads; ++i)
        asks.insert(asks.end(), readStatus.begin(), readStatus.end());
    h.line->fromHost(asks);

    // A piece of 64 host bytes (at most 13 reads) may go in before the panel
    // sees its replies fill the line.
    const std::size_t bound = SimulatedLine::panelBytesHeldLimit + 13 * h.reply.size();
    std::size_t mostHeld = 0;
    for (LineTime t(0); t < LineTime(3s); t += 10ms) {
        h.runLate(t, 10ms);
        mostHeld = std::max(mostHeld, h.line->panelBytesHeld());
        // The host's 10,000 bytes are off the line after 25 ms; most of them
        // wait for the panel until its replies have gone.
        if (t == LineTime(100ms)) {
            EXPECT_GT(h.line->hostBytesHeld(), asks.size() / 2);
        }
    }
    EXPECT_LE(mostHeld, bound);
    EXPECT_GE(mostHeld, SimulatedLine::panelBytesHeldLimit);
    EXPECT_EQ(h.atPanel, asks);
    EXPECT_EQ(h.atHost.size(), reads * h.reply.size());
    EXPECT_EQ(h.line->hostBytesHeld(), 0u);
    EXPECT_EQ(h.line->panelBytesHeld(), 0u);
}

// A late timer lets go of bytes from two seconds at once; each still counts
// in the second it was on the line, so no second is busier than the line.
TEST(SimulatedLine, EachByteCountsInTheSecondItWasOnTheLine)
{
    for (const std::uint32_t baud : {38400u, 12345u, 4000000u}) {
        SCOPED_TRACE(baud);
        Harness h({baud, 0ms});
        h.reply.clear();
        const Bytes twoSeconds(baud * 2 / 10, 0);
        h.line->fromHost(twoSeconds);
        h.line->fromPanel(twoSeconds);
        h.runLate(LineTime(3s), 1500ms);
        const auto f = h.line->stats().figures(LineTime(3s));
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(f.bytes[side], twoSeconds.size());
            EXPECT_LE(f.busiestSecondLoad[side], 1.0);
            EXPECT_GE(f.busiestSecondLoad[side], 0.999);
        }
    }
}

} // namespace
