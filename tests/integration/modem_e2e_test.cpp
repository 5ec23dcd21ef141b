// Alarms by SMS end to end: the real hubd and core with the simulation driver and one
// libalertdial.so instance per alarmproc row, each talking to its own fake GSM modem
// (tests/peers/gsm_modem.py) on a pseudo-terminal or over TCP, against the private MariaDB.
// The simulator raises one alarm on its first scan (also one right after start, before the
// instances' alarm threads have checked their modems); the core routes it to every instance; each
// sends it to the administrator on duty through its modem, and the outcome shows in the modem,
// in alarmrec and as the instance's report stored by the core. The modems' scripts make sends
// fail, keep silent, report a weak signal or drop the line in the middle of a send. SMS sent
// to the gateway are answered from the core's values, their commands run through the core's
// command entry to the simulator, a command reloads the instance itself, the SIM's balance is
// asked for and a low one reported, and an SMS of a stranger is only reported and dumped (the
// reloaded instance dumps under the next name). SMS kept on disk by an earlier stop outlast a
// kill of hubd while they are sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "common/kept_file.h"
#include "common/time_value.h"
#include "fake_modem.h"
#include "gateway_process.h"
#include "probe_answers.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using alertdial_test::FakeModem;
using kel::test::GatewayProcess;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // the database wait and start-up included; a guard, not a pace
const std::string kMobile = "13800000002";

size_t Count(TestDb& db, const std::string& table, const std::string& column, const std::string& part)
{
    return std::stoul(
        db.scalar("SELECT COUNT(*) FROM " + table + " WHERE " + column + " LIKE ?", {"%" + part + "%"}).value_or("0"));
}

// Lines of the module logs that hold every one of parts.
size_t LogLines(const GatewayProcess& gateway, std::initializer_list<std::string> parts)
{
    size_t n = 0;
    for (const auto& file : std::filesystem::directory_iterator(gateway.Root() / "logs")) {
        std::ifstream in(file.path());
        n += kel::test::CountLines(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                                   parts);
    }
    return n;
}

class ModemGateway : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "sysevt", "ycyxevt"});
        // One important YC that the simulator sends out of range on its first scan; its restore
        // waits an hour. Its alarm scheme reaches proc_code 1, 2, 4 and 8.
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, alarm_scheme) "
                "VALUES (1, 1, '机房温度', 'libmockfeed.so', 'COM1', 15)");
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
                "restore_acceptable_time, lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES "
                "(1, 1, 1, '温度', 10, 32, 14.4, 27.6, 3600, 3, 15, '过低', '过高')");
        rows.clear();
        rows.alwaysOnDuty(1);
        rows.group(2, 2);
        rows.admin({"2", "值班", kMobile, 2, 1, 0});
    }
    // An alarmproc row whose modem is modem; extra: more proc_parm keys.
    void Row(unsigned code, const std::string& name, const FakeModem& modem, const std::string& extra = "")
    {
        rows.alarmproc(code, name, "libalertdial.so",
                       R"({"intermission":1000,"repeats":2,"country":{"code":"86"},"comport":")" + modem.comport() +
                           "\"" + extra + "}");
    }
    // scanPace: the simulator's first scan, longer in a slower build; start false: made, not started.
    std::unique_ptr<GatewayProcess> Gateway(std::chrono::milliseconds scanPace = 1500ms, bool start = true)
    {
        const std::string scanPaceMs = std::to_string(kel::test::paced(scanPace).count());
        auto gateway = std::make_unique<GatewayProcess>(
            kel::test::IniSections{{"MOCKFEED", {{"SCAN_PACE_MS", scanPaceMs}, {"YC_ALARM_ODDS", "1"}}},
                                   {"LOG", {{"LEVEL", "1"}}}},
            std::vector<std::string>{"libalertdial.so", "libwirelink.so.1", "libmockfeed.so"});
        if (!start)
            return gateway;
        EXPECT_TRUE(gateway->Start());
        EXPECT_TRUE(gateway->WaitStarted(kPatience)) << gateway->Console();
        return gateway;
    }
    size_t Events(const std::string& part) { return Count(db, "sysevt", "`event`", part); }
    size_t Records(const std::string& procName, const std::string& comment)
    {
        return std::stoul(db.scalar("SELECT COUNT(*) FROM alarmrec WHERE proc_name = ? AND `comment` = ?",
                                    {procName, comment})
                              .value_or("0"));
    }

    TestDb db;
    alertdial_test::RosterRows rows{db};
};

TEST_F(ModemGateway, AnAlarmReachesTheAdministratorOnDutyThroughAPtyAndATcpModem)
{
    FakeModem pty(FakeModem::Line::Pty);
    FakeModem tcp(FakeModem::Line::Tcp);
    Row(1, "短信甲", pty);
    Row(2, "短信乙", tcp);
    auto gateway = Gateway();

    for (FakeModem* modem : {&pty, &tcp}) {
        ASSERT_TRUE(modem->waitSent(1, kPatience)) << modem->transcript() << gateway->Console();
        const alertdial_test::SentSms sms = modem->sent()[0];
        EXPECT_TRUE(sms.ok) << sms.error;
        EXPECT_EQ(sms.da, "86" + kMobile);
        EXPECT_EQ(sms.toa, 0x91);
        EXPECT_EQ(sms.dcs, 0x08);
        // "HH:MM", two blanks, the event's text.
        EXPECT_TRUE(std::regex_search(sms.text, std::regex("^[0-2][0-9]:[0-5][0-9]  \\S"))) << sms.text;
        EXPECT_NE(sms.text.find("温度"), std::string::npos) << sms.text;
    }
    for (const std::string name : {"短信甲", "短信乙"}) {
        EXPECT_TRUE(waitFor([&] { return Records(name, "报警成功") == 1; }, kPatience)) << name;
        EXPECT_TRUE(waitFor([&] { return Events(name + "成功(值班-" + kMobile + ")") == 1; }, kPatience)) << name;
    }
    // The reports come back through the core; they are not sent again, and no modem was missed.
    std::this_thread::sleep_for(kel::test::paced(3s));
    EXPECT_EQ(pty.sent().size(), 1u);
    EXPECT_EQ(tcp.sent().size(), 1u);
    EXPECT_EQ(Events("未检测到设备"), 0u);

    // An SMS received is read on the next poll and deleted once read; nothing acts on a
    // stranger's query, so it is reported as discarded and kept as a dump in the working folder.
    const int place = tcp.deliverText("+8613900000009", "温度=?");
    EXPECT_TRUE(tcp.waitCommands("AT+CMGR=" + std::to_string(place), 1, kPatience)) << tcp.transcript();
    EXPECT_TRUE(waitFor([&] { return tcp.store().empty(); }, kPatience)) << tcp.transcript();
    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto& file : std::filesystem::directory_iterator(gateway->Root() / "run")) {
                std::ifstream in(file.path());
                const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                if (file.path().filename().string().rfind("sms_rec_", 0) == 0 && dump.find("+CMGR: ") != std::string::npos)
                    return true;
            }
            return false;
        },
        kPatience));
    EXPECT_TRUE(waitFor([&] { return Events("收到无效短信(13900000009)：温度=?；短信丢弃") == 1; }, kPatience));
    // The stranger's SMS is dumped in hubd's working folder under the first name.
    const std::filesystem::path run = gateway->Root() / "run";
    const std::string firstDump = kel::test::ReadFile(run / "sms_rec_0.txt");
    EXPECT_FALSE(firstDump.empty());
    EXPECT_FALSE(std::filesystem::exists(run / "sms_rec_1.txt"));
    EXPECT_EQ(tcp.sent().size(), 1u);
    EXPECT_EQ(gateway->Interrupt(kPatience), 0) << gateway->Console();
}

TEST_F(ModemGateway, AnAlarmOfTheFirstScanRightAfterStartIsSent)
{
    // The simulator scans at once: its alarm reaches the plug-in while the alarm thread is
    // still checking its modem, as the alarms present at start do after a power cut.
    FakeModem modem(FakeModem::Line::Pty);
    Row(1, "短信", modem);
    auto gateway = Gateway(1ms);
    ASSERT_TRUE(modem.waitSent(1, kPatience)) << modem.transcript() << gateway->Console();
    const alertdial_test::SentSms sms = modem.sent()[0];
    EXPECT_EQ(sms.da, "86" + kMobile);
    EXPECT_NE(sms.text.find("温度"), std::string::npos) << sms.text;
    EXPECT_TRUE(waitFor([&] { return Records("短信", "报警成功") == 1; }, kPatience));
}

TEST_F(ModemGateway, FailingSilentWeakAndUnpluggedModemsAreRetriedCountedAndReported)
{
    FakeModem refusing(FakeModem::Line::Pty);
    FakeModem silent(FakeModem::Line::Tcp);
    FakeModem weak(FakeModem::Line::Pty);
    FakeModem unplugged(FakeModem::Line::Pty);
    refusing.script("AT+CMGS", "error");
    silent.script("", "silent");
    weak.setSignal(9);
    unplugged.script("<SMS>", "close", 1);
    Row(1, "短信甲", refusing);
    Row(2, "短信乙", silent);
    Row(4, "短信丙", weak);
    Row(8, "短信丁", unplugged, R"(,"debug":true)");
    auto gateway = Gateway();

    // Silent from the start: reported once; back again: reported once, and its alarm goes out.
    ASSERT_TRUE(waitFor([&] { return Events("短信乙未检测到设备") == 1; }, kPatience)) << gateway->Console();
    silent.unscript();
    EXPECT_TRUE(waitFor([&] { return Events("短信乙设备已正常连接") == 1; }, kPatience)) << silent.transcript();
    EXPECT_TRUE(silent.waitSent(1, kPatience)) << silent.transcript();
    EXPECT_TRUE(waitFor([&] { return Records("短信乙", "报警成功") == 1; }, kPatience));

    // A weak signal at the start.
    EXPECT_TRUE(waitFor([&] { return Events("短信丙检测到信号较弱(信号强度0-31，现值为9)") == 1; }, kPatience));
    EXPECT_TRUE(weak.waitSent(1, kPatience)) << weak.transcript();

    // ERROR to every send with repeats 2: two attempts, then given up once.
    const std::string givenUp = "失败(值班-" + kMobile + ")";
    EXPECT_TRUE(waitFor([&] { return Events("短信甲" + givenUp) == 1; }, kPatience)) << refusing.transcript();
    EXPECT_EQ(refusing.count("AT+CMGS"), 2u);
    EXPECT_EQ(Records("短信甲", "报警失败"), 1u);

    // The line pulled out in the middle of a send: the link's fault is a warning once (later
    // ones are debug lines), and the alarm is tried again before it is given up.
    EXPECT_TRUE(waitFor([&] { return Events("短信丁" + givenUp) == 1; }, kPatience)) << unplugged.transcript();
    EXPECT_EQ(unplugged.sent().size(), 1u);
    const std::string fault = unplugged.comport() + "通讯链路异常";
    EXPECT_EQ(LogLines(*gateway, {"[warning]", fault}), 1u);
    EXPECT_GE(LogLines(*gateway, {"[debug]", fault}), 1u);
    EXPECT_EQ(LogLines(*gateway, {"正在发送短信报警(值班-" + kMobile + ")"}), 2u);

    // Nothing is queued after the given-up items: their reports are not sent again.
    std::this_thread::sleep_for(kel::test::paced(3s));
    EXPECT_EQ(refusing.count("AT+CMGS"), 2u);
    EXPECT_EQ(Events("短信甲" + givenUp), 1u);
    EXPECT_EQ(Events("短信乙未检测到设备"), 1u);
    EXPECT_EQ(silent.sent().size(), 1u);
    EXPECT_EQ(gateway->Interrupt(kPatience), 0) << gateway->Console();
}

TEST_F(ModemGateway, SmsAreAnsweredCommandsRunThroughTheCoreAndTheBalanceIsWatched)
{
    db.truncate({"workstation", "smsreqlist", "smsreqcont", "setevt"});
    // An air conditioner whose set point (its command "给定", recorded) SMS set through the
    // value command "设定", and a command that reloads the plug-in instance, asked for by the
    // composite request "重启". The administrator on duty may write to the air conditioner; a
    // second administrator may not.
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr) "
            "VALUES (1, 2, '空调', 'libmockfeed.so', 'COM1')");
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, set_no) "
            "VALUES (1, 2, 1, '设定温度', 0, 100, 10, 90, 1)");
    db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, set_type, main_instruction, minor_instruction, "
            "record, value) VALUES (1, 2, 1, '给定', 'C', 'SETYC', '1', 1, ''), (1, 2, 2, '设定', 'C', 'SETC', '1', 0, ''), "
            "(1, 0, 1, '重载短信', 'E', 'ALARMPROC', '1', 0, 'RELOAD')");
    db.exec("INSERT INTO workstation (sta_n, sta_nm) VALUES (1, '一号站')");
    db.exec("INSERT INTO smsreqlist (reqid, reqname) VALUES (1, '重启')");
    db.exec("INSERT INTO smsreqcont (reqid, seq, task, `value`, reqtp) VALUES (1, 1, '重载短信', '', 1)");
    rows.equipRight(2, 10, 1, 2, 2, 2);
    rows.group(3, 0);
    rows.admin({"3", "副班", "13800000003", 3, 1, 0});
    FakeModem modem(FakeModem::Line::Pty);
    Row(1, "短信", modem, R"(,"recharge":{"servicenumber":"10086","query":"YE","filter":"余额([0-9.]+)元","minimum":10})");
    auto gateway = Gateway(300ms);
    const std::string admin = "86" + kMobile;
    auto sent = [&](const std::string& da, const std::string& pattern) {
        return waitFor(
            [&] {
                for (const alertdial_test::SentSms& sms : modem.sent())
                    if (sms.da == da && std::regex_match(sms.text, std::regex(pattern)))
                        return true;
                return false;
            },
            kPatience);
    };

    // The balance is asked for at the first idle turn; the operator's answer within 16 s
    // warns the administrator on duty.
    ASSERT_TRUE(sent("8610086", "YE")) << modem.transcript() << gateway->Console();
    modem.deliverText("10086", "当前余额5.50元");
    EXPECT_TRUE(sent(admin, "目前短信余额：5\\.50，已小于设定下限\\(10\\)，请尽快缴费")) << modem.transcript();

    // A query with a station, a stranger's query and two commands, read in one poll.
    modem.deliverText("+86" + kMobile, "一号站_温度=?");
    modem.deliverText("+8613900000009", "温度=?");
    modem.deliverText("+86" + kMobile, "设定＝42");
    modem.deliverText("+8613800000003", "设定=43");
    EXPECT_TRUE(sent(admin, "一号站_温度=[0-9]+\\.[0-9]{2}")) << modem.transcript();
    EXPECT_TRUE(sent(admin, "命令执行成功：设定＝42")) << modem.transcript();
    EXPECT_TRUE(sent("8613800000003", "无权限执行，短信未处理：设定=43")) << modem.transcript();
    EXPECT_TRUE(waitFor([&] { return Events("回应短信(" + kMobile + ")：一号站_温度=") == 1; }, kPatience));
    EXPECT_TRUE(waitFor([&] { return Events("收到无效短信(13900000009)：温度=?；短信丢弃") == 1; }, kPatience));
    // The stranger's SMS is dumped in hubd's working folder under the first name.
    const std::filesystem::path run = gateway->Root() / "run";
    const std::string firstDump = kel::test::ReadFile(run / "sms_rec_0.txt");
    EXPECT_FALSE(firstDump.empty());
    EXPECT_FALSE(std::filesystem::exists(run / "sms_rec_1.txt"));
    // The core recorded the command in the administrator's name, and only that one.
    EXPECT_TRUE(waitFor([&] { return Count(db, "setevt", "`operator`", "值班") == 1; }, kPatience));
    EXPECT_EQ(db.query("SELECT `event`, `operator` FROM setevt"),
              (kel::test::Rows{{std::string("给定42.00"), std::string("值班")}}));
    // The simulator took the command: its set point answers 42.
    modem.deliverText("+86" + kMobile, "设定温度=?");
    EXPECT_TRUE(sent(admin, "设定温度=42\\.00")) << modem.transcript();

    // A command that reloads this very instance is queued by the core and answered at once;
    // the instance then starts again: it tests its modem and asks for the balance again.
    modem.deliverText("+86" + kMobile, "重启");
    EXPECT_TRUE(sent(admin, "命令执行成功：重启")) << modem.transcript();
    EXPECT_TRUE(sent(admin, "重载短信")) << modem.transcript();
    EXPECT_TRUE(modem.waitCommands("AT+CSQ", 2, kPatience)) << modem.transcript();
    EXPECT_TRUE(waitFor(
        [&] {
            size_t queries = 0;
            for (const alertdial_test::SentSms& sms : modem.sent())
                queries += sms.da == "8610086" ? 1 : 0;
            return queries == 2;
        },
        kPatience))
        << modem.transcript();
    // The reloaded instance goes on with the next dump name: the first dump stays.
    modem.deliverText("+8613900000008", "湿度=?");
    EXPECT_TRUE(waitFor([&] { return Events("收到无效短信(13900000008)：湿度=?；短信丢弃") == 1; }, kPatience));
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(run / "sms_rec_1.txt"); }, kPatience));
    EXPECT_EQ(kel::test::ReadFile(run / "sms_rec_0.txt"), firstDump);
    EXPECT_EQ(gateway->Interrupt(kPatience), 0) << gateway->Console();
}

// SMS kept on disk by an earlier stop outlast a hard end: hubd killed (SIGKILL) while it sends
// them, the next start sends the rest. None is lost; only the one at the modem as the kill came
// may go out twice. The file goes once all of them are sent.
TEST_F(ModemGateway, KeptSmsOutlastAKillWhileTheyAreSent)
{
    FakeModem modem(FakeModem::Line::Pty);
    Row(1, "短信", modem);
    auto gateway = Gateway(1500ms, false);
    const std::vector<std::string> texts = {"留存一", "留存二", "留存三", "留存四", "留存五", "留存六"};
    const int64_t queued = CTime::GetCurrentTime().GetTime() - 5;
    std::vector<KeptRecord> records;
    for (const std::string& text : texts)
        records.push_back(KeptRecord{"sms",
                                     {queued, queued, int64_t{0}, int64_t{1}, int64_t{3}, std::string("2"),
                                      std::string("值班"), kMobile, text, std::string(), std::string()}});
    CKeptFiles kept(gateway->Root() / "kept", "libalertdial.so-sms-1");
    ASSERT_TRUE(kept.Save(records));
    auto sent = [&](const std::string& text) {
        size_t n = 0;
        for (const alertdial_test::SentSms& sms : modem.sent())
            n += sms.text == text ? 1 : 0;
        return n;
    };
    auto sentKept = [&] {
        size_t n = 0;
        for (const std::string& text : texts)
            n += sent(text);
        return n;
    };

    ASSERT_TRUE(gateway->Start());
    ASSERT_TRUE(gateway->WaitStarted(kPatience)) << gateway->Console();
    ASSERT_TRUE(waitFor([&] { return sentKept() >= 3; }, kPatience)) << modem.transcript() << gateway->Console();
    gateway->Kill(kPatience);
    const size_t beforeKill = sentKept();
    ASSERT_LT(beforeKill, texts.size()) << "killed after the last one: nothing left to show";

    ASSERT_TRUE(gateway->Start());
    ASSERT_TRUE(gateway->WaitStarted(kPatience)) << gateway->Console();
    for (const std::string& text : texts)
        EXPECT_TRUE(waitFor([&] { return sent(text) >= 1; }, kPatience)) << text << modem.transcript();
    EXPECT_TRUE(waitFor([&] { return !kept.Waiting(); }, kPatience));
    EXPECT_LE(sentKept(), texts.size() + 1);
    EXPECT_EQ(gateway->Interrupt(kPatience), 0) << gateway->Console();
}

}  // namespace
