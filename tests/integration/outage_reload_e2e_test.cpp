// Reloads given while the database is away, end to end: the real hubd, core, web plug-in and
// the recording test driver against the private MariaDB, which the tests stop under the
// running daemon and start again.
//   - a "RELOAD" of the web plug-in ("EXPROC" from "/setparm") finds no database: its port
//     closes, its log says once that it waits, and once the database is back the plug-in loads
//     and listens again by itself;
//   - a full reload ("RELOADCONF" "ALL") finds no database: equipment, driver and web plug-in
//     are gone, the core's log says once that it waits, and once the database is back
//     everything is loaded again by itself.
// The retry period is set to 1 s ([PARAMETER] DB_RETRY_SECONDS) to keep the run short.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "gateway_process.h"
#include "json_answer.h"
#include "probe_answers.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::CountLines;
using kel::test::GatewayProcess;
using kel::test::IniSections;
using kel::test::ParseAnswer;
using kel::test::ReadFile;
using kel::test::RtProbe;
using kel::test::TestDb;
using kel::test::tcpListening;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // a guard, not a pace
const std::string kPassword = "Op-2026!";

class OutageReload : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No account: the default administrator "op" with its password from the settings.
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "sysevt", "ycyxevt",
                     "administrator"});
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) "
                "VALUES (1, 2, '空调', 'librtprobe.so', 7)");
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
                "lvl_level, alarm_scheme) VALUES (1, 2, 1, '回风温度', 0, 100, 0, 100, 0, 0)");
        port = kel::test::freeTcpPort();
        db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm, required) "
                "VALUES (3, '网页服务', 'libwebface.so', ?, 0)",
                {"{\"serviceport\":" + std::to_string(port) + ",\"cyc\":500}"});
        gateway = std::make_unique<GatewayProcess>(
            IniSections{{"PARAMETER", {{"DB_RETRY_SECONDS", "1"}}}, {"ACCOUNT", {{"DEFAULT_PASSWORD", kPassword}}}},
            std::vector<std::string>{"libwebface.so", "testplugins/librtprobe.so"});
        gateway->AddEnv("RTPROBE_DIR=" + (gateway->Root() / "run").string());
        probe = std::make_unique<RtProbe>(gateway->Root() / "run");
        ASSERT_TRUE(gateway->Start() && gateway->WaitStarted(kPatience)) << gateway->Console();
        ASSERT_TRUE(waitFor([&] { return tcpListening(port); }, kPatience)) << gateway->Console();
    }
    void TearDown() override
    {
        server.Resume();
        if (gateway)
            gateway->Interrupt(kPatience);
        db.truncate({"equip", "ycp", "exproc", "sysevt", "ycyxevt"});
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string Login()
    {
        kel::test::HttpAnswer a =
            kel::test::curl({"--data-binary", R"({"usr":"op","pwd":")" + kPassword + R"("})", Url("/login")});
        return ParseAnswer(a.body)["rtusercontext"]["token"].asString();
    }
    // A system command through "/setparm"; the answer's body.
    std::string Command(const std::string& token, const std::string& cmd, const std::string& parm,
                        const std::string& value)
    {
        const std::string body = R"({"setparms":[{"setparm":{"stano":0,"equipno":0,"cmd":")" + cmd +
                                 R"(","cmdparm":")" + parm + R"(","value":")" + value + R"("}}]})";
        return kel::test::curl({"-H", "usr: op", "-H", "token: " + token, "--data-binary", body, Url("/setparm")})
            .body;
    }
    std::string Log(const std::string& module) const
    {
        return ReadFile(gateway->Root() / "logs" / (module + ".log"));
    }
    // The equipment numbers "/equipreq" lists for a new session.
    std::string EquipList()
    {
        const std::string token = Login();
        const Json::Value list = ParseAnswer(kel::test::curl({"-H", "usr: op", "-H", "token: " + token, "--data-binary",
                                                        R"({"equipident":{"type":"equip","filt":0}})",
                                                        Url("/equipreq")})
                                           .body);
        std::string numbers;
        for (const Json::Value& e : list["colequip"]["equips"])
            numbers += std::to_string(e["equip"]["no"].asUInt()) + " ";
        return numbers;
    }

    kel::test::ServerAway server;
    TestDb db;
    uint16_t port = 0;
    std::unique_ptr<GatewayProcess> gateway;
    std::unique_ptr<RtProbe> probe;
};

TEST_F(OutageReload, AWebReloadDuringAnOutageListensAgainOnceTheDatabaseIsBack)
{
    const std::string token = Login();
    ASSERT_FALSE(token.empty());
    server.Stop();
    EXPECT_EQ(Command(token, "EXPROC", "3", "RELOAD"), R"({"setparms":[{"setparm":{"ACK":1}}]})");
    ASSERT_TRUE(waitFor([&] { return !tcpListening(port); }, kPatience)) << "the reload ran";
    std::this_thread::sleep_for(3s);  // several tries, each a refusal
    EXPECT_FALSE(tcpListening(port)) << "nothing to serve without the database";
    const std::string waiting = "[warning] no database yet: trying again every 1 s in the background; the processor "
                                "\"网页服务\" loads once it is there";
    EXPECT_EQ(CountLines(Log("libwebface.so"), {waiting}), 1u) << Log("libwebface.so");

    server.Resume();
    EXPECT_TRUE(waitFor([&] { return tcpListening(port); }, kPatience)) << Log("libwebface.so");
    const std::string web = Log("libwebface.so");
    EXPECT_EQ(CountLines(web, {waiting}), 1u) << web;
    EXPECT_EQ(CountLines(web, {"[warning] the database answers after ", "loading the processor \"网页服务\""}), 1u)
        << web;
    EXPECT_EQ(CountLines(web, {"the processor \"网页服务\" is loaded and started"}), 1u) << web;
    EXPECT_EQ(EquipList(), "2 ") << "the equipment read again";
}

TEST_F(OutageReload, AFullReloadDuringAnOutageLoadsEverythingOnceTheDatabaseIsBack)
{
    ASSERT_FALSE(probe->AskUntil("GETYC 2 1", kel::test::Answered).empty()) << gateway->Console();
    const std::string token = Login();
    server.Stop();
    EXPECT_EQ(Command(token, "RELOADCONF", "ALL", ""),
              R"({"setparms":[{"setparm":{"ACK":1,"cmd":"RELOADCONF","cmdparm":"ALL"}}]})");
    ASSERT_TRUE(waitFor([&] { return CountLines(gateway->Console(), {"] 重载系统配置完成"}) == 1; }, kPatience))
        << gateway->Console();
    probe->Forget();
    std::this_thread::sleep_for(3s);  // several tries, each a refusal
    EXPECT_FALSE(tcpListening(port)) << "the web plug-in could not be loaded";
    EXPECT_EQ(probe->Ask("GETYC 2 1"), "") << "nor the driver";
    const std::string waiting = "[warning] no database yet: trying again every 1 s in the background; the "
                                "configuration loads once it is there";
    EXPECT_EQ(CountLines(Log("libcorehub.so"), {waiting}), 1u) << Log("libcorehub.so");

    server.Resume();
    EXPECT_TRUE(waitFor([&] { return tcpListening(port); }, kPatience)) << Log("libcorehub.so");
    EXPECT_FALSE(probe->AskUntil("GETYC 2 1", kel::test::Answered).empty()) << "the driver is back";
    EXPECT_EQ(EquipList(), "2 ") << "the equipment is back";
    const std::string core = Log("libcorehub.so");
    EXPECT_EQ(CountLines(core, {waiting}), 1u) << core;
    EXPECT_EQ(CountLines(core, {"[warning] the database answers after ", "loading the configuration"}), 1u) << core;
    EXPECT_EQ(CountLines(gateway->Console(), {"] 重载系统配置完成"}), 2u) << "the operator's and the return's";
}

}  // namespace
