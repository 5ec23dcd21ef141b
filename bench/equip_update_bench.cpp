// The value road: YC updates of 10,000 equipment with 32 points each through the core's driver
// callback (registry look-up under the shared equipment lock, limit checks with hysteresis and
// debounce, the equipment's value lock), timed round by round against a bare loop that stores
// and compares the very same floats against the same limits, so both see the same data in the
// same order and keep their results. Two cases: every value within its limits, and 1% of the
// points crossing a limit each round (half going out, half coming back), whose alarm and
// restore events go through the real event router. At the project's -O2 the compiler builds
// the bare loop as scalar code (one comiss per limit), as it does the road: neither is SIMD.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "support/equip_fixture.h"

using namespace kel::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned kEquip = 10000;
constexpr unsigned kPoints = 32;
constexpr unsigned kValues = kEquip * kPoints;

// The value tables of two alternating rounds. In the crossing case, every 100th point is out
// of its limits (0..100) in one of the two tables and back in its restore band (10..90) in the
// other, so each round 0.5% of the points raise an alarm and 0.5% a restore.
struct Rounds {
    std::vector<float> table[2];

    explicit Rounds(bool crossing)
    {
        for (int t = 0; t < 2; ++t) {
            table[t].resize(kValues);
            for (unsigned p = 0; p < kValues; ++p) {
                float v = 40.0f + static_cast<float>((p * 7 + t * 3) % 20);
                if (crossing && p % 100 == 0 && (p / 100) % 2 == static_cast<unsigned>(t)) {
                    v = (p / 200) % 2 == 0 ? 150.0f : -50.0f;  // above or below the limits
                }
                table[t][p] = v;
            }
        }
    }
};

// Built once: the registry of 10,000 equipment, each brought to normal state by one update.
struct Fleet {
    Fleet()
    {
        SetEquipEventTap([](const EquipEvent&) {});  // loading and the first update are not timed
        MemEquipSource src;
        for (unsigned i = 1; i <= kPoints; ++i) {
            src.yc.push_back(MakeYC(i));
        }
        {
            EquipWriteGuard lock;
            for (unsigned no = 1; no <= kEquip; ++no) {
                EquipArray.push_back(LoadEquip(MakeEquipRow(1, no), src));
            }
        }
        std::vector<float> values(kPoints, 50.0f);
        for (unsigned no = 1; no <= kEquip; ++no) {
            CDrvIf::UpdateEquipYC(1, no, values.data(), kPoints);
        }
        SetEquipEventTap(nullptr);  // from here on events go through the router
    }
};

__attribute__((noinline)) unsigned RoadRound(const float* values)
{
    for (unsigned no = 1; no <= kEquip; ++no) {
        CDrvIf::UpdateEquipYC(1, no, const_cast<float*>(values + (no - 1) * kPoints), kPoints);
    }
    return 0;
}

// The floor: store every value and compare it with its point's limits, counting violations.
struct Bare {
    std::vector<float> stored = std::vector<float>(kValues);
    std::vector<float> upper = std::vector<float>(kValues, 100.0f);
    std::vector<float> lower = std::vector<float>(kValues, 0.0f);
};

unsigned BareRound(Bare& b, const float* values)
{
    unsigned violations = 0;
    for (unsigned e = 0; e < kEquip; ++e) {
        const float* in = values + e * kPoints;
        float* out = &b.stored[e * kPoints];
        const float* hi = &b.upper[e * kPoints];
        const float* lo = &b.lower[e * kPoints];
        for (unsigned i = 0; i < kPoints; ++i) {
            const float v = in[i];
            out[i] = v;
            violations += (v > hi[i] || v < lo[i]) ? 1 : 0;
        }
        benchmark::ClobberMemory();
    }
    return violations;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Each iteration is one round of the road, timed as the benchmark's time; the bare loop runs
// the same round right after it, so machine noise hits both alike.
void BM_ValueRoad(benchmark::State& state)
{
    static Fleet fleet;
    const bool crossing = state.range(0) != 0;
    Rounds rounds(crossing);
    Bare bare;
    double road = 0;
    double floor = 0;
    unsigned kept = 0;
    int64_t round = 0;
    RoadRound(rounds.table[1].data());  // both cases start from the same state
    for (auto _ : state) {
        const float* values = rounds.table[round++ % 2].data();
        const auto a = Clock::now();
        kept += RoadRound(values);
        const auto b = Clock::now();
        kept += BareRound(bare, values);
        const auto c = Clock::now();
        state.SetIterationTime(Seconds(b - a));
        road += Seconds(b - a);
        floor += Seconds(c - b);
    }
    benchmark::DoNotOptimize(kept);
    const double points = static_cast<double>(state.iterations()) * kValues;
    state.counters["road_Mps"] = points / road / 1e6;
    state.counters["bare_Mps"] = points / floor / 1e6;
    state.counters["ratio"] = road / floor;
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_ValueRoad)->ArgName("crossing")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
