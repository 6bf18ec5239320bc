// Feeds arbitrary byte streams from a TCP host through the simulated line
// (paced or not, with latency and faults) into a fresh simulator, with a host
// that stops reading its replies after a while and one that is killed and
// comes back. The line's timer is played on a clock that jumps to its
// deadlines, so a run takes no real time. The program ending on a fatal
// protocol error is a normal outcome; a line that never comes to rest is a
// hang and ends the run.
//
// Input layout: five header bytes, then the stream from the host.
//   0: bits 0-1 the line rate (unpaced, 38400, 115200, 4000000 baud); bit 2
//      a latency of 3 ms; bit 3 the line comes in mid-run with the first
//      fault, as the control channel brings it; bits 4-7 seed the read sizes
//   1, 2: which faults of the table below are set
//   3: how many bytes the host reads before it stops reading (x 32; 255:
//      it always reads)
//   4: bits 0-3 the read after which the host is killed and a new one
//      connects (0: never); bits 4-6 the time between reads (1 to 128 ms)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "FuzzEnvironment.h"
#include "app/Simulator.h"
#include "support/QuietPlatform.h"
#include "support/SimulatorProbe.h"

namespace {

using std::chrono::steady_clock;

constexpr std::size_t headerSize = 5;
constexpr std::array<std::uint32_t, 4> lineRates = {0, 38400, 115200, 4000000};
constexpr std::array<const char*, 12> faultTable = {
    "flash-busy:ms=0", "drop-package:rate=0.05", "duplicate:rate=0.05",
    "flip:rate=0.001", "drop-byte:rate=0.002",   "delay-reply:ms=2",
    "hold-reply",      "disconnect:package=3",   "power-cycle:package=5",
    "flash-fail",      "disconnect:after-ms=5",  "flash-busy:ms=20",
};
// Far more timer expiries than any input of the fuzzer's length needs: a
// line still busy after these never comes to rest.
constexpr int expiryLimit = 200000;

// The platform's time moves only when the run moves it; the line's one-shot
// timer is kept for the run to play.
class ManualTimePlatform final : public QuietPlatform {
public:
    void setTimerAt(int timerId, steady_clock::time_point deadline) override
    {
        if (timerId == LineTimerId) lineDeadline = deadline;
    }
    void stopTimer(int timerId) override
    {
        if (timerId == LineTimerId) lineDeadline.reset();
    }
    steady_clock::time_point now() override { return time; }

    std::optional<steady_clock::time_point> lineDeadline;
    steady_clock::time_point time{std::chrono::seconds(1)};
};

class Stream {
public:
    Stream(const u_int8* data, std::size_t size, u_int8 seed)
        : data(data), left(size), state(0x9E3779B9u ^ seed)
    {
    }

    bool empty() const { return left == 0; }
    std::size_t remaining() const { return left; }

    // The next read: sometimes single bytes, sometimes more than a package.
    std::size_t take(u_int8* destination, std::size_t capacity)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::size_t count = std::min({std::size_t{1} + state % 300, left, capacity});
        std::copy_n(data, count, destination);
        data += count;
        left -= count;
        return count;
    }

private:
    const u_int8* data;
    std::size_t left;
    u_int32 state;
};

// A host that reads its replies until it has read `room` bytes, and then
// stops: its connection refuses what the panel sends from then on.
class HostThatStopsReading final : public StreamConnection {
public:
    HostThatStopsReading(Stream& stream, std::optional<std::size_t> room)
        : stream(stream), room(room)
    {
    }
    int receive(u_int8* destination, int capacity) override
    {
        return static_cast<int>(stream.take(destination, static_cast<std::size_t>(capacity)));
    }
    int send(const u_int8*, int length) override
    {
        if (!room) return length;
        if (static_cast<std::size_t>(length) > *room) return -1;
        *room -= static_cast<std::size_t>(length);
        return length;
    }

private:
    Stream& stream;
    std::optional<std::size_t> room;
};

struct Run {
    Run(const u_int8* header, const u_int8* body, std::size_t bodySize)
        : stream(body, bodySize, header[0] >> 4),
          room(header[3] == 255 ? std::nullopt : std::optional<std::size_t>(header[3] * 32u)),
          faults(static_cast<unsigned>(header[1] | header[2] << 8)),
          lineLater((header[0] & 8) != 0 && faults != 0), killAfterRead(header[4] & 15),
          step(std::chrono::milliseconds(1 << ((header[4] >> 4) & 7)))
    {
        settings.lineBaud = lineRates[header[0] & 3];
        settings.lineLatencyMs = (header[0] & 4) != 0 ? 3 : 0;
        settings.lineLatencyGiven = !lineLater;
        if (!lineLater)
            for (std::size_t i = 0; i < faultTable.size(); ++i)
                if (faults & (1u << i)) settings.faults.emplace_back(faultTable[i]);
    }

    Stream stream;
    std::optional<std::size_t> room;
    unsigned faults;
    bool lineLater;
    int killAfterRead;
    std::chrono::milliseconds step;
    Settings settings;
};

// One expiry of the line's timer, once it is due.
bool playLineTimer(Simulator& sim, ManualTimePlatform& platform)
{
    if (!platform.lineDeadline) return false;
    platform.time = std::max(platform.time, *platform.lineDeadline);
    platform.lineDeadline.reset();
    sim.handleTimer(LineTimerId);
    return true;
}

void injectFaults(Simulator& sim, unsigned faults)
{
    for (std::size_t i = 0; i < faultTable.size(); ++i)
        if (faults & (1u << i)) (void)sim.injectFault(faultTable[i]);
}

void hostSession(Simulator& sim, ManualTimePlatform& platform, Run& run)
{
    auto host = std::make_unique<HostThatStopsReading>(run.stream, run.room);
    sim.hostLinkOpened(*host);
    int expiries = 0;
    for (int read = 1; !run.stream.empty(); ++read) {
        const std::size_t before = run.stream.remaining();
        sim.hostBytesWaiting();
        if (read == 1 && run.lineLater) injectFaults(sim, run.faults);
        if (read == run.killAfterRead) {
            // Killed in the middle of its read-back: a new host connects.
            sim.hostConnectionLost();
            sim.hostLinkClosed();
            auto next = std::make_unique<HostThatStopsReading>(run.stream, run.room);
            sim.hostLinkOpened(*next);
            host = std::move(next);
        }
        platform.time += run.step;
        if (read % 8 == 0) sim.handleTimer(TickTimerId);
        // A held connection is read again only once the line has carried
        // some of what it holds.
        const bool unread = run.stream.remaining() == before;
        if ((unread || (platform.lineDeadline && *platform.lineDeadline <= platform.time)) &&
            playLineTimer(sim, platform) && ++expiries > expiryLimit)
            std::abort();
    }
    while (playLineTimer(sim, platform))
        if (++expiries > expiryLimit) std::abort();
    sim.hostConnectionLost();
    sim.hostLinkClosed();
    sim.hostLinkReleased();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u_int8* data, std::size_t size)
{
    static FuzzEnvironment environment("line");
    if (size < headerSize) return 0;
    Run run(data, data + headerSize, size - headerSize);

    const std::filesystem::path flashFile = environment.directory / "flash.bin";
    std::error_code ignored;
    std::filesystem::remove(flashFile, ignored);
    ManualTimePlatform platform;
    auto sim = std::make_unique<Simulator>(platform, run.settings, environment.artwork, flashFile);
    probe(*sim).flash().initializeFlash();
    try {
        hostSession(*sim, platform, run);
    } catch (const ProcessEnded&) {
    }
    if (sim->wire().bytesInBuffer() < 0 || sim->wire().bytesInBuffer() > TransportLayer::bufferSize)
        std::abort();
    return 0;
}

// A fresh simulator for every input, without mapping its buffers anew.
#include "ReusedBlocks.h"
