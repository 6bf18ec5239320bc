// The cost of the simulated line per byte: pacing at the panel's rate, the
// fault injector with and without faults set, and the statistics. With no
// `-line`, `-latency` or `-fault` the program builds none of these, so the
// link's path has nothing of them in it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "ZOPHeaders.h"
#include "line/FaultInjector.h"
#include "line/FaultSpec.h"
#include "line/LinePacer.h"
#include "line/LineStats.h"
#include "line/SimulatedLine.h"

namespace {

using namespace std::chrono_literals;
using zop::line::Direction;
using zop::line::LineDuration;
using zop::line::LineTime;

// Display traffic: 40 two-bit packages of 64 columns, a full screen.
const std::vector<u_int8>& screen()
{
    static const std::vector<u_int8> bytes = [] {
        std::vector<u_int8> all;
        for (int i = 0; i < 40; ++i) {
            std::vector<u_int8> p{0xE7,
                                  72,
                                  0,
                                  DisplayPackageType,
                                  ColorPixelOctetPackageType,
                                  static_cast<u_int8>((i % 2) * 64),
                                  static_cast<u_int8>(i / 2),
                                  128};
            p.resize(72, static_cast<u_int8>(i));
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    }();
    return bytes;
}

void setThroughput(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Push a package, release it through the timer as the event loop would.
void BM_LinePacer38400(benchmark::State& state)
{
    std::size_t delivered = 0;
    zop::line::LinePacer pacer({zop::line::PanelLineRate, 0ms},
                               [&](std::span<const u_int8> b) { delivered += b.size(); });
    const auto& bytes = screen();
    LineTime now{0};
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += 72) {
            pacer.push(std::span(bytes).subspan(at, 72), now);
            while (auto due = pacer.nextDue()) {
                now = *due;
                pacer.poll(now);
            }
        }
    }
    benchmark::DoNotOptimize(delivered);
    setThroughput(state, bytes.size());
}
BENCHMARK(BM_LinePacer38400);

void BM_FaultInjector(benchmark::State& state, const char* spec)
{
    std::size_t delivered = 0;
    zop::line::FaultInjector injector(
        7, [&](Direction, std::span<const u_int8> b, LineDuration) { delivered += b.size(); });
    if (spec != nullptr) injector.add(*zop::line::parseFaultSpec(spec).spec, LineTime(0));
    const auto& bytes = screen();
    for (auto _ : state)
        injector.feed(Direction::Host, bytes, LineTime(0));
    benchmark::DoNotOptimize(delivered);
    setThroughput(state, bytes.size());
}
BENCHMARK_CAPTURE(BM_FaultInjector, NoFault, nullptr);
BENCHMARK_CAPTURE(BM_FaultInjector, FlipRate, "flip:rate=1e-4");

void BM_LineStats(benchmark::State& state)
{
    zop::line::LineStats stats(zop::line::PanelLineRate, LineTime(0));
    const auto& bytes = screen();
    for (auto _ : state)
        stats.bytes(Direction::Host, bytes, LineTime(1s));
    benchmark::DoNotOptimize(stats.figures(LineTime(2s)));
    setThroughput(state, bytes.size());
}
BENCHMARK(BM_LineStats);

// The whole line with neither rate nor latency nor faults, for line
// statistics alone: what a link pays when the line is built but not shaped.
void BM_SimulatedLineUnshaped(benchmark::State& state)
{
    std::size_t delivered = 0;
    zop::line::ManualLineClock clock;
    zop::line::SimulatedLine::Hooks hooks;
    hooks.toPanel = [&](std::span<const u_int8> b) { delivered += b.size(); };
    hooks.toHost = [&](std::span<const u_int8> b) { delivered += b.size(); };
    hooks.armTimer = [](std::optional<LineTime>) {};
    zop::line::SimulatedLine line({0, 0ms}, 1, clock, hooks);
    const auto& bytes = screen();
    for (auto _ : state)
        line.fromHost(bytes);
    benchmark::DoNotOptimize(delivered);
    setThroughput(state, bytes.size());
}
BENCHMARK(BM_SimulatedLineUnshaped);

} // namespace
