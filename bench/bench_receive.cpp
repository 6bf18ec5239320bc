// Throughput of the receive path for a realistic mixed stream from a host
// that keeps to the protocol (LED, display, acknowledge and flash packages),
// handed over in reads of varied sizes as a TCP link would deliver them: once
// through the whole simulator (with -lint off and with the protocol checker
// on, as the program runs it), once through the receive buffer alone. And a
// full-screen flood of two-bit pixel packages where nobody looks at the
// window, the protocol checker off and on: what watching each package costs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/Simulator.h"
#include "support/QuietPlatform.h"
#include "support/SimulatorProbe.h"
#include "support/TestArtwork.h"

namespace {

using Bytes = std::vector<u_int8>;

Bytes package(PackageTypes type, const Bytes& payload)
{
    Bytes bytes = {ZOPStartByte, static_cast<u_int8>(4 + payload.size()), 0, type};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes pixels(GZOPDisplayPackageTypes kind, u_int8 column, u_int8 bank, u_int8 numPixels)
{
    Bytes payload = {static_cast<u_int8>(kind), column, bank, numPixels};
    for (int i = 0; i < numPixels / 2; ++i)
        payload.push_back(static_cast<u_int8>(i * 37));
    return package(DisplayPackageType, payload);
}

Bytes pageProgram(u_int32 address, int dataBytes)
{
    Bytes payload = {FlashPageProgramPackageType, static_cast<u_int8>(3 + dataBytes),
                     static_cast<u_int8>(address >> 16), static_cast<u_int8>(address >> 8),
                     static_cast<u_int8>(address)};
    for (int i = 0; i < dataBytes; ++i)
        payload.push_back(static_cast<u_int8>(i));
    return package(FlashPackageType, payload);
}

// What the host sends in its turns, over two passes of the whole LCD; each
// turn ends by handing the token back, with an acknowledge or a flash
// command. The passes end on different contrasts, so that none repeats what
// the LCD shows already.
std::vector<Bytes> hostTurns()
{
    const Bytes ack = package(AcknowledgePackageType, {});
    std::vector<Bytes> turns;
    for (const u_int8 contrast : {5, 6}) {
        for (u_int8 bank = 0; bank < LCD::banks; ++bank) {
            // One bank in black and white (two columns a byte), then in greys
            // (one column a byte).
            const Bytes parts[] = {package(LEDPackageType, {static_cast<u_int8>(bank % 7),
                                                            static_cast<u_int8>(bank & 1)}),
                                   pixels(BWPixelQuartetPackageType, 0, bank, 128),
                                   pixels(ColorPixelOctetPackageType, 0, bank, 128),
                                   pixels(ColorPixelOctetPackageType, 64, bank, 128), ack};
            Bytes turn;
            for (const Bytes& p : parts)
                turn.insert(turn.end(), p.begin(), p.end());
            turns.push_back(turn);
            turns.push_back(pageProgram(0x010000u + bank * 256u, 200));
        }
        Bytes tail = package(DisplayPackageType, {ContrastPackageType, contrast});
        for (const Bytes& p : {package(DisplayPackageType, {ClearPackageType}), ack})
            tail.insert(tail.end(), p.begin(), p.end());
        turns.push_back(tail);
        turns.push_back(package(FlashPackageType, {FlashReadStatusPackageType}));
    }
    return turns;
}

constexpr std::size_t readSizes[] = {1, 7, 64, 1460, 13, 300, 4, 536};

// Hands one turn to the transport in reads of varied sizes.
void deliver(TransportLayer& transport, const Bytes& turn, std::size_t& nextRead)
{
    for (std::size_t offset = 0; offset < turn.size();) {
        const std::size_t count =
            std::min(readSizes[nextRead++ % std::size(readSizes)], turn.size() - offset);
        transport.receiveBytes(turn.data() + offset, count);
        offset += count;
    }
}

std::size_t sizeOf(const std::vector<Bytes>& turns)
{
    std::size_t bytes = 0;
    for (const Bytes& turn : turns)
        bytes += turn.size();
    return bytes;
}

// The whole receive path: assembly, dispatch and the device models, which
// draw every display package into the window at once; with the protocol
// checker off or on (the program's default).
void receiveMixedStream(benchmark::State& state, bool checked)
{
    const std::vector<Bytes> turns = hostTurns();
    QuietPlatform platform;
    DiscardingConnection connection;
    const PanelArtwork artwork = makeTestArtwork();
    Settings settings;
    settings.lintMode = checked ? "on" : "off";
    auto sim =
        std::make_unique<Simulator>(platform, settings, artwork,
                                    std::filesystem::temp_directory_path() / "zop-bench-flash.bin");
    sim->wire().useStreamConnection(&connection);
    // The flash starts erased, as a host expects it before it programs; the
    // host reads the status until the erase is complete.
    const Bytes erase = package(FlashPackageType, {FlashBulkErasePackageType});
    const Bytes status = package(FlashPackageType, {FlashReadStatusPackageType});
    probe(*sim).protocol().sendWatchDogPackage(0);
    sim->wire().receiveBytes(erase.data(), erase.size());
    for (int read = 0; read < 5; ++read) {
        probe(*sim).protocol().sendWatchDogPackage(0);
        sim->wire().receiveBytes(status.data(), status.size());
    }

    std::size_t nextRead = 0;
    for (auto _ : state) {
        for (const Bytes& turn : turns) {
            probe(*sim).protocol().sendWatchDogPackage(0); // hands the turn to the host
            deliver(sim->wire(), turn, nextRead);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeOf(turns)));
    // A host that keeps to the protocol: nothing to report, so the figure is
    // the cost of watching, not of formatting findings.
    if (checked) state.counters["findings"] = static_cast<double>(sim->lintFindings().size());
}

void BM_ReceiveMixedStream(benchmark::State& state)
{
    receiveMixedStream(state, false);
}
BENCHMARK(BM_ReceiveMixedStream);

void BM_ReceiveMixedStreamChecked(benchmark::State& state)
{
    receiveMixedStream(state, true);
}
BENCHMARK(BM_ReceiveMixedStreamChecked);

// A platform whose window nobody sees, as the headless program's.
class UnseenPlatform : public QuietPlatform {
public:
    bool showsPictures() const override { return false; }
};

// Two whole LCD pictures in two-bit pixel packages of 64 columns, as a host
// floods them; each pixel differs from the other picture's.
std::vector<Bytes> floodFrames()
{
    std::vector<Bytes> frames(2);
    for (int frame = 0; frame < 2; ++frame)
        for (u_int8 bank = 0; bank < LCD::banks; ++bank)
            for (u_int8 first = 0; first < LCD::columns; first += 64) {
                Bytes payload = {ColorPixelOctetPackageType, first, bank, 128};
                for (int column = first; column < first + 64; ++column)
                    payload.push_back(
                        static_cast<u_int8>((frame == 0 ? 0 : 0xFF) ^ (bank + column)));
                const Bytes bytes = package(DisplayPackageType, payload);
                frames[frame].insert(frames[frame].end(), bytes.begin(), bytes.end());
            }
    return frames;
}

// Arg 0: -lint off; arg 1: the checker on. One iteration is one frame, read
// in one piece, inside the host's turn.
void BM_DisplayFloodUnseen(benchmark::State& state)
{
    const std::vector<Bytes> frames = floodFrames();
    UnseenPlatform platform;
    DiscardingConnection connection;
    const PanelArtwork artwork = makeTestArtwork();
    Settings settings;
    settings.lintMode = state.range(0) == 1 ? "on" : "off";
    auto sim =
        std::make_unique<Simulator>(platform, settings, artwork,
                                    std::filesystem::temp_directory_path() / "zop-bench-flash.bin");
    sim->wire().useStreamConnection(&connection);
    probe(*sim).protocol().sendWatchDogPackage(0); // hands the turn to the host
    std::size_t n = 0;
    for (auto _ : state) {
        const Bytes& frame = frames[n++ & 1];
        sim->wire().receiveBytes(frame.data(), frame.size());
    }
    state.counters["ns/package"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * LCD::banks * 2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (state.range(0) == 1)
        state.counters["findings"] = static_cast<double>(sim->lintFindings().size());
}
BENCHMARK(BM_DisplayFloodUnseen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Reads every byte of every package through the read cursor, as the device
// models would, without doing anything with them.
class ReadingHandler : public PackageHandler {
public:
    explicit ReadingHandler(const std::vector<Bytes>& turns)
    {
        for (const Bytes& turn : turns)
            for (std::size_t at = 0; at < turn.size(); at += turn[at + 1])
                lengths.push_back(turn[at + 1]);
    }

    bool handlePackage(PackageReader& package) override
    {
        const int length = lengths[next++ % lengths.size()];
        for (int i = 3; i < length; ++i)
            sum += package.next();
        return true;
    }

    u_int32 sum = 0;

private:
    std::vector<int> lengths; // of the packages, in the order they arrive
    std::size_t next = 0;
};

// Assembly and the read cursor alone: the receive buffer's own cost.
void BM_AssembleMixedStream(benchmark::State& state)
{
    const std::vector<Bytes> turns = hostTurns();
    QuietPlatform platform;
    ReadingHandler handler(turns);
    TransportLayer transport(handler, platform);

    std::size_t nextRead = 0;
    for (auto _ : state) {
        for (const Bytes& turn : turns)
            deliver(transport, turn, nextRead);
        benchmark::DoNotOptimize(handler.sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeOf(turns)));
}
BENCHMARK(BM_AssembleMixedStream);

} // namespace
