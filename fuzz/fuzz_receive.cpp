// Feeds arbitrary byte streams, cut into reads at arbitrary points, through
// the receive path of a fresh simulator, on the TCP link or the serial link.
// The program ending on a fatal protocol error is a normal outcome here.
//
// Input layout: byte 0 chooses the link (bit 0) and seeds the read sizes
// (the other bits); the rest is the stream from the host.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

#include "FuzzEnvironment.h"
#include "app/Simulator.h"
#include "support/QuietPlatform.h"
#include "support/SimulatorProbe.h"

namespace {

// Cuts the stream into reads whose sizes follow from the seed: sometimes
// single bytes, sometimes larger blocks than any package.
class ReadSizes {
public:
    explicit ReadSizes(u_int8 seed) : state(0x9E3779B9u ^ seed), largest(seed & 0x80 ? 300 : 12) {}

    std::size_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return 1 + state % largest;
    }

private:
    u_int32 state;
    u_int32 largest;
};

class Stream {
public:
    Stream(const u_int8* data, std::size_t size, u_int8 seed) : data(data), left(size), sizes(seed)
    {
    }

    bool empty() const { return left == 0; }

    // Copies the next read, at most `capacity` bytes, and returns its size.
    std::size_t take(u_int8* destination, std::size_t capacity)
    {
        const std::size_t count = std::min({sizes.next(), left, capacity});
        std::copy_n(data, count, destination);
        data += count;
        left -= count;
        return count;
    }

private:
    const u_int8* data;
    std::size_t left;
    ReadSizes sizes;
};

class ChunkedConnection final : public StreamConnection {
public:
    explicit ChunkedConnection(Stream& stream) : stream(stream) {}
    int receive(u_int8* destination, int capacity) override
    {
        return static_cast<int>(stream.take(destination, static_cast<std::size_t>(capacity)));
    }
    int send(const u_int8*, int length) override { return length; }

private:
    Stream& stream;
};

struct StreamDrained {};

// A serial port that receives one read of the stream at every status poll;
// once the stream is drained and nothing is waiting, polling ends the run
// (the real routine would wait for the host for ever).
class SerialLine final : public SerialPort {
public:
    explicit SerialLine(Stream& stream) : stream(stream) {}

    LineStatus takeLineStatus() override
    {
        if (stream.empty() && waiting.empty()) throw StreamDrained{};
        u_int8 read[512];
        const std::size_t count = stream.take(read, sizeof read);
        waiting.insert(waiting.end(), read, read + count);
        return {0, static_cast<u_int32>(waiting.size())};
    }
    int read(u_int8* destination, int count) override
    {
        const int taken = std::min(count, static_cast<int>(waiting.size()));
        std::copy_n(waiting.begin(), taken, destination);
        waiting.erase(waiting.begin(), waiting.begin() + taken);
        return taken;
    }
    int write(const u_int8*, int count) override { return count; }

private:
    Stream& stream;
    std::vector<u_int8> waiting;
};

void receiveOverTcp(Simulator& sim, Stream& stream)
{
    ChunkedConnection connection(stream);
    sim.wire().useStreamConnection(&connection);
    while (!stream.empty())
        sim.wire().receiveFromStream();
}

// Stands in for the program's event loop: a playing start-up animation runs
// to its end (the quiet platform fires no timers) before the held packages
// are handled, and a host's open turn goes on as its bytes arrive.
void receiveOverSerial(Simulator& sim, Stream& stream)
{
    SerialLine line(stream);
    sim.wire().useSerialPort(&line);
    try {
        for (;;) {
            if (sim.wire().packagesHeld())
                sim.handleTimer(AnimationTimerId);
            else if (sim.wire().serialTurnOpen())
                sim.wire().continueSerialTurn();
            else
                sim.wire().receiveFromSerialPort();
        }
    } catch (const StreamDrained&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u_int8* data, std::size_t size)
{
    static FuzzEnvironment environment("receive");
    if (size == 0) return 0;
    const u_int8 control = data[0];
    Stream stream(data + 1, size - 1, control);

    // Every input starts like the program without a flash file: an erased
    // image, so no start-up animation until the input programs one.
    const std::filesystem::path flashFile = environment.directory / "flash.bin";
    std::error_code ignored;
    std::filesystem::remove(flashFile, ignored);
    QuietPlatform platform;
    auto sim = std::make_unique<Simulator>(platform, Settings{}, environment.artwork, flashFile);
    probe(*sim).flash().initializeFlash();
    try {
        if (control & 1)
            receiveOverSerial(*sim, stream);
        else
            receiveOverTcp(*sim, stream);
    } catch (const ProcessEnded&) {
    }
    return 0;
}

// A fresh simulator for every input, without mapping its buffers anew.
#include "ReusedBlocks.h"
