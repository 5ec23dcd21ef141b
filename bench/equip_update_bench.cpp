// The value road: YC updates of 10,000 equipment with 32 points each, through the core's
// driver callback (registry look-up under the shared equipment lock, limit checks with
// hysteresis and debounce, the equipment's value lock), against a bare loop that stores and
// compares the same floats with the same limits in the same run. Values stay within their
// limits, as most values do, so no event is raised.
#include <benchmark/benchmark.h>

#include <vector>

#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "support/equip_fixture.h"

using namespace kel::test;

namespace {

constexpr unsigned kEquip = 10000;
constexpr unsigned kPoints = 32;

// Built once: the registry of 10,000 equipment, each brought to normal state by one update.
struct Fleet {
    Fleet()
    {
        SetEquipEventTap([](const EquipEvent&) {});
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
        SetEquipEventTap(nullptr);
    }
};

void ValuesOfRound(std::vector<float>& values, int64_t round)
{
    for (unsigned i = 0; i < kPoints; ++i) {
        values[i] = 40.0f + static_cast<float>((round + i) % 20);  // within the limits 0..100
    }
}

void BM_DriverUpdateYC(benchmark::State& state)
{
    static Fleet fleet;
    std::vector<float> values(kPoints);
    int64_t round = 0;
    for (auto _ : state) {
        ValuesOfRound(values, ++round);
        for (unsigned no = 1; no <= kEquip; ++no) {
            CDrvIf::UpdateEquipYC(1, no, values.data(), kPoints);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEquip * kPoints);
}
BENCHMARK(BM_DriverUpdateYC)->Unit(benchmark::kMillisecond);

void BM_BareStoreAndCompare(benchmark::State& state)
{
    std::vector<float> stored(kEquip * kPoints);
    std::vector<float> upper(kEquip * kPoints, 100.0f);
    std::vector<float> lower(kEquip * kPoints, 0.0f);
    std::vector<float> values(kPoints);
    int64_t round = 0;
    for (auto _ : state) {
        ValuesOfRound(values, ++round);
        unsigned violations = 0;
        for (unsigned e = 0; e < kEquip; ++e) {
            float* out = &stored[e * kPoints];
            const float* hi = &upper[e * kPoints];
            const float* lo = &lower[e * kPoints];
            for (unsigned i = 0; i < kPoints; ++i) {
                const float v = values[i];
                out[i] = v;
                violations += (v > hi[i] || v < lo[i]) ? 1 : 0;
            }
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(violations);
    }
    state.SetItemsProcessed(state.iterations() * kEquip * kPoints);
}
BENCHMARK(BM_BareStoreAndCompare)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
