#include "line/LineStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ZOPHeaders.h"

namespace zop::line {

namespace {

constexpr std::size_t index(Direction direction)
{
    return direction == Direction::Host ? 0 : 1;
}

double toSeconds(LineDuration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

LineStats::LineStats(std::uint32_t referenceBaud, LineTime startTime)
    : baud(referenceBaud), start(startTime),
      framer([this](std::span<const u_int8> bytes, bool isPackage) {
          if (isPackage && bytes[3] == DisplayPackageType) displayPackage(bytes);
      })
{
}

void LineStats::bytes(Direction direction, std::span<const u_int8> data, LineTime now)
{
    sides[index(direction)].add(data.size(), secondOf(now));
    if (direction == Direction::Host) framer.feed(data);
}

void LineStats::bytes(Direction direction, std::span<const u_int8> data,
                      std::span<const LineTime> leftLine)
{
    PerDirection& side = sides[index(direction)];
    for (const LineTime time : leftLine)
        side.add(1, secondOf(time));
    if (direction == Direction::Host) framer.feed(data);
}

std::int64_t LineStats::secondOf(LineTime time) const
{
    return std::chrono::duration_cast<std::chrono::seconds>(time - start).count();
}

void LineStats::PerDirection::add(std::uint64_t count, std::int64_t inWhichSecond)
{
    bytes += count;
    if (inWhichSecond != second) {
        second = inWhichSecond;
        inSecond = 0;
    }
    inSecond += count;
    busiest = std::max(busiest, inSecond);
}

void LineStats::displayPackage(std::span<const u_int8> package)
{
    if (package.size() < 5) return;
    const u_int8 subType = package[4];
    if (subType == ClearPackageType) {
        written.reset();
        changeBytes = 0;
    }
    changeBytes += package.size();
    if ((subType != BWPixelQuartetPackageType && subType != ColorPixelOctetPackageType) ||
        package.size() < 8)
        return;
    const int column = package[5];
    const int bank = package[6];
    const auto dataBytes = static_cast<int>(package.size()) - 8;
    const int columns = subType == BWPixelQuartetPackageType ? dataBytes * 2 : dataBytes;
    if (bank >= Banks) return;
    for (int c = column; c < std::min(column + columns, Columns); ++c)
        written.set(static_cast<std::size_t>(bank * Columns + c));
    if (written.all()) {
        ++completedChanges;
        completedBytes += changeBytes;
        written.reset();
        changeBytes = 0;
    }
}

LineStats::Figures LineStats::figures(LineTime now) const
{
    Figures f;
    f.seconds = toSeconds(now - start);
    const double capacity = baud / 10.0; // bytes per second
    for (std::size_t d = 0; d < 2; ++d) {
        f.bytes[d] = sides[d].bytes;
        if (baud == 0) continue;
        if (f.seconds > 0)
            f.meanLoad[d] = static_cast<double>(sides[d].bytes) / capacity / f.seconds;
        f.busiestSecondLoad[d] = static_cast<double>(sides[d].busiest) / std::ceil(capacity);
    }
    f.fullScreenChanges = completedChanges;
    if (completedChanges > 0)
        f.displayBytesPerFullScreen =
            static_cast<double>(completedBytes) / static_cast<double>(completedChanges);
    return f;
}

std::string LineStats::summary(LineTime now) const
{
    const Figures f = figures(now);
    char text[512];
    std::string out;
    std::snprintf(text, sizeof text, "line statistics over %.1f s", f.seconds);
    out += text;
    if (baud != 0) {
        std::snprintf(text, sizeof text, " at %u baud", baud);
        out += text;
    }
    out += "\n";
    const char* names[2] = {"host -> panel", "panel -> host"};
    for (std::size_t d = 0; d < 2; ++d) {
        std::snprintf(text, sizeof text, "  %s: %llu bytes", names[d],
                      static_cast<unsigned long long>(f.bytes[d]));
        out += text;
        if (baud != 0) {
            std::snprintf(text, sizeof text, ", %.1f %% of capacity, busiest second %.1f %%",
                          f.meanLoad[d] * 100, f.busiestSecondLoad[d] * 100);
            out += text;
        }
        out += "\n";
    }
    if (f.fullScreenChanges == 0) {
        out += "  full-screen changes: none completed\n";
    } else {
        std::snprintf(
            text, sizeof text, "  full-screen changes: %llu, %.0f display bytes each on average\n",
            static_cast<unsigned long long>(f.fullScreenChanges), f.displayBytesPerFullScreen);
        out += text;
    }
    return out;
}

std::string LineStats::line(LineTime now) const
{
    const Figures f = figures(now);
    char text[256];
    std::string out;
    const char* names[2] = {"host", "panel"};
    for (std::size_t d = 0; d < 2; ++d) {
        std::snprintf(text, sizeof text, "%s%s %llu B", d == 0 ? "" : ", ", names[d],
                      static_cast<unsigned long long>(f.bytes[d]));
        out += text;
        if (baud != 0) {
            std::snprintf(text, sizeof text, " %.1f %% (peak %.1f %%)", f.meanLoad[d] * 100,
                          f.busiestSecondLoad[d] * 100);
            out += text;
        }
    }
    if (f.fullScreenChanges == 0) {
        out += ", full screens 0";
    } else {
        std::snprintf(text, sizeof text, ", full screens %llu at %.0f B",
                      static_cast<unsigned long long>(f.fullScreenChanges),
                      f.displayBytesPerFullScreen);
        out += text;
    }
    return out;
}

} // namespace zop::line
