#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "line/LinePacer.h"

namespace {

using namespace std::chrono_literals;
using zop::line::byteTime;
using zop::line::LineDuration;
using zop::line::LinePacer;
using zop::line::LineSettings;
using zop::line::LineTime;

// Records every byte with the time the pacer let it go.
struct Receiver {
    struct Arrival {
        LineTime time;
        u_int8 byte;
    };
    std::vector<Arrival> arrivals;
    LineTime now{0};
    LinePacer::Sink sink()
    {
        return [this](std::span<const u_int8> bytes) {
            for (const u_int8 b : bytes)
                arrivals.push_back({now, b});
        };
    }
};

// Drives a pacer the way the event loop does: polls exactly at every due time
// it announces, up to `until`.
void runUntil(LinePacer& pacer, Receiver& receiver, LineTime until)
{
    while (auto due = pacer.nextDue()) {
        if (*due > until) break;
        receiver.now = *due;
        pacer.poll(*due);
    }
    receiver.now = until;
    pacer.poll(until);
}

const std::vector<u_int8> fourBytes{1, 2, 3, 4};

TEST(LinePacer, AByteAt38400LastsTenBitTimes)
{
    EXPECT_EQ(byteTime(38400), LineDuration(260417)); // 260.4166 us, rounded up
    EXPECT_EQ(byteTime(9600), LineDuration(1041667));
    EXPECT_EQ(byteTime(0), LineDuration(0));

    Receiver receiver;
    LinePacer pacer({38400, 0ms}, receiver.sink());
    pacer.push(fourBytes, LineTime(0));
    EXPECT_TRUE(receiver.arrivals.empty());
    ASSERT_TRUE(pacer.nextDue().has_value());
    EXPECT_EQ(*pacer.nextDue(), LineTime(260417));

    pacer.poll(LineTime(260416));
    EXPECT_TRUE(receiver.arrivals.empty());
    runUntil(pacer, receiver, LineTime(2ms));
    ASSERT_EQ(receiver.arrivals.size(), 4u);
    // Each byte is due when its stop bit has left the line: (i + 1) * 10 / 38400 s,
    // rounded up to the nanosecond.
    const std::int64_t expected[] = {260417, 520834, 781250, 1041667};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(receiver.arrivals[i].time.count(), expected[i]) << i;
        EXPECT_EQ(receiver.arrivals[i].byte, fourBytes[i]);
    }
    EXPECT_FALSE(pacer.nextDue().has_value());
}

TEST(LinePacer, KeepsTheRateOverTenSecondsOfOverload)
{
    // A sender hands over 100 bytes every 10 ms, 10000 bytes/s: far more than
    // the line carries, so the line runs flat out at 3840 bytes/s.
    Receiver receiver;
    LinePacer pacer({38400, 0ms}, receiver.sink());
    const std::vector<u_int8> chunk(100, 0x55);
    LineTime next{0};
    const LineTime end = LineTime(10s);
    while (next < end) {
        runUntil(pacer, receiver, next);
        pacer.push(chunk, next);
        next += 10ms;
    }
    runUntil(pacer, receiver, end);
    const double delivered = static_cast<double>(receiver.arrivals.size());
    EXPECT_NEAR(delivered, 38400.0, 384.0);
    // The line never ran ahead of itself: no two bytes closer than a byte time
    // (260416.67 ns, so 260416 or 260417 between them).
    for (std::size_t i = 1; i < receiver.arrivals.size(); ++i)
        ASSERT_GE(receiver.arrivals[i].time - receiver.arrivals[i - 1].time, LineDuration(260416))
            << i;
}

TEST(LinePacer, LatencyAddsExactlyAndTakesNoLineTime)
{
    Receiver paced;
    LinePacer withLatency({38400, 20ms}, paced.sink());
    Receiver plain;
    LinePacer without({38400, 0ms}, plain.sink());
    withLatency.push(fourBytes, LineTime(0));
    without.push(fourBytes, LineTime(0));
    runUntil(withLatency, paced, LineTime(500us));
    runUntil(without, plain, LineTime(500us));
    withLatency.push(fourBytes, LineTime(500us));
    without.push(fourBytes, LineTime(500us));
    runUntil(withLatency, paced, LineTime(1s));
    runUntil(without, plain, LineTime(1s));
    ASSERT_EQ(paced.arrivals.size(), 8u);
    ASSERT_EQ(plain.arrivals.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(paced.arrivals[i].time - plain.arrivals[i].time, LineDuration(20ms)) << i;
    // Latency is travel time: the line itself is free at the same moment.
    EXPECT_EQ(withLatency.lineFreeAt(), without.lineFreeAt());

    // No rate: the latency alone.
    Receiver slow;
    LinePacer latencyOnly({0, 5ms}, slow.sink());
    latencyOnly.push(fourBytes, LineTime(1ms));
    EXPECT_EQ(*latencyOnly.nextDue(), LineTime(6ms));
}

TEST(LinePacer, BytesQueueBehindTheLineAndANewRunStartsWhenItIsIdle)
{
    Receiver receiver;
    LinePacer pacer({38400, 0ms}, receiver.sink());
    pacer.push(fourBytes, LineTime(0));
    // Handed over while the line is still busy with the first four.
    pacer.push(fourBytes, LineTime(100us));
    runUntil(pacer, receiver, LineTime(10ms));
    ASSERT_EQ(receiver.arrivals.size(), 8u);
    EXPECT_EQ(receiver.arrivals[4].time.count(), 1302084); // 5 * 260416.67
    EXPECT_EQ(receiver.arrivals[7].time.count(), 2083334); // 8 * 260417.67

    // Long after the line went quiet: timed from the new hand-over.
    pacer.push(fourBytes, LineTime(1s));
    runUntil(pacer, receiver, LineTime(2s));
    ASSERT_EQ(receiver.arrivals.size(), 12u);
    EXPECT_EQ(receiver.arrivals[8].time, LineTime(1s) + LineDuration(260417));
}

TEST(LinePacer, ADelayedPushHoldsBackWhatComesAfterIt)
{
    Receiver receiver;
    LinePacer pacer({38400, 0ms}, receiver.sink());
    const std::vector<u_int8> late{0xAA};
    const std::vector<u_int8> after{0xBB};
    pacer.push(late, LineTime(0), 200ms);
    pacer.push(after, LineTime(1ms));
    runUntil(pacer, receiver, LineTime(1s));
    ASSERT_EQ(receiver.arrivals.size(), 2u);
    EXPECT_EQ(receiver.arrivals[0].byte, 0xAA);
    EXPECT_EQ(receiver.arrivals[0].time, LineTime(200ms) + LineDuration(260417));
    EXPECT_EQ(receiver.arrivals[1].byte, 0xBB);
    EXPECT_EQ(receiver.arrivals[1].time.count(), 200000000 + 520834);
}

TEST(LinePacer, DirectionsAreIndependent)
{
    // Keyboard and watchdog packages from the panel do not wait for a long
    // display package the host is sending: each direction has its own line.
    Receiver toPanel;
    Receiver toHost;
    LinePacer hostToPanel({38400, 0ms}, toPanel.sink());
    LinePacer panelToHost({38400, 0ms}, toHost.sink());
    hostToPanel.push(std::vector<u_int8>(255, 0), LineTime(0));
    const std::vector<u_int8> watchdog{0xE7, 4, 0, 2};
    panelToHost.push(watchdog, LineTime(0));
    EXPECT_EQ(*panelToHost.nextDue(), LineTime(260417));
    runUntil(panelToHost, toHost, LineTime(2ms));
    ASSERT_EQ(toHost.arrivals.size(), 4u);
    EXPECT_EQ(toHost.arrivals[3].time.count(), 1041667);
    EXPECT_EQ(hostToPanel.pending(), 255u);
}

TEST(LinePacer, PassThroughDeliversAtOnceAndClearDropsWhatIsHeld)
{
    std::vector<u_int8> got;
    LinePacer passThrough(
        {0, 0ms}, [&](std::span<const u_int8> b) { got.insert(got.end(), b.begin(), b.end()); });
    passThrough.push(fourBytes, LineTime(5s));
    EXPECT_EQ(got, fourBytes);
    EXPECT_EQ(passThrough.pending(), 0u);

    got.clear();
    LinePacer paced({9600, 0ms},
                    [&](std::span<const u_int8> b) { got.insert(got.end(), b.begin(), b.end()); });
    paced.push(fourBytes, LineTime(0));
    paced.clear();
    EXPECT_FALSE(paced.nextDue().has_value());
    paced.push(fourBytes, LineTime(1ms)); // the line is idle again at once
    EXPECT_EQ(*paced.nextDue(), LineTime(1ms) + byteTime(9600));
}

TEST(LinePacer, ASinkThatPushesKeepsTheOrder)
{
    std::vector<u_int8> got;
    LinePacer* self = nullptr;
    LinePacer pacer({0, 0ms}, [&](std::span<const u_int8> b) {
        got.insert(got.end(), b.begin(), b.end());
        if (b[0] == 1) {
            const std::vector<u_int8> reply{9};
            self->push(reply, LineTime(0));
        }
    });
    self = &pacer;
    pacer.push(fourBytes, LineTime(0));
    EXPECT_EQ(got, (std::vector<u_int8>{1, 2, 3, 4, 9}));
}

TEST(LineOptions, RateAndLatencyValues)
{
    struct Case {
        const char* text;
        std::uint32_t baud; // 0: rejected
    };
    const Case rates[] = {{"38400", 38400},     {"panel", 38400}, {"9600", 9600}, {"50", 50},
                          {"4000000", 4000000}, {"49", 0},        {"4000001", 0}, {"", 0},
                          {"38400x", 0},        {"-1", 0},        {"Panel", 0},   {" 9600", 0}};
    for (const Case& c : rates) {
        const auto parsed = zop::line::parseLineRate(c.text);
        if (c.baud == 0) {
            EXPECT_FALSE(parsed) << c.text;
            EXPECT_NE(parsed.error.find("expected a rate in baud from 50 to 4000000"),
                      std::string::npos)
                << parsed.error;
            EXPECT_NE(parsed.error.find("'panel'"), std::string::npos) << parsed.error;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(*parsed.value, c.baud) << c.text;
        }
    }

    EXPECT_EQ(*zop::line::parseLatency("0").value, LineDuration(0));
    EXPECT_EQ(*zop::line::parseLatency("250").value, LineDuration(250ms));
    EXPECT_EQ(*zop::line::parseLatency("60000").value, LineDuration(60s));
    for (const char* bad : {"", "-5", "60001", "1.5", "ms", "20ms"}) {
        const auto parsed = zop::line::parseLatency(bad);
        EXPECT_FALSE(parsed) << bad;
        EXPECT_NE(parsed.error.find("whole milliseconds from 0 to 60000"), std::string::npos)
            << parsed.error;
    }
}

} // namespace
