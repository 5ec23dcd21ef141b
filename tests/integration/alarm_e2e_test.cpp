// The alarm plug-in end to end: the real hubd and core load libalertdial.so for two alarmproc
// rows (the second from a private copy of the module) and the simulation driver, against the
// private MariaDB. No modem answers on the default port: each instance reports that at its
// start (before its roster is loaded, so nobody would receive it), and gives up the
// simulator's alarm after two attempts. The core stores these reports as station events
// and hands them back to both instances (alarm scheme 3 shares a bit with proc_code 1 and 2),
// which must not send them as SMS again.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "gateway_process.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using kel::test::GatewayProcess;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // the database wait and start-up included; a guard, not a pace

size_t Count(TestDb& db, const std::string& table, const std::string& column, const std::string& part)
{
    return std::stoul(
        db.scalar("SELECT COUNT(*) FROM " + table + " WHERE " + column + " LIKE ?", {"%" + part + "%"}).value_or("0"));
}

TEST(AlarmGateway, EachInstanceRunsOnItsOwnRowAndItsReportsAreNotSentAgain)
{
    TestDb db;
    db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "sysevt", "ycyxevt"});
    // One important YC that the simulator sends out of range on its first scan, 1.5 s after the
    // start (longer in a slower build) when the instances have read their rosters (an alarm
    // before that reaches nobody); its restore waits an hour.
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, alarm_scheme) "
            "VALUES (1, 1, '机房温度', 'libmockfeed.so', 'COM1', 7)");
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
            "restore_acceptable_time, lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES "
            "(1, 1, 1, '温度', 10, 32, 14.4, 27.6, 3600, 3, 3, '过低', '过高')");
    alertdial_test::RosterRows rows(db);
    rows.clear();
    rows.alwaysOnDuty(1);
    rows.group(2, 2);
    rows.admin({"2", "值班", "13800000002", 2, 1, 0});
    const std::string parm = R"({"intermission":1000,"repeats":2})";
    rows.alarmproc(1, "短信甲", "libalertdial.so", parm);
    rows.alarmproc(2, "短信乙", "libalertdial.so", parm);

    const std::string firstScan = std::to_string(kel::test::paced(1500ms).count());
    GatewayProcess gateway({{"MOCKFEED", {{"SCAN_PACE_MS", firstScan}, {"YC_ALARM_ODDS", "1"}}}},
                           {"libalertdial.so", "libwirelink.so.1", "libmockfeed.so"});
    ASSERT_TRUE(gateway.Start());
    ASSERT_TRUE(gateway.WaitStarted(kPatience)) << gateway.Console();

    // Each instance names itself from its own row in its report, which the core stores.
    const std::string report = "未检测到设备";
    EXPECT_TRUE(waitFor([&] { return Count(db, "sysevt", "`event`", "短信甲" + report) == 1; }, kPatience))
        << gateway.Console();
    EXPECT_TRUE(waitFor([&] { return Count(db, "sysevt", "`event`", "短信乙" + report) == 1; }, kPatience))
        << gateway.Console();

    // The simulator's alarm is tried twice by each instance and given up (message 112).
    const std::string givenUp = "失败(值班-13800000002)";
    EXPECT_TRUE(waitFor([&] { return Count(db, "sysevt", "`event`", "短信甲" + givenUp) >= 1; }, kPatience))
        << gateway.Console();
    EXPECT_TRUE(waitFor([&] { return Count(db, "sysevt", "`event`", "短信乙" + givenUp) >= 1; }, kPatience))
        << gateway.Console();
    EXPECT_GE(Count(db, "alarmrec", "`comment`", "报警失败"), 2u);

    // Routed again, each report would be queued for the administrator on duty, tried twice
    // a second apart and given up in turn: well inside this wait.
    std::this_thread::sleep_for(kel::test::paced(3s));
    EXPECT_EQ(Count(db, "alarmrec", "`event`", report), 0u);
    EXPECT_EQ(Count(db, "alarmrec", "`event`", givenUp), 0u);
    EXPECT_EQ(Count(db, "sysevt", "`event`", report), 2u);

    EXPECT_EQ(gateway.Interrupt(kPatience), 0) << gateway.Console();
}

}  // namespace
