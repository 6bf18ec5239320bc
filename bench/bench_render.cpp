// Drawing cost of a key change (setKeyBits with its immediate redraw) and of a
// full updateGraphics, on the synthetic test artwork.
#include <benchmark/benchmark.h>

#include "Simulator.h"
#include "support/TestArtwork.h"

namespace {

// Presents nothing and records nothing, so that only the drawing is measured.
class QuietPlatform : public Platform {
public:
    void setTimer(int, int) override {}
    void presentClientArea(const Rect&) override {}
    void invalidateWindow() override {}
    void sleepMs(int) override {}
    void destroyWindow() override {}
    std::optional<std::string> askSaveFileName() override { return std::nullopt; }
    void endProcess(int) override {}
};

struct Panel {
    QuietPlatform platform;
    PanelArtwork artwork = makeTestArtwork();
    Simulator sim{platform, Settings{}, artwork, "bench-flash.bin"};

    Panel() { sim.renderer.paint(); }
};

void keyChange(benchmark::State& state)
{
    Panel panel;
    const int key = static_cast<int>(state.range(0));
    bool down = true;
    for (auto _ : state) {
        panel.sim.keyboard.setKeyBits(key, down);
        down = !down;
    }
    benchmark::DoNotOptimize(panel.sim.window.dc().data());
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
    panel.sim.keyboard.setKeyBits(static_cast<int>(state.range(0)), true);
    for (auto _ : state)
        panel.sim.renderer.updateGraphics();
    benchmark::DoNotOptimize(panel.sim.window.dc().data());
}
BENCHMARK(updateGraphics)->Arg(NoKeyPressed)->Arg(AllKeyboardBits)->Unit(benchmark::kMicrosecond);

} // namespace
