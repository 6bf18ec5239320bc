// Drawing cost of a key change (setKeyBits with its immediate redraw), of an
// updateGraphics with nothing changed, and of a paint (everything drawn), on
// the synthetic test artwork.
#include <benchmark/benchmark.h>

#include "app/Simulator.h"
#include "support/QuietPlatform.h"
#include "support/SimulatorProbe.h"
#include "support/TestArtwork.h"

namespace {

struct Panel {
    QuietPlatform platform;
    PanelArtwork artwork = makeTestArtwork();
    Simulator sim{platform, Settings{}, artwork, "bench-flash.bin"};

    Panel() { sim.renderer().paint(); }
};

void keyChange(benchmark::State& state)
{
    Panel panel;
    const int key = static_cast<int>(state.range(0));
    bool down = true;
    for (auto _ : state) {
        probe(panel.sim).keyboard().setKeyBits(key, down);
        down = !down;
    }
    benchmark::DoNotOptimize(panel.sim.window().canvas().data());
}
// A top-row key, the Down key (the narrowest band), and all keys at once.
BENCHMARK(keyChange)
    ->Arg(StatusKeyboardBit)
    ->Arg(DownKeyboardBit)
    ->Arg(AllKeyboardBits)
    ->Unit(benchmark::kMicrosecond);

void updateGraphics(benchmark::State& state)
{
    Panel panel;
    probe(panel.sim).keyboard().setKeyBits(static_cast<int>(state.range(0)), true);
    for (auto _ : state)
        panel.sim.renderer().updateGraphics();
    benchmark::DoNotOptimize(panel.sim.window().canvas().data());
}
BENCHMARK(updateGraphics)->Arg(NoKeyPressed)->Arg(AllKeyboardBits)->Unit(benchmark::kMicrosecond);

void paint(benchmark::State& state)
{
    Panel panel;
    probe(panel.sim).keyboard().setKeyBits(static_cast<int>(state.range(0)), true);
    for (auto _ : state)
        panel.sim.renderer().paint();
    benchmark::DoNotOptimize(panel.sim.window().canvas().data());
}
BENCHMARK(paint)->Arg(NoKeyPressed)->Arg(AllKeyboardBits)->Unit(benchmark::kMicrosecond);

} // namespace
