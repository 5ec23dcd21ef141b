// The web API guide (docs/web-api.md) against a real gateway, so that the guide cannot drift
// from the code: the guide shows docs/web-quickstart.sh whole, its "enable" row starts the web
// plug-in (on a free port instead of 10080), and the script, run as a site engineer runs it
// against the demo station (sql/demo.sql read by the simulation driver), logs in, lists the
// equipment, reads live values and events, sends a command the driver follows, changes the
// password and logs in with the new one. It runs as the account every guide uses, "op" with
// the row that docs/install.md, "The first account", gives it (its SQL as written; the stored
// password stands in for the guide's "/modipwd"). A wrong password ends the script at its
// first step with the gateway's refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "gateway_process.h"
#include "guide_blocks.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kel::test::GatewayProcess;
using kel::test::ProcessResult;
using kel::test::ReadFile;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;
const std::string kSource = KEL_SOURCE_DIR;
const std::string kScript = kSource + "/docs/web-quickstart.sh";
// The stored form of the password "pw" under the account cipher's default key.
const char* const kStoredPw = "yxCGtwbPEq2aQvymG6G9YsRp5Py9x+1A";

// The answers the script printed, by step number ("== 3. ..." starts step 3): each line
// under a step's heading.
std::map<int, std::vector<std::string>> Steps(const std::string& out)
{
    static const std::regex heading(R"(^== (\d+)\. .*$)");
    std::map<int, std::vector<std::string>> steps;
    int step = 0;
    std::stringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, heading))
            step = std::stoi(m[1]);
        else if (step != 0)
            steps[step].push_back(line);
    }
    return steps;
}

class WebGuide : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "subsidiary", "ycyxevt",
                     "sysevt", "setevt", "administrator", "admin_auth_group", "admin_auth_group_consist",
                     "admin_equip_group", "admin_equip_group_consist", "admin_feature_group"});
        // The demo station, read by the simulation driver alone (its remote station is left out).
        const ProcessResult loaded = kel::test::FeedSql(ReadFile(kSource + "/sql/demo.sql"));
        ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
        db.exec("DELETE FROM exproc");
        db.exec("DELETE FROM equip WHERE communication_drv <> 'libmockfeed.so'");
        // "op" with its own row, as install.md's first account, and the password "pw".
        const std::string firstAccount = kel::test::FirstAccountSql(kSource);
        ASSERT_NE(firstAccount.find("'op'"), std::string::npos) << "install.md gives \"op\" a row: " << firstAccount;
        const ProcessResult added = kel::test::FeedSql(firstAccount);
        ASSERT_EQ(added.exitCode, 0) << firstAccount << added.err;
        db.exec("UPDATE administrator SET pwd = ? WHERE administrator = 'op'", {kStoredPw});
    }
    void TearDown() override
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "subsidiary", "administrator",
                     "admin_auth_group"});
    }

    // The script as the guide tells to run it, with these settings in its environment.
    ProcessResult RunScript(const std::vector<std::string>& env)
    {
        kel::test::ProcessOptions options;
        options.env = env;
        options.env.push_back("KEL_WEB=http://127.0.0.1:" + std::to_string(port));
        return kel::test::runProcess({"bash", kScript}, 120s, options);
    }

    TestDb db;
    uint16_t port = kel::test::freeTcpPort();
};

TEST_F(WebGuide, TheGuideShowsTheQuickStartScriptWhole)
{
    const std::string guide = ReadFile(kSource + "/docs/web-api.md");
    const std::string script = ReadFile(kScript);
    ASSERT_FALSE(script.empty());
    EXPECT_NE(guide.find("```bash\n" + script + "```\n"), std::string::npos)
        << "docs/web-api.md must show docs/web-quickstart.sh as it stands, in one bash block";
}

TEST_F(WebGuide, QuickStartRunsAsWrittenAgainstTheDemoStation)
{
    // The guide's row that enables the plug-in, on this test's port.
    const std::string row = kel::test::WebApiEnableRow(kSource, port);
    ASSERT_FALSE(row.empty()) << "the guide's exproc row, on port 10080";
    db.exec(row);

    GatewayProcess gateway({}, {"libwebface.so", "libmockfeed.so"});
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return kel::test::tcpListening(port); }, kPatience)) << gateway.Console();

    // A wrong password: the first step prints the refusal and the script ends.
    // The script's own account, "op", as the guide runs it.
    ProcessResult refused = RunScript({"KEL_PASSWORD=wrong"});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_EQ(Steps(refused.out)[1], std::vector<std::string>{"unauthorized"}) << refused.out;
    EXPECT_EQ(Steps(refused.out).size(), 1u) << refused.out;

    // After a failed login the gateway refuses the next one until 2 whole seconds have passed
    // (and an early one counts as another failure).
    std::this_thread::sleep_for(2s);
    ProcessResult run = RunScript({"KEL_PASSWORD=pw", "KEL_NEW_PASSWORD=pw-2"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    auto steps = Steps(run.out);
    ASSERT_EQ(steps[1].size(), 1u) << run.out;
    EXPECT_NE(steps[1][0].find(R"("usr":"op")"), std::string::npos) << steps[1][0];
    EXPECT_TRUE(std::regex_search(steps[1][0], std::regex(R"("token":"[A-Za-z0-9+/]{22}==")"))) << steps[1][0];
    // Twelve equipment of the demo, the generator last.
    ASSERT_EQ(steps[2].size(), 1u) << run.out;
    EXPECT_EQ(steps[2][0].rfind(R"({"colequip":{"equips":[{"equip":{)", 0), 0u) << steps[2][0];
    EXPECT_NE(steps[2][0].find(R"("no":12,)"), std::string::npos) << steps[2][0];
    // The mains distribution's three voltages and two digital points.
    ASSERT_EQ(steps[3].size(), 1u) << run.out;
    EXPECT_TRUE(std::regex_search(
        steps[3][0], std::regex(R"(^\{"equips":\[\{"equip":\{"no":1,"stat":\d+,"ycs":\[(\{"yc":\{"no":[123],"stat":\d+,"val":[-0-9.e]+\}\},?){3}\],"yxs":\[(\{"yx":\{"no":[12],"stat":\d+,"val":[01]\}\},?){2}\]\}\}\]\}$)")))
        << steps[3][0];
    // The recent events and what is new since: each an event list or nothing.
    ASSERT_EQ(steps[4].size(), 2u) << run.out;
    for (const std::string& answer : steps[4])
        EXPECT_TRUE(answer == "(empty answer)" || answer.rfind(R"({"colevent":{"events":[)", 0) == 0) << answer;
    // The command, accepted and followed by the driver: the demo's set point holds 22.5 and the
    // command is recorded.
    ASSERT_EQ(steps[5], std::vector<std::string>{R"({"setparms":[{"setparm":{"ACK":1}}]})"}) << run.out;
    EXPECT_TRUE(waitFor([&] {
        return db.scalar("SELECT COUNT(*) FROM setevt WHERE equip_no = 5 AND `operator` = 'op'") != "0";
    }, kPatience));
    // The password change, a login with the new password and that session's logout.
    ASSERT_EQ(steps[6].size(), 3u) << run.out;
    EXPECT_EQ(steps[6][0], R"({"success":true})");
    EXPECT_NE(steps[6][1].find(R"("usr":"op")"), std::string::npos) << steps[6][1];
    EXPECT_EQ(steps[6][2], R"({"success":true})");
    EXPECT_NE(db.scalar("SELECT pwd FROM administrator WHERE administrator = 'op'"), kStoredPw);
    // The first session outlived the change and logs out.
    EXPECT_EQ(steps[7], std::vector<std::string>{R"({"success":true})"}) << run.out;

    EXPECT_EQ(gateway.Interrupt(kPatience), 0) << gateway.Console();
}

}  // namespace
