// Full-screen LCD updates through the receive path and the display handlers.
#include <benchmark/benchmark.h>

#include <vector>

#include "ZOPHeaders.h"
#include "app/Simulator.h"
#include "support/QuietPlatform.h"

namespace {
// One full screen of two-bit pixel data: every bank in two packages of 64
// columns (a package's pixel count is one byte).
std::vector<u_int8> fullScreenPackages(u_int8 seed)
{
    constexpr u_int8 columnsPerPackage = 64;
    std::vector<u_int8> bytes;
    for (u_int8 bank = 0; bank < LCD::banks; ++bank) {
        for (u_int8 column = 0; column < LCD::columns; column += columnsPerPackage) {
            bytes.insert(bytes.end(),
                         {ZOPStartByte, 8 + columnsPerPackage, 0, DisplayPackageType,
                          ColorPixelOctetPackageType, column, bank, 2 * columnsPerPackage});
            for (u_int8 i = 0; i < columnsPerPackage; ++i)
                bytes.push_back(static_cast<u_int8>(seed + 37 * bank + 11 * (column + i)));
        }
    }
    return bytes;
}

void fullScreenUpdate(benchmark::State& state)
{
    QuietPlatform platform;
    PanelArtwork artwork;
    artwork.picture = Canvas(PanelArtwork::pictureWidth, PanelArtwork::pictureHeight);
    Simulator sim(platform, Settings{}, artwork);
    const std::vector<u_int8> frames[2] = {fullScreenPackages(0), fullScreenPackages(1)};

    std::size_t n = 0;
    for (auto _ : state) {
        const std::vector<u_int8>& frame = frames[n++ & 1];
        sim.wire().receiveBytes(frame.data(), frame.size());
        benchmark::DoNotOptimize(sim.view().lcdSurface().data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(fullScreenUpdate);
} // namespace
