// The report and schedule processors end to end: the real hubd, core, simulation driver and
// pool against the private MariaDB, with libtaskclock.so, libreportvault.so and two instances
// of libbriefcast.so (two exproc rows of one module, each reading its own row). The scheduler's
// tasks run on the real clock: two with a window of the whole day (a command to an equipment in
// the name of a user with the write right, and "PRINT(3)" to the second report instance) and
// one a few seconds after the test's start ("SNAPSHOT", once the driver's held values are in).
// The test reads setevt, rpt_snapshot_rec and sysevt, then stops the daemon with SIGINT.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "gateway_process.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using kel::test::GatewayProcess;
using kel::test::Rows;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // the database wait and start-up included; a guard, not a pace

// The local time of day in seconds, now.
int SecondsOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

std::string DayTimeText(int seconds)
{
    seconds %= 86400;
    char buf[16];
    snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buf;
}

TEST(ReportsGateway, TimedTasksCommandSnapshotAndReport)
{
    // A task timed a few seconds ahead must not fall on the other side of midnight.
    if (SecondsOfDay() > 86400 - 60)
        std::this_thread::sleep_for(std::chrono::seconds(86400 - SecondsOfDay() + 1));

    TestDb db;
    db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "ycyxevt", "sysevt", "setevt",
                 "yx_rec", "administrator", "admin_auth_group", "admin_auth_group_consist", "admin_equip_group",
                 "admin_equip_group_consist", "admin_feature_group", "proctimetlist", "proctimetable",
                 "procweektable", "procspectable", "exproccmd", "rpt_snapshot_templ", "rpt_snapshot_rec"});
    // Two simulated equipment; equipment 1 holds its values (the simulator never changes them).
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, alarm_scheme) VALUES "
            "(1, 1, '配电柜', 'libmockfeed.so', 'COM1', 7), (1, 2, '空调', 'libmockfeed.so', 'COM1', 7)");
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, `precision`, "
            "alarm_scheme, main_instruction, minor_instruction, set_no) VALUES "
            "(1, 1, 1, '电压', 0, 400, 0, 400, 0.1, 1, 'HOLD', '221.5', 0), "
            "(1, 2, 1, '设定温度', 0, 100, 0, 100, 0.1, 2, '', '', 1)");
    db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, evt_01, evt_10, alarm_scheme, main_instruction, "
            "minor_instruction) VALUES (1, 1, 1, '柜门', '开', '关', 16, 'HOLD', '1')");
    // The task names command 2, the core's value command for YC 1 ("SETC"), which the core
    // resolves to the point's own command 1 (recorded), checking the user's write right.
    db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, set_type, main_instruction, minor_instruction, "
            "record, value, reactive_time) VALUES (1, 2, 1, '设定温度', 'C', 'SETYC', '1', 1, '', 1), "
            "(1, 2, 2, '定时设温', 'E', 'SETC', '1', 0, '', 1)");
    // The scheduler's user may write equipment 1 to 10 of station 1.
    db.exec("INSERT INTO admin_auth_group VALUES (1, '运行', 0)");
    db.exec("INSERT INTO admin_equip_group VALUES (10)");
    db.exec("INSERT INTO admin_equip_group_consist VALUES (10, 1, 1, 10)");
    db.exec("INSERT INTO admin_auth_group_consist VALUES (1, 1, 10, 3)");
    db.exec("INSERT INTO administrator (admin_id, dept_id, administrator, pwd, fullname, auth_group_id, entry, "
            "valid_bgn, valid_end, work_tp) VALUES ('u1', 1, '值班员', '', '', 1, '', '2000-01-01 00:00:00', "
            "'2099-12-31 00:00:00', 0)");
    db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES "
            "(11, '定时任务', 'libtaskclock.so', '{\"user\":\"值班员\"}'), "
            "(12, '报表快照', 'libreportvault.so', '{}'), "
            "(13, '状态报告一', 'libbriefcast.so', '{\"title\":\"一号机房\"}'), "
            "(14, '状态报告二', 'libbriefcast.so', '{\"title\":\"二号机房\"}')");
    db.exec("INSERT INTO proctimetlist VALUES (1, '每天')");
    db.exec("INSERT INTO procweektable VALUES (1, 1, 1, 1, 1, 1, 1, 1)");
    db.exec("INSERT INTO proctimetable VALUES (1, '00:00:00', '23:59:59', 0, '定时设温', '42'), "
            "(1, '00:00:00', '23:59:59', 1, '二号报告', ''), (1, ?, '0:10:0', 1, '快照', '')",
            {DayTimeText(SecondsOfDay() + 5)});
    db.exec("INSERT INTO exproccmd VALUES (12, '快照', 'SNAPSHOT', '{\"templ_id\":1,\"watchman\":\"值班员\"}', ''), "
            "(14, '二号报告', 'PRINT(3)', '', '')");
    db.exec("INSERT INTO rpt_snapshot_templ VALUES (1, '日报', ?)",
            {R"([[{"cell":"A1","content":{"yc":{"equip_no":1,"yc_no":1}}},)"
             R"({"cell":"A2","content":{"yx":{"equip_no":1,"yx_no":1}}}]])"});

    GatewayProcess gateway({{"MOCKFEED", {{"SCAN_PACE_MS", "20"}}}},
                           {"libmockfeed.so", "libtaskclock.so", "libreportvault.so", "libbriefcast.so"});
    ASSERT_TRUE(gateway.Start());

    // The equipment command, in the name of the scheduler's user.
    EXPECT_TRUE(waitFor([&] { return !db.query("SELECT 1 FROM setevt WHERE `operator`='值班员'").empty(); }, kPatience))
        << gateway.Console();
    const Rows set = db.query("SELECT equip_no, ycyx_no, ycyx_type, `event` FROM setevt WHERE `operator`='值班员'");
    ASSERT_GE(set.size(), 1u);
    EXPECT_EQ(set[0], (kel::test::Row{std::string("2"), std::string("1"), std::string("C"), std::string("设定温度42.00")}));

    // The report of the second instance, stored as a system event of station 0.
    const std::string reportSql =
        "SELECT sta_n, lvl_level, `event` FROM sysevt WHERE `event` LIKE '%机房设备状态%'";
    EXPECT_TRUE(waitFor([&] { return !db.query(reportSql).empty(); }, kPatience)) << gateway.Console();
    const Rows reports = db.query(reportSql);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][0], "0");
    EXPECT_EQ(reports[0][1], "4");
    const std::string report = reports[0][2].value_or("");
    EXPECT_EQ(report.rfind("\r\n\r\n二号机房设备状态（ ", 0), 0u) << report;
    EXPECT_NE(report.find("配电柜 ( "), std::string::npos) << report;
    EXPECT_NE(report.find("221.5"), std::string::npos) << report;  // the held value, scheme 1
    EXPECT_EQ(report.find("柜门"), std::string::npos) << report;   // scheme 16: not in mask 3

    // The snapshot, with the driver's held values.
    EXPECT_TRUE(waitFor([&] { return !db.query("SELECT 1 FROM rpt_snapshot_rec").empty(); }, kPatience))
        << gateway.Console();
    const Rows snaps = db.query("SELECT templ_id, SECOND(tmdate), rec, onduty FROM rpt_snapshot_rec");
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0][0], "1");
    EXPECT_EQ(snaps[0][1], "0");
    EXPECT_EQ(snaps[0][2], R"([[{"cell":"A1","content":{"value":"221.5"}},)"
                           R"({"cell":"A2","content":{"value":1,"yx":{"equip_no":1,"on":"\u5f00","yx_no":1}}}]])");
    EXPECT_EQ(snaps[0][3], "值班员");

    const int status = gateway.Interrupt(kPatience);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
