// What recording costs the session per changed picture: an LCD surface of
// 256 x 160 with a line of text changing, the panel of 322 x 615 with a key
// drawn pressed; and a capture segment of a display package.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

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

void BM_RecordChangedFrame(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    Canvas picture(width, height, rgb(200, 210, 190));
    for (int y = 0; y < height; y += 2)
        picture.fillRect({0, y, width, y + 1}, rgb(180, 190, 170));
    const int fd = temporaryFile();
    AnimationRecorder recorder(fd);
    std::uint64_t now = 0;
    int step = 0;
    for (auto _ : state) {
        // A 40 x 8 area changes, as a line of text or a pressed key does.
        const int x = (step * 13) % (width - 40), y = (step * 7) % (height - 8);
        picture.fillRect({x, y, x + 40, y + 8}, rgb(step & 0xFF, 40, 40));
        recorder.frame(picture, now);
        now += 20'000;
        ++step;
    }
    recorder.finish(now);
    state.counters["file bytes per frame"] =
        static_cast<double>(::lseek(fd, 0, SEEK_END)) / static_cast<double>(std::max(step, 1));
    ::close(fd);
}
BENCHMARK(BM_RecordChangedFrame)->Args({256, 160})->Args({322, 615})->Unit(benchmark::kMicrosecond);

void BM_CaptureSegment(benchmark::State& state)
{
    const int fd = temporaryFile();
    LinkCapture capture(fd);
    u_int8 package[255] = {0xe7, 0xff, 0x00, 0x04, 0x01};
    std::uint64_t now = 0;
    for (auto _ : state) {
        capture.received(package, sizeof package, now);
        now += 100;
    }
    capture.finish(now);
    ::close(fd);
}
BENCHMARK(BM_CaptureSegment)->Unit(benchmark::kMicrosecond);

} // namespace
