// Throughput of the CRC-16 over a 16 MiB run, byte by byte and in one block,
// beside Boost's CRC-16 (the same algorithm) as the yardstick. Each case
// checks that its result is the yardstick's: a fast wrong CRC fails.
#include <benchmark/benchmark.h>

#include <boost/crc.hpp>
#include <random>
#include <vector>

#include "wire/crc.h"

namespace {

const std::vector<u_int8>& sixteenMiB()
{
    static const std::vector<u_int8> data = [] {
        std::vector<u_int8> bytes(16u << 20);
        std::mt19937 random(1);
        for (auto& b : bytes)
            b = static_cast<u_int8>(random());
        return bytes;
    }();
    return data;
}

u_int16 boostCrc16(const std::vector<u_int8>& data)
{
    boost::crc_16_type crc;
    crc.process_bytes(data.data(), data.size());
    return crc.checksum();
}

u_int16 referenceCrc()
{
    static const u_int16 reference = boostCrc16(sixteenMiB());
    return reference;
}

// The throughput, or the case fails when its last result is not the reference's.
void finish(benchmark::State& state, u_int16 result)
{
    if (result != referenceCrc()) {
        state.SkipWithError("the CRC differs from the reference's");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sixteenMiB().size()));
}

void BM_CrcByteByByte(benchmark::State& state)
{
    const auto& data = sixteenMiB();
    referenceCrc();
    u_int16 result = 0;
    for (auto _ : state) {
        initializeCRC();
        for (const u_int8 b : data)
            addCRC(b);
        result = getCRC();
        benchmark::DoNotOptimize(result);
    }
    finish(state, result);
}
BENCHMARK(BM_CrcByteByByte)->Unit(benchmark::kMillisecond);

void BM_CrcBlock(benchmark::State& state)
{
    const auto& data = sixteenMiB();
    referenceCrc();
    u_int16 result = 0;
    for (auto _ : state) {
        initializeCRC();
        addCRC(data);
        result = getCRC();
        benchmark::DoNotOptimize(result);
    }
    finish(state, result);
}
BENCHMARK(BM_CrcBlock)->Unit(benchmark::kMillisecond);

void BM_BoostCrc16(benchmark::State& state)
{
    const auto& data = sixteenMiB();
    u_int16 result = 0;
    for (auto _ : state) {
        result = boostCrc16(data);
        benchmark::DoNotOptimize(result);
    }
    finish(state, result);
}
BENCHMARK(BM_BoostCrc16)->Unit(benchmark::kMillisecond);

} // namespace
