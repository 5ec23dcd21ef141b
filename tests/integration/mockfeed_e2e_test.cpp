// The gateway end to end: the real hubd, core, simulation driver and pool against the private
// MariaDB. A copy of the deliverables runs from a private folder (gateway_process.h), with a
// configuration that paces the driver at 20 ms and makes every simulation step an alarm tick,
// so an important YC point goes into alarm and back within milliseconds. The test reads the
// console and the event tables, then stops the daemon with SIGINT as Ctrl-C would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gateway_process.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::CountLines;
using kel::test::GatewayProcess;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // the database wait and start-up included; a guard, not a pace

class MockfeedGateway : public ::testing::Test {
protected:
    void SetUp() override
    {
        gateway = std::make_unique<GatewayProcess>(
            kel::test::IniSections{{"MOCKFEED", {{"SCAN_PACE_MS", "20"}, {"YC_ALARM_ODDS", "1"}}}},
            std::vector<std::string>{"libmockfeed.so"});

        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc",
                     "ycyxevt", "sysevt", "setevt", "yx_rec"});
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, "
                "alarm_scheme) VALUES (1, 1, '机房温湿度', 'libmockfeed.so', 'COM1', 7), "
                "(1, 2, '烟感探测器', 'libmockfeed.so', 'COM1', 7)");
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, unit, val_min, val_max, "
                "restore_min, restore_max, lvl_level, alarm_scheme, outmin_evt, outmax_evt) "
                "VALUES (1, 1, 1, '温度', '℃', 10, 32, 14.4, 27.6, 3, 3, '过低：%.1f', '过高：%.1f'),"
                " (1, 1, 2, '湿度', '%RH', 20, 80, 32, 68, 2, 3, '过低：%.1f', '过高：%.1f')");
        db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, level_d, level_r, alarm_scheme, "
                "evt_01, evt_10) VALUES (1, 2, 1, '主机房烟感', 0, 5, 3, '报警', '正常')");
    }

    std::string console() { return gateway->Console(); }

    long rows(const std::string& sql)
    {
        return std::stol(db.scalar(sql).value_or("0"));
    }

    std::unique_ptr<GatewayProcess> gateway;
    TestDb db;
};

TEST_F(MockfeedGateway, SimulatedAlarmAndRestoreReachConsoleAndTables)
{
    ASSERT_TRUE(gateway->Start());
    ASSERT_TRUE(waitFor([&] { return console().find("start...") != std::string::npos; }, kPatience));

    // The simulator's alarm value and the normal value after it: printed and stored.
    // hubd prints "[hh:mm:ss] " and the event's text.
    EXPECT_TRUE(waitFor([&] {
        return CountLines(console(), {"] 温度过高：", "℃"}) >= 1 &&
               CountLines(console(), {"] 温度恢复正常，当前值：", "℃"}) >= 1;
    }, kPatience)) << console();
    EXPECT_TRUE(waitFor([&] {
        return rows("SELECT COUNT(*) FROM ycyxevt WHERE sta_n=1 AND equip_no=1 AND ycyx_no=1 "
                    "AND ycyx_type='C' AND lvl_level=3 AND `event` LIKE '温度过高：%℃'") >= 1 &&
               rows("SELECT COUNT(*) FROM ycyxevt WHERE sta_n=1 AND equip_no=1 AND ycyx_no=1 "
                    "AND ycyx_type='C' AND `event` LIKE '温度恢复正常，当前值：%℃'") >= 1;
    }, kPatience));
    // An unimportant point never leaves its limits; the start row is in.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=1 AND ycyx_no=2"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sysevt WHERE sta_n=1 AND `event`='启动监控'"), 1);

    // Ctrl-C: an orderly stop, the exit row, nothing left behind by a crash.
    const int status = gateway->Interrupt(kPatience);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(console().find("exit…"), std::string::npos);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sysevt WHERE sta_n=1 AND `event`='退出监控'"), 1);
    EXPECT_FALSE(fs::exists(gateway->Root() / "run" / "log_fault.txt"));
}

}  // namespace
