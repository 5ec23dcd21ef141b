// The remote-station guide (docs/remote-stations.md) against a real gateway, so that the guide
// cannot drift from the code: its ```sql blocks go into the database as written (the station's
// UDP port 9200 moved to a free one), the row of docs/web-api.md enables the web plug-in (on a
// free port instead of 10080), and its ```bash blocks that drive the station peer run as
// written (to the free port) while hubd runs the remote-station driver (its relay on a free
// port) and the web plug-in. The guide's alarm step, an analog value beyond its limit and a
// digital fault, must then store an alarm of each kind in ycyxevt, with the text the guide
// shows, and bring both to "/eventreq". Then the station reports normal values again and the
// gateway takes a full reload while the alarm step's station runs: the reload forgets what
// the station announced, so its loop must announce again for the alarms to count once more.
// The account is the one every guide uses: "op", logged in first as the default account, then
// given its own row and password as docs/install.md, "The first account", shows; the duty
// roster of docs/sms-alarms.md (a guide read after this one, whose rows end the default account)
// goes in before the full reload, and "op" logs in after it all the same.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "guide_blocks.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using kel::test::CountLines;
using kel::test::FencedBlocks;
using kel::test::GatewayProcess;
using kel::test::LiveProcess;
using kel::test::ProcessResult;
using kel::test::ReadFile;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // a guard against a hang, not a pace
const std::string kSource = KEL_SOURCE_DIR;
const char* const kPassword = "guide-pw";      // [ACCOUNT] DEFAULT_PASSWORD
const char* const kOwnPassword = "guide-own-pw";  // what "op" sets with "/modipwd"
const std::string kAlarms = "FROM ycyxevt WHERE lvl_level >= 3 AND ycyx_type IN ('C', 'X')";

// text with every `from` replaced; how many were replaced goes to count.
std::string Replaced(std::string text, const std::string& from, const std::string& to, int& count)
{
    count = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++count;
    }
    return text;
}

// The station lines of block held before the loop's first round until a line comes on the
// standard input ("" when the block has no loop); how many commands go out before that goes
// to before.
std::string HeldBeforeLoop(const std::string& block, size_t& before)
{
    const size_t loop = block.find("\nfor ");
    if (loop == std::string::npos)
        return "";
    before = CountLines(block.substr(0, loop), {"echo '{"});
    return block.substr(0, loop + 1) + "read -r _ || exit 1\n" + block.substr(loop + 1);
}

class RemoteStationsGuide : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    void Clear()
    {
        // No account rows at first: the default account "op" logs in with [ACCOUNT] DEFAULT_PASSWORD.
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "subsidiary", "ycyxevt",
                     "sysevt", "setevt", "yx_rec", "administrator", "admin_auth_group",
                     "admin_auth_group_consist", "admin_equip_group", "admin_equip_group_consist",
                     "admin_feature_group"});
    }

    // SQL as a site engineer feeds it to the database's client.
    void Load(const std::string& sql)
    {
        const ProcessResult loaded = kel::test::FeedSql(sql);
        ASSERT_EQ(loaded.exitCode, 0) << sql << loaded.err;
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(webPort) + path; }

    // A session of "op" with its current password; "" when the login failed.
    std::string Login() const
    {
        kel::test::HttpAnswer login =
            kel::test::curl({"-d", R"({"usr":"op","pwd":")" + password + R"("})", Url("/login")});
        Json::Value context;
        Json::Reader().parse(login.body, context);
        return login.status == 200 ? context["rtusercontext"]["token"].asString() : "";
    }
    kel::test::HttpAnswer Post(const std::string& token, const std::string& path, const std::string& body) const
    {
        return kel::test::curl({"-X", "POST", "-H", "usr: op", "-H", "token: " + token, "-d", body, Url(path)});
    }

    // A station block of the guide, sent to this test's port.
    std::string ToOurPort(const std::string& block) const
    {
        int n = 0;
        const std::string lines = Replaced(block, "\"to\":9200", "\"to\":" + std::to_string(udpPort), n);
        EXPECT_GT(n, 0) << block;
        return lines;
    }
    void RunStation(const std::string& block) const
    {
        kel::test::ProcessOptions options;
        options.workDir = kSource;  // the guide's lines name the peer from the project's folder
        ProcessResult run = kel::test::runProcess({"bash", "-c", ToOurPort(block)}, 120s, options);
        ASSERT_EQ(run.exitCode, 0) << block << run.out << run.err;
    }

    // Waits until ycyxevt holds at least n rows of each kind (analog, digital) at levels.
    void WaitForEachKind(const GatewayProcess& gateway, const std::string& levels, const std::string& n,
                         const std::string& why)
    {
        EXPECT_TRUE(waitFor([&] {
            return db.scalar("SELECT COUNT(*) FROM (SELECT ycyx_type FROM ycyxevt WHERE " + levels +
                             " AND ycyx_type IN ('C', 'X') GROUP BY ycyx_type HAVING COUNT(*) >= " + n +
                             ") kinds") == "2";
        }, kPatience)) << why << "\n" << gateway.Console();
    }
    // The same for alarms; the stored alarms.
    kel::test::Rows WaitForAlarms(const GatewayProcess& gateway, const std::string& n, const std::string& why)
    {
        WaitForEachKind(gateway, "lvl_level >= 3", n, why);
        return db.query("SELECT ycyx_type, sta_n, equip_no, ycyx_no, event " + kAlarms);
    }

    // Reads "/eventreq" until each of stored was answered as an alarm of its point; the
    // session's events gather over the calls.
    void ExpectOnEventReq(const std::string& token, const kel::test::Rows& stored) const
    {
        std::vector<Json::Value> events;
        std::string answers;
        auto shown = [&](const kel::test::Row& r) {
            const std::string identify = *r[0] + *r[1] + "_" + *r[2] + "_" + *r[3];
            return std::any_of(events.begin(), events.end(), [&](const Json::Value& e) {
                return e["identify"].asString() == identify && e["event"].asString() == *r[4] &&
                       e["level"].asUInt() >= 3;
            });
        };
        EXPECT_TRUE(waitFor([&] {
            const kel::test::HttpAnswer a =
                kel::test::curl({"-H", "usr: op", "-H", "token: " + token, Url("/eventreq")});
            answers += a.body;
            Json::Value answer;
            Json::Reader().parse(a.body, answer);
            for (const Json::Value& e : answer["colevent"]["events"])
                events.push_back(e["event"]);
            return std::all_of(stored.begin(), stored.end(), shown);
        }, kPatience)) << "the stored alarms on /eventreq, which answered: " << answers;
    }

    // install.md's first account: "op" gets its row (the guide's SQL as written) and sets its
    // password through the default account's session; it logs in with it a few seconds later.
    void GiveOpItsRow(const std::string& token)
    {
        const std::string sql = kel::test::FirstAccountSql(kSource);
        ASSERT_NE(sql.find("'op'"), std::string::npos) << "install.md gives \"op\" a row: " << sql;
        Load(sql);
        ASSERT_EQ(Post(token, "/modipwd", kOwnPassword).body, R"({"success":true})");
        password = kOwnPassword;
        // A failed login holds the next one back for 2 s: try no faster.
        ASSERT_TRUE(waitFor([&] { return !Login().empty(); }, kPatience, 2100ms)) << "\"op\" with its own password";
    }

    TestDb db;
    std::string password = kPassword;
    uint16_t udpPort = kel::test::freeUdpPort();
    uint16_t webPort = kel::test::freeTcpPort();
};

TEST_F(RemoteStationsGuide, TheGuidesStationStoresAndShowsItsAlarmsAlsoAfterAFullReload)
{
    const std::string guide = ReadFile(kSource + "/docs/remote-stations.md");
    const std::vector<std::string> rows = FencedBlocks(guide, "sql");
    ASSERT_FALSE(rows.empty()) << "the guide's rows stand in ```sql blocks";
    int moved = 0;
    for (const std::string& block : rows) {
        int n = 0;
        Load(Replaced(block, "'9200'", "'" + std::to_string(udpPort) + "'", n));
        moved += n;
    }
    ASSERT_GT(moved, 0) << "the equipment rows name the UDP port 9200";
    ASSERT_NE(db.scalar("SELECT COUNT(*) FROM equip WHERE communication_drv = 'libfarstation.so'"), "0");

    // The web API guide's row that enables the plug-in, on this test's port.
    const std::string enable = kel::test::WebApiEnableRow(kSource, webPort);
    ASSERT_FALSE(enable.empty()) << "docs/web-api.md's exproc row, on port 10080";
    db.exec(enable);

    GatewayProcess gateway({{"ACCOUNT", {{"DEFAULT_PASSWORD", kPassword}}}}, {"libfarstation.so", "libwebface.so"});
    gateway.AddEnv("KEL_RELAY_PORT=0");  // the command relay on a free port
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return kel::test::tcpListening(webPort); }, kPatience)) << gateway.Console();
    std::string token = Login();
    ASSERT_FALSE(token.empty()) << gateway.Console();
    GiveOpItsRow(token);
    ASSERT_FALSE((token = Login()).empty()) << gateway.Console();

    // The station's lines of the guide, in order: its values, then its alarm step.
    std::vector<std::string> station;
    for (const std::string& block : FencedBlocks(guide, "bash"))
        if (block.find("station_sim.py serve") != std::string::npos)
            station.push_back(block);
    ASSERT_GE(station.size(), 2u) << "the station's values and its alarm step, each in a ```bash block";
    const std::string& values = station[0];
    const std::string& alarm = station[1];
    RunStation(values);
    RunStation(alarm);

    // One alarm of each kind stored, each with a text the guide shows.
    const kel::test::Rows stored = WaitForAlarms(gateway, "1", "an analog and a digital alarm in ycyxevt");
    for (const kel::test::Row& r : stored)
        EXPECT_NE(guide.find(*r[4]), std::string::npos) << "stored text not shown in the guide: " << *r[4];
    ExpectOnEventReq(token, stored);

    // Normal values again (the points restore), then the alarm step once more, its loop held
    // until the gateway has taken a full reload: what the station announced before the loop
    // is forgotten, and only what the loop itself sends can bring the alarms back.
    RunStation(values);
    WaitForEachKind(gateway, "lvl_level < 3", "1", "the restores of both points");
    size_t before = 0;
    const std::string held = HeldBeforeLoop(ToOurPort(alarm), before);
    ASSERT_FALSE(held.empty()) << "the alarm step's station sends in a loop: " << alarm;
    kel::test::ProcessOptions options;
    options.workDir = kSource;
    LiveProcess running({"bash", "-c", held}, options);
    ASSERT_TRUE(waitFor([&] { return CountLines(running.out(), {"\"ok\": true"}) >= before; }, kPatience))
        << held << running.out() << running.err();

    // The SMS guide's duty roster ("oncall"), read again with the accounts by the full reload.
    const std::string roster =
        kel::test::IndentedBlockStarting(ReadFile(kSource + "/docs/sms-alarms.md"), "INSERT INTO admin_timeg ");
    ASSERT_NE(roster.find("'oncall'"), std::string::npos) << "sms-alarms.md's duty roster: " << roster;
    Load(roster);

    const size_t reloads = CountLines(gateway.Console(), {"重载系统配置完成"});
    EXPECT_EQ(Post(token, "/setparm",
                   R"({"setparms":[{"setparm":{"stano":0,"equipno":0,"cmd":"RELOADCONF","cmdparm":"","value":""}}]})")
                  .body,
              R"({"setparms":[{"setparm":{"ACK":1,"cmd":"RELOADCONF"}}]})");
    ASSERT_TRUE(waitFor([&] { return CountLines(gateway.Console(), {"重载系统配置完成"}) > reloads; }, kPatience))
        << gateway.Console();
    // The reload ended the session, and read the roster's account beside "op"'s own: "op" logs
    // in still. The new session's "/eventreq" read once holds only what follows.
    ASSERT_TRUE(waitFor([&] { return !(token = Login()).empty(); }, kPatience)) << gateway.Console();
    kel::test::curl({"-H", "usr: op", "-H", "token: " + token, Url("/eventreq")});

    // Until the station announces again its equipment are unknown, as the guide shows them.
    const size_t line = guide.find(R"({"equips":[{"equip":{"no":10,"stat":12,)");
    EXPECT_NE(line, std::string::npos) << "the guide shows the equipment unknown";
    if (line != std::string::npos) {
        const std::string unknown = guide.substr(line, guide.find('\n', line) - line);
        const std::string ask = R"({"equips":[{"equip":{"no":10,"yc":[1]}},{"equip":{"no":11,"yc":[1],"yx":[1]}}]})";
        std::string shown;
        EXPECT_TRUE(waitFor([&] { return (shown = Post(token, "/equipvalue", ask).body) == unknown; }, kPatience))
            << "the station's equipment after the reload: " << shown;
    }

    ASSERT_TRUE(running.write("go\n"));
    const ProcessResult ran = running.wait(120s);
    ASSERT_EQ(ran.exitCode, 0) << held << ran.out << ran.err;
    ExpectOnEventReq(token, WaitForAlarms(gateway, "2", "the alarms stored again after the reload"));

    EXPECT_EQ(gateway.Interrupt(kPatience), 0) << gateway.Console();
}

}  // namespace
