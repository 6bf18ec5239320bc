// The flash's CRC over the longest range a host can ask for.
#include <benchmark/benchmark.h>

#include <vector>

#include "ZOPHeaders.h"
#include "app/Simulator.h"
#include "support/FakePlatform.h"

namespace {
class DiscardingConnection : public StreamConnection {
public:
    int receive(u_int8*, int) override { return 0; }
    int send(const u_int8*, int length) override { return length; }
};

void crcOverLongestRange(benchmark::State& state)
{
    constexpr long longestRange = (1L << 24) - 1;
    FakePlatform platform;
    PanelArtwork artwork;
    artwork.picture = Canvas(PanelArtwork::pictureWidth, PanelArtwork::pictureHeight);
    Simulator sim(platform, Settings{}, artwork);
    DiscardingConnection connection;
    sim.wire().useStreamConnection(&connection);

    const u_int8 command[] = {ZOPStartByte,
                              11,
                              0,
                              FlashPackageType,
                              FlashCalculateCRCExtPackageType,
                              0xFF,
                              0xFF,
                              0xFF,
                              0,
                              0,
                              0};
    for (auto _ : state)
        sim.wire().receiveBytes(command, sizeof command);
    state.SetBytesProcessed(state.iterations() * longestRange);
}
BENCHMARK(crcOverLongestRange)->Unit(benchmark::kMillisecond);
} // namespace
