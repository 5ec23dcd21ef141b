// The events the gateway could not store before a stop, end to end: the real hubd, core, pool and
// the recording test driver against the private MariaDB, which the test stops under the daemon.
//   - an alarm and its restore raised while the database is away, and the exit event, are kept
//     on disk at the stop and stored at the next start (itself made while the database is still
//     away) with their own times, once, and before the new start event, which carries the time
//     the gateway started, not the end of its wait for the database;
//   - kept files that cannot be read (corrupt, cut short) are reported and set aside while a
//     good one beside them is stored, and the gateway runs and stops as ever;
//   - a hard end (SIGKILL) loses no kept row: not while the database is away at the start (the
//     file stays whole until its rows can be stored), nor in the middle of storing a large file
//     (the file counts what is stored; the next start stores the rest, repeating at most the
//     one batch under way).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/kept_file.h"
#include "common/time_text.h"
#include "gateway_process.h"
#include "probe_answers.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::CountLines;
using kel::test::GatewayProcess;
using kel::test::IniSections;
using kel::test::ReadFile;
using kel::test::RtProbe;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // a guard, not a pace

class KeptEvents : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override
    {
        server.Resume();
        Clear();
    }
    void Clear()
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "ycyxevt", "sysevt",
                     "setevt", "yx_rec"});
    }
    long Count(const std::string& sql, const std::vector<kel::test::Value>& params = {})
    {
        return std::stol(db.scalar(sql, params).value_or("0"));
    }
    static std::string CoreLog(const GatewayProcess& gateway)
    {
        return ReadFile(gateway.Root() / "logs" / "libcorehub.so.log");
    }
    // The names of the files in folder that start with prefix.
    static std::vector<std::string> Files(const fs::path& folder, const std::string& prefix = "")
    {
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (const std::string name = it->path().filename().string(); name.rfind(prefix, 0) == 0)
                names.push_back(name);
        return names;
    }
    // The event store's files of kept rows. Only these: an event that the core's alarm host had
    // not handed on when the stop came (its delivery pauses at the services' stop) is kept in a
    // file of its own, which its test covers (alarm_host_e2e_test), and here depends on timing.
    static std::vector<std::string> EventFiles(const fs::path& folder)
    {
        return Files(folder, "libcorehub.so-events-");
    }
    // A file of kept event rows as it is on disk: its records and its count of those stored.
    static size_t StoredIn(const fs::path& file, std::vector<KeptRecord>& records)
    {
        std::string reason;
        size_t stored = 0;
        EXPECT_TRUE(ParseKeptRecords(ReadFile(file), "libcorehub.so-events", records, reason, &stored))
            << file << ": " << reason;
        return stored;
    }
    static bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

    kel::test::ServerAway server;
    TestDb db;
};

TEST_F(KeptEvents, EventsOfAStopWithoutTheDatabaseAreStoredAtTheNextStartBeforeItsStartEvent)
{
    // One analog point, limits 0 and 100, restore limits 10 and 90, pushed by the test driver.
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) "
            "VALUES (1, 2, '测试设备', 'librtprobe.so', 7)");
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
            "lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES (1, 2, 1, '点1', 0, 100, 10, 90, 3, 3, "
            "'过低', '过高')");
    GatewayProcess gateway(IniSections{{"PARAMETER", {{"DB_RETRY_SECONDS", "2"}}}}, {"testplugins/librtprobe.so"});
    gateway.AddEnv("RTPROBE_DIR=" + (gateway.Root() / "run").string());
    RtProbe probe(gateway.Root() / "run");
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_EQ(probe.AskUntil("YC 2 50", kel::test::Answered), "ok 0") << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return Count("SELECT COUNT(*) FROM sysevt WHERE `event`='启动监控'") == 1; }, kPatience));

    // The database goes away; an alarm and its restore happen, then the gateway stops.
    server.Stop();
    ASSERT_EQ(probe.Ask("YC 2 120"), "ok 0");
    ASSERT_TRUE(waitFor([&] { return CountLines(gateway.Console(), {"] 点1过高"}) == 1; }, kPatience));
    ASSERT_EQ(probe.Ask("YC 2 50"), "ok 0");
    ASSERT_TRUE(waitFor([&] { return CountLines(gateway.Console(), {"] 点1恢复正常"}) == 1; }, kPatience));
    const time_t interruptTime = time(nullptr);
    const int stopped = gateway.Interrupt(kPatience);
    ASSERT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << stopped;
    const time_t stopTime = time(nullptr);
    const fs::path kept = gateway.Root() / "kept";
    EXPECT_EQ(EventFiles(kept).size(), 1u) << ::testing::PrintToString(Files(kept));
    // (The alarm, the restore and the exit event; more when a recording period began during the
    // outage, whose history recorder's event is kept too.)
    EXPECT_EQ(CountLines(CoreLog(gateway),
                         {"[warning] CEventDump: ", " event rows could not be written before the stop; kept in " +
                                                        kept.string() + "/libcorehub.so-events-",
                          ", stored at the next start"}),
              1u)
        << CoreLog(gateway);

    // The next start, with the database still away: hubd waits for it, gives up and runs; the
    // database comes back after that.
    probe.Forget();
    const time_t startTime = time(nullptr);
    ASSERT_TRUE(gateway.Start());
    ASSERT_TRUE(gateway.WaitStarted(90s)) << gateway.Console();
    ASSERT_GE(time(nullptr) - startTime, 25) << "the start waited for the database";
    server.Resume();
    const std::string starts = "SELECT COUNT(*) FROM sysevt WHERE `event`='启动监控'";
    ASSERT_TRUE(waitFor([&] { return Count(starts) == 2; }, kPatience)) << gateway.Console();

    // Each kept row once, with its own time: the alarm and its restore from before the stop.
    const std::string alarm = "FROM ycyxevt WHERE equip_no=2 AND `event` LIKE '点1过高%'";
    const std::string restore = "FROM ycyxevt WHERE equip_no=2 AND `event` LIKE '点1恢复正常%'";
    EXPECT_EQ(Count("SELECT COUNT(*) " + alarm), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) " + restore), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sysevt WHERE `event`='退出监控'"), 1);
    const long alarmAt = Count("SELECT UNIX_TIMESTAMP(`time`) " + alarm);
    const long restoreAt = Count("SELECT UNIX_TIMESTAMP(`time`) " + restore);
    const long exitAt = Count("SELECT UNIX_TIMESTAMP(`time`) FROM sysevt WHERE `event`='退出监控'");
    EXPECT_LE(alarmAt, restoreAt);
    EXPECT_LE(restoreAt, exitAt);
    EXPECT_LE(exitAt, stopTime);
    // The exit event: the time the stop came, not the end of the 5 s the store tried the
    // database for its rows.
    EXPECT_LE(exitAt, interruptTime + 3) << "stored " << exitAt - interruptTime << " s after the stop";
    // The start event: the time hubd started, not the end of its thirty-second wait.
    const long startAt = Count("SELECT MAX(UNIX_TIMESTAMP(`time`)) FROM sysevt WHERE `event`='启动监控'");
    EXPECT_GE(startAt, startTime - 1);
    EXPECT_LE(startAt, startTime + 5) << "stored " << startAt - startTime << " s after the start";
    // Stored in order: the first start, the kept exit, then the new start.
    EXPECT_EQ(db.query("SELECT `event` FROM sysevt IGNORE INDEX (sysevt_by_time, sysevt_purge) WHERE sta_n=1 AND "
                       "`event` IN ('启动监控', '退出监控')"),
              (kel::test::Rows{{"启动监控"}, {"退出监控"}, {"启动监控"}}));
    EXPECT_EQ(EventFiles(kept).size(), 0u) << "the file is taken once: " << ::testing::PrintToString(Files(kept));
    EXPECT_EQ(CountLines(CoreLog(gateway), {"CEventDump: the ", " event rows kept at the last stop are stored"}), 1u)
        << CoreLog(gateway);

    // A stop with the database there keeps nothing, and the kept rows are not stored again.
    ASSERT_EQ(gateway.Interrupt(kPatience), 0);
    EXPECT_EQ(EventFiles(kept).size(), 0u) << ::testing::PrintToString(Files(kept));
    EXPECT_EQ(Count("SELECT COUNT(*) " + alarm), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sysevt WHERE `event`='退出监控'"), 2);
}

TEST_F(KeptEvents, KeptFilesThatCannotBeReadAreReportedAndSetAsideWhileTheGatewayRuns)
{
    GatewayProcess gateway(IniSections{}, {});
    const fs::path kept = gateway.Root() / "kept";
    CKeptFiles files(kept, "libcorehub.so-events", [](const std::string&) {});
    // A good file, one cut short, and one of another version; their rows of an hour ago (recent
    // enough for the purge of the first turn).
    const std::string hourAgo = TimeToStr(CTime(static_cast<unsigned>(time(nullptr) - 3600)));
    ASSERT_TRUE(files.Save({{"sysevt", {int64_t{1}, std::string("kept before"), hourAgo, int64_t{1}}}}));
    fs::path cut;
    ASSERT_TRUE(files.Save({{"sysevt", {int64_t{1}, std::string("cut short"), hourAgo, int64_t{1}}}}, &cut));
    const std::string whole = ReadFile(cut);
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    const fs::path other = kept / "libcorehub.so-events-000000000001.000000-0000-1.kept";
    std::ofstream(other, std::ios::binary) << "kel-kept 99\nname libcorehub.so-events\nend 0 0\n";

    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return Count("SELECT COUNT(*) FROM sysevt WHERE `event`='启动监控'") == 1; }, kPatience))
        << gateway.Console();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sysevt WHERE `event`='kept before' AND `time`=?", {hourAgo}), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sysevt WHERE `event`='cut short'"), 0);
    const std::string log = CoreLog(gateway);
    EXPECT_EQ(CountLines(log, {"[warning] the file of kept rows " + cut.string() + " is truncated; moved aside to " +
                                   cut.string() + ".bad"}),
              1u)
        << log;
    EXPECT_EQ(CountLines(log, {"[warning] the file of kept rows " + other.string() + " is of another version (99"}),
              1u)
        << log;
    EXPECT_TRUE(fs::exists(cut.string() + ".bad"));
    EXPECT_TRUE(fs::exists(other.string() + ".bad"));
    ASSERT_EQ(gateway.Interrupt(kPatience), 0);

    // The files set aside are never taken again.
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return Count("SELECT COUNT(*) FROM sysevt WHERE `event`='启动监控'") == 2; }, kPatience));
    ASSERT_EQ(gateway.Interrupt(kPatience), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sysevt WHERE `event`='kept before'"), 1);
    EXPECT_EQ(Files(kept).size(), 2u) << "the two files set aside, and nothing else: "
                                      << ::testing::PrintToString(Files(kept));
}

// A point event of an hour ago as the event store keeps it (recent enough for the purge of the
// first turn).
KeptRecord KeptPointEvent(int point, const std::string& text)
{
    static const std::string hourAgo = TimeToStr(CTime(static_cast<unsigned>(time(nullptr) - 3600)));
    return {"ycyxevt", {int64_t{1}, int64_t{2}, int64_t{point}, std::string("C"), text, hourAgo, int64_t{3}}};
}

// Kept at a stop during an outage (four alarms, their restores and the exit event), taken by a
// start while the database is still away, and the gateway killed then: the file is still whole,
// and the next start, with the database back, stores every row once, before its start event.
TEST_F(KeptEvents, AHardEndWhileTheDatabaseIsAwayAtTheStartLosesNoKeptRow)
{
    GatewayProcess gateway(IniSections{}, {});
    const fs::path kept = gateway.Root() / "kept";
    std::vector<KeptRecord> rows;
    for (int point = 1; point <= 4; ++point) {
        rows.push_back(KeptPointEvent(point, "点" + std::to_string(point) + "过高"));
        rows.push_back(KeptPointEvent(point, "点" + std::to_string(point) + "恢复正常"));
    }
    rows.push_back({"sysevt", {int64_t{1}, std::string("kept exit"), std::get<std::string>(rows[0].values[5]),
                               int64_t{1}}});
    fs::path file;
    ASSERT_TRUE(CKeptFiles(kept, "libcorehub.so-events", [](const std::string&) {}).Save(rows, &file));

    server.Stop();
    ASSERT_TRUE(gateway.Start());
    ASSERT_TRUE(gateway.WaitStarted(90s)) << "through the start's wait for the database: " << gateway.Console();
    // The running gateway asks for a connection again (each request shows its failed attempts).
    const size_t failed = CountLines(gateway.Console(), {"Error code: 2002"});
    ASSERT_TRUE(waitFor([&] { return CountLines(gateway.Console(), {"Error code: 2002"}) >= failed + 3; }, kPatience))
        << gateway.Console();
    ASSERT_TRUE(Killed(gateway.Kill(kPatience)));
    ASSERT_TRUE(fs::exists(file)) << ::testing::PrintToString(Files(kept));
    std::vector<KeptRecord> onDisk;
    EXPECT_EQ(StoredIn(file, onDisk), 0u);
    EXPECT_EQ(onDisk, rows);

    server.Resume();
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return Count("SELECT COUNT(*) FROM sysevt WHERE `event`='启动监控'") == 1; }, kPatience))
        << gateway.Console();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt"), 8);
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT ycyx_no, `event`) FROM ycyxevt"), 8);
    EXPECT_EQ(db.query("SELECT `event` FROM sysevt IGNORE INDEX (sysevt_by_time, sysevt_purge) WHERE sta_n=1"),
              (kel::test::Rows{{"kept exit"}, {"启动监控"}}));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(gateway.Interrupt(kPatience), 0);
}

// A large kept file, the gateway killed while it stores it: the file counts no row that is not
// stored and lags at most the one batch under way, and the next start stores the rest: every
// row, none more than twice, at most one batch of them twice.
TEST_F(KeptEvents, AHardEndWhileALargeKeptFileIsStoredLosesNoRow)
{
    constexpr long kRows = 20000;
    constexpr long kBatch = 1024;  // the event store's point events per transaction
    GatewayProcess gateway(IniSections{}, {});
    const fs::path kept = gateway.Root() / "kept";
    std::vector<KeptRecord> rows;
    for (long i = 0; i < kRows; ++i)
        rows.push_back(KeptPointEvent(1, "kept " + std::to_string(i)));
    fs::path file;
    ASSERT_TRUE(CKeptFiles(kept, "libcorehub.so-events", [](const std::string&) {}).Save(rows, &file));

    ASSERT_TRUE(gateway.Start());
    const std::string stored = "SELECT COUNT(*) FROM ycyxevt";
    ASSERT_TRUE(waitFor([&] { return Count(stored) > 0; }, kPatience, 1ms)) << gateway.Console();
    ASSERT_TRUE(Killed(gateway.Kill(kPatience)));
    const long atKill = Count(stored);
    ASSERT_LT(atKill, kRows) << "killed before the file was through";
    std::vector<KeptRecord> onDisk;
    const long counted = static_cast<long>(StoredIn(file, onDisk));
    EXPECT_TRUE(onDisk == rows) << onDisk.size() << " records on disk";
    EXPECT_LE(counted, atKill) << "counted stored, not stored";
    EXPECT_LE(atKill - counted, kBatch) << "stored, not counted";

    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return Count("SELECT COUNT(*) FROM sysevt WHERE `event`='启动监控'") == 1; }, kPatience))
        << gateway.Console();
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT `event`) FROM ycyxevt"), kRows);
    EXPECT_EQ(Count(stored), kRows + atKill - counted);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT `event` FROM ycyxevt GROUP BY `event` HAVING COUNT(*) > 2) AS t"), 0);
    EXPECT_FALSE(fs::exists(file));
    const std::string read = "[info] 20000 kept rows read from " + file.string();
    EXPECT_EQ(CountLines(CoreLog(gateway),
                         {counted > 0 ? read + ", of which " + std::to_string(counted) + " were stored before" : read}),
              counted > 0 ? 1u : 2u)
        << CoreLog(gateway);
    ASSERT_EQ(gateway.Interrupt(kPatience), 0);
}

}  // namespace
