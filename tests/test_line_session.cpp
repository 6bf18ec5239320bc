#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ZOPHeaders.h"
#include "app/LineSession.h"
#include "line/LinePacer.h"
#include "protocol/TransportLayer.h"
#include "support/FakePlatform.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<u_int8>;
using std::chrono::steady_clock;

// Counts the packages handed on and, when asked to, answers each one with a
// flash read's longest reply while it is being handled, as the flash does.
class Packages : public PackageHandler {
public:
    bool handlePackage(PackageReader&) override
    {
        ++handled;
        if (replyTo != nullptr) replyTo->send(reply.data(), static_cast<u_int8>(reply.size()));
        return true;
    }
    PackageSender* replyTo = nullptr;
    Bytes reply = Bytes(255, 0x5A);
    int handled = 0;
};

// Keeps what the panel sends to the host, byte by byte as it comes.
class SentBytes : public StreamConnection {
public:
    int receive(u_int8*, int) override { return 0; }
    int send(const u_int8* data, int length) override
    {
        if (sent.size() + static_cast<std::size_t>(length) > room) return -1;
        sent.insert(sent.end(), data, data + length);
        return length;
    }
    Bytes sent;
    std::size_t room = SIZE_MAX; // more is refused, as by a host that does not read
};

struct Session {
    FakePlatform platform;
    Packages handler;
    TransportLayer transport{handler, platform};
    SentBytes link;
    int disconnects = 0;
    LineSession session;

    // As the link does: the line loses what is on its way.
    void disconnected()
    {
        ++disconnects;
        transport.linkClosed();
    }

    explicit Session(zop::line::LineSettings line = {zop::line::PanelLineRate, {}})
        : session(line, 1, transport, platform, {[this] { disconnected(); }, {}, {}})
    {
        setTime(1s);
        transport.useStreamConnection(&link);
    }
    void setTime(zop::line::LineTime time) { platform.clock = steady_clock::time_point(time); }
    // The deadline of the line's timer, as line time; none when stopped.
    std::optional<zop::line::LineTime> deadline() const
    {
        const auto found = platform.deadlines.find(LineTimerId);
        if (found == platform.deadlines.end()) return std::nullopt;
        return found->second.time_since_epoch();
    }
};

} // namespace

// The line's timer is the platform's one-shot deadline timer, armed for the
// exact due time of the next byte (no millisecond rounding), re-armed after
// each expiry and stopped when nothing is held; an expiry that comes early
// releases nothing.
TEST(LineSession, PacesWithADeadlineTimerAtEachByteDueTime)
{
    Session s;
    const auto byteTime = zop::line::byteTime(zop::line::PanelLineRate);
    ASSERT_EQ(byteTime, 260417ns);
    const Bytes reply{0xE7, 4, 0, 0x0F};
    s.session.fromPanel(reply.data(), reply.size());
    ASSERT_EQ(s.deadline(), 1s + byteTime);
    EXPECT_FALSE(s.platform.timers.contains(LineTimerId)); // no periodic timer
    EXPECT_TRUE(s.link.sent.empty());

    s.setTime(*s.deadline() - 1ns);
    s.session.onTimer();
    EXPECT_TRUE(s.link.sent.empty());
    EXPECT_EQ(s.deadline(), 1s + byteTime);

    for (std::size_t i = 1; i <= reply.size(); ++i) {
        ASSERT_TRUE(s.deadline()) << i;
        // i * 10 / 38400 s, rounded up to the nanosecond.
        const auto due = (i * 10'000'000'000 + 38400 - 1) / 38400;
        EXPECT_EQ(*s.deadline(), 1s + zop::line::LineDuration(due)) << i;
        s.setTime(*s.deadline());
        s.session.onTimer();
        EXPECT_EQ(s.link.sent.size(), i);
    }
    EXPECT_EQ(s.link.sent, reply);
    EXPECT_FALSE(s.deadline());
}

// The line lets the panel's bytes go one by one: a connection that refuses
// some may have lost part of a package, and is closed once, after the
// line's call, rather than left with the host out of step.
TEST(LineSession, AConnectionThatRefusesBytesIsClosed)
{
    Session s;
    s.link.room = 2;
    const Bytes reply{0xE7, 4, 0, 0x0F};
    s.session.fromPanel(reply.data(), reply.size());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4 && s.deadline(); ++i) {
        s.setTime(*s.deadline());
        s.session.onTimer();
    }
    EXPECT_EQ(s.disconnects, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Host does not read its connection: closing it, the line cannot drop whole "
              "packages\n");
    EXPECT_EQ(s.link.sent, Bytes(reply.begin(), reply.begin() + 2));
}

// Unpaced, the host's bytes reach the panel within the call that read them,
// and the replies go out while their packages are handled. A host that does
// not read them is closed once that call is done, never while the transport
// is still walking the packages of the read.
TEST(LineSession, AHostThatDoesNotReadIsClosedAfterItsPackagesAreHandled)
{
    Session s({0, 0ms});
    s.handler.replyTo = &s.transport;
    s.link.room = 300;
    const Bytes flashRead{0xE7, 9, 0, FlashPackageType, FlashReadDataPackageType, 255, 0, 0, 0};
    Bytes reads;
    for (int i = 0; i < 3; ++i)
        reads.insert(reads.end(), flashRead.begin(), flashRead.end());
    reads.insert(reads.end(), flashRead.begin(), flashRead.begin() + 4);

    testing::internal::CaptureStderr();
    s.session.fromHost(reads.data(), reads.size());
    const std::string messages = testing::internal::GetCapturedStderr();

    EXPECT_EQ(s.handler.handled, 3);
    EXPECT_EQ(s.disconnects, 1);
    EXPECT_EQ(s.transport.bytesInBuffer(), 0);
    EXPECT_EQ(messages, "Host does not read its connection: closing it, the line cannot drop "
                        "whole packages\n");
}

// What a host sends faster than the line carries is held up to a bound;
// past it the host's input is to be left unread until half has gone.
TEST(LineSession, TheHostsInputHeldIsBounded)
{
    Session s;
    const Bytes chunk(LineSession::hostBytesHeldLimit / 4, 0xE7);
    for (int i = 0; i < 3; ++i)
        s.session.fromHost(chunk.data(), chunk.size());
    EXPECT_FALSE(s.session.hostInputFull());
    s.session.fromHost(chunk.data(), chunk.size());
    EXPECT_TRUE(s.session.hostInputFull());
    EXPECT_FALSE(s.session.hostInputDrained());

    // Half of it carried at 38400 baud, 3840 bytes a second.
    s.setTime(1s +
              std::chrono::milliseconds(LineSession::hostBytesHeldLimit / 2 * 1000 / 3840 + 10));
    s.session.onTimer();
    EXPECT_FALSE(s.session.hostInputFull());
    EXPECT_TRUE(s.session.hostInputDrained());
}

// A host that sends flash reads as fast as it may, never minding that each
// brings 255 bytes back: the panel handles no more of them than its replies
// can leave on the line (plus the bound), and the host is held up.
TEST(LineSession, AHostThatAsksForMoreThanTheLineCarriesBackIsHeldUp)
{
    Session s({4000000, {}});
    s.handler.replyTo = &s.transport;
    const Bytes flashRead{0xE7, 9, 0, FlashPackageType, FlashReadDataPackageType, 255, 0, 0, 0};
    Bytes chunk;
    for (int i = 0; i < 455; ++i) // about 4 KiB, as one read from the connection
        chunk.insert(chunk.end(), flashRead.begin(), flashRead.end());

    bool heldUp = false;
    for (zop::line::LineTime t(1s); t < zop::line::LineTime(3s); t += 10ms) {
        s.setTime(t);
        s.session.onTimer();
        for (int i = 0; i < 16 && !s.session.hostInputFull(); ++i)
            s.session.fromHost(chunk.data(), chunk.size());
        heldUp = heldUp || s.session.hostInputFull();
        const auto answered = static_cast<int>(s.link.sent.size() / 255);
        ASSERT_LE(s.handler.handled,
                  answered + static_cast<int>(zop::line::SimulatedLine::panelBytesHeldLimit / 255) +
                      20)
            << "at " << t.count() << " ns";
    }
    EXPECT_TRUE(heldUp);
    EXPECT_GT(s.link.sent.size(), 700'000u); // the line ran at its rate back to the host
}
