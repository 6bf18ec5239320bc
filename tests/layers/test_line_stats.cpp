#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ZOPHeaders.h"
#include "line/LineStats.h"

namespace {

using namespace std::chrono_literals;
using zop::line::Direction;
using zop::line::LineStats;
using zop::line::LineTime;
using Bytes = std::vector<u_int8>;

const Bytes clearPackage{0xE7, 5, 0, DisplayPackageType, ClearPackageType};

// A pixel package writing `columns` columns of one bank from `column` on.
Bytes octets(int column, int bank, int columns)
{
    Bytes p{0xE7,
            static_cast<u_int8>(8 + columns),
            0,
            DisplayPackageType,
            ColorPixelOctetPackageType,
            static_cast<u_int8>(column),
            static_cast<u_int8>(bank),
            static_cast<u_int8>(2 * columns)};
    p.resize(8 + static_cast<std::size_t>(columns), 0xFF);
    return p;
}

Bytes quartets(int column, int bank, int dataBytes)
{
    Bytes p{0xE7,
            static_cast<u_int8>(8 + dataBytes),
            0,
            DisplayPackageType,
            BWPixelQuartetPackageType,
            static_cast<u_int8>(column),
            static_cast<u_int8>(bank),
            static_cast<u_int8>(2 * dataBytes)};
    p.resize(8 + static_cast<std::size_t>(dataBytes), 0x0F);
    return p;
}

// Clear, then the whole LCD in 40 two-bit packages of 64 columns: 5 + 40 * 72.
void fullScreen(LineStats& stats, LineTime now)
{
    stats.bytes(Direction::Host, clearPackage, now);
    for (int bank = 0; bank < LineStats::Banks; ++bank)
        for (int half = 0; half < 2; ++half)
            stats.bytes(Direction::Host, octets(half * 64, bank, 64), now);
}

TEST(LineStats, BytesAndLoadEachWay)
{
    LineStats stats(38400, LineTime(10s));
    // A full second of line in the first second, a tenth in the second.
    stats.bytes(Direction::Host, Bytes(3840, 0), LineTime(10s) + 100ms);
    stats.bytes(Direction::Host, Bytes(384, 0), LineTime(11s) + 500ms);
    stats.bytes(Direction::Panel, Bytes(40, 0), LineTime(11s));
    const auto f = stats.figures(LineTime(12s));
    EXPECT_EQ(f.bytes[0], 4224u);
    EXPECT_EQ(f.bytes[1], 40u);
    EXPECT_DOUBLE_EQ(f.seconds, 2.0);
    EXPECT_NEAR(f.meanLoad[0], 4224.0 / 7680.0, 1e-9);
    EXPECT_NEAR(f.busiestSecondLoad[0], 1.0, 1e-9);
    EXPECT_NEAR(f.busiestSecondLoad[1], 40.0 / 3840.0, 1e-9);
    EXPECT_EQ(stats.line(LineTime(12s)),
              "host 4224 B 55.0 % (peak 100.0 %), panel 40 B 0.5 % (peak 1.0 %), full screens 0");

    // Without a reference rate there is no capacity to compare with.
    LineStats unpaced(0, LineTime(0));
    unpaced.bytes(Direction::Panel, Bytes(4, 0), LineTime(1s));
    EXPECT_EQ(unpaced.line(LineTime(2s)), "host 0 B, panel 4 B, full screens 0");
}

TEST(LineStats, DisplayBytesPerFullScreenChange)
{
    LineStats stats(38400, LineTime(0));
    fullScreen(stats, LineTime(1s));
    // Fed in small chunks, as a link reads them.
    LineStats chunked(38400, LineTime(0));
    Bytes all;
    all.insert(all.end(), clearPackage.begin(), clearPackage.end());
    for (int bank = 0; bank < LineStats::Banks; ++bank)
        for (int half = 0; half < 2; ++half) {
            const Bytes p = octets(half * 64, bank, 64);
            all.insert(all.end(), p.begin(), p.end());
        }
    for (std::size_t at = 0; at < all.size(); at += 7)
        chunked.bytes(Direction::Host,
                      std::span(all).subspan(at, std::min<std::size_t>(7, all.size() - at)),
                      LineTime(1s));
    for (const LineStats* s : {&stats, &chunked}) {
        const auto f = s->figures(LineTime(2s));
        EXPECT_EQ(f.fullScreenChanges, 1u);
        EXPECT_DOUBLE_EQ(f.displayBytesPerFullScreen, 5 + 40 * 72);
    }

    // A second change in one-bit quartets, one package per bank, no clear.
    for (int bank = 0; bank < LineStats::Banks; ++bank)
        stats.bytes(Direction::Host, quartets(0, bank, 64), LineTime(2s));
    auto f = stats.figures(LineTime(3s));
    EXPECT_EQ(f.fullScreenChanges, 2u);
    EXPECT_DOUBLE_EQ(f.displayBytesPerFullScreen, (2885.0 + 20 * 72) / 2);

    // Partial updates, and a clear that throws away a change half done, add
    // nothing until the screen is covered again.
    for (int bank = 0; bank < 10; ++bank)
        stats.bytes(Direction::Host, octets(0, bank, 128), LineTime(3s));
    stats.bytes(Direction::Host, octets(100, 19, 100), LineTime(3s)); // clipped at column 127
    EXPECT_EQ(stats.figures(LineTime(4s)).fullScreenChanges, 2u);
    fullScreen(stats, LineTime(4s));
    f = stats.figures(LineTime(5s));
    EXPECT_EQ(f.fullScreenChanges, 3u);
    EXPECT_DOUBLE_EQ(f.displayBytesPerFullScreen, (2885.0 * 2 + 20 * 72) / 3);
    EXPECT_NE(stats.summary(LineTime(5s)).find("full-screen changes: 3, 2403 display bytes each"),
              std::string::npos)
        << stats.summary(LineTime(5s));

    // Bytes from the panel are never display bytes.
    LineStats panelOnly(38400, LineTime(0));
    panelOnly.bytes(Direction::Panel, all, LineTime(0));
    EXPECT_EQ(panelOnly.figures(LineTime(1s)).fullScreenChanges, 0u);
}

} // namespace
