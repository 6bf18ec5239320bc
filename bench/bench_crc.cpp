// Throughput of the CRC-16 over a 16 MiB run, byte by byte and in one block,
// beside Boost's CRC-16 (the same algorithm) as the yardstick.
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

void setThroughput(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_CrcByteByByte(benchmark::State& state)
{
    const auto& data = sixteenMiB();
    for (auto _ : state) {
        initializeCRC();
        for (const u_int8 b : data)
            addCRC(b);
        benchmark::DoNotOptimize(getCRC());
    }
    setThroughput(state, data.size());
}
BENCHMARK(BM_CrcByteByByte)->Unit(benchmark::kMillisecond);

void BM_CrcBlock(benchmark::State& state)
{
    const auto& data = sixteenMiB();
    for (auto _ : state) {
        initializeCRC();
        addCRC(data);
        benchmark::DoNotOptimize(getCRC());
    }
    setThroughput(state, data.size());
}
BENCHMARK(BM_CrcBlock)->Unit(benchmark::kMillisecond);

void BM_BoostCrc16(benchmark::State& state)
{
    const auto& data = sixteenMiB();
    for (auto _ : state) {
        boost::crc_16_type crc;
        crc.process_bytes(data.data(), data.size());
        benchmark::DoNotOptimize(crc.checksum());
    }
    setThroughput(state, data.size());
}
BENCHMARK(BM_BoostCrc16)->Unit(benchmark::kMillisecond);

} // namespace
