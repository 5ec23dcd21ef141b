// The web plug-in's route table as its handlers see requests (no socket), with the plug-in
// initialised in this process through its own Dispatch against the private database and the
// processor test host's accounts and status words: the token, session and administrator
// checks, login by headers and by body with its sysevt rows and message 116, logout and a
// token used again, login and logout rows through a stop of the database, the equipment
// requests with rights and fingerprints, sheets, the command
// route with its preparation and rights, the password change and the alarm groups, the
// event routes, and the host routes (clock with stand-ins of its programs, service state,
// version, pictures).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/digest.h"
#include "common/event_item.h"
#include "common/string_util.h"
#include "common/time_text.h"
#include "common/time_value.h"
#include "equip_requests.h"
#include "host_info.h"
#include "host_standins.h"
#include "host_time.h"
#include "httpkit/routes.h"
#include "auth_mng.h"
#include "real_time_mng.h"
#include "session_token.h"
#include "web_clock.h"
#include "web_routes.h"
#include "web_test_support.h"
#include "webface_app.h"

namespace webface {
namespace {

using kel::test::ProcessorCore;
using kel::test::TestDb;
using namespace webface::test;
using namespace std::chrono_literals;

// Passed to host->initialize as the plug-in's process code.
constexpr unsigned kProcCode = 7;
// op: reads and writes 1..10, no system events; guest: reads 7; admin: everything.
const char* const kOpCtx = R"({"adminrole":0,"entry":"","equipsegs":[{"seg":{"attrib":3,"bgn":1,"end":10}}]})";
// The guest may read equipment 7 only.
const char* const kGuestCtx = R"({"adminrole":0,"equipsegs":[{"seg":{"attrib":1,"bgn":7,"end":7}}]})";
// An administrator role with no equipment segments; the tests give it every right, including the
// system commands.
const char* const kAdminCtx = R"({"adminrole":3,"entry":"home.xml"})";

// The scene folder and settings are shared by all tests of the suite; the database rows, host,
// sessions and routes are made again for each test.
class WebRoutes : public ::testing::Test {
protected:
    // Builds, once for the suite, a scene folder with files whose extensions are in different
    // cases, a file named only ".xml", files outside the folder and a link leading out of it, so
    // the sheet and picture tests can check what is served and what stays out.
    static void SetUpTestSuite()
    {
        namespace fs = std::filesystem;
        scene = new kel::test::TempDir;
        const std::string root = scene->path() + "/scene/";
        // The settings point SCENE at the temporary folder and must live for the whole suite,
        // because the handlers read the path when a request comes.
        settings = new AppSettings("[PATH]\nSCENE=" + root);
        fs::create_directories(root + "floor");
        fs::create_directories(scene->path() + "/outside");
        std::ofstream(root + "floor/a.XML") << "<a/>";
        std::ofstream(root + "b.js") << "var b;";
        std::ofstream(root + ".xml") << "{}";
        std::ofstream(scene->path() + "/outside/x.xml") << "secret";
        fs::create_directories(root + "icons");
        std::ofstream(root + "icons/a.SVG") << "<svg/>";
        std::ofstream(root + "a.bmp") << "BM";
        std::ofstream(scene->path() + "/outside/x.png") << "secret";
        // A link inside the folder pointing outside it; reading through it must be refused.
        fs::create_symlink(scene->path() + "/outside/x.png", root + "out.png");
    }
    // settings is deleted before scene, so nothing still names the folder when it is removed.
    static void TearDownTestSuite()
    {
        delete settings;
        delete scene;
    }

    void SetUp() override
    {
        // Emptied so the sysevt row counts and the exproc rows of each test start from zero.
        db.truncate({"exproc", "sysevt"});
        rows.equip(1, 5, "配电柜");
        rows.yc(1, 5, 1, "配电柜 温度", true, 3, "℃");
        rows.yc(1, 5, 2, "湿度");
        rows.yx(1, 5, 1, "配电柜门");
        rows.equip(1, 7, "水泵", R"({"type":"video","chans":[{"id":1,"name":"泵房"}]})");
        rows.equip(1, 15, "风机");
        host = MakeInProcessHost();
        ProcessorCore& core = ProcessorCore::instance();
        // The list of four paths goes with op's account: one path outside the scene folder and one
        // with no name before the extension.
        core.setUser("op", "secret", kOpCtx, {"floor/a.tvr", "b.js", ".tvr", "../outside/x.tvr"});
        core.setUser("guest", "guest", kGuestCtx);
        core.setUser("admin", "123", kAdminCtx);
        // Station 1, and the plug-in's own initialisation against the recording core; the routes
        // are registered after it succeeds.
        ASSERT_EQ(host->initialize(1, kProcCode).result, 0);
        handle_get(routes);
        handle_post(routes);
    }
    void TearDown() override
    {
        // Sessions of one test must not reach the next, and the static access limit of CAuthMng is
        // reset so failed logins in one test do not count in another.
        host->releaseAll();
        CAuthMng::ResetUserAccessMax();
    }

    httpkit::Response Call(const std::string& method, const std::string& path, httpkit::HeaderList headers,
                           const std::string& body = "", const std::string& peer = "127.0.0.1")
    {
        // The path serves as both the path and the target; the peer's port is fixed because the
        // handlers read only its address.
        httpkit::Request req(method, path, path, std::move(headers), body, peer, 40000);
        httpkit::Response res;
        routes.handle(req, res);
        return res;
    }
    httpkit::Response As(const std::string& user, const std::string& path, const std::string& body = "",
                         const std::string& method = "POST")
    {
        // A user that never logged in sends an empty token, because the map's operator[] inserts
        // an empty string.
        return Call(method, path, {{"usr", user}, {"token", tokens[user]}}, body);
    }
    std::string Login(const std::string& user, const std::string& pw)
    {
        // Logs in by body, not headers; the token is kept per user for later As calls.
        httpkit::Response res = Call("POST", "/login", {}, R"({"usr":")" + user + R"(","pwd":")" + pw + R"("})");
        EXPECT_EQ(res.status(), 200) << res.body();
        tokens[user] = Parse(res.body())["rtusercontext"]["token"].asString();
        return tokens[user];
    }
    std::vector<std::string> SysEvents()
    {
        std::vector<std::string> out;
        // Ordered by time, so logins and logouts are read in the order they happened.
        for (const kel::test::Row& r : db.query("SELECT `event` FROM sysevt ORDER BY `time`"))
            out.push_back(*r[0]);
        return out;
    }

    static kel::test::TempDir* scene;
    static AppSettings* settings;
    TestDb db;
    EquipRows rows{db};
    std::unique_ptr<kel::test::ProcessorHost> host;
    httpkit::Routes routes;
    std::map<std::string, std::string> tokens;
};
kel::test::TempDir* WebRoutes::scene = nullptr;
AppSettings* WebRoutes::settings = nullptr;

// A missing or empty token gives 400, text that is not a token 500, and a well-formed token of no
// session, or another user's token, 401; methods a route does not take answer 404.
TEST_F(WebRoutes, TokenSessionAndAdministratorChecks)
{
    Login("op", "secret");
    Login("admin", "123");
    struct Case {
        std::string method, path;
        httpkit::HeaderList headers;
        int status;
        std::string body;
    } cases[] = {
        {"GET", "/eventreq", {{"usr", "op"}}, 400, "bad request"},
        {"GET", "/eventall", {{"usr", "op"}, {"token", ""}}, 400, "bad request"},
        {"GET", "/eventreq", {{"usr", "op"}, {"token", "ab$d"}}, 500, "Internal server error."},
        {"GET", "/eventreq", {{"usr", "op"}, {"token", CSessionToken::Generate().text()}}, 401, "unauthorized"},
        {"GET", "/eventreq", {{"usr", "op"}, {"token", "AAAA"}}, 401, "unauthorized"},
        {"GET", "/eventreq", {{"usr", "admin"}, {"token", tokens["op"]}}, 401, "unauthorized"},
        {"POST", "/equipvalue", {{"usr", "op"}}, 401, "unauthorized"},
        {"PUT", "/equipvalue", {{"usr", "op"}, {"token", tokens["op"]}}, 404, "Not found."},
        {"GET", "/equipvalue", {{"usr", "op"}, {"token", tokens["op"]}}, 404, "Not found."},
        {"POST", "/who", {{"usr", "op"}, {"token", tokens["op"]}}, 401, "unauthorized"},
        {"GET", "/who", {{"usr", "op"}, {"token", tokens["admin"]}}, 401, "unauthorized"},
        {"POST", "/setparm", {{"usr", "op"}}, 401, "unauthorized"},
        {"POST", "/modipwd", {{"usr", "op"}}, 401, "unauthorized"},
        {"POST", "/alarmequipgroup", {{"usr", "op"}}, 401, "unauthorized"},
        {"POST", "/scene", {{"usr", "admin"}, {"token", tokens["op"]}}, 404, "not found"},
        // The history requests need a session; "/power" an administrator.
        {"POST", "/dataread", {{"usr", "op"}}, 401, "unauthorized"},
        {"POST", "/dataupdate", {{"usr", "admin"}, {"token", tokens["op"]}}, 401, "unauthorized"},
        {"GET", "/dataread", {{"usr", "op"}, {"token", tokens["op"]}}, 404, "Not found."},
        {"POST", "/power", {{"usr", "op"}, {"token", tokens["op"]}}, 401, "unauthorized"},
        {"GET", "/power", {{"usr", "admin"}, {"token", tokens["admin"]}}, 404, "Not found."},
    };
    // Each case checks both the status and the exact body text, so a change of the messages fails
    // here too.
    for (const Case& c : cases) {
        httpkit::Response res = Call(c.method, c.path, c.headers);
        EXPECT_EQ(res.status(), c.status) << c.method << " " << c.path;
        EXPECT_EQ(res.body(), c.body) << c.method << " " << c.path;
    }
    httpkit::Response who = As("admin", "/who", "", "GET");
    ASSERT_EQ(who.status(), 200);
    EXPECT_EQ(who.header("Content-Type"), "application/json");
    Json::Value list = Parse(who.body());
    // op and admin logged in above, so the list has exactly their two sessions.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["user"], "op");
    EXPECT_EQ(list[0]["from"], "127.0.0.1");
    // 19 characters is the length of the "YYYY-MM-DD HH:MM:SS" form.
    EXPECT_EQ(list[0]["login"].asString().size(), 19u);
}

// Header names choose the hash: "passwd" MD5, "password" SM3 and "pwd" plain; SM3 wins when both
// are given, and a body is read only for POST and only when it is a JSON object with a string
// "usr".
TEST_F(WebRoutes, LoginByHeadersAndByBody)
{
    struct Case {
        const char* what;
        std::string method;
        httpkit::HeaderList headers;
        std::string body;
        int status;
    } cases[] = {
        {"headers, MD5", "GET", {{"usr", "op"}, {"passwd", md5_encode("secret", "md5")}}, "", 200},
        {"headers, SM3 wins over MD5", "GET",
         {{"usr", "op"}, {"passwd", "bad"}, {"password", Sm3Hex("secret")}}, "", 200},
        {"headers, plain", "ANY", {{"usr", "op"}, {"pwd", "secret"}}, "", 200},
        {"a body's plain password replaces a header's", "POST",
         {{"usr", "op"}, {"passwd", md5_encode("wrong", "md5")}}, R"({"usr":"op","pwd":"secret"})", 200},
        {"a body's SM3 password", "POST", {}, R"({"usr":"op","password":")" + Sm3Hex("secret") + R"("})", 200},
        {"a body that is not JSON: the headers", "POST", {{"usr", "op"}, {"pwd", "secret"}}, "not json", 200},
        {"a body without a string usr: the headers", "POST", {{"usr", "op"}, {"pwd", "secret"}},
         R"({"usr":5,"pwd":"wrong"})", 200},
        {"a body outside POST is not read", "GET", {{"usr", "op"}, {"pwd", "secret"}},
         R"({"usr":"op","pwd":"wrong"})", 200},
        {"no user", "POST", {{"pwd", "secret"}}, "", 401},
        {"an unknown user", "POST", {{"usr", "nobody"}, {"pwd", "secret"}}, "", 401},
    };
    // Every case answers with op's context, since each successful login is as op.
    for (const Case& c : cases) {
        httpkit::Response res = Call(c.method, "/login", c.headers, c.body);
        EXPECT_EQ(res.status(), c.status) << c.what << ": " << res.body();
        if (c.status == 200) {
            EXPECT_EQ(res.header("Content-Type"), "application/json") << c.what;
            EXPECT_EQ(Parse(res.body())["rtusercontext"]["usr"], "op") << c.what;
        }
    }
    // Each login left a row: the client's address is the peer, or a local proxy's header.
    Call("POST", "/login", {{"usr", "guest"}, {"pwd", "guest"}, {"x-forwarded-ip", "10.9.8.7"}});
    Call("POST", "/login", {{"usr", "guest"}, {"pwd", "guest"}, {"x-forwarded-ip", "10.9.8.7"}}, "",
         "192.0.2.5");
    std::vector<std::string> rows = SysEvents();
    // Eight successful op logins plus the two guest logins give ten rows.
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0], "\"op\"登录系统，源自:127.0.0.1");
    EXPECT_EQ(rows[8], "\"guest\"登录系统，源自:10.9.8.7");
    EXPECT_EQ(rows[9], "\"guest\"登录系统，源自:192.0.2.5");

    // Message 116 also for a client that connects directly.
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(Call("POST", "/login", {{"usr", "guest"}, {"pwd", "w" + std::to_string(i)}}, "", "198.51.100.7")
                      .status(),
                  401);
    std::vector<kel::test::RaisedEvent> events = ProcessorCore::instance().events();
    ASSERT_EQ(events.size(), 1u);
    std::unique_ptr<CEventItem> e(CEventItem::fromJson(events[0].json));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->event, "\"guest\"自\"198.51.100.7\"频繁尝试登录");
}

// Without a token, or with text that is not a token, logout answers 200 with an empty body;
// another user's token gives 401; only the user's own token ends the session, after which that
// token is refused everywhere.
TEST_F(WebRoutes, LogoutAndATokenUsedAgain)
{
    Login("op", "secret");
    Login("admin", "123");
    httpkit::Response res = Call("POST", "/logout", {{"usr", "op"}});
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(res.body(), "");
    EXPECT_EQ(Call("ANY", "/logout", {{"usr", "op"}, {"token", "AAAA"}}).body(), "");  // not a token
    EXPECT_EQ(Call("POST", "/logout", {{"usr", "op"}, {"token", tokens["admin"]}}).status(), 401);
    res = As("op", "/logout", "", "GET");
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(res.body(), R"({"success":true})");
    EXPECT_EQ(As("op", "/equipvalue", "{}").status(), 401);
    EXPECT_EQ(As("op", "/logout").status(), 401);
    EXPECT_EQ(As("admin", "/equipvalue", "{}").status(), 200);  // another session stays
    std::vector<std::string> rows = SysEvents();
    // Two logins and one logout give three rows.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], "\"op\"注销登录");
}

TEST_F(WebRoutes, LoginAndLogoutRowsWaitForTheDatabaseWithTheirOwnTimes)
{
    Login("op", "secret");
    ASSERT_EQ(SysEvents().size(), 1u);
    auto now = [] { return CTime::GetCurrentTime().Format("%Y-%m-%d %H:%M:%S"); };
    // Stops the database while the sessions change, so their sysevt rows cannot be written at
    // once.
    kel::test::ServerAway away;
    away.Stop();
    const std::string from = now();
    Login("admin", "123");
    // The logout still succeeds while the database is away; its row waits like the login's.
    EXPECT_EQ(As("op", "/logout").body(), R"({"success":true})");
    const std::string until = now();
    // Two seconds put a gap between "until" and "back", so a row stamped at write time would fall
    // outside the window checked below.
    std::this_thread::sleep_for(2s);  // so that the time of a late write shows
    const std::string back = now();
    away.Resume();

    // The manager's cycle writes them, in order, with the times of the login and the logout.
    CRealTimeMng* mng = webApp()->ManagerAs<CRealTimeMng>();
    ASSERT_NE(mng, nullptr);
    // Both timers start now; each turn of the cycle below tries to write the waiting rows.
    CRealTimeMng::CycleTimers timers{CWebClock::Get().SteadyNow(), CWebClock::Get().SteadyNow()};
    const std::string sql = "SELECT `event`, DATE_FORMAT(`time`, '%Y-%m-%d %H:%i:%s') FROM sysevt";
    // Polls every 100 ms for up to 30 s, running one cycle per poll, until all three rows are in.
    ASSERT_TRUE(kel::test::waitFor(
        [&] {
            mng->CycleTurn(timers);
            return db.query(sql).size() == 3;
        },
        30s, 100ms));
    const kel::test::Rows rows = db.query(sql);  // no key: in the order written
    EXPECT_EQ(rows[1][0], "\"admin\"登录系统，源自:127.0.0.1");
    EXPECT_EQ(rows[2][0], "\"op\"注销登录");
    // Rows 1 and 2 must carry the times the login and logout happened, between "from" and "until",
    // and so before "back", when they could first be written.
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_GE(*rows[i][1], from) << i;
        EXPECT_LE(*rows[i][1], until) << i;
        EXPECT_LT(*rows[i][1], back) << i;
    }
}

TEST_F(WebRoutes, EquipmentRequestsWithRightsAndFingerprints)
{
    ProcessorCore& core = ProcessorCore::instance();
    core.setEquipStatus(5, 0x01);
    core.setEquipStatus(7, 0);
    core.setEquipStatus(15, 0);
    core.setYC(5, 1, 21.5f, 0);
    core.setYC(5, 2, 60.0f, 0x400);
    core.setYX(5, 1, 1, 0);
    CRealTimeMng* mng = realTimeMng();
    ASSERT_NE(mng, nullptr);
    mng->RenewData();
    Login("op", "secret");
    Login("guest", "guest");

    // YC "2" is a string, YC 9 does not exist, equipment 15 is outside op's range and 6 does not
    // exist: the answer keeps only equipment 5 with YC 1 and YX 1.
    httpkit::Response res = As("op", "/equipvalue",
                               R"({"equips":[{"equip":{"no":5,"yc":[1,"2",9],"yx":[1]}},{"equip":{"no":15}},)"
                               R"({"equip":{"no":6}}]})");
    ASSERT_EQ(res.status(), 200);
    EXPECT_EQ(res.header("Content-Type"), "application/json");
    EXPECT_EQ(res.body(), R"({"equips":[{"equip":{"no":5,"stat":1,"ycs":[{"yc":{"no":1,"stat":0,"val":21.5}}],)"
                          R"("yxs":[{"yx":{"no":1,"stat":0,"val":1}}]}}]})");
    // The guest cannot read equipment 5, so the list is empty; an empty request list or a
    // non-object body gives an empty body.
    EXPECT_EQ(As("guest", "/equipvalue", R"({"equips":[{"equip":{"no":5,"yc":[1]}}]})").body(), R"({"equips":[]})");
    EXPECT_EQ(As("guest", "/equipvalue", R"({"equips":[]})").body(), "");
    EXPECT_EQ(As("guest", "/equipvalue", "[]").body(), "");

    // Unlike "/equipvalue", "/equipinfo" takes numbers given as strings, and answers in the order
    // asked: YC 2 first.
    Json::Value info = Parse(As("op", "/equipinfo", R"({"equips":[{"equip":{"no":5,"yc":["2",1],"yx":["1"]}}]})").body());
    const Json::Value& e5 = info["equips"][0]["equip"];
    EXPECT_EQ(e5["trait"], 16);  // writable, not configurable
    EXPECT_EQ(e5["ycs"][0]["yc"]["no"], 2);
    EXPECT_EQ(e5["ycs"][1]["yc"]["trait"], 16);  // a command, and the equipment writable
    EXPECT_EQ(e5["ycs"][1]["yc"]["enum"]["1"], "开");
    EXPECT_EQ(e5["yxs"][0]["yx"]["trait"], 16);
    EXPECT_EQ(e5["yxs"][0]["yx"]["on"], "打开");
    // Channel 2 does not exist, so only channel 1 is answered; the guest only reads, so trait is
    // 0.
    info = Parse(As("guest", "/equipinfo", R"({"equips":[{"equip":{"no":7,"chan":[1,2]}}]})").body());
    EXPECT_EQ(info["equips"][0]["equip"]["trait"], 0);
    EXPECT_EQ(info["equips"][0]["equip"]["chans"][0]["chan"]["nm"], "泵房");
    EXPECT_EQ(info["equips"][0]["equip"]["chans"].size(), 1u);

    // The list and its fingerprint: stable under status changes, new after a rename.
    auto list = [&](const std::string& user, const std::string& ident, unsigned filt = 0) {
        return As(user, "/equipreq",
                  R"({"equipident":{"type":"equip","filt":)" + std::to_string(filt) + R"(,"ident":")" + ident + "\"}}")
            .body();
    };
    Json::Value l = Parse(list("op", ""));
    ASSERT_EQ(l["colequip"]["equips"].size(), 2u);  // 5 and 7 of 1..10 exist
    const std::string ident = l["colequip"]["ident"].asString();
    // A four-character fingerprint; sending it back unchanged gives an empty body because nothing
    // changed.
    ASSERT_EQ(ident.size(), 4u);
    EXPECT_EQ(l["colequip"]["equips"][0]["equip"]["ycs"], 2);
    EXPECT_EQ(list("op", ident), "");
    // The status changes but the fingerprint does not, so the unfiltered list is still current;
    // the alarm-filtered list does list equipment 5 now.
    core.setEquipStatus(5, 0x43);
    mng->RenewData();
    EXPECT_EQ(list("op", ident), "");
    EXPECT_EQ(Parse(list("op", "", 1))["colequip"]["equips"].size(), 1u);  // alarm: in the filtered list
    db.exec("UPDATE equip SET equip_nm='总配电柜' WHERE equip_no=5");
    // The database is renamed first and the change then told through EQUIPCONF, which makes the
    // fingerprint change.
    ASSERT_EQ(host->setParm("EQUIPCONF", "UPDATE_EQUIP", R"([{"equip_no":5,"update":{"equip_nm":"总配电柜"}}])").result, 0);
    EXPECT_NE(list("op", ident), "");
    // Equipment 7, the guest's one, has status 0, so the filtered list is empty.
    EXPECT_EQ(Parse(list("guest", "", 1))["colequip"]["equips"].size(), 0u);
    // The type "equips" is not known, so nothing is answered.
    EXPECT_EQ(As("op", "/equipreq", R"({"equipident":{"type":"equips","filt":0}})").body(), "");

    // One equipment's points: names without the equipment's name in front.
    db.exec("UPDATE equip SET equip_nm='配电柜' WHERE equip_no=5");
    host->setParm("EQUIPCONF", "UPDATE_EQUIP", R"([{"equip_no":5,"update":{"equip_nm":"配电柜"}}])");
    mng->RenewData();
    auto body = [&](const std::string& user, const std::string& id, unsigned filt = 0) {
        return As(user, "/equipreq",
                  R"({"equipident":{"type":"equip","filt":)" + std::to_string(filt) + R"(,"parent":"5","ident":")" +
                      id + "\"}}")
            .body();
    };
    Json::Value b = Parse(body("op", ""));
    EXPECT_EQ(b["equip"]["no"], 5);
    // The equipment's name "配电柜" is cut from the front of "配电柜 温度", leaving the space before "温度";
    // names that do not start with it stay whole.
    EXPECT_EQ(b["equip"]["ycs"][0]["yc"]["nm"], " 温度");
    EXPECT_EQ(b["equip"]["ycs"][1]["yc"]["nm"], "湿度");
    EXPECT_EQ(b["equip"]["yxs"][0]["yx"]["nm"], "门");
    EXPECT_EQ(b["equip"]["ycs"][0]["yc"]["val"], 21.5);
    const std::string bodyIdent = b["equip"]["ident"].asString();
    core.setYC(5, 1, 30.0f, 0);
    mng->RenewData();
    EXPECT_EQ(Parse(body("op", bodyIdent))["equip"]["ycs"][0]["yc"]["val"], 30.0);  // current: fresh values
    EXPECT_EQ(body("op", "1234"), "");                                               // stale: nothing
    // With filter 1, only YC 2 (status 0x400) is listed and the "yxs" member is left out entirely.
    Json::Value alarms = Parse(body("op", "", 1));
    EXPECT_EQ(alarms["equip"]["ycs"].size(), 1u);  // only YC 2 is in alarm
    EXPECT_FALSE(alarms["equip"].isMember("yxs"));
    // For an equipment the user cannot read, the answer has only the number and the fingerprint
    // "FFFF".
    EXPECT_EQ(body("guest", "1234"), R"({"equip":{"ident":"FFFF","no":5}})");  // not readable
}

// Until the first refresh after a start or a "RELOAD" (and for an equipment added) nothing is
// known yet: a point answers "value not valid" (512) and an equipment "state unknown" (8), in
// "/equipvalue" and in the list filtered for trouble, never "all well" with 0.0.
TEST_F(WebRoutes, BeforeTheFirstRefreshPointsAreNotValidAndEquipmentUnknown)
{
    ProcessorCore& core = ProcessorCore::instance();
    core.setEquipStatus(5, 0x44);  // in alarm at level 4
    core.setEquipStatus(7, 0);
    core.setYC(5, 1, 35.5f, 0xC00);
    core.setYX(5, 1, 1, 0);
    const std::string values = R"({"equips":[{"equip":{"no":5,"yc":[1],"yx":[1]}}]})";
    // Collects (number, status) from the list filtered for trouble, as op sees it.
    const auto troubled = [&] {
        std::vector<std::pair<unsigned, unsigned>> out;  // (number, status)
        const Json::Value list =
            Parse(As("op", "/equipreq", R"({"equipident":{"type":"equip","filt":1}})").body());
        for (const Json::Value& e : list["colequip"]["equips"])
            out.emplace_back(e["equip"]["no"].asUInt(), e["equip"]["val"].asUInt());
        return out;
    };
    using Troubled = std::vector<std::pair<unsigned, unsigned>>;
    // The same checks run after the start and again after a RELOAD, because both leave nothing
    // read.
    for (const std::string when : {"the start", "a RELOAD"}) {
        SCOPED_TRACE(when);
        if (when == "a RELOAD") {
            ASSERT_EQ(host->setParm("RELOAD", "", "").result, 0);
        }
        Login("op", "secret");  // a reload ends the sessions
        Json::Value e = Parse(As("op", "/equipvalue", values).body())["equips"][0]["equip"];
        EXPECT_EQ(e["stat"], 8);
        EXPECT_EQ(e["ycs"][0]["yc"]["stat"], 512);
        EXPECT_EQ(e["yxs"][0]["yx"]["stat"], 512);
        // Before the refresh, equipment 7 is listed too, as unknown (8), although the core holds 0
        // for it.
        EXPECT_EQ(troubled(), (Troubled{{5, 8}, {7, 8}}));

        CRealTimeMng* mng = realTimeMng();
        ASSERT_NE(mng, nullptr);
        mng->RenewData();
        e = Parse(As("op", "/equipvalue", values).body())["equips"][0]["equip"];
        // After the refresh the core's words arrive as they are: 0x44 for the equipment and 0xC00
        // for the YC.
        EXPECT_EQ(e["stat"], 0x44);
        EXPECT_EQ(e["ycs"][0]["yc"]["stat"], 0xC00);
        EXPECT_EQ(e["ycs"][0]["yc"]["val"], 35.5);
        EXPECT_EQ(e["yxs"][0]["yx"]["stat"], 0);
        EXPECT_EQ(e["yxs"][0]["yx"]["val"], 1);
        EXPECT_EQ(troubled(), (Troubled{{5, 0x44}}));
    }
    rows.equip(1, 9, "新风机");
    rows.yc(1, 9, 1, "新风机 风速");
    ASSERT_EQ(host->setParm("EQUIPCONF", "ADD_EQUIP", R"([{"equip_no":9}])").result, 0);
    // The added equipment 9 is unknown until the next refresh, while 5 keeps its read status.
    EXPECT_EQ(troubled(), (Troubled{{5, 0x44}, {9, 8}}));
    const Json::Value added =
        Parse(As("op", "/equipvalue", R"({"equips":[{"equip":{"no":9,"yc":[1]}}]})").body())["equips"][0]["equip"];
    EXPECT_EQ(added["ycs"][0]["yc"]["stat"], 512);
}

// "/equipvalue" writes its answer straight into text: it must be the JSON writer's form.
TEST_F(WebRoutes, EquipValueAnswersInTheJsonWritersForm)
{
    CRealTimeMng* mng = realTimeMng();
    ASSERT_NE(mng, nullptr);
    // A rights object built by hand with adminRole 1, so no session or login is needed.
    CUsrRights admin;
    admin.adminRole = 1;
    const std::string request = R"({"equips":[{"equip":{"no":5,"yc":[2,1],"yx":[1]}},{"equip":{"no":7,"yc":[1]}}]})";
    // Covers zero, negative zero, fractions that are not exact in binary, very large and very
    // small values, the float maximum and the smallest normal float.
    for (float v : {0.0f, -0.0f, 21.5f, 0.1f, -3.7f, 1e20f, 1e-7f, 100.0f, 12345678.0f, 3.4e38f, 1.17549435e-38f}) {
        ProcessorCore::instance().setYC(5, 1, v, 0);
        ProcessorCore::instance().setYC(5, 2, -v, 0x400);
        // The largest status word checks that an unsigned 32-bit value is written whole.
        ProcessorCore::instance().setEquipStatus(5, 0xFFFFFFFFu);
        mng->RenewData();
        std::string answer;
        AnswerEquipValue(*mng, admin, request, answer);
        // Parsing and rewriting with the JSON writer must reproduce the answer byte for byte.
        EXPECT_EQ(WriteCompactJson(Parse(answer)), answer) << v;
        // ycs[1] is YC 1 because the answer follows the request's order [2, 1]; the float must
        // come back unchanged.
        EXPECT_EQ(Parse(answer)["equips"][0]["equip"]["ycs"][1]["yc"]["val"].asFloat(), v);
    }
}

TEST_F(WebRoutes, SheetsWithTheirContentTypes)
{
    Login("op", "secret");
    struct Case {
        std::string path;
        std::string type;
        std::string body;
    } cases[] = {
        {"floor/a.XML", "application/xml", "<a/>"},
        {"b.js", "application/javascript", "var b;"},
        {".xml", "application/json", "{}"},
        {"../outside/x.xml", "application/xml", ""},  // leaves the scene folder: nothing
    };
    for (const Case& c : cases) {
        httpkit::Response res = As("op", "/scene", R"({"path":")" + c.path + "\"}");
        EXPECT_EQ(res.status(), 200) << c.path;
        EXPECT_EQ(res.header("Content-Type"), c.type) << c.path;
        EXPECT_EQ(res.body(), c.body) << c.path;
    }
    httpkit::Response res = As("op", "/scene", "not json");
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(res.header("Content-Type"), "");
}

TEST_F(WebRoutes, CommandRoutePreparationAndRights)
{
    Login("op", "secret");
    Login("admin", "123");
    ProcessorCore& core = ProcessorCore::instance();
    // Wraps the given elements in the "setparms" list and posts them as the given user.
    auto send = [&](const std::string& user, const std::string& elements) {
        return As(user, "/setparm", R"({"setparms":[)" + elements + "]}");
    };
    // Builds one element; numbers are put in as written, so passing "\"1\"" makes the station a
    // JSON string.
    auto el = [](const std::string& sta, const std::string& equip, const std::string& cmd, const std::string& parm = "",
                 const std::string& value = "") {
        return R"({"setparm":{"stano":)" + sta + R"(,"equipno":)" + equip + R"(,"cmd":")" + cmd + R"(","cmdparm":")" +
               parm + R"(","value":")" + value + R"("}})";
    };
    struct Case {
        const char* what;
        std::string user;
        std::string elements;
        std::string answer;
        std::vector<std::string> sent;  // "user|sta|equip|main|minor|value"
    } cases[] = {
        {"an empty list", "op", "", "", {}},
        {"SETC of equipment 5 on station 0: the local station", "op", el("0", "5", "SETC", "3", "21"),
         R"({"setparms":[{"setparm":{"ACK":1}}]})", {"op|1|5|SETC|3|21"}},
        {"a lower-case command keeps its case", "op", el("0", "5", "setc", "3", "1"),
         R"({"setparms":[{"setparm":{"ACK":1}}]})", {"op|1|5|setc|3|1"}},
        {"RELOADCONF by an administrator repeats the command", "admin", el("0", "0", "RELOADCONF", "ALL"),
         R"({"setparms":[{"setparm":{"ACK":1,"cmd":"RELOADCONF","cmdparm":"ALL"}}]})", {"admin|1|0|RELOADCONF|ALL|"}},
        {"RELOADCONF by another user is refused and not sent", "op", el("0", "0", "RELOADCONF"),
         R"({"setparms":[{"setparm":{"ACK":0}}]})", {}},
        {"a system command outside the list keeps station 0", "admin", el("0", "0", "ALARMTEST", "", "x"),
         R"({"setparms":[{"setparm":{"ACK":1}}]})", {"admin|0|0|ALARMTEST||x"}},
        {"OUTPUT_MESSAGE needs an administrator, also for an equipment", "op", el("1", "5", "OUTPUT_MESSAGE"),
         R"({"setparms":[{"setparm":{"ACK":0}}]})", {}},
        {"elements without numbers are left out", "admin",
         el("\"1\"", "0", "ALARMTEST") + "," + el("-1", "0", "ALARMTEST") + "," + R"({"setparm":5})" + "," +
             el("2", "0", "SETWORKMODE", "", "3"),
         R"({"setparms":[{"setparm":{"ACK":1}}]})", {"admin|2|0|SETWORKMODE||3"}},
        {"EVTPROCDESCR of a readable equipment's event by a user", "op",
         el("1", "0", "EVTPROCDESCR", "", "{\\\"identify\\\":\\\"E1_5\\\",\\\"procTime\\\":\\\"2024-05-06 10:00:00\\\"}"),
         R"({"setparms":[{"setparm":{"ACK":1}}]})",
         {R"(op|1|0|EVTPROCDESCR||{"identify":"E1_5","procTime":"2024-05-06 10:00:00"})"}},
        {"EVTPROCDESCR of an event the user may not see", "op",
         el("1", "0", "EVTPROCDESCR", "", "C1_15_2//2024/05/06 10:00:00//3//高//3//张三//处理//0"),
         R"({"setparms":[{"setparm":{"ACK":0}}]})", {}},
        {"EVTPROCDESCR of a system event by a user without system events", "op",
         el("1", "0", "EVTPROCDESCR", "", "{\\\"identify\\\":\\\"S1_x\\\"}"), R"({"setparms":[{"setparm":{"ACK":0}}]})",
         {}},
    };
    // Each case starts from a cleared core, and op's account is set again after the clear, so only
    // this case's commands are compared.
    for (const Case& c : cases) {
        core.clear();
        ProcessorCore::instance().setUser("op", "secret", kOpCtx);
        // Worked: SETC on station 0 is sent on station 1, the local station, while ALARMTEST,
        // outside that list, keeps station 0.
        httpkit::Response res = send(c.user, c.elements);
        EXPECT_EQ(res.status(), 200) << c.what;
        EXPECT_EQ(res.header("Content-Type"), "application/json") << c.what;
        EXPECT_EQ(res.body(), c.answer) << c.what;
        std::vector<std::string> sent;
        for (const kel::test::RaisedCommand& cmd : core.commands())
            sent.push_back(cmd.user + "|" + std::to_string(cmd.sta) + "|" + std::to_string(cmd.target) + "|" + cmd.main +
                           "|" + cmd.minor + "|" + cmd.value);
        // Refused commands are not sent at all, so their list is empty, while the answer still has
        // an ACK of 0 for each.
        EXPECT_EQ(sent, c.sent) << c.what;
    }

    // The processing record: 8 pieces take the request's time, 9 the given one, 7 give null.
    core.clear();
    // The pieces are separated by "//": eight pieces take the request's time as procTime, nine
    // take the eighth piece as procTime, and seven are sent as "null"; the lower-case command is
    // prepared the same way.
    send("admin", el("1", "0", "EVTPROCDESCR", "", "C1_5_2//2024/05/06 10:00:00//3//高//3//张三//处理//7") + "," +
                      el("1", "0", "evtprocdescr", "", "C1_5_2//t//3//高//3//张三//处理//2024-05-06 11:00:00//9") +
                      "," + el("1", "0", "EVTPROCDESCR", "", "a//b//c//d//e//f//g"));
    std::vector<kel::test::RaisedCommand> cmds = core.commands();
    ASSERT_EQ(cmds.size(), 3u);
    Json::Value eight = Parse(cmds[0].value);
    EXPECT_EQ(eight["identify"], "C1_5_2");
    EXPECT_EQ(eight["time"], "2024/05/06 10:00:00");
    EXPECT_EQ(eight["level"], 3);
    EXPECT_EQ(eight["event"], "高");
    EXPECT_EQ(eight["alarmscheme"], 3);
    EXPECT_EQ(eight["duty"], "张三");
    EXPECT_EQ(eight["proc"], "处理");
    EXPECT_EQ(eight["flag"], 7);
    EXPECT_EQ(eight["procTime"].asString().size(), 19u);
    Json::Value nine = Parse(cmds[1].value);
    EXPECT_EQ(nine["procTime"], "2024-05-06 11:00:00");
    EXPECT_EQ(nine["flag"], 9);
    EXPECT_EQ(cmds[2].value, "null");

    // The core refuses: ACK 0, the other elements still go.
    core.clear();
    // The core now refuses every command: both elements are still sent, each answered with ACK 0.
    core.setUpSetParamResult(0);
    EXPECT_EQ(send("admin", el("1", "0", "ALARMTEST") + "," + el("1", "5", "SETC")).body(),
              R"({"setparms":[{"setparm":{"ACK":0}},{"setparm":{"ACK":0}}]})");
    EXPECT_EQ(core.commands().size(), 2u);
    // A body that is not JSON answers nothing.
    EXPECT_EQ(As("op", "/setparm", "not json").body(), "");
}

TEST_F(WebRoutes, PasswordChangeAndAlarmGroups)
{
    Login("op", "secret");
    // The body is the new password as plain text, not JSON.
    httpkit::Response res = As("op", "/modipwd", "newpw");
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(res.body(), R"({"success":true})");
    EXPECT_EQ(ProcessorCore::instance().password("op"), "newpw");
    ProcessorCore::instance().setUser("op", "elsewhere", kOpCtx);
    // The password held by the core was changed after login, so the change is refused and said so
    // in the body.
    EXPECT_EQ(As("op", "/modipwd", "again").body(), R"({"success":false})");  // refused: said so

    const std::string request = R"({"subject":"s","identification":"v","concerns":["g"],)"
                                R"("catalog":[{"id":"g","equips":[{"no":5,"yc":[9]}]}]})";
    res = As("op", "/alarmequipgroup", request);
    EXPECT_EQ(res.status(), 200);
    // The answer's "content" repeats the concerns that were taken.
    EXPECT_EQ(res.body(), R"({"content":["g"],"success":true})");
    EXPECT_EQ(As("op", "/alarmequipgroup", "not json").status(), 401);
    // Subjects "s" to "s4" are accepted, four in all for this session; a fifth is refused with
    // 401.
    for (const char* s : {"s2", "s3", "s4"})
        EXPECT_EQ(As("op", "/alarmequipgroup", std::string(R"({"subject":")") + s +
                                                   R"(","identification":"","concerns":[]})")
                      .status(),
                  200);
    EXPECT_EQ(As("op", "/alarmequipgroup", R"({"subject":"s5","identification":"","concerns":[]})").status(), 401);
}

TEST_F(WebRoutes, EventRoutes)
{
    Login("op", "secret");
    Login("guest", "guest");
    CEventItem alarm = MakeEvent("E1_5", 0x100 | (3u << 2), CTime::GetCurrentTime(), "配电柜告警");
    // procEvent returns 1 when the plug-in takes the event.
    ASSERT_EQ(host->procEvent(alarm.toJsonText()), 1);
    httpkit::Response res = As("op", "/eventreq", "", "GET");
    ASSERT_EQ(res.status(), 200);
    EXPECT_EQ(res.header("Content-Type"), "application/json");
    Json::Value events = Parse(res.body())["colevent"]["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"]["event"], "配电柜告警");
    // The event was handed out once, so a second request gets 200 with no body and no type.
    res = As("op", "/eventreq", "", "GET");
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(res.body(), "");
    EXPECT_EQ(res.header("Content-Type"), "");
    EXPECT_EQ(As("guest", "/eventreq", "", "GET").body(), "");  // equipment 5 is not the guest's
    EXPECT_EQ(Parse(As("op", "/eventall", "", "GET").body())["colevent"]["events"].size(), 1u);
    EXPECT_EQ(As("guest", "/eventall", "", "GET").body(), "");
}

TEST_F(WebRoutes, HostClockServiceVersionAndPictures)
{
    Login("op", "secret");
    Login("admin", "123");
    test::HostStandIns bin;
    bin.write("timesyncd.conf", "[Time]\nNTP=a.example\n");
    bin.write("status", "Local time: Mon 2024-05-06 07:08:09 CST\nTime zone: Asia/Shanghai (CST, +0800)\n"
                        "NTP service: active\n");
    bin.write("zones", "");
    const CHostClock clock(bin.file("timesyncd.conf"), 0);
    CHostClock::Set(&clock);
    const std::string state =
        R"("datetime":"2024-05-06 07:08:09","server":"a.example","success":true,"synchronize":true,)"
        R"("synchronized":false,"timezone":"Asia/Shanghai"})";
    struct Case {
        const char* user;  // "" no token
        std::string body;
        int status;
        std::string answer;
    } cases[] = {
        {"", "{}", 401, "unauthorized"},
        {"op", "{}", 200, "{" + state},
        {"op", R"({"synchronize":false,"datetime":"2024-05-06 07:08:09"})", 401, "unauthorized"},
        {"admin", "", 500, "internal server error"},
        {"admin", "[1]", 500, "internal server error"},
        {"admin", R"({"synchronize":true})", 200, R"({"success":false})"},
        {"admin", R"({"synchronize":false,"datetime":"2024-05-06 07:08:09|-u"})", 200, R"({"success":false})"},
        {"admin", R"({"synchronize":true,"server":"a.example","timezone":"Mars/Base"})", 200, R"({"success":false})"},
        {"admin", R"({"synchronize":true,"server":"a.example"})", 200, "{" + state},
        {"admin", R"({"list-timezones":true})", 200, R"({"success":true})"},
    };
    for (const Case& c : cases) {
        httpkit::Response res = *c.user != '\0' ? As(c.user, "/timedatectl", c.body) : Call("POST", "/timedatectl", {}, c.body);
        EXPECT_EQ(res.status(), c.status) << c.user << " " << c.body;
        EXPECT_EQ(res.body(), c.answer) << c.user << " " << c.body;
    }
    // Nothing above changed anything: the refused fields ran no setter.
    for (const char* ran : {"set-", "date[", "systemctl"})
        EXPECT_EQ(bin.calls().find(ran), std::string::npos) << bin.calls();
    // A timedatectl that cannot work (no systemd) ends with status 1: no state, no success.
    bin.write("status", "Failed to connect to bus: Host is down\n");
    // With the exit code 1 the status text is not read, so the answer is only success false.
    bin.write("status-rc", "1");
    EXPECT_EQ(As("op", "/timedatectl", "{}").body(), R"({"success":false})");
    CHostClock::Set(nullptr);

    ProcessorCore::instance().setServiceState(R"([{"name":"hubd","state":1}])");
    // "/service" refuses op with 401.
    EXPECT_EQ(As("op", "/service", "").status(), 401);
    EXPECT_EQ(As("admin", "/service", "", "GET").body(), R"([{"name":"hubd","state":1}])");
    // A text that does not fit the 4096-byte buffer with its end is dropped.
    for (size_t length : {4095u, 4096u, 5000u}) {
        // Worked: 4095 bytes plus the end fit the 4096-byte buffer and are answered whole; 4096
        // and 5000 do not, and the body is empty.
        ProcessorCore::instance().setServiceState(std::string(length, 'x'));
        EXPECT_EQ(As("admin", "/service").body().size(), length < 4096 ? length : 0u) << length;
    }
    ProcessorCore::instance().setServiceState("[]");
    // "/power" refusals (the accepted command, which ends the process, is tested end to end);
    // a process that does not run as root refuses even an administrator.
    if (geteuid() == 0) {
        // An empty body gives 500; an unknown command name or a non-string command gives success
        // false.
        EXPECT_EQ(As("admin", "/power", "").status(), 500);
        EXPECT_EQ(As("admin", "/power", R"({"cmd":"Reboot"})").body(), R"({"success":false})");
        EXPECT_EQ(As("admin", "/power", R"({"cmd":5})").body(), R"({"success":false})");
    } else {
        // Without root the route refuses even an administrator with 401.
        EXPECT_EQ(As("admin", "/power", R"({"cmd":"reboot"})").status(), 401);
    }
    // "/hwquery" needs a session; a name that leaves its folder answers 500 and shows no file
    // content.
    EXPECT_EQ(Call("POST", "/hwquery", {}, "kernel").status(), 401);
    httpkit::Response probe = As("op", "/hwquery", "kernel");
    EXPECT_EQ(probe.status(), 200);
    EXPECT_FALSE(Parse(probe.body())["release"].asString().empty()) << probe.body();
    probe = As("op", "/hwquery", "../../etc/passwd");
    EXPECT_EQ(probe.status(), 500);
    EXPECT_EQ(probe.body().find("root:"), std::string::npos);
    // "/sysinfo" and "/version" need no session.
    httpkit::Response info = Call("GET", "/sysinfo", {});
    EXPECT_EQ(info.header("Content-Type"), "application/json");
    EXPECT_EQ(Parse(info.body())["version"]["version"], "2.3.2");
    EXPECT_EQ(Call("GET", "/version", {}).body(), getCompileTimeVersionInfo("2.3.2"));

    // Pictures: GET needs no session, keeps its extension list and stays in the scene folder.
    const std::string root = scene->path() + "/scene/";
    struct Get {
        std::string path;
        int status;
        std::string body;
    } gets[] = {
        {"/image/icons/a.SVG", 200, ""},
        {"/image/a.bmp", 404, "not found"},
        {"/image/../outside/x.png", 404, "File not found."},
        {"/image//etc/x.png", 404, "File not found."},
        {"/image/out.png", 404, "File not found."},  // a link out of the folder
        {"/image/missing.png", 404, "File not found."},
    };
    for (const Get& g : gets) {
        httpkit::Response res = Call("GET", g.path, {});
        EXPECT_EQ(res.status(), g.status) << g.path;
        EXPECT_EQ(res.body(), g.body) << g.path;
    }
    // The response names the canonical path of the file to send instead of a body.
    EXPECT_EQ(Call("GET", "/image/icons/a.SVG", {}).file(), std::filesystem::canonical(root + "icons/a.SVG").string());

    // POST: the client's copy is current when its length and date fit; else the file.
    struct stat st {};
    ASSERT_EQ(stat((root + "icons/a.SVG").c_str(), &st), 0);
    // The date is the file's modification time in the text form the route compares against.
    const std::string date = TimeToStr(CTime(static_cast<unsigned>(st.st_mtime)));
    EXPECT_EQ(Call("POST", "/image", {}, R"({"path":"icons/a.SVG"})").status(), 401);
    auto post = [&](const std::string& body) { return As("op", "/image", body); };
    // "<svg/>" is 6 bytes, so with a matching length and date the client's copy is current and no
    // file is sent.
    httpkit::Response res = post(R"({"path":"icons/a.SVG","date":")" + date + R"(","len":6})");
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(res.file(), "");
    EXPECT_NE(post(R"({"path":"icons/a.SVG","date":")" + date + R"(","len":7})").file(), "");
    EXPECT_NE(post(R"({"path":"icons/a.SVG","date":"2000-01-01 00:00:00","len":6})").file(), "");
    // No length, a path leaving the folder, the link, or a body that is not JSON each answer 404
    // "not found".
    for (const std::string& bad : {std::string(R"({"path":"icons/a.SVG","date":")") + date + "\"}",
                                   std::string(R"({"path":"../outside/x.png","date":"2099-01-01 00:00:00","len":6})"),
                                   std::string(R"({"path":"out.png","date":"2099-01-01 00:00:00","len":6})"),
                                   std::string("not json")}) {
        res = post(bad);
        EXPECT_EQ(res.status(), 404) << bad;
        EXPECT_EQ(res.body(), "not found") << bad;
    }
}

}  // namespace
}  // namespace webface
