// What the pair's benchmark programs share (pair_failover_bench.cpp, pair_replication_bench.cpp):
// starting both gateways of the namespace bench (tests/integration/pair/pair_bench.h) and
// waiting until one of them alone is Running and holds the service address, the seconds since
// a moment, and the machine's load average for the summary lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "pair_bench.h"

namespace kel::bench::pair {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The 1-minute load average, as "load 3.91".
inline std::string LoadText()
{
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return "load " + (first.empty() ? std::string("?") : first);
}

// Starts both hubd and waits up to settle for a single holder of the service address: the
// Running gateway, or null with the reason in why.
inline test::pair::BenchGateway* StartSettled(test::pair::PairBench& bench, std::string& why,
                                             std::chrono::seconds settle = std::chrono::seconds(90))
{
    if (!bench.A().StartHubd(why) || !bench.B().StartHubd(why))
        return nullptr;
    test::pair::BenchGateway* running = nullptr;
    const Clock::time_point t0 = Clock::now();
    while (running == nullptr && Clock::now() - t0 < settle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        running = bench.Holder();
    }
    if (running == nullptr)
        why = "no single holder of the service address within " + std::to_string(settle.count()) + " s";
    return running;
}

}  // namespace kel::bench::pair
