// The remote-station guide (docs/remote-stations.md) against a real gateway, so that the guide
// cannot drift from the code: its ```sql blocks go into the database as written (the station's
// UDP port 9200 moved to a free one), the row of docs/web-api.md enables the web plug-in (on a
// free port instead of 10080), and its ```bash blocks that drive the station peer run as
// written (to the free port) while hubd runs the remote-station driver (its relay on a free
// port) and the web plug-in. The guide's alarm step, an analog value beyond its limit and a
// digital fault, must then store an alarm of each kind in ycyxevt, with the text the guide
// shows, and bring both to "/eventreq".
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gateway_process.h"
#include "guide_blocks.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using kel::test::FencedBlocks;
using kel::test::GatewayProcess;
using kel::test::ProcessResult;
using kel::test::ReadFile;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // a guard against a hang, not a pace
const std::string kSource = KEL_SOURCE_DIR;
const char* const kPassword = "guide-pw";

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

class RemoteStationsGuide : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    void Clear()
    {
        // No account rows: the default account "op" logs in with [ACCOUNT] DEFAULT_PASSWORD.
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "subsidiary", "ycyxevt",
                     "sysevt", "setevt", "yx_rec", "administrator", "admin_auth_group",
                     "admin_auth_group_consist", "admin_equip_group", "admin_equip_group_consist",
                     "admin_feature_group"});
    }

    // SQL as a site engineer feeds it to the database's client.
    void Load(const std::string& sql)
    {
        kel::test::ProcessOptions options;
        options.input = sql;
        ProcessResult loaded =
            kel::test::runProcess({kSource + "/scripts/testdb.sh", "sql", kel::test::testDbEnv().dir}, 60s, options);
        ASSERT_EQ(loaded.exitCode, 0) << sql << loaded.err;
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(webPort) + path; }

    TestDb db;
    uint16_t udpPort = kel::test::freeUdpPort();
    uint16_t webPort = kel::test::freeTcpPort();
};

TEST_F(RemoteStationsGuide, TheGuidesStationStoresAndShowsItsAlarms)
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
    kel::test::HttpAnswer login =
        kel::test::curl({"-d", std::string(R"({"usr":"op","pwd":")") + kPassword + R"("})", Url("/login")});
    ASSERT_EQ(login.status, 200) << login.body;
    Json::Value context;
    Json::Reader().parse(login.body, context);
    const std::string token = context["rtusercontext"]["token"].asString();
    ASSERT_FALSE(token.empty()) << login.body;

    // The station's lines of the guide, in order: its values, then its alarm step.
    std::vector<std::string> station;
    for (const std::string& block : FencedBlocks(guide, "bash"))
        if (block.find("station_sim.py serve") != std::string::npos)
            station.push_back(block);
    ASSERT_GE(station.size(), 2u) << "the station's values and its alarm step, each in a ```bash block";
    for (const std::string& block : station) {
        int n = 0;
        const std::string lines = Replaced(block, "\"to\":9200", "\"to\":" + std::to_string(udpPort), n);
        ASSERT_GT(n, 0) << block;
        kel::test::ProcessOptions options;
        options.workDir = kSource;  // the guide's lines name the peer from the project's folder
        ProcessResult run = kel::test::runProcess({"bash", "-c", lines}, 120s, options);
        ASSERT_EQ(run.exitCode, 0) << lines << run.out << run.err;
    }

    // One alarm of each kind stored, each with a text the guide shows.
    const std::string alarms = "FROM ycyxevt WHERE lvl_level >= 3 AND ycyx_type IN ('C', 'X')";
    ASSERT_TRUE(waitFor([&] { return db.scalar("SELECT COUNT(DISTINCT ycyx_type) " + alarms) == "2"; }, kPatience))
        << "an analog and a digital alarm in ycyxevt\n"
        << gateway.Console();
    const kel::test::Rows stored = db.query("SELECT ycyx_type, sta_n, equip_no, ycyx_no, event " + alarms);
    for (const kel::test::Row& r : stored)
        EXPECT_NE(guide.find(*r[4]), std::string::npos) << "stored text not shown in the guide: " << *r[4];

    // Each on "/eventreq" as an alarm of its point; the session's events gather over the calls.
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
        const kel::test::HttpAnswer a = kel::test::curl({"-H", "usr: op", "-H", "token: " + token, Url("/eventreq")});
        answers += a.body;
        Json::Value answer;
        Json::Reader().parse(a.body, answer);
        for (const Json::Value& e : answer["colevent"]["events"])
            events.push_back(e["event"]);
        return std::all_of(stored.begin(), stored.end(), shown);
    }, kPatience)) << "the stored alarms on /eventreq, which answered: " << answers;

    EXPECT_EQ(gateway.Interrupt(kPatience), 0) << gateway.Console();
}

}  // namespace
