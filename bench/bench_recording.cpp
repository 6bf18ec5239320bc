// What recording costs the session per changed picture: an LCD surface of
// 256 x 160 with a line of text changing, the panel of 322 x 615 with a key
// drawn pressed; the LCD when every pixel changes, as in a display flood; and
// capture segments of a display package and of a whole read of a flood.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "reports/AnimationRecorder.h"
#include "reports/LinkCapture.h"

namespace {

int temporaryFile()
{
    char name[] = "/tmp/zop-bench-recording-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    return fd;
}

// Records one frame per iteration, 20 ms apart, of the picture `nextPicture`
// returns for each step, and counts the file bytes each frame added.
template <typename NextPicture> void recordFrames(benchmark::State& state, NextPicture nextPicture)
{
    const int fd = temporaryFile();
    AnimationRecorder recorder(fd);
    std::uint64_t now = 0;
    int step = 0;
    for (auto _ : state) {
        recorder.frame(nextPicture(step), now);
        now += 20'000;
        ++step;
    }
    recorder.finish(now);
    state.counters["file bytes per frame"] =
        static_cast<double>(::lseek(fd, 0, SEEK_END)) / static_cast<double>(std::max(step, 1));
    ::close(fd);
}

void BM_RecordChangedFrame(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    Canvas picture(width, height, rgb(200, 210, 190));
    for (int y = 0; y < height; y += 2)
        picture.fillRect({0, y, width, y + 1}, rgb(180, 190, 170));
    recordFrames(state, [&](int step) -> const Canvas& {
        // A 40 x 8 area changes, as a line of text or a pressed key does.
        const int x = (step * 13) % (width - 40), y = (step * 7) % (height - 8);
        picture.fillRect({x, y, x + 40, y + 8}, rgb(step & 0xFF, 40, 40));
        return picture;
    });
}
BENCHMARK(BM_RecordChangedFrame)->Args({256, 160})->Args({322, 615})->Unit(benchmark::kMicrosecond);

// Two LCD surfaces of four greys in 2 x 2 blocks that differ everywhere, taken
// in turn: what a sample costs while the host redraws the whole LCD.
void BM_RecordWholeLcdChange(benchmark::State& state)
{
    const Rgb greys[4] = {rgb(235, 150, 0), rgb(197, 126, 0), rgb(136, 87, 0), rgb(86, 55, 0)};
    Canvas pictures[2] = {Canvas(256, 160), Canvas(256, 160)};
    for (int frame = 0; frame < 2; ++frame)
        for (int y = 0; y < 160; y += 2)
            for (int x = 0; x < 256; x += 2)
                pictures[frame].fillRect({x, y, x + 2, y + 2},
                                         greys[(frame + x / 2 + y / 2 + (x * y) / 7) & 3]);
    recordFrames(state, [&](int step) -> const Canvas& { return pictures[step & 1]; });
}
BENCHMARK(BM_RecordWholeLcdChange)->Unit(benchmark::kMicrosecond);

// A chunk of `range(0)` bytes a segment: one display package, or a whole
// read of a display flood.
void BM_CaptureSegment(benchmark::State& state)
{
    const int fd = temporaryFile();
    LinkCapture capture(fd);
    std::vector<u_int8> chunk(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<u_int8>(i * 37 + 0xe7);
    std::uint64_t now = 0;
    for (auto _ : state) {
        capture.received(chunk.data(), chunk.size(), now);
        now += 100;
    }
    capture.finish(now);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    ::close(fd);
}
BENCHMARK(BM_CaptureSegment)->Arg(72)->Arg(255)->Arg(8024)->Unit(benchmark::kMicrosecond);

} // namespace
