// The event store's writer against the private MariaDB:
//  - one full point-event batch (1024 rows) as the writer writes it, next to a plain
//    multi-row INSERT of the same rows in the same run (counter "ratio": writer / plain);
//  - events offered at a steady rate for a few seconds, below and above the writer's paced
//    design rate (1024 rows per turn of at least 300 ms: 100 ms after the batch, 200 ms per
//    turn), counting what was written and what was dropped;
//  - point events routed from the event router at the design rate for a minute, and at a
//    steady rate below it after a storm.
// Run: scripts/testdb.sh start build/testdb, then
//      KEL_CFG=build/testdb/kel.cfg KEL_TEST_DIR=build/testdb build/bin/event_dump_bench
#include <benchmark/benchmark.h>
#include <cppconn/connection.h>
#include <cppconn/statement.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/event_item.h"
#include "common/time_text.h"
#include "corehub/core_globals.h"
#include "corehub/equip_event.h"
#include "corehub/event_dump.h"
#include "corehub/event_proc.h"
#include "corehub/monitor_point.h"
#include "corehub/proc_mng.h"
#include "corehub/pooled_connection.h"
#include "testsupport.h"

using namespace kel::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBatch = 1024;

std::string EventText(int i)
{
    return "bench event " + std::to_string(i);
}

// The same rows as one plain INSERT text (the texts need no escaping).
std::string PlainInsert(const std::string& time)
{
    std::string sql =
        "INSERT INTO ycyxevt (sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, lvl_level) VALUES ";
    for (int i = 0; i < kBatch; ++i) {
        if (i > 0)
            sql += ", ";
        sql += "(1, 7, " + std::to_string(i % 64) + ", 'X', '" + EventText(i) + "', '" + time + "', 3)";
    }
    return sql;
}

// The test database, or null after marking the benchmark skipped.
std::unique_ptr<TestDb> OpenDb(benchmark::State& state)
{
    try {
        return std::make_unique<TestDb>();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_WriterBatchVsPlainInsert(benchmark::State& state)
{
    std::unique_ptr<TestDb> db = OpenDb(state);
    if (!db)
        return;
    CEventDump store(1);
    store.Stop();  // the benchmark runs the batches itself
    const CTime t = CTime::GetCurrentTime();
    const std::string plain = PlainInsert(TimeToStr(t));
    PooledConnection conn(8000);
    if (!conn) {
        state.SkipWithError("no pool connection (KEL_CFG set to the test database?)");
        return;
    }
    std::unique_ptr<sql::Statement> stmt(conn->createStatement());

    double writerMs = 0;
    double plainMs = 0;
    for (auto _ : state) {
        db->exec("TRUNCATE TABLE ycyxevt");
        for (int i = 0; i < kBatch; ++i)
            store.AddYcYxEvent("X", 1, 7, i % 64, 3, EventText(i), &t);
        const auto a = Clock::now();
        const int written = DumpYcYxEvt(&store);
        const auto b = Clock::now();
        if (written != kBatch) {
            state.SkipWithError("the writer did not write the whole batch");
            return;
        }
        db->exec("TRUNCATE TABLE ycyxevt");
        const auto c = Clock::now();
        stmt->execute(plain);
        const auto d = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(b - a).count());
        writerMs += Ms(b - a);
        plainMs += Ms(d - c);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["writer_ms"] = writerMs / n;
    state.counters["plain_ms"] = plainMs / n;
    state.counters["ratio"] = writerMs / plainMs;
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WriterBatchVsPlainInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Offers events at state.range(0) per second for 3 s to a running store, then stops it (the
// stop writes what is queued) and counts the rows.
void BM_PacedOffer(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    std::unique_ptr<TestDb> db = OpenDb(state);
    if (!db)
        return;
    for (auto _ : state) {
        db->exec("TRUNCATE TABLE ycyxevt");
        int offered = 0;
        {
            CEventDump store(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the first purge
            const auto start = Clock::now();
            constexpr int kTicksPerSecond = 100;
            for (int tick = 1; tick <= 3 * kTicksPerSecond; ++tick) {
                const int due = rate * tick / kTicksPerSecond;
                for (; offered < due; ++offered)
                    store.AddYcYxEvent("X", 1, 7, offered % 64, 3, EventText(offered), nullptr);
                std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 / kTicksPerSecond) * tick);
            }
        }
        const long long written = std::stoll(db->scalar("SELECT COUNT(*) FROM ycyxevt").value_or("0"));
        state.counters["offered"] = offered;
        state.counters["written"] = static_cast<double>(written);
        state.counters["dropped"] = static_cast<double>(offered - written);
        state.counters["design_rate"] = kBatch / 0.3;
    }
}
BENCHMARK(BM_PacedOffer)->Arg(1700)->Arg(2500)->Arg(3000)->Arg(6000)->Iterations(1)->Unit(benchmark::kSecond);

// Point events routed from CEventProc::ProcEvent, as the equipment model raises them, through
// the core's own router and store (GetEventProc, GetEventDump), in phases of a steady rate
// spread evenly over each millisecond. The store is deleted at the end, which writes what is
// still queued; then the rows of each phase (by the prefix of their text) are counted.
struct Phase {
    const char* prefix;
    double rate;  // events per second
    int seconds;
    long long offered = 0;
    long long written = 0;
};

void Route(TestDb& db, std::vector<Phase>& phases, double& offerSeconds, long long& reports)
{
    db.exec("TRUNCATE TABLE ycyxevt");
    db.exec("TRUNCATE TABLE sysevt");
    GetEventDump();
    CEventProc* router = GetEventProc();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the first purge
    const CMonitorPoint point("C", 1, 7, 3);
    const uint32_t flag = EventFlag(EVT_TYPE_YC, true, true, 3, 2);
    const auto start = Clock::now();
    int tick = 0;
    for (Phase& phase : phases) {
        for (int ms = 1; ms <= phase.seconds * 1000; ++ms) {
            const long long due = static_cast<long long>(phase.rate * ms / 1000.0);
            for (; phase.offered < due; ++phase.offered)
                router->ProcEvent(&point, "C1_7_3", 3, nullptr, phase.prefix + std::to_string(phase.offered), "",
                                  "", "", 3, 0, 0, nullptr, "", flag, "", nullptr);
            if (++tick % 1000 == 0)
                CProcMng::ClearEvents();  // no processor host here to take the router's copies
            std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
        }
    }
    offerSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    delete pGlbEventDump.exchange(nullptr);  // stops the writer, which drains the queue first
    CProcMng::ClearEvents();
    for (Phase& phase : phases)
        phase.written = std::stoll(db.scalar("SELECT COUNT(*) FROM ycyxevt WHERE `event` LIKE ?",
                                             {std::string(phase.prefix) + "%"})
                                       .value_or("0"));
    reports = std::stoll(db.scalar("SELECT COUNT(*) FROM sysevt WHERE lvl_level=5").value_or("0"));
}

// The store's paced design rate (one batch of 1024 rows per turn of 300 ms) for a minute.
void BM_RoutedAtDesignRate(benchmark::State& state)
{
    std::unique_ptr<TestDb> db = OpenDb(state);
    if (!db)
        return;
    for (auto _ : state) {
        std::vector<Phase> phases{{"design ", kBatch / 0.3, static_cast<int>(state.range(0))}};
        double seconds = 0;
        long long reports = 0;
        Route(*db, phases, seconds, reports);
        state.counters["offered"] = static_cast<double>(phases[0].offered);
        state.counters["written"] = static_cast<double>(phases[0].written);
        state.counters["dropped"] = static_cast<double>(phases[0].offered - phases[0].written);
        state.counters["drop_reports"] = static_cast<double>(reports);
        state.counters["rate"] = phases[0].offered / seconds;
        state.counters["design_rate"] = kBatch / 0.3;
    }
}
BENCHMARK(BM_RoutedAtDesignRate)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

// A storm (2 s at 6000/s) and then a steady 3000/s, below the design rate: the turn that
// meets the storm's full queue drops (counted in the first second, "settle"), and from then
// on nothing may be dropped.
void BM_RoutedAfterStorm(benchmark::State& state)
{
    std::unique_ptr<TestDb> db = OpenDb(state);
    if (!db)
        return;
    for (auto _ : state) {
        std::vector<Phase> phases{{"storm ", 6000, 2}, {"settle ", 3000, 1}, {"after ", 3000, 20}};
        double seconds = 0;
        long long reports = 0;
        Route(*db, phases, seconds, reports);
        state.counters["storm_dropped"] = static_cast<double>(phases[0].offered - phases[0].written);
        state.counters["settle_dropped"] = static_cast<double>(phases[1].offered - phases[1].written);
        state.counters["after_offered"] = static_cast<double>(phases[2].offered);
        state.counters["after_dropped"] = static_cast<double>(phases[2].offered - phases[2].written);
        state.counters["drop_reports"] = static_cast<double>(reports);
    }
}
BENCHMARK(BM_RoutedAfterStorm)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
