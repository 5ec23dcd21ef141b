// The core's alarm host end to end: the events it has taken for the alarm plug-ins reach them
// while they are stopped, across a full reload and across a stop of hubd. The real hubd and
// core run the SMS plug-in on the fake GSM modem (tests/peers/gsm_modem.py over a
// pseudo-terminal) and the recording test driver librtprobe.so, which raises the station
// events and gives the system commands. The services are stopped by the work mode without data
// acquisition (its SMS instance stopped, the host and the driver's control thread still there),
// so an event comes to the host exactly while its plug-ins are stopped: each must reach the
// modem once after they start again (the work mode back, after a full reload, after the next
// start of hubd), never be dropped.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "gateway_process.h"
#include "probe_answers.h"
#include "roster_rows.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using alertdial_test::FakeModem;
using kel::test::CountLines;
using kel::test::GatewayProcess;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // a guard against a hang, not a pace
constexpr unsigned kSmsCode = 4;
// The work mode word without data acquisition (bit value 2), alarm plug-ins still fed: the
// services stop, the hosts stay.
const std::string kNoDataAqu = "505";
const std::string kInitialWord = "507";

class AlarmHostGateway : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "sysevt", "ycyxevt"});
        roster.clear();
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) "
                "VALUES (1, 2, '测试设备', 'librtprobe.so', 3)");
        // System events go to "值班" by SMS.
        roster.alwaysOnDuty(1);
        roster.group(2, 2);
        roster.admin({"2", "值班", "13800000002", 2, 1, 0});
        roster.alarmproc(kSmsCode, "短信报警", "libalertdial.so",
                         R"({"intermission":1000,"repeats":2,"comport":")" + modem.comport() + "\"}");
        gateway.AddEnv("RTPROBE_DIR=" + (gateway.Root() / "run").string());
    }
    void TearDown() override
    {
        gateway.Signal(SIGTERM, kPatience);
        db.truncate({"equip", "alarmproc"});
        roster.clear();
    }

    // Starts hubd and waits until its SMS instance has tested the modem.
    void Start()
    {
        const size_t tests = modem.count("AT+CSQ");
        probe.Forget();
        ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
        ASSERT_TRUE(modem.waitCommands("AT+CSQ", tests + 1, kPatience)) << modem.transcript() << gateway.Console();
    }
    // The work mode through the driver; without data acquisition, once the services stopped.
    void WorkMode(const std::string& word)
    {
        const size_t stops = CountLines(gateway.Console(), {"stop service finish"});
        ASSERT_EQ(probe.Command("SETWORKMODE", "", word).rfind("ok", 0), 0u) << gateway.Console();
        if (word == kNoDataAqu) {
            ASSERT_TRUE(waitFor([&] { return CountLines(gateway.Console(), {"stop service finish"}) > stops; },
                                kPatience))
                << gateway.Console();
        }
    }
    // A station event of level 3 for the SMS instance (its alarm scheme is the row's code),
    // routed by the core before the driver answers.
    void Raise(const std::string& text)
    {
        ASSERT_EQ(probe.Ask("EVENT 3 " + std::to_string(kSmsCode) + " " + text).rfind("ok", 0), 0u)
            << gateway.Console();
    }
    size_t SmsWith(const std::string& part)
    {
        size_t n = 0;
        for (const alertdial_test::SentSms& sms : modem.sent())
            n += sms.text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    // Sent and recorded as sent.
    bool Delivered(const std::string& text)
    {
        return waitFor(
            [&] {
                return SmsWith(text) == 1 &&
                       db.scalar("SELECT COUNT(*) FROM alarmrec WHERE `event` LIKE ? AND `comment` = '报警成功'",
                                 {"%" + text + "%"}) == "1";
            },
            kPatience);
    }
    std::string CoreLog() { return kel::test::ReadFile(gateway.Root() / "logs" / "libcorehub.so.log"); }
    size_t KeptFiles()
    {
        size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(gateway.Root() / "kept", ec), end; !ec && it != end; it.increment(ec))
            n += it->path().filename().string().rfind("libcorehub.so-alarms-", 0) == 0 ? 1 : 0;
        return n;
    }

    TestDb db;
    alertdial_test::RosterRows roster{db};
    FakeModem modem{FakeModem::Line::Pty};
    GatewayProcess gateway{{}, {"libalertdial.so", "libwirelink.so.1", "testplugins/librtprobe.so"}};
    kel::test::RtProbe probe{gateway.Root() / "run"};
};

TEST_F(AlarmHostGateway, EventsThatComeWhileThePlugInsAreStoppedReachThemOnceTheyRunAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Raise("运行时告警");
    ASSERT_TRUE(Delivered("运行时告警")) << modem.transcript();

    // The services stopped and started again.
    ASSERT_NO_FATAL_FAILURE(WorkMode(kNoDataAqu));
    Raise("停用时告警");
    ASSERT_NO_FATAL_FAILURE(WorkMode(kInitialWord));
    EXPECT_TRUE(Delivered("停用时告警")) << modem.transcript() << gateway.Console();

    // A full reload while they are stopped: the next host has it, and delivers it once its
    // plug-ins start.
    ASSERT_NO_FATAL_FAILURE(WorkMode(kNoDataAqu));
    Raise("重载时告警");
    const size_t reloads = CountLines(gateway.Console(), {"重载系统配置完成"});
    ASSERT_EQ(probe.Command("RELOADCONF", "ALL", "").rfind("ok", 0), 0u) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return CountLines(gateway.Console(), {"重载系统配置完成"}) > reloads; }, kPatience))
        << gateway.Console();
    ASSERT_NO_FATAL_FAILURE(WorkMode(kInitialWord));
    EXPECT_TRUE(Delivered("重载时告警")) << modem.transcript() << gateway.Console();

    // A stop while they are stopped: kept on disk, delivered after the next start.
    ASSERT_NO_FATAL_FAILURE(WorkMode(kNoDataAqu));
    Raise("停机时告警");
    ASSERT_EQ(gateway.Signal(SIGTERM, kPatience), 0) << gateway.Console();
    EXPECT_EQ(CountLines(CoreLog(), {"[warning]", "the alarm plug-ins' events not delivered before the stop (1) are "
                                                  "kept in " + (gateway.Root() / "kept").string()}),
              1u)
        << CoreLog();
    EXPECT_EQ(KeptFiles(), 1u);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(Delivered("停机时告警")) << modem.transcript() << gateway.Console();
    EXPECT_EQ(CountLines(CoreLog(), {"[warning]", "the alarm plug-ins' events kept at the last stop go to them once "
                                                  "they have started"}),
              1u);
    EXPECT_TRUE(waitFor(
        [&] {
            return CountLines(CoreLog(), {"[warning]", "the alarm plug-ins' events kept at the last stop are delivered "
                                                       "(1)"}) == 1;
        },
        kPatience))
        << CoreLog();
    EXPECT_EQ(KeptFiles(), 0u) << "gone with its event";

    // Each once.
    for (const char* text : {"运行时告警", "停用时告警", "重载时告警", "停机时告警"})
        EXPECT_EQ(SmsWith(text), 1u) << text;
}

}  // namespace
