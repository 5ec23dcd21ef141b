// A gateway that recovers by itself, end to end: the real hubd, core, pool and drivers against
// the private MariaDB, which the tests stop and start again under the running daemon.
//   - started 60 s before its database, hubd raises its waiting events, gives up, and once the
//     database is there loads everything: values flow, alarms and the start event are stored;
//   - killed with SIGKILL after an alarm, hubd restores that alarm at the next start from the
//     snapshot it wrote while running, and the return to normal stores exactly one restore;
//   - across a 30 s outage at the demo's alarm rate, every point event printed is stored once.
// Each outage is logged once each way by the pool; the waits of the issue (60 s, 30 s) are kept,
// the periods the gateway counts (retry, snapshot) are set short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway_process.h"
#include "probe_answers.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::CountLines;
using kel::test::GatewayProcess;
using kel::test::IniSections;
using kel::test::Points;
using kel::test::RtProbe;
using kel::test::ReadFile;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // a guard, not a pace
const std::string kGiveUp =
    "数据库连接失败，请检查数据库驱动是否已安装，数据库服务是否已安装并启动，数据库(tivra)是否已安装";

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// (hh:mm:ss, text) of every console line whose text starts with one of names, but for a
// device's changes of communication state and point reliability (printed, not stored; some
// digital points have their device's name).
std::multiset<std::pair<std::string, std::string>> PrintedEvents(const std::string& console,
                                                                  const std::vector<std::string>& names)
{
    static const std::regex line(R"(^\[(\d\d:\d\d:\d\d)\] (.*)$)");
    std::multiset<std::pair<std::string, std::string>> out;
    std::stringstream in(console);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line))
            continue;
        const std::string event = m[2];
        if (EndsWith(event, "通讯状态改变") || EndsWith(event, "测点可信状态改变"))
            continue;
        for (const std::string& name : names) {
            if (event.rfind(name, 0) == 0) {
                out.emplace(m[1], event);
                break;
            }
        }
    }
    return out;
}

class Resilience : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "ycyxevt", "sysevt",
                     "setevt", "yx_rec"});
    }
    void TearDown() override
    {
        server.Resume();
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "ycyxevt", "sysevt", "setevt", "yx_rec"});
    }
    long Rows(const std::string& sql) { return std::stol(db.scalar(sql).value_or("0")); }
    std::string Log(const GatewayProcess& gateway, const std::string& module)
    {
        return ReadFile(gateway.Root() / "logs" / (module + ".log"));
    }

    kel::test::ServerAway server;
    TestDb db;
};

TEST_F(Resilience, ADatabaseSixtySecondsLateIsTakenOnceItIsThere)
{
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, alarm_scheme) "
            "VALUES (1, 1, '机房温湿度', 'libmockfeed.so', 'COM1', 7)");
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, unit, val_min, val_max, restore_min, restore_max, "
            "lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES "
            "(1, 1, 1, '温度', '℃', 10, 32, 14.4, 27.6, 3, 3, '过低：%.1f', '过高：%.1f')");
    GatewayProcess gateway(IniSections{{"MOCKFEED", {{"SCAN_PACE_MS", "20"}, {"YC_ALARM_ODDS", "1"}}},
                                       {"PARAMETER", {{"DB_RETRY_SECONDS", "2"}}}},
                           {"libmockfeed.so"});
    server.Stop();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(gateway.Start());
    // The wait of the start: thirty waiting events, the give-up, then hubd runs without it.
    ASSERT_TRUE(gateway.WaitStarted(90s)) << gateway.Console();
    EXPECT_EQ(CountLines(gateway.Console(), {"] " + kGiveUp}), 1u);
    EXPECT_EQ(CountLines(gateway.Console(), {"] 温度"}), 0u) << "nothing loaded without the database";
    std::this_thread::sleep_until(started + 60s);
    server.Resume();

    EXPECT_TRUE(waitFor([&] {
        return Rows("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=1 AND ycyx_no=1 AND `event` LIKE '温度过高：%'") >= 1 &&
               Rows("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=1 AND ycyx_no=1 AND `event` LIKE '温度恢复正常%'") >= 1;
    }, kPatience)) << gateway.Console();
    EXPECT_GE(CountLines(gateway.Console(), {"] 温度过高："}), 1u) << "values flow";
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM sysevt WHERE sta_n=1 AND `event`='启动监控'"), 1)
        << "the start event waited for the database";
    // Raised after the drivers started, so it may reach the table after their first alarms.
    EXPECT_TRUE(waitFor([&] { return Rows("SELECT COUNT(*) FROM sysevt WHERE `event`='重载系统配置完成'") == 1; },
                        kPatience));

    const std::string core = Log(gateway, "libcorehub.so");
    EXPECT_EQ(CountLines(core, {"[warning] no database yet: trying again every 2 s"}), 1u) << core;
    EXPECT_EQ(CountLines(core, {"[warning] the database answers after "}), 1u) << core;
    const std::string pool = Log(gateway, "libdbhold.so");
    EXPECT_EQ(CountLines(pool, {"[warning] database connections are failing"}), 1u) << pool;
    EXPECT_EQ(CountLines(pool, {"[warning] database connections work again, after "}), 1u) << pool;

    const int status = gateway.Interrupt(kPatience);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM sysevt WHERE `event`='退出监控'"), 1);
}

TEST_F(Resilience, AKillAfterAnAlarmLosesNeitherTheAlarmNorItsSingleRestore)
{
    // One analog point, limits 0 and 100, restore limits 10 and 90, pushed by the test driver.
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) "
            "VALUES (1, 2, '测试设备', 'librtprobe.so', 7)");
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
            "lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES (1, 2, 1, '点1', 0, 100, 10, 90, 3, 3, "
            "'过低', '过高')");
    GatewayProcess gateway(IniSections{{"PARAMETER", {{"SNAPSHOT_SECONDS", "1"}}}}, {"testplugins/librtprobe.so"});
    gateway.AddEnv("RTPROBE_DIR=" + (gateway.Root() / "run").string());
    RtProbe probe(gateway.Root() / "run");
    const fs::path snapshot = gateway.Root() / "bin" / "memmap.bin";
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_EQ(probe.AskUntil("YC 2 50", kel::test::Answered), "ok 0") << gateway.Console();
    ASSERT_EQ(probe.Ask("YC 2 120"), "ok 0");
    const std::string alarm = "SELECT COUNT(*) FROM ycyxevt WHERE equip_no=2 AND `event` LIKE '点1过高%'";
    const std::string restore = "SELECT COUNT(*) FROM ycyxevt WHERE equip_no=2 AND `event` LIKE '点1恢复正常%'";
    ASSERT_TRUE(waitFor([&] { return Rows(alarm) == 1; }, kPatience));

    // The running gateway writes the alarm into its snapshot (within its period), then dies
    // without a word: no release, no snapshot of its own at the stop.
    const auto alarmed = fs::file_time_type::clock::now();
    EXPECT_TRUE(waitFor([&] { return fs::exists(snapshot) && fs::last_write_time(snapshot) > alarmed; }, 10s));
    const int killed = gateway.Kill(kPatience);
    ASSERT_TRUE(WIFSIGNALED(killed)) << killed;

    probe.Forget();
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    std::vector<std::pair<int, double>> point = Points(probe.AskUntil("GETYC 2 1", kel::test::Answered));
    ASSERT_EQ(point.size(), 1u);
    EXPECT_EQ(point[0].first & 0x400, 0x400) << "the alarm came back";
    EXPECT_EQ(point[0].second, 120);
    ASSERT_EQ(probe.Ask("YC 2 50"), "ok 0");
    EXPECT_TRUE(waitFor([&] { return Rows(restore) == 1; }, kPatience));
    ASSERT_EQ(gateway.Interrupt(kPatience), 0);
    EXPECT_EQ(Rows(restore), 1);
    EXPECT_EQ(Rows(alarm), 1) << "not raised again at the start";
}

TEST_F(Resilience, NothingPrintedIsLostOrStoredTwiceAcrossAThirtySecondOutage)
{
    // The demo station (twelve simulated devices), alarms four times as often as in the demo.
    std::string demo = ReadFile(fs::path(KEL_SOURCE_DIR) / "sql" / "demo.sql");
    kel::test::ProcessResult loaded = kel::test::runProcess(
        {std::string(KEL_SOURCE_DIR) + "/scripts/testdb.sh", "sql", kel::test::testDir()}, 60s, {.input = demo});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    // Every alarm and restore of a point starts with the point's name.
    std::vector<std::string> names;
    for (const char* query : {"SELECT yc_nm FROM ycp", "SELECT yx_nm FROM yxp"}) {
        for (const kel::test::Row& row : db.query(query))
            names.push_back(row[0].value_or(""));
    }
    db.truncate({"ycyxevt", "sysevt"});
    GatewayProcess gateway(IniSections{{"MOCKFEED", {{"YC_ALARM_ODDS", "5"}, {"YX_TOGGLE_ODDS", "8"}}}},
                           {"libmockfeed.so"});
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return Rows("SELECT COUNT(*) FROM ycyxevt") >= 1; }, kPatience)) << gateway.Console();

    server.Stop();
    const size_t before = PrintedEvents(gateway.Console(), names).size();
    std::this_thread::sleep_for(30s);
    const size_t during = PrintedEvents(gateway.Console(), names).size() - before;
    server.Resume();
    // Once the queued rows are in, the daemon stops (its stop writes what is left).
    waitFor([&] { return Rows("SELECT COUNT(*) FROM ycyxevt") >= static_cast<long>(before + during); }, kPatience);
    const int status = gateway.Interrupt(kPatience);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_GE(during, 10u) << "events happened while the database was away";

    const auto printed = PrintedEvents(gateway.Console(), names);
    std::multiset<std::pair<std::string, std::string>> stored;
    for (const kel::test::Row& row : db.query("SELECT DATE_FORMAT(`time`, '%H:%i:%s'), `event` FROM ycyxevt"))
        stored.emplace(row[0].value_or(""), row[1].value_or(""));
    std::vector<std::pair<std::string, std::string>> lost, twice;
    std::set_difference(printed.begin(), printed.end(), stored.begin(), stored.end(), std::back_inserter(lost));
    std::set_difference(stored.begin(), stored.end(), printed.begin(), printed.end(), std::back_inserter(twice));
    EXPECT_TRUE(lost.empty()) << lost.size() << " printed, not stored, first: " << lost[0].first << " "
                              << lost[0].second;
    EXPECT_TRUE(twice.empty()) << twice.size() << " stored, not printed (or twice), first: " << twice[0].first
                               << " " << twice[0].second;
    EXPECT_EQ(printed.size(), stored.size());
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM sysevt WHERE `event` LIKE '大量突发事件%'"), 0) << "nothing dropped";

    const std::string pool = Log(gateway, "libdbhold.so");
    EXPECT_EQ(CountLines(pool, {"[warning] database connections are failing"}), 1u) << pool;
    EXPECT_EQ(CountLines(pool, {"[warning] database connections work again, after "}), 1u) << pool;
}

}  // namespace
