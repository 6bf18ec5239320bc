// Statistics of the line: bytes each way, how much of the line's capacity
// they used (over the run and in its busiest second), and how many display
// bytes the host spends on one full-screen change.
//
// Feed it the bytes as they are on the line: on the panel's receive side
// after the host pacer (what reaches the panel), on the send side what the
// panel pacer gives to the link. Without pacing, feed what the link reads and
// writes; the capacity figures then refer to `referenceBaud` (e.g. the panel's
// 38400) and are left out when it is 0.
//
// The busiest second is the busiest whole second counted from `start`
// (seconds 0-1, 1-2, ...), not a sliding window. A byte counts in the second
// its last bit left the line: given those times (from the pacer), no second
// holds more than the line carries, however late the timer let the bytes go.
// Its capacity is the most byte ends a whole second can hold, the byte rate
// rounded up (a rate of 1234.5 bytes a second ends 1235 in some seconds).
//
// Full-screen changes are found from the display packages themselves, so the
// caller has nothing to report: the 128 x 80 LCD is 128 columns by 20 banks of
// four rows, 2560 cells. A change begins after the previous one completed (or
// with a clear package, which starts a new one at once), and completes when
// every cell has been written by a pixel package (two-bit octets or one-bit
// quartets) since it began. All display packages from its beginning to its
// completion (clears, contrast and pixel packages, header bytes included)
// count as its bytes. A host that redraws only what changed never completes
// one; the figure then says so.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "SystemTypes.h"
#include "line/FaultSpec.h"
#include "line/LineTime.h"
#include "line/PackageFramer.h"

namespace zop::line {

class LineStats {
public:
    static constexpr int Columns = 128;
    static constexpr int Banks = 20;

    LineStats(std::uint32_t referenceBaud, LineTime start);

    // Bytes that were on the line at `now`, all of them.
    void bytes(Direction direction, std::span<const u_int8> data, LineTime now);
    // Bytes each with the moment it left the line.
    void bytes(Direction direction, std::span<const u_int8> data,
               std::span<const LineTime> leftLine);
    // The link went down: a half-received package is not counted as display.
    void linkClosed() { framer.clear(); }

    struct Figures {
        std::uint64_t bytes[2] = {0, 0};      // host, panel
        double meanLoad[2] = {0, 0};          // share of capacity, 0 to 1
        double busiestSecondLoad[2] = {0, 0}; // share of capacity
        std::uint64_t fullScreenChanges = 0;
        double displayBytesPerFullScreen = 0; // 0 when none completed
        double seconds = 0;
    };
    Figures figures(LineTime now) const;

    // Several lines for the end of a run.
    std::string summary(LineTime now) const;
    // One line for the control channel: "host 1234 B 3.2 % (peak 40.1 %), panel ...".
    std::string line(LineTime now) const;

private:
    std::int64_t secondOf(LineTime time) const;
    void displayPackage(std::span<const u_int8> package);

    struct PerDirection {
        std::uint64_t bytes = 0;
        std::int64_t second = -1;
        std::uint64_t inSecond = 0;
        std::uint64_t busiest = 0;
        void add(std::uint64_t count, std::int64_t inWhichSecond);
    };

    std::uint32_t baud;
    LineTime start;
    PerDirection sides[2];
    PackageFramer framer;
    std::bitset<Columns * Banks> written;
    std::uint64_t changeBytes = 0;
    std::uint64_t completedChanges = 0;
    std::uint64_t completedBytes = 0;
};

} // namespace zop::line
