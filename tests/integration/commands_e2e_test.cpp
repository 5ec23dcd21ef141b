// Commands end to end: the real hubd, core and simulation driver against the private MariaDB.
// A linkage rule on an important YC of one simulated equipment sends two watched commands to
// another when the simulator raises its alarm (once: the restore waits an hour). The
// simulator follows the first ("SETYC"), so its command leaves its one setevt row; it ignores
// the second, so after the command's reactive time of one second the time-out row follows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "gateway_process.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using kel::test::GatewayProcess;
using kel::test::Row;
using kel::test::Rows;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // the database wait and start-up included; a guard, not a pace

TEST(CommandsGateway, WatchedLinkageCommandsLeaveTheirRowsFollowedOrNot)
{
    TestDb db;
    db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "ycyxevt", "sysevt",
                 "setevt", "yx_rec"});
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, alarm_scheme) "
            "VALUES (1, 1, '机房温度', 'libmockfeed.so', 'COM1', 7), (1, 2, '空调', 'libmockfeed.so', 'COM1', 7)");
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
            "restore_acceptable_time, lvl_level, alarm_scheme, outmin_evt, outmax_evt, set_no) VALUES "
            "(1, 1, 1, '温度', 10, 32, 14.4, 27.6, 3600, 3, 3, '过低', '过高', 0), "
            "(1, 2, 1, '设定温度', 0, 100, 10, 90, 0, 0, 3, '', '', 1), "
            "(1, 2, 2, '风速', 0, 100, 10, 90, 0, 0, 3, '', '', 2)");
    db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, set_type, main_instruction, minor_instruction, "
            "record, action, value, reactive_time) VALUES "
            "(1, 2, 1, '给定', 'C', 'SETYC', '1', 1, '', '', 1), "
            "(1, 2, 2, '无应答', 'C', 'NOPE', '2', 1, '', '', 1)");
    db.exec("INSERT INTO triggers (sta_n, iequip_no, iycyx_no, iycyx_type, delay, oequip_no, oycyx_no, oycyx_type, "
            "value, oorder) VALUES (1, 1, 1, 'C', 0, 2, 1, 'C', '42', 1), (1, 1, 1, 'C', 0, 2, 2, 'C', '7', 2)");

    GatewayProcess gateway({{"MOCKFEED", {{"SCAN_PACE_MS", "20"}, {"YC_ALARM_ODDS", "1"}}}}, {"libmockfeed.so"});
    ASSERT_TRUE(gateway.Start());

    // Both commands are recorded when sent; the ignored one times out. Both were watched for
    // the same second, and the time-out rows are written in the order of the rules, so once
    // the second command's row is there, a time-out of the first would be there too.
    const std::string sql =
        "SELECT equip_no, ycyx_no, ycyx_type, `event`, `operator` FROM setevt ORDER BY ycyx_no, `event`";
    EXPECT_TRUE(waitFor([&] { return db.query(sql).size() >= 3; }, kPatience)) << gateway.Console();
    const Rows rows = db.query(sql);
    ASSERT_EQ(rows.size(), 3u);
    auto row = [](const char* point, const char* text) {
        return Row({std::string("2"), std::string(point), std::string("C"), std::string(text), std::string("联动")});
    };
    EXPECT_EQ(rows[0], row("1", "给定42"));
    EXPECT_EQ(rows[1], row("2", "无应答7"));
    EXPECT_EQ(rows[2], row("2", "无应答:7在1秒内未成功"));
    // The simulator really took the value.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=1 AND ycyx_no=1 AND `event` LIKE '%过高%'")
                  .value_or("0"),
              "1");

    const int status = gateway.Interrupt(kPatience);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
