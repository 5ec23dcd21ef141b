// The CRC-16/MODBUS of common/crc16 over buffers of the sizes the gateway checks: a short
// configuration text, a talk frame, a station datagram of 64 YC values or 256 YX states
// (274 bytes) and the receive buffer's full 2048 bytes. Counter bytes_per_second;
// scripts/bench.sh prints the station datagram's figure. The station road
// (bench/station_road.sh) shows what it means for the remote-station driver's receive thread.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/crc16.h"

namespace {

std::vector<unsigned char> Datagram(size_t length)
{
    std::mt19937 rng(11);
    std::vector<unsigned char> data(length);
    for (auto& b : data)
        b = static_cast<unsigned char>(rng());
    AddCRC(data.data(), static_cast<unsigned>(length - 2), false);
    return data;
}

void BM_CheckCRC(benchmark::State& state)
{
    const auto data = Datagram(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        bool ok = CheckCRC(data.data(), static_cast<unsigned>(data.size()), false);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CheckCRC)->Arg(16)->Arg(64)->Arg(274)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
