// The event store against the private MariaDB: the rows each queue writes, the drop report
// of a burst, the length of the writer's turns, confirmations with hostile texts, a server
// that goes away in mid-batch, the retention purge on an injected clock, the drain at a
// planned stop, what a store ending without a server keeps on disk for the next one (or
// logs, where it cannot keep it), a kept file stored by the next one while the server goes
// away in mid-file, and what a long outage leaves at a stop (each queue's oldest rows up to its
// bound, the reports of the point events dropped).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/event_item.h"
#include "common/kept_file.h"
#include "common/module_app.h"
#include "common/module_frame.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "corehub/core_globals.h"
#include "corehub/event_dump.h"
#include "corehub/work_mode.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

class EventDumpDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetWorkMode()->InitWorkMode();
        db.truncate({"ycyxevt", "setevt", "sysevt", "yx_rec"});
    }
    void TearDown() override { GetWorkMode()->InitWorkMode(); }

    long long Count(const std::string& sql, const std::vector<Value>& params = {})
    {
        return std::stoll(db.scalar(sql, params).value_or("0"));
    }
    bool WaitCount(const std::string& sql, long long expected, std::chrono::milliseconds within = 20s)
    {
        return waitFor([&] { return Count(sql) == expected; }, within, 20ms);
    }

    TestDb db;
};

// A whole second an hour ago: recent enough for the retention purge of the first turn.
CTime RecentTime()
{
    return CTime(static_cast<unsigned>(CTime::GetCurrentTime().GetTime() - 3600));
}

TEST_F(EventDumpDb, EachQueueWritesItsRowAndColumns)
{
    const CTime t = RecentTime();
    const std::string ts = TimeToStr(t);
    {
        CEventDump store(1);
        store.AddYcYxEvent("C", 1, 12, 3, 4, "upper limit", &t);
        store.AddYcYxEvent("", 1, 12, 4, 2, "no type", &t);
        store.AddYcYxEvent("E", 1, 12, 0, 6, "communication lost", &t);
        store.AddSetEvent("X", 1, 12, 5, "alice", "switched on", &t);
        store.AddSysEvent(2, "plug-in notice", &t, 3);
        store.AddYXValue(12, 5, 200, &t);
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM ycyxevt", 3));
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM yx_rec", 1));
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM setevt", 1));
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt WHERE sta_n=2", 1));
    }
    EXPECT_EQ(db.query("SELECT sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, lvl_level, "
                       "administrator, timeproc, proc_flag FROM ycyxevt ORDER BY ycyx_no"),
              (Rows{{"1", "12", "0", "E", "communication lost", ts, "6", "", std::nullopt, "0"},
                    {"1", "12", "3", "C", "upper limit", ts, "4", "", std::nullopt, "0"},
                    {"1", "12", "4", "X", "no type", ts, "2", "", std::nullopt, "0"}}));
    EXPECT_EQ(db.query("SELECT sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, `operator` "
                       "FROM setevt"),
              (Rows{{"1", "12", "5", "X", "switched on", ts, "alice"}}));
    EXPECT_EQ(db.query("SELECT `event`, `time`, lvl_level, timeproc FROM sysevt WHERE sta_n=2"),
              (Rows{{"plug-in notice", ts, "3", std::nullopt}}));
    EXPECT_EQ(db.query("SELECT equip_no, yx_no, `value`, `time` FROM yx_rec"),
              (Rows{{"12", "5", "200", ts}}));
    // Monitoring's start and exit events, level 1, for the store's station.
    EXPECT_EQ(db.query("SELECT `event`, lvl_level FROM sysevt WHERE sta_n=1 ORDER BY `time`, `event`"),
              (Rows{{"启动监控", "1"}, {"退出监控", "1"}}));
}

TEST_F(EventDumpDb, NothingIsQueuedWhileTheWorkModeDoesNotStoreEvents)
{
    GetWorkMode()->SetWorkMode(CWorkMode::kInitialWord & ~CWorkMode::kEventDump);
    {
        CEventDump store(1);
        store.AddYcYxEvent("C", 1, 12, 3, 4, "upper limit", nullptr);
        store.AddSetEvent("X", 1, 12, 5, "alice", "switched on", nullptr);
        store.AddSysEvent(2, "plug-in notice", nullptr, 3);
        store.AddYXValue(12, 5, 1, nullptr);
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt", 1));  // the start event still
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt") + Count("SELECT COUNT(*) FROM setevt") +
                  Count("SELECT COUNT(*) FROM yx_rec"),
              0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sysevt WHERE sta_n=2"), 0);
}

TEST_F(EventDumpDb, PairModeStartEventCarriesTheHostAddress)
{
    GetWorkMode()->SetWorkMode(CWorkMode::kInitialWord | CWorkMode::kPrimSub);
    {
        CEventDump store(1);
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt", 1));
    }
    const Rows rows = db.query("SELECT `event` FROM sysevt ORDER BY `time`, `event`");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(startsWith(*rows[0][0], "启动监控(")) << *rows[0][0];
    EXPECT_TRUE(startsWith(*rows[1][0], "退出监控(")) << *rows[1][0];
}

TEST_F(EventDumpDb, BurstBeyondTheCapIsWrittenUpToItAndReportedOnce)
{
    std::atomic<bool> burstDone{false};
    std::atomic<CEventDump*> target{nullptr};
    EventDumpSeams seams;
    // The burst arrives while the writer is busy with the one row queued before it.
    seams.batchRowHook = [&](size_t) {
        if (burstDone.exchange(true))
            return;
        for (int i = 0; i < 1500; ++i)
            target.load()->AddYcYxEvent("X", 1, 7, 1, 3, "burst " + std::to_string(i), nullptr);
    };
    CEventDump store(1, seams);
    target = &store;
    store.AddYcYxEvent("X", 1, 7, 1, 3, "first", nullptr);
    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM ycyxevt", 1 + 1024));
    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt WHERE lvl_level=5", 1));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt WHERE `event`='burst 1023'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt WHERE `event`='burst 1024'"), 0);
    EXPECT_EQ(db.scalar("SELECT `event` FROM sysevt WHERE lvl_level=5"),
              "大量突发事件，为保护系统稳定，丢弃476条事件记录");
    std::this_thread::sleep_for(600ms);  // a turn later: still one report
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sysevt WHERE lvl_level=5"), 1);
}

// The writer's turns on a steady clock of the test's own: every pause moves the clock by its
// length, every executed statement of a batch by 15 ms. A turn lasts its pauses (100 ms after
// the batch, 200 ms at the end), counted from its start, whatever the batch took; and the drop
// report of a burst adds no pause, or every turn after a burst would be longer than the
// design allows and drop again.
TEST_F(EventDumpDb, TurnsLastTheirPausesAndTheDropReportAddsNone)
{
    std::atomic<int64_t> ticks{1'000'000'000'000};
    std::mutex lock;
    std::vector<long> pauses;
    std::atomic<bool> burstDone{false};
    std::atomic<CEventDump*> target{nullptr};
    EventDumpSeams seams;
    seams.steadyNow = [&] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ticks.load())); };
    seams.pauseHook = [&](long ms) {
        std::lock_guard<std::mutex> guard(lock);
        pauses.push_back(ms);
        ticks += std::chrono::nanoseconds(std::chrono::milliseconds(ms)).count();
    };
    seams.batchRowHook = [&](size_t) {
        ticks += std::chrono::nanoseconds(15ms).count();
        if (burstDone.exchange(true))
            return;
        for (int i = 0; i < 1500; ++i)
            target.load()->AddYcYxEvent("X", 1, 7, 1, 3, "burst " + std::to_string(i), nullptr);
    };
    auto taken = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return pauses;
    };
    CEventDump store(1, seams);
    target = &store;
    ASSERT_TRUE(waitFor([&] { return taken().size() >= 2; }, 20s, 20ms));  // the first turn and its purge are over
    store.AddYcYxEvent("X", 1, 7, 1, 3, "first", nullptr);
    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM ycyxevt", 1 + 1024));
    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt WHERE lvl_level=5", 1));
    ASSERT_TRUE(waitFor([&] { return taken().size() >= 8; }, 20s, 20ms));
    std::vector<long> seen = taken();
    // Idle turns pause 200 ms each. Then the burst's turn: a batch of 9 statements (135 ms),
    // no wait left of the 100 ms after it, 165 ms to the end of its 300 ms. The next turn
    // writes the report and the last row (15 ms): 85 ms and 200 ms.
    auto first = std::find_if(seen.begin(), seen.end(), [](long ms) { return ms != 200; });
    ASSERT_GE(seen.end() - first, 4) << ::testing::PrintToString(seen);
    EXPECT_EQ(std::vector<long>(first, first + 4), (std::vector<long>{0, 165, 85, 200}))
        << ::testing::PrintToString(seen);
}

TEST_F(EventDumpDb, ConfirmationsMatchExactlyTheirOwnRowWhateverTheTexts)
{
    const char* texts[] = {
        "it's hot", "ends in a backslash\\", "\"quoted\"", "x' OR '1'='1",
        "'; DELETE FROM sysevt; -- ", "back\\'slash", "温度过高’",
    };
    const CTime t1(2024, 5, 6, 7, 8, 9);
    const CTime t2(2024, 5, 6, 7, 8, 10);
    const CTime handled(2024, 5, 7, 8, 0, 0);
    const uint32_t flag = 0x80000000u | (5u << 14) | 0x3;  // redundant, processing sort 5
    for (const char* text : texts) {
        db.truncate({"ycyxevt", "sysevt"});
        SCOPED_TRACE(text);
        // The target, one with the same text at another time, one with another text.
        ASSERT_EQ(DumpSysEvt(1, text, &t1, 2), 1);
        ASSERT_EQ(DumpSysEvt(1, text, &t2, 2), 1);
        ASSERT_EQ(DumpSysEvt(1, "other", &t1, 2), 1);
        ASSERT_EQ(DumpYcYxEvt(1, 12, 3, "C", 4, text, t1), 1);
        ASSERT_EQ(DumpYcYxEvt(1, 12, 3, "C", 4, text, t2), 1);
        ASSERT_EQ(DumpYcYxEvt(1, 12, 3, "X", 4, text, t1), 1);

        // A hostile handling text and description go in as they stand.
        const std::string duty = std::string("duty ") + text;
        const std::string proc = std::string(text) + "\\";
        ASSERT_EQ(UpdateSysEvt(1, text, t1, duty, proc, handled, flag), 1);
        ASSERT_EQ(UpdateYcYxEvt(1, 12, 3, 'C', text, t1, duty, proc, handled, flag), 1);

        EXPECT_EQ(db.query("SELECT `event`, `time`, administrator, proc_rec, timeproc, proc_flag "
                           "FROM sysevt WHERE timeproc IS NOT NULL"),
                  (Rows{{text, "2024-05-06 07:08:09", duty, proc, "2024-05-07 08:00:00",
                         std::to_string(static_cast<int32_t>(flag))}}));
        EXPECT_EQ(Count("SELECT COUNT(*) FROM sysevt"), 3);
        EXPECT_EQ(db.query("SELECT ycyx_type, `time`, administrator, proc_sort, proc_rec, proc_flag "
                           "FROM ycyxevt WHERE timeproc IS NOT NULL"),
                  (Rows{{"C", "2024-05-06 07:08:09", duty, "5", proc,
                         std::to_string(static_cast<int32_t>(flag))}}));
        EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt"), 3);
    }
}

TEST_F(EventDumpDb, ServerGoneInMidBatchLosesNothing)
{
    std::atomic<bool> stopped{false};
    EventDumpSeams seams;
    seams.batchRowHook = [&](size_t executed) {
        // Half the batch executed, not yet committed: the server goes away.
        if (executed >= 512 && !stopped.exchange(true))
            stopServer();
    };
    CEventDump store(1, seams);
    for (int i = 0; i < 1000; ++i)
        store.AddYcYxEvent("X", 1, 7, 1, 3, "row " + std::to_string(i), nullptr);
    ASSERT_TRUE(waitFor([&] { return stopped.load(); }, 20s));
    // Rows raised during the outage wait as well.
    store.AddSysEvent(1, "during the outage", nullptr, 2);
    store.AddYXValue(7, 1, 1, nullptr);
    std::this_thread::sleep_for(1s);
    resumeServer();

    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM ycyxevt", 1000, 40s));
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT `event`) FROM ycyxevt"), 1000);
    EXPECT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt WHERE `event`='during the outage'", 1));
    EXPECT_TRUE(WaitCount("SELECT COUNT(*) FROM yx_rec", 1));
}

TEST_F(EventDumpDb, PurgeRemovesExactlyTheRowsOlderThanTheCutOnceAMonth)
{
    std::mutex clockLock;
    CTime now(2024, 6, 15, 12, 0, 0);
    EventDumpSeams seams;
    seams.now = [&] {
        std::lock_guard<std::mutex> lock(clockLock);
        return now;
    };
    // Defaults: EVENTDAYS 100 for the event tables, CURDATARECDAYS 400 for yx_rec.
    const CTime cut = now - CTimeSpan(100, 0, 0, 0);
    const CTime recCut = now - CTimeSpan(400, 0, 0, 0);
    auto at = [](const CTime& t, int seconds) { return TimeToStr(t + CTimeSpan(seconds)); };
    for (int s : {-1, 0, 1}) {
        db.exec("INSERT INTO ycyxevt (sta_n, equip_no, `event`, `time`) VALUES (1, 1, ?, ?)",
                {std::to_string(s), at(cut, s)});
        db.exec("INSERT INTO setevt (sta_n, equip_no, `event`, `time`) VALUES (1, 1, ?, ?)",
                {std::to_string(s), at(cut, s)});
        db.exec("INSERT INTO sysevt (sta_n, `event`, `time`) VALUES (9, ?, ?)",
                {std::to_string(s), at(cut, s)});
        db.exec("INSERT INTO yx_rec (equip_no, yx_no, `time`) VALUES (1, ?, ?)",
                {std::to_string(s + 2), at(recCut, s)});
    }
    db.exec("INSERT INTO yx_rec (equip_no, yx_no, `time`) VALUES (1, 9, ?)", {at(cut, -1)});

    CEventDump store(1, seams);
    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM yx_rec", 3));
    for (const char* table : {"ycyxevt", "setevt"})
        EXPECT_EQ(db.query(std::string("SELECT `event` FROM ") + table + " ORDER BY `time`"),
                  (Rows{{"0"}, {"1"}}))
            << table;
    EXPECT_EQ(db.query("SELECT `event` FROM sysevt WHERE sta_n=9 ORDER BY `time`"), (Rows{{"0"}, {"1"}}));
    EXPECT_EQ(db.query("SELECT yx_no FROM yx_rec ORDER BY `time`"), (Rows{{"2"}, {"3"}, {"9"}}));

    // Later in the same month nothing is purged; the first turn of the next month purges.
    db.exec("INSERT INTO setevt (sta_n, equip_no, `event`, `time`) VALUES (1, 1, 'old', ?)",
            {at(cut, -3600)});
    {
        std::lock_guard<std::mutex> lock(clockLock);
        now = CTime(2024, 6, 30, 12, 0, 0);
    }
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM setevt WHERE `event`='old'"), 1);
    {
        std::lock_guard<std::mutex> lock(clockLock);
        now = CTime(2024, 7, 1, 0, 0, 1);
    }
    EXPECT_TRUE(WaitCount("SELECT COUNT(*) FROM setevt WHERE `event`='old'", 0));
}

TEST_F(EventDumpDb, PlannedStopWritesWhatIsStillQueued)
{
    {
        CEventDump store(1);
        for (int i = 0; i < 500; ++i)
            store.AddYcYxEvent("C", 1, 3, 2, 1, "queued " + std::to_string(i), nullptr);
        for (int i = 0; i < 20; ++i)
            store.AddSetEvent("E", 1, 3, 0, "bob", "cmd " + std::to_string(i), nullptr);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt"), 500);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM setevt"), 20);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sysevt WHERE `event`='退出监控'"), 1);
}

TEST_F(EventDumpDb, RowOfItsOwnFaultIsDroppedAndTheRestOfTheBatchWritten)
{
    // A type letter the column refuses in strict mode is not the only way; a text longer
    // than the column is: the row is reported and skipped, its neighbours are written.
    db.exec("ALTER TABLE ycyxevt MODIFY `event` VARCHAR(16) NOT NULL DEFAULT ''");
    struct Restore {
        TestDb& db;
        ~Restore() { db.exec("ALTER TABLE ycyxevt MODIFY `event` TEXT NOT NULL DEFAULT ''"); }
    } restore{db};
    {
        CEventDump store(1);
        for (int i = 0; i < 300; ++i)
            store.AddYcYxEvent("C", 1, 3, 2, 1, i == 150 ? std::string(40, 'x') : std::to_string(i),
                               nullptr);
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM ycyxevt", 299));
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt WHERE `event`='151'"), 1);
}

// A store that ends while the server is away keeps its rows (the exit event among them); the
// next store stores them first, before its own start event, each once and with its own time.
// Where nothing can be kept, each row is logged with its content.
TEST_F(EventDumpDb, RowsLeftAtTheEndAreKeptAndStoredFirstByTheNextStore)
{
    TempDir tmp;
    auto keptIn = [&tmp](const std::string& folder) {
        EventDumpSeams seams;
        seams.kept = std::make_shared<CKeptFiles>(std::filesystem::path(tmp.path()) / folder, "events");
        return seams;
    };
    const CTime t = RecentTime();
    const std::string ts = TimeToStr(t);
    ServerAway away;
    {
        CEventDump store(1, keptIn("kept"));
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt WHERE `event`='启动监控'", 1));
        away.Stop();
        store.AddYcYxEvent("C", 1, 12, 3, 4, "upper limit", &t);
        store.AddSetEvent("X", 1, 12, 5, "alice", "switched on", &t);
        store.AddSysEvent(2, "plug-in notice", &t, 3);
        store.AddYXValue(12, 5, 200, &t);
    }
    auto files = [&tmp] {
        std::error_code ec;
        return std::distance(std::filesystem::directory_iterator(tmp.file("kept"), ec), {});
    };
    ASSERT_EQ(files(), 1) << "the store's rows are kept in a file";
    away.Resume();
    {
        CEventDump store(1, keptIn("kept"));
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt WHERE `event`='启动监控'", 2));
        EXPECT_EQ(db.query("SELECT sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, lvl_level FROM ycyxevt"),
                  (Rows{{"1", "12", "3", "C", "upper limit", ts, "4"}}));
        EXPECT_EQ(db.query("SELECT sta_n, equip_no, ycyx_no, ycyx_type, `event`, `time`, `operator` FROM setevt"),
                  (Rows{{"1", "12", "5", "X", "switched on", ts, "alice"}}));
        EXPECT_EQ(db.query("SELECT `event`, `time`, lvl_level FROM sysevt WHERE sta_n=2"),
                  (Rows{{"plug-in notice", ts, "3"}}));
        EXPECT_EQ(db.query("SELECT equip_no, yx_no, `value`, `time` FROM yx_rec"), (Rows{{"12", "5", "200", ts}}));
        // In the order they were stored: the first start, the kept exit, the second start.
        EXPECT_EQ(db.query("SELECT `event` FROM sysevt IGNORE INDEX (sysevt_by_time, sysevt_purge) WHERE sta_n=1"),
                  (Rows{{"启动监控"}, {"退出监控"}, {"启动监控"}}));
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt"), 1) << "stored once";
    EXPECT_EQ(files(), 0) << "the file is taken once";

    // A file where the folder should be: nothing can be kept there.
    std::ofstream(tmp.file("blocked")) << "";
    const std::string logFile = getCfgString("LOG", "DIR") + "/" + getApp()->GetModuleName() + ".log";
    const auto logBefore = std::filesystem::exists(logFile) ? std::filesystem::file_size(logFile) : 0;
    away.Stop();
    {
        CEventDump store(1, keptIn("blocked"));
        store.AddYcYxEvent("C", 1, 12, 3, 4, "lost alarm", &t);
    }
    away.Resume();
    std::ifstream in(logFile);
    in.seekg(static_cast<std::streamoff>(logBefore));
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& row : {"ycyxevt (1, 12, 3, 'C', 'lost alarm', '" + ts + "', 4)",
                                   std::string("sysevt (1, '启动监控', '"), std::string("sysevt (1, '退出监控', '")})
        EXPECT_NE(log.find("CEventDump: not written: " + row), std::string::npos) << row;
}

// A kept file stored while the server goes away in the middle of a batch of its point events:
// the file counts exactly the rows committed, so a hard end then would store each of the others
// once. A stop then keeps only what the store held in memory (its start and exit events), and
// the next store stores the rest of the file, then that, then its own start event: every row
// once, in order.
TEST_F(EventDumpDb, AKeptFileCountsExactlyTheRowsStoredWhenTheServerGoesAwayMidFile)
{
    TempDir tmp;
    EventDumpSeams seams;
    seams.kept = std::make_shared<CKeptFiles>(std::filesystem::path(tmp.path()) / "kept", "events");
    const std::string ts = TimeToStr(RecentTime());
    constexpr int kPoints = 3000;  // three batches: 1024, 1024, 952
    std::vector<KeptRecord> records{
        {"sysevt", {int64_t{1}, std::string("kept exit"), ts, int64_t{1}}},
        {"setevt", {int64_t{1}, int64_t{7}, int64_t{2}, std::string("X"), std::string("kept command"), ts,
                    std::string("alice")}}};
    for (int i = 0; i < kPoints; ++i)
        records.push_back({"ycyxevt", {int64_t{1}, int64_t{7}, int64_t{1}, std::string("X"),
                                       "kept " + std::to_string(i), ts, int64_t{3}}});
    for (int i = 0; i < 3; ++i)
        records.push_back({"yx_rec", {int64_t{7}, int64_t{i}, int64_t{1}, ts}});
    std::filesystem::path file;
    ASSERT_TRUE(seams.kept->Save(records, &file));

    // Half of the second batch executed, not committed: the server goes away.
    std::atomic<int> statements{0};
    std::atomic<long long> committed{-1};
    seams.batchRowHook = [&](size_t) {
        if (++statements != CEventDump::kYcYxBatch / 128 + 4)
            return;
        TestDb writerSide;  // (a TestDb belongs to its thread)
        committed = std::stoll(writerSide.scalar("SELECT COUNT(*) FROM ycyxevt").value_or("-1"));
        stopServer();
    };
    ServerAway away;
    auto counted = [&] {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<KeptRecord> onDisk;
        std::string reason;
        size_t stored = 0;
        EXPECT_TRUE(ParseKeptRecords(text, "events", onDisk, reason, &stored)) << reason;
        EXPECT_EQ(onDisk, records);
        return stored;
    };
    {
        CEventDump store(1, seams);
        const bool wentAway = waitFor([&] { return committed.load() >= 0; }, 20s);
        away.Stop();  // (stopped already: so that it comes back at the latest with away)
        ASSERT_TRUE(wentAway);
        EXPECT_EQ(committed.load(), static_cast<long long>(CEventDump::kYcYxBatch));
        EXPECT_EQ(counted(), 2 + static_cast<size_t>(committed.load())) << "the system row, the command and the first batch";
    }
    EXPECT_EQ(counted(), 2 + CEventDump::kYcYxBatch) << "the stop left the file as it was";
    away.Resume();
    seams.batchRowHook = nullptr;
    {
        CEventDump store(1, seams);
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt WHERE `event`='启动监控'", 2));
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt"), kPoints);
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT `event`) FROM ycyxevt"), kPoints);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM setevt"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM yx_rec"), 3);
    EXPECT_EQ(db.query("SELECT `event` FROM sysevt IGNORE INDEX (sysevt_by_time, sysevt_purge) WHERE sta_n=1"),
              (Rows{{"kept exit"}, {"启动监控"}, {"退出监控"}, {"启动监控"}, {"退出监控"}}));
    std::error_code ec;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.file("kept"), ec), {}), 0)
        << "every file is through";
}

// What a long outage leaves, as the install guide tells it. Each queue keeps its oldest rows up
// to its bound (1024 point events, command records and system events, 4096 digital point
// records); further point events are only counted, the other rows dropped unseen. A stop then
// keeps at most those bounds, the start event that waited, the exit event and the report of
// the dropped point events: 7171 rows.
TEST_F(EventDumpDb, AStopAfterALongOutageKeepsTheOldestRowsUpToEachBoundAndReportsTheDroppedPointEvents)
{
    TempDir tmp;
    EventDumpSeams seams;
    seams.kept = std::make_shared<CKeptFiles>(std::filesystem::path(tmp.path()) / "kept", "events");
    ServerAway away;
    away.Stop();
    {
        CEventDump store(1, seams);  // its start event waits for the database
        for (int i = 0; i < 1500; ++i)
            store.AddYcYxEvent("X", 1, 7, 1, 3, "p " + std::to_string(i), nullptr);
        for (int i = 0; i < 1100; ++i) {
            store.AddSetEvent("E", 1, 7, 0, "op", "c " + std::to_string(i), nullptr);
            store.AddSysEvent(1, "s " + std::to_string(i), nullptr, 2);
        }
        for (int i = 0; i < 5000; ++i)
            store.AddYXValue(7, static_cast<uint32_t>(i), 1, nullptr);
    }
    std::map<std::string, std::vector<KeptRecord>> kept;
    size_t total = 0;
    for (const std::unique_ptr<CKeptFile>& file : seams.kept->Open()) {
        for (const KeptRecord& record : file->Left()) {
            kept[record.kind].push_back(record);
            ++total;
        }
    }
    EXPECT_EQ(total, 7171u);
    ASSERT_EQ(kept["ycyxevt"].size(), 1024u);
    EXPECT_EQ(std::get<std::string>(kept["ycyxevt"].front().values[4]), "p 0");
    EXPECT_EQ(std::get<std::string>(kept["ycyxevt"].back().values[4]), "p 1023");
    ASSERT_EQ(kept["setevt"].size(), 1024u);
    EXPECT_EQ(std::get<std::string>(kept["setevt"].back().values[4]), "c 1023");
    // The digital point records by their point numbers, made 0, 1, 2, ...: the first 4096, in order.
    std::vector<int64_t> digital;
    for (const KeptRecord& record : kept["yx_rec"])
        digital.push_back(std::get<int64_t>(record.values[1]));
    std::vector<int64_t> oldest(4096);
    std::iota(oldest.begin(), oldest.end(), 0);
    EXPECT_EQ(digital, oldest);
    std::vector<std::string> system;
    for (const KeptRecord& record : kept["sysevt"])
        system.push_back(std::get<std::string>(record.values[1]));
    ASSERT_EQ(system.size(), 1u + 1024u + 2u);
    EXPECT_EQ(system.front(), "启动监控");
    EXPECT_EQ(system[1024], "s 1023");
    EXPECT_EQ(system[1025], "退出监控");
    EXPECT_EQ(system.back(), "大量突发事件，为保护系统稳定，丢弃476条事件记录");
}

// The report of dropped point events during an outage: made at the writer's next turn once
// point events were dropped, with the count of that moment, and written to the log at once; it
// then waits at the front of the system events, so the point events dropped after it are
// reported once the database answers, or, at a stop, by a report of their own in the file.
TEST_F(EventDumpDb, PointEventsDroppedInAnOutageAreReportedAtOnceAndTheLaterOnesAtTheStop)
{
    TempDir tmp;
    EventDumpSeams seams;
    seams.kept = std::make_shared<CKeptFiles>(std::filesystem::path(tmp.path()) / "kept", "events");
    std::atomic<CEventDump*> target{nullptr};
    std::atomic<int> phase{0};  // 1: the first burst is due, 2: made, 3: the second made
    std::atomic<int> pausesAfter{0};
    // The bursts come on the writer's own thread, between two of its turns.
    seams.pauseHook = [&](long) {
        if (phase.load() == 1) {
            for (int i = 0; i < 1100; ++i)
                target.load()->AddYcYxEvent("X", 1, 7, 1, 3, "p " + std::to_string(i), nullptr);
            phase = 2;
        } else if (phase.load() == 2 && ++pausesAfter == 3) {
            for (int i = 0; i < 100; ++i)
                target.load()->AddYcYxEvent("X", 1, 7, 1, 3, "late " + std::to_string(i), nullptr);
            phase = 3;
        }
    };
    const std::string logFile = getCfgString("LOG", "DIR") + "/" + getApp()->GetModuleName() + ".log";
    const auto logBefore = std::filesystem::exists(logFile) ? std::filesystem::file_size(logFile) : 0;
    ServerAway away;
    {
        CEventDump store(1, seams);
        target = &store;
        ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt WHERE `event`='启动监控'", 1));
        away.Stop();
        phase = 1;
        ASSERT_TRUE(waitFor([&] { return phase.load() == 3; }, 20s));
    }
    std::vector<std::string> system;
    size_t points = 0;
    for (const std::unique_ptr<CKeptFile>& file : seams.kept->Open()) {
        for (const KeptRecord& record : file->Left()) {
            if (record.kind == "sysevt")
                system.push_back(std::get<std::string>(record.values[1]));
            points += record.kind == "ycyxevt" ? 1 : 0;
        }
    }
    EXPECT_EQ(points, 1024u);
    EXPECT_EQ(system, (std::vector<std::string>{"大量突发事件，为保护系统稳定，丢弃76条事件记录", "退出监控",
                                                "大量突发事件，为保护系统稳定，丢弃100条事件记录"}));
    std::ifstream in(logFile);
    in.seekg(static_cast<std::streamoff>(logBefore));
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("[warning] 大量突发事件，为保护系统稳定，丢弃76条事件记录"), std::string::npos) << log;
}

}  // namespace
