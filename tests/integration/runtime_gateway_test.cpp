// The core's run-time changes end to end: the real hubd, core, simulation driver and the
// recording test driver (runtime_probe_driver.cpp, reached over its datagram socket through
// RtProbe of gateway_process.h) against the private MariaDB. A crash by SIGSEGV ends with
// status 1, a fault record and a snapshot, and the next start brings the values and alarm
// states back with the configured guard winning; a snapshot one byte short is ignored. Reloads
// run while the test driver pushes values, and "RESTART" makes the daemon exit. Rows added,
// changed and removed with the mysql client reach the running gateway through "EQUIPCONF".
// The test driver answers from its initialisation on, before the saved values are back and
// the start is through, so each test acts only once the daemon has started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "probe_answers.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::CountLines;
using kel::test::GatewayProcess;
using kel::test::AllValid;
using kel::test::Answered;
using kel::test::Points;
using kel::test::ReadFile;
using kel::test::RtProbe;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

// Every wait below is bounded by this, so a gateway that never reaches a state fails the assertion
// instead of hanging the test.
constexpr auto kPatience = 30s;  // the database wait and start-up included; a guard, not a pace
// Only the file name goes into equip.communication_drv. makeGateway loads the same driver from
// testplugins/, so the table's name and the loaded module match.
const char* const kProbe = "librtprobe.so";

// Each test starts from emptied tables plus equipment 1 on the simulation driver. Tests add the
// test driver's equipment with addProbeEquip before the gateway starts, because the configuration
// is read at start.
class RuntimeGateway : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Emptying the event tables here keeps rows from an earlier test out of this test's
        // counts.
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "ycyxevt", "sysevt",
                     "setevt", "yx_rec"});
        // The simulation driver's equipment, and the test driver's.
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, alarm_scheme) "
                "VALUES (1, 1, '机房温湿度', 'libmockfeed.so', 'COM1', 7)");
        // The simulated temperature alarms outside 10..32 and returns to normal only inside
        // 14.4..27.6.
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
                "lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES "
                "(1, 1, 1, '温度', 10, 32, 14.4, 27.6, 3, 3, '过低', '过高')");
    }
    void TearDown() override
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "ycyxevt", "sysevt", "setevt", "yx_rec"});
    }
    // Adds equipment `no` on the test driver, with `ycCount` analog points named 点1, 点2 and so on,
    // limits 0 and 100, restore limits 10 and 90. For example, addProbeEquip(3, 0, 2, 1) gives two
    // such points and one switch. A pushed 120 raises the alarm, and a later 50 brings the return
    // to normal.
    void addProbeEquip(unsigned no, unsigned valTrait, unsigned ycCount, unsigned yxCount)
    {
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme, val_trait) "
                "VALUES (1, ?, ?, ?, 7, ?)",
                {std::to_string(no), "测试设备" + std::to_string(no), kProbe, std::to_string(valTrait)});
        for (unsigned i = 1; i <= ycCount; ++i) {
            db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
                    "lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES (1, ?, ?, ?, 0, 100, 10, 90, 3, 3, "
                    "'过低', '过高')",
                    {std::to_string(no), std::to_string(i), "点" + std::to_string(i)});
        }
        for (unsigned i = 1; i <= yxCount; ++i) {
            db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, level_d, level_r, alarm_scheme, evt_01, "
                    "evt_10) VALUES (1, ?, ?, ?, 0, 5, 3, '报警', '正常')",
                    {std::to_string(no), std::to_string(i), "开关" + std::to_string(i)});
        }
    }
    // A unique_ptr lets one process object be started again after a crash or stop. RtProbe must be
    // built on Root()/"run", because RTPROBE_DIR sends the driver's port file and log there.
    std::unique_ptr<GatewayProcess> makeGateway()
    {
        auto gateway = std::make_unique<GatewayProcess>(
            kel::test::IniSections{{"MOCKFEED", {{"SCAN_PACE_MS", "20"}}}},
            std::vector<std::string>{"libmockfeed.so", "testplugins/librtprobe.so"});
        // The driver reads RTPROBE_DIR in Initialize, so the variable must be set before Start.
        gateway->AddEnv("RTPROBE_DIR=" + (gateway->Root() / "run").string());
        return gateway;
    }

    TestDb db;
};

}  // namespace

// Order matters here: the crash writes the snapshot and the second start reads it. The orderly
// stop writes a fresh snapshot, which is then cut short before the third start.
TEST_F(RuntimeGateway, ACrashSavesTheValuesAndTheNextStartBringsThemBack)
{
    addProbeEquip(2, 8, 1, 0);  // configured guard-off
    addProbeEquip(3, 0, 2, 1);
    auto gateway = makeGateway();
    RtProbe probe(gateway->Root() / "run");
    ASSERT_TRUE(gateway->Start() && gateway->WaitStarted(kPatience)) << gateway->Console();
    // AskUntil retries until the driver's socket answers. 55 stays inside the limits and 120 is
    // above 100, so only point 2 alarms.
    ASSERT_EQ(probe.AskUntil("YC 3 55,120", Answered), "ok 0") << gateway->Console();
    probe.Ask("YX 3 1");
    probe.Ask("YC 2 50");
    // The alarm bit is read only once both points report valid values.
    const std::string before = probe.AskUntil("GETYC 3 2", [](const std::string& a) { return AllValid(a, 2); });
    ASSERT_TRUE(AllValid(before, 2)) << before;
    EXPECT_EQ(Points(before)[1].first & 0x400, 0x400) << "YC 2 is in alarm";
    const int guardOff = std::atoi(probe.Ask("EQSTAT 2").c_str());
    EXPECT_EQ(guardOff & 0x80, 0x80);

    // hubd catches the fault itself: it exits with status 1 rather than dying by the signal, after
    // writing log_fault.txt and memmap.bin.
    const int status = gateway->Signal(SIGSEGV, kPatience);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string fault = ReadFile(gateway->Root() / "run" / "log_fault.txt");
    EXPECT_EQ(CountLines(fault, {"Segmentation fault"}), 1u) << fault;
    EXPECT_EQ(CountLines(fault, {"#00: "}), 1u) << fault;
    ASSERT_TRUE(fs::exists(gateway->Root() / "bin" / "memmap.bin"));

    // The table now says guarded: the configured state wins over the saved one.
    db.exec("UPDATE equip SET val_trait=0 WHERE equip_no=2");
    // Each start binds a fresh ephemeral port and rewrites the port file, so the probe drops its
    // old address first.
    probe.Forget();
    ASSERT_TRUE(gateway->Start() && gateway->WaitStarted(kPatience)) << gateway->Console();
    // No values are pushed after this restart, so 55, 120 and the alarm bit can only come from the
    // snapshot.
    const std::string after = probe.AskUntil("GETYC 3 2", Answered);
    ASSERT_TRUE(AllValid(after, 2)) << after << "\n" << gateway->Console();
    EXPECT_EQ(Points(after)[0].second, 55);
    EXPECT_EQ(Points(after)[1].second, 120);
    EXPECT_EQ(Points(after)[1].first & 0x400, 0x400) << "the alarm came back";
    std::vector<std::pair<int, double>> yx = Points(probe.Ask("GETYX 3 1"));
    ASSERT_EQ(yx.size(), 1u);
    EXPECT_EQ(yx[0].first & 0x400, 0x400);
    EXPECT_EQ(yx[0].second, 1);
    EXPECT_EQ(std::atoi(probe.Ask("EQSTAT 2").c_str()) & 0x80, 0) << "guard on, as configured";
    // The point 2 alarm text is not printed on this start: the alarm was restored from the
    // snapshot, not raised again.
    EXPECT_EQ(CountLines(gateway->Console(), {"点2过高"}), 0u) << "restored, not raised again";

    // An orderly stop writes the snapshot; one byte short, it is ignored at the next start.
    ASSERT_EQ(gateway->Interrupt(kPatience), 0);
    const fs::path snapshot = gateway->Root() / "bin" / "memmap.bin";
    // With one byte missing the snapshot size no longer fits, so the next start discards it and
    // the points stay without valid values.
    fs::resize_file(snapshot, fs::file_size(snapshot) - 1);
    probe.Forget();
    ASSERT_TRUE(gateway->Start() && gateway->WaitStarted(kPatience)) << gateway->Console();
    const std::string fresh = probe.AskUntil("GETYC 3 2", Answered);
    EXPECT_EQ(Points(fresh).size(), 2u) << fresh;
    EXPECT_FALSE(AllValid(fresh, 2)) << "no values until the driver delivers some: " << fresh;
    EXPECT_EQ(gateway->Interrupt(kPatience), 0);
}

// The reloads happen while the pusher thread writes values every millisecond, to show the value
// flow survives them.
TEST_F(RuntimeGateway, ReloadsWhileADriverPushesValuesThenRestartEndsTheDaemon)
{
    addProbeEquip(2, 0, 3, 0);
    auto gateway = makeGateway();
    RtProbe probe(gateway->Root() / "run");
    ASSERT_TRUE(gateway->Start() && gateway->WaitStarted(kPatience)) << gateway->Console();
    // The pushed values cycle through 40..59, inside the restore limits 10..90, so they never
    // raise an alarm.
    ASSERT_EQ(probe.AskUntil("PUSH 2 3", Answered), "ok") << gateway->Console();
    ASSERT_TRUE(AllValid(probe.AskUntil("GETYC 2 3", [](const std::string& a) { return AllValid(a, 3); }), 3));

    // Each completed reload prints this line once, so the running count tells how many reloads
    // have finished.
    const std::string done = "重载系统配置完成";
    probe.Command("RELOADCONF", "", "");
    EXPECT_TRUE(waitFor([&] { return CountLines(gateway->Console(), {done}) == 1; }, kPatience))
        << gateway->Console();
    probe.Command("RELOADCONF", "ALL", "");
    EXPECT_TRUE(waitFor([&] { return CountLines(gateway->Console(), {done}) == 2; }, kPatience))
        << gateway->Console();
    EXPECT_TRUE(AllValid(probe.AskUntil("GETYC 2 3", [](const std::string& a) { return AllValid(a, 3); }), 3))
        << "values kept coming after both reloads";

    // RESTART ends the daemon by itself, so the test uses Wait, not Interrupt. The count must stay
    // at 2.
    probe.Command("RELOADCONF", "RESTART", "");
    const int status = gateway->Wait(kPatience);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(CountLines(gateway->Console(), {done}), 2u) << "a restart is no reload";
}

TEST_F(RuntimeGateway, RowsChangedWithTheMysqlClientReachTheGatewayThroughEquipConf)
{
    addProbeEquip(2, 0, 1, 0);
    addProbeEquip(3, 0, 1, 0);
    auto gateway = makeGateway();
    RtProbe probe(gateway->Root() / "run");
    ASSERT_TRUE(gateway->Start() && gateway->WaitStarted(kPatience)) << gateway->Console();
    // Equipment 2 and 3 become the test driver's own, through HasEquip.
    ASSERT_EQ(probe.AskUntil("SERVE 2,3", Answered), "ok") << gateway->Console();

    const kel::test::TestDbEnv& env = kel::test::testDbEnv();
    const std::string options = gateway->Root().string() + "/client.cnf";
    {
        std::ofstream cnf(options);
        cnf << "[client]\nsocket=" << env.socket << "\nuser=" << env.user << "\npassword=" << env.password
            << "\ndatabase=" << env.name << "\n";
    }
    // A failed ASSERT only leaves the lambda: the test is marked failed but keeps running.
    auto mysql = [&](const std::string& sql) {
        kel::test::ProcessResult r =
            kel::test::runProcess({"mysql", "--defaults-extra-file=" + options, "-e", sql}, 30s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    };

    // Only the mysql client touches these rows, so equipment 4 can only reach the gateway through
    // the EQUIPCONF command that follows.
    mysql("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv) VALUES (1, 4, '新设备', 'librtprobe.so');"
          "INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max) "
          "VALUES (1, 4, 1, '新点', 0, 100, 10, 90), (1, 4, 2, '新点2', 0, 100, 10, 90)");
    // The driver's SetParm puts equipment 4 into its served set on ADD_EQUIP, which is why the
    // values pushed next are taken.
    probe.Command("EQUIPCONF", "ADD_EQUIP", R"([{"sta_n":1,"equip_no":4}])");
    EXPECT_EQ(probe.AskUntil("NAME 4", [](const std::string& a) { return a == "新设备"; }), "新设备");
    EXPECT_EQ(probe.Ask("YC 4 20,30"), "ok 0");
    EXPECT_TRUE(AllValid(probe.Ask("GETYC 4 2"), 2));

    mysql("UPDATE equip SET equip_nm='改名设备' WHERE sta_n=1 AND equip_no=2");
    // The JSON carries "x", and the check expects the table's new name, so the name is read from
    // the database.
    probe.Command("EQUIPCONF", "UPDATE_EQUIP", R"([{"sta_n":1,"equip_no":2,"update":{"equip_nm":"x"}}])");
    EXPECT_EQ(probe.AskUntil("NAME 2", [](const std::string& a) { return a == "改名设备"; }), "改名设备");

    mysql("DELETE FROM equip WHERE sta_n=1 AND equip_no=3; DELETE FROM ycp WHERE sta_n=1 AND equip_no=3");
    probe.Command("EQUIPCONF", "RMV_EQUIP", R"([{"sta_n":1,"equip_no":3}])");
    // Waits until the core answers status 256 for point 1 of equipment 3, which this test takes as
    // the equipment being gone.
    EXPECT_EQ(probe.AskUntil("GETYC 3 1", [](const std::string& a) { return a.rfind("256:", 0) == 0; })
                  .rfind("256:", 0),
              0u)
        << "no such equipment any more";

    // The driver records each EQUIPCONF SetParm as "<main> <minor> <equip> <value>", so each
    // change must appear exactly once.
    const std::string log = probe.Ask("LOG");
    EXPECT_EQ(CountLines(log, {"EQUIPCONF ADD_EQUIP 4 "}), 1u) << log;
    EXPECT_EQ(CountLines(log, {"EQUIPCONF UPDATE_EQUIP 2 ", "equip_nm"}), 1u) << log;
    EXPECT_EQ(CountLines(log, {"EQUIPCONF RMV_EQUIP 3 "}), 1u) << log;
    EXPECT_EQ(gateway->Interrupt(kPatience), 0);
}
