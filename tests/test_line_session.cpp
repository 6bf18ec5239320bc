#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/LineSession.h"
#include "line/LinePacer.h"
#include "protocol/TransportLayer.h"
#include "support/FakePlatform.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<u_int8>;
using std::chrono::steady_clock;

class NoPackages : public PackageHandler {
public:
    bool handlePackage(PackageReader&) override { return true; }
};

// Keeps what the panel sends to the host, byte by byte as it comes.
class SentBytes : public StreamConnection {
public:
    int receive(u_int8*, int) override { return 0; }
    int send(const u_int8* data, int length) override
    {
        sent.insert(sent.end(), data, data + length);
        return length;
    }
    Bytes sent;
};

struct Session {
    FakePlatform platform;
    NoPackages handler;
    TransportLayer transport{handler, platform};
    SentBytes link;
    zop::line::ManualLineClock clock;
    LineSession session{{zop::line::PanelLineRate, {}}, 1, transport, platform, {}, &clock};

    Session()
    {
        clock.set(1s);
        transport.useStreamConnection(&link);
    }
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
    ASSERT_EQ(byteTime, 260416ns);
    const Bytes reply{0xE7, 4, 0, 0x0F};
    s.session.fromPanel(reply.data(), reply.size());
    ASSERT_EQ(s.deadline(), 1s + byteTime);
    EXPECT_FALSE(s.platform.timers.contains(LineTimerId)); // no periodic timer
    EXPECT_TRUE(s.link.sent.empty());

    s.clock.set(*s.deadline() - 1ns);
    s.session.onTimer();
    EXPECT_TRUE(s.link.sent.empty());
    EXPECT_EQ(s.deadline(), 1s + byteTime);

    for (std::size_t i = 1; i <= reply.size(); ++i) {
        ASSERT_TRUE(s.deadline()) << i;
        EXPECT_EQ(*s.deadline(), 1s + zop::line::LineDuration(i * 10'000'000'000 / 38400)) << i;
        s.clock.set(*s.deadline());
        s.session.onTimer();
        EXPECT_EQ(s.link.sent.size(), i);
    }
    EXPECT_EQ(s.link.sent, reply);
    EXPECT_FALSE(s.deadline());
}
