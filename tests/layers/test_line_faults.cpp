#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "ZOPHeaders.h"
#include "line/FaultInjector.h"
#include "line/FaultSpec.h"

namespace {

using namespace std::chrono_literals;
using zop::line::Direction;
using zop::line::FaultInjector;
using zop::line::FaultKind;
using zop::line::FaultSpec;
using zop::line::LineDuration;
using zop::line::LineTime;
using zop::line::parseFaultSpec;
using Bytes = std::vector<u_int8>;

const Bytes watchdog{0xE7, 4, 0, WatchdogPackageType};
const Bytes keyboard{0xE7, 8, 0, KeyboardPackageType, 0x40, 0x01, 0, 0};
const Bytes led{0xE7, 6, 0, LEDPackageType, 8, 1};
const Bytes acknowledge{0xE7, 4, 0, AcknowledgePackageType};
const Bytes readStatus{0xE7, 5, 0, FlashPackageType, FlashReadStatusPackageType};
const Bytes statusReady{0xE7, 5, 0, FlashResponsePackageType, 0};
const Bytes readSignature{0xE7, 5, 0, FlashPackageType, FlashReadSignaturePackageType};
const Bytes signature{0xE7, 5, 0, FlashResponsePackageType, 0x10};
const Bytes crcCommand{0xE7, 9, 0, FlashPackageType, FlashCalculateCRCPackageType, 0, 0, 0, 0};
const Bytes crcReply{0xE7, 6, 0, FlashResponsePackageType, 0x12, 0x34};

struct Listener : zop::line::FaultListener {
    std::vector<std::string> actions;
    FaultInjector* injector = nullptr;
    void faultDisconnect() override
    {
        actions.push_back("disconnect");
        // What the program does: the link goes down at once.
        if (injector != nullptr) injector->linkClosed();
    }
    void faultPowerCycle() override { actions.push_back("power-cycle"); }
};

// An injector with its output and listener recorded, per direction.
struct Wire {
    struct Piece {
        Bytes bytes;
        LineDuration delay;
    };
    std::vector<Piece> out[2];
    std::vector<std::string> events; // output and actions in the order they happened
    Listener listener;
    FaultInjector injector;

    explicit Wire(std::uint64_t seed = 1)
        : injector(
              seed,
              [this](Direction d, std::span<const u_int8> b, LineDuration delay) {
                  out[d == Direction::Host ? 0 : 1].push_back({Bytes(b.begin(), b.end()), delay});
                  events.push_back(std::string("out ") + zop::line::directionName(d));
              },
              &listener)
    {
        listener.injector = &injector;
    }

    void fault(const char* text, LineTime now = LineTime(0))
    {
        const auto parsed = parseFaultSpec(text);
        ASSERT_TRUE(parsed) << parsed.error;
        injector.add(*parsed.spec, now);
    }
    void host(const Bytes& b, LineTime now = LineTime(0))
    {
        injector.feed(Direction::Host, b, now);
    }
    void panel(const Bytes& b, LineTime now = LineTime(0))
    {
        injector.feed(Direction::Panel, b, now);
    }
    std::vector<Bytes> packages(Direction d) const
    {
        std::vector<Bytes> all;
        for (const Piece& p : out[d == Direction::Host ? 0 : 1])
            all.push_back(p.bytes);
        return all;
    }
};

int differingBits(const Bytes& a, const Bytes& b)
{
    int bits = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        bits += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
    return bits;
}

TEST(FaultSpecParser, AcceptedSpecsInTheirCanonicalForm)
{
    const std::pair<const char*, const char*> cases[] = {
        {"flip:rate=1e-4", "flip:rate=0.0001"},
        {"flip:package=5,dir=host", "flip:package=5,dir=host"},
        {"flip:dir=panel,rate=0.5", "flip:rate=0.5,dir=panel"},
        {"drop-byte:rate=1", "drop-byte:rate=1"},
        {"drop-package:package=3,dir=both", "drop-package:package=3"},
        {"duplicate:package=1", "duplicate:package=1"},
        {"delay-reply:ms=200", "delay-reply:ms=200"},
        {"delay-reply:ms=0,package=4", "delay-reply:package=4,ms=0"},
        {"hold-reply", "hold-reply"},
        {"hold-reply:package=7", "hold-reply:package=7"},
        {"disconnect:after-ms=1500", "disconnect:after-ms=1500"},
        {"disconnect:package=9,dir=panel", "disconnect:package=9,dir=panel"},
        {"power-cycle:package=2", "power-cycle:package=2"},
        {"flash-busy:ms=300", "flash-busy:ms=300"},
        {"flash-fail", "flash-fail"},
        {"flash-fail:package=12", "flash-fail:package=12"},
    };
    for (const auto& [text, canonical] : cases) {
        const auto parsed = parseFaultSpec(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error;
        EXPECT_EQ(parsed.spec->text(), canonical);
        // The canonical form reads back as the same fault.
        const auto again = parseFaultSpec(parsed.spec->text());
        ASSERT_TRUE(again) << again.error;
        EXPECT_EQ(again.spec->text(), canonical);
    }
}

TEST(FaultSpecParser, RejectedSpecsSayWhyAndListTheForms)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "unknown fault kind ''"},
        {"scramble:rate=0.1", "unknown fault kind 'scramble'"},
        {"flip", "flip needs either rate=R or package=N"},
        {"flip:", "no parameter after ':'"},
        {"flip:rate=0.1,package=2", "flip needs either rate=R or package=N"},
        {"flip:rate=0", "rate must be a probability"},
        {"flip:rate=1.5", "rate must be a probability"},
        {"flip:rate=nan", "rate must be a probability"},
        {"flip:rate=0.1x", "rate must be a probability"},
        {"flip:package=0", "package must be a package number from 1"},
        {"flip:package=-1", "package must be a package number from 1"},
        {"flip:rate=0.1,rate=0.2", "rate given twice"},
        {"flip:rate=0.1,dir=sideways", "dir must be host, panel or both"},
        {"flip:rate", "parameter 'rate' is not NAME=VALUE"},
        {"flip:rate=0.1,,dir=host", "parameter '' is not NAME=VALUE"},
        {"flip:speed=3", "unknown parameter 'speed'"},
        {"flip:rate=0.1,ms=5", "flip takes no ms"},
        {"delay-reply", "delay-reply needs ms=M"},
        {"delay-reply:ms=200,dir=host", "delay-reply takes no dir"},
        {"delay-reply:ms=3600001", "ms must be whole milliseconds"},
        {"hold-reply:ms=5", "hold-reply takes only package=N"},
        {"disconnect", "disconnect needs either after-ms=M or package=N"},
        {"disconnect:ms=5", "disconnect takes after-ms=M, not ms=M"},
        {"disconnect:after-ms=5,package=2", "disconnect needs either after-ms=M or package=N"},
        {"disconnect:package=2,dir=both", "disconnect needs dir=host or dir=panel"},
        {"power-cycle:after-ms=5,dir=panel", "power-cycle takes dir only with package=N"},
        {"flash-busy", "flash-busy needs ms=M"},
        {"flash-busy:ms=5,package=1", "flash-busy takes only ms=M"},
        {"flash-fail:rate=0.1", "flash-fail takes only package=N"},
    };
    for (const auto& [text, why] : cases) {
        const auto parsed = parseFaultSpec(text);
        EXPECT_FALSE(parsed) << text;
        EXPECT_NE(parsed.error.find(why), std::string::npos) << text << " -> " << parsed.error;
        EXPECT_NE(parsed.error.find("accepted forms:"), std::string::npos) << parsed.error;
        EXPECT_NE(parsed.error.find("delay-reply:ms=M[,package=N]"), std::string::npos);
    }
}

TEST(FaultInjector, WithoutFaultsEveryByteGoesThroughUnchanged)
{
    Wire wire;
    Bytes stream = led;
    stream.insert(stream.end(), readStatus.begin(), readStatus.end());
    // Fed a byte at a time: packages leave whole once complete.
    for (const u_int8 b : stream)
        wire.host(Bytes{b});
    EXPECT_EQ(wire.packages(Direction::Host), (std::vector<Bytes>{led, readStatus}));
    // A length byte below the header is no package: the bytes up to the next
    // start byte pass as they are.
    wire.host(Bytes{0xE7, 2, 0x11, 0xE7, 4, 0, 5});
    EXPECT_EQ(wire.packages(Direction::Host).back(), acknowledge);
    EXPECT_EQ(wire.packages(Direction::Host)[2], (Bytes{0xE7, 2, 0x11}));
    EXPECT_EQ(wire.injector.total(), 0u);
}

TEST(FaultInjector, PackageAimedWireFaults)
{
    {
        Wire wire;
        wire.fault("flip:package=2,dir=host");
        wire.host(led);
        wire.host(led);
        wire.host(led);
        wire.panel(watchdog);
        wire.panel(keyboard);
        const auto got = wire.packages(Direction::Host);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], led);
        EXPECT_EQ(differingBits(got[1], led), 1);
        EXPECT_EQ(got[2], led);
        EXPECT_EQ(wire.packages(Direction::Panel), (std::vector<Bytes>{watchdog, keyboard}));
        ASSERT_EQ(wire.injector.records().size(), 1u);
        EXPECT_EQ(wire.injector.records()[0].package, 2u);
        EXPECT_EQ(wire.injector.records()[0].kind, FaultKind::Flip);
    }
    {
        Wire wire;
        wire.fault("drop-byte:package=1,dir=panel");
        wire.panel(keyboard);
        ASSERT_EQ(wire.packages(Direction::Panel).size(), 1u);
        EXPECT_EQ(wire.packages(Direction::Panel)[0].size(), keyboard.size() - 1);
        EXPECT_EQ(wire.injector.count(FaultKind::DropByte), 1u);
    }
    {
        // dir=both (the default): the second package of each direction.
        Wire wire;
        wire.fault("drop-package:package=2");
        for (int i = 0; i < 3; ++i) {
            wire.host(led);
            wire.panel(watchdog);
        }
        EXPECT_EQ(wire.packages(Direction::Host).size(), 2u);
        EXPECT_EQ(wire.packages(Direction::Panel).size(), 2u);
        EXPECT_EQ(wire.injector.count(FaultKind::DropPackage), 2u);
    }
    {
        Wire wire;
        wire.fault("duplicate:package=1,dir=panel");
        wire.panel(keyboard);
        wire.panel(watchdog);
        EXPECT_EQ(wire.packages(Direction::Panel),
                  (std::vector<Bytes>{keyboard, keyboard, watchdog}));
    }
}

TEST(FaultInjector, RepliesAreDelayedOrHeldBack)
{
    {
        Wire wire;
        wire.fault("delay-reply:ms=200");
        wire.panel(keyboard);
        wire.panel(watchdog);
        wire.host(readStatus);
        wire.panel(statusReady);
        ASSERT_EQ(wire.out[1].size(), 3u);
        EXPECT_EQ(wire.out[1][0].delay, LineDuration(0)); // a keyboard package is no reply
        EXPECT_EQ(wire.out[1][1].delay, LineDuration(200ms));
        EXPECT_EQ(wire.out[1][2].delay, LineDuration(200ms));
        EXPECT_EQ(wire.out[0][0].delay, LineDuration(0));
    }
    {
        Wire wire;
        wire.fault("delay-reply:ms=50,package=2");
        wire.panel(watchdog);
        wire.panel(keyboard);
        wire.panel(watchdog);
        ASSERT_EQ(wire.out[1].size(), 3u);
        EXPECT_EQ(wire.out[1][0].delay, LineDuration(0));
        EXPECT_EQ(wire.out[1][1].delay, LineDuration(50ms));
        EXPECT_EQ(wire.out[1][2].delay, LineDuration(0));
    }
    {
        // The turn never comes back to the host once; the next watchdog does.
        Wire wire;
        wire.fault("hold-reply");
        wire.panel(keyboard);
        wire.panel(watchdog);
        wire.panel(watchdog);
        EXPECT_EQ(wire.packages(Direction::Panel), (std::vector<Bytes>{keyboard, watchdog}));
        ASSERT_EQ(wire.injector.records().size(), 1u);
        EXPECT_EQ(wire.injector.records()[0].package, 2u);
    }
}

TEST(FaultInjector, FlashFailAnswersTheNextFlashCommandWithAFailure)
{
    Wire wire;
    wire.fault("flash-fail:package=2");
    // Package 1 is before the aimed package: its reply is untouched.
    wire.host(readStatus);
    wire.panel(statusReady);
    wire.host(led); // package 2 is no flash command: the next one's reply fails
    wire.host(readStatus);
    wire.panel(statusReady);
    wire.host(readStatus);
    wire.panel(statusReady);
    const auto replies = wire.packages(Direction::Panel);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], statusReady);
    EXPECT_EQ(replies[1][4], 1); // busy
    EXPECT_EQ(replies[2], statusReady);
    EXPECT_EQ(wire.injector.count(FaultKind::FlashFail), 1u);

    Wire signatureWire;
    signatureWire.fault("flash-fail");
    signatureWire.host(readSignature);
    signatureWire.panel(signature);
    EXPECT_EQ(signatureWire.packages(Direction::Panel)[0][4], 0x00);

    Wire crcWire;
    crcWire.fault("flash-fail");
    crcWire.host(acknowledge);
    crcWire.host(crcCommand);
    crcWire.panel(crcReply);
    EXPECT_EQ(crcWire.packages(Direction::Panel)[0],
              (Bytes{0xE7, 6, 0, FlashResponsePackageType, 0xED, 0xCB}));
}

TEST(FaultInjector, FlashBusyStretchesTheBusyTimeAfterAnErase)
{
    const Bytes sectorErase{0xE7, 8, 0, FlashPackageType, FlashSectorErasePackageType, 0, 0, 0};
    Wire wire;
    wire.fault("flash-busy:ms=300");
    // Before any erase the status is what the flash says.
    wire.host(readStatus, LineTime(0));
    wire.panel(statusReady, LineTime(0));
    wire.host(sectorErase, LineTime(1s));
    for (const auto at : {LineTime(1100ms), LineTime(1299ms), LineTime(1300ms)}) {
        wire.host(readStatus, at);
        wire.panel(statusReady, at);
    }
    wire.host(readSignature, LineTime(1200ms));
    wire.panel(signature, LineTime(1200ms));
    const auto replies = wire.packages(Direction::Panel);
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[0][4], 0);
    EXPECT_EQ(replies[1][4], 1);
    EXPECT_EQ(replies[2][4], 1);
    EXPECT_EQ(replies[3][4], 0); // the stretch is over
    EXPECT_EQ(replies[4], signature);
    EXPECT_EQ(wire.injector.count(FaultKind::FlashBusy), 2u);
    EXPECT_TRUE(wire.listener.actions.empty());
}

TEST(FaultInjector, ActionsGoToTheListenerAfterTheirPackage)
{
    {
        Wire wire;
        wire.fault("disconnect:package=2");
        Bytes twoAndAHalf = led;
        twoAndAHalf.insert(twoAndAHalf.end(), led.begin(), led.end());
        twoAndAHalf.insert(twoAndAHalf.end(), {0xE7, 6, 0}); // cut off by the disconnect
        wire.host(twoAndAHalf);
        EXPECT_EQ(wire.events, (std::vector<std::string>{"out host", "out host"}));
        EXPECT_EQ(wire.listener.actions, (std::vector<std::string>{"disconnect"}));
        // The link closed from inside the listener: the half package is gone,
        // and the count of packages goes on.
        wire.host(led);
        EXPECT_EQ(wire.packages(Direction::Host).size(), 3u);
        EXPECT_EQ(wire.packages(Direction::Host)[2], led);
        EXPECT_EQ(wire.listener.actions.size(), 1u);
    }
    {
        Wire wire;
        wire.fault("power-cycle:package=1,dir=panel");
        wire.host(led);
        EXPECT_TRUE(wire.listener.actions.empty());
        wire.panel(watchdog);
        EXPECT_EQ(wire.listener.actions, (std::vector<std::string>{"power-cycle"}));
    }
    {
        Wire wire;
        wire.fault("disconnect:after-ms=500", LineTime(1s));
        wire.fault("power-cycle:after-ms=100", LineTime(1s));
        EXPECT_EQ(wire.injector.nextDue(), LineTime(1100ms));
        wire.injector.poll(LineTime(1099ms));
        EXPECT_TRUE(wire.listener.actions.empty());
        wire.injector.poll(LineTime(1100ms));
        EXPECT_EQ(wire.listener.actions, (std::vector<std::string>{"power-cycle"}));
        EXPECT_EQ(wire.injector.nextDue(), LineTime(1500ms));
        wire.injector.poll(LineTime(2s));
        EXPECT_EQ(wire.listener.actions, (std::vector<std::string>{"power-cycle", "disconnect"}));
        EXPECT_FALSE(wire.injector.nextDue().has_value());
        EXPECT_EQ(wire.injector.records()[1].time, LineTime(2s));
    }
}

// However many faults are set, those that have happened or can no longer
// happen are not kept: a long run that sets one fault after another stays
// as small and as fast as it started. Faults at a rate stay for good.
TEST(FaultInjector, FaultsThatHaveHappenedOrCannotHappenAreDropped)
{
    struct Case {
        const char* fault; // set 1000 times
        std::size_t kept;  // after two packages each way and the time of the timed ones
    };
    const Case cases[] = {
        {"drop-package:package=1,dir=host", 0}, // happened
        {"flip:package=2", 0},                  // happened each way
        {"flip:package=3", 2000},               // still to come, each way
        {"disconnect:package=1", 0},            // happened
        {"disconnect:after-ms=10", 0},          // happened at its time
        {"hold-reply", 998},                    // two replies were held
        {"delay-reply:ms=5", 1000},             // every reply, for good
        {"flash-busy:ms=100", 0},               // a setting: the last one counts
        {"flash-fail:package=1", 1000},         // waits for a flash command
        {"flip:rate=0.001,dir=host", 1000},     // for good
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Wire wire;
        for (int i = 0; i < 1000; ++i)
            wire.fault(c.fault);
        for (int i = 0; i < 2; ++i) {
            wire.host(led, LineTime(20ms));
            wire.panel(watchdog, LineTime(20ms));
        }
        wire.injector.poll(LineTime(20ms));
        EXPECT_EQ(wire.injector.activeFaults(), c.kept);
        // Aimed at a package that has gone by: dropped as it is set.
        wire.fault("drop-package:package=1,dir=host");
        EXPECT_EQ(wire.injector.activeFaults(), c.kept);
    }
}

// The traffic of a busy minute: display packages from the host, keyboard and
// watchdog packages from the panel, with byte faults at a rate.
struct RateRun {
    std::vector<Bytes> host;
    std::vector<Bytes> panel;
    std::vector<std::string> records;
};

RateRun runWithRates(std::uint64_t seed)
{
    Wire wire(seed);
    wire.fault("flip:rate=0.01");
    wire.fault("drop-byte:rate=0.001,dir=host");
    wire.fault("drop-package:rate=0.01,dir=panel");
    wire.fault("duplicate:rate=0.01,dir=panel");
    Bytes pixels{0xE7, 72, 0, DisplayPackageType, ColorPixelOctetPackageType, 0, 0, 128};
    pixels.resize(72, 0x5A);
    for (int i = 0; i < 2000; ++i) {
        wire.host(pixels, LineTime(i * 1ms));
        wire.panel(i % 8 == 0 ? keyboard : watchdog, LineTime(i * 1ms));
    }
    RateRun run{wire.packages(Direction::Host), wire.packages(Direction::Panel), {}};
    for (const auto& r : wire.injector.records())
        run.records.push_back(FaultInjector::format(r, LineTime(0)));
    return run;
}

TEST(FaultInjector, TheSameSeedGivesTheSameFaults)
{
    const RateRun first = runWithRates(42);
    const RateRun second = runWithRates(42);
    const RateRun other = runWithRates(43);
    EXPECT_EQ(first.host, second.host);
    EXPECT_EQ(first.panel, second.panel);
    EXPECT_EQ(first.records, second.records);
    EXPECT_NE(first.records, other.records);

    // 144000 host bytes at 1 % flips and 0.1 % drops, about 10000 panel bytes.
    std::size_t flips = 0;
    std::size_t drops = 0;
    for (const std::string& r : first.records) {
        flips += r.find(" flip host ") != std::string::npos;
        drops += r.find(" drop-byte host ") != std::string::npos;
    }
    EXPECT_NEAR(static_cast<double>(flips), 1440.0, 5 * 38.0);
    EXPECT_NEAR(static_cast<double>(drops), 144.0, 5 * 12.0);
    EXPECT_NEAR(static_cast<double>(first.panel.size()), 2000.0, 5 * 4.5 * 1.5);
    EXPECT_TRUE(std::regex_search(
        first.records.front(),
        std::regex(R"(^\d+\.\d{6} (flip|drop-byte|drop-package|duplicate) (host|panel) #\d+: )")))
        << first.records.front();
}

TEST(FaultInjector, SummaryCountsEachKind)
{
    Wire wire;
    std::vector<std::string> live;
    wire.injector.onRecord([&](const zop::line::FaultRecord& r) {
        live.push_back(FaultInjector::format(r, LineTime(1s)));
    });
    wire.fault("drop-package:package=1,dir=host");
    wire.fault("duplicate:package=1,dir=panel");
    wire.host(led, LineTime(1500ms));
    wire.panel(watchdog, LineTime(2s));
    EXPECT_EQ(live, (std::vector<std::string>{
                        "0.500000 drop-package host #1: package dropped, type 3, 6 bytes",
                        "1.000000 duplicate panel #1: package sent twice, type 2, 4 bytes"}));
    EXPECT_EQ(wire.injector.summary(), "faults injected: 2\n  drop-package: 1\n  duplicate: 1\n");
}

} // namespace
