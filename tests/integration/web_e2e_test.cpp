// The web API end to end with curl: the real hubd loads libwebface.so from its exproc row and
// the recording test driver librtprobe.so, against the private MariaDB with the core's own
// accounts (an administrator, a user who may write equipment 1-10, one who may only read
// them). Logins by headers (MD5) and by body, the equipment list, values that change as the
// driver pushes them, an alarm reaching "/eventreq", "SETC" reaching the driver for the user
// with the write right and refused without it, "RELOADCONF" by the administrator, "/setparm"
// without a token, a token used after logout, and Ctrl-C stopping the server with the daemon.
// The history requests: a digital series with every change of its day, elements with a bad
// interval or window left out at once, and a curve correction by rights.
// The host routes: pictures with escaped and plain ".." never leave the scene folder, and
// "/power" by the administrator ends hubd, which runs a stand-in of "reboot" once.
// The default account of an empty account table logs in only with [ACCOUNT] DEFAULT_PASSWORD,
// never with an empty credential in any login form, and says so once per process when unset,
// a full reload included.
// The port is a free one found at run time.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "gateway_process.h"
#include "json_answer.h"
#include "probe_answers.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using kel::test::GatewayProcess;
using kel::test::HttpAnswer;
using kel::test::IniSections;
using kel::test::RtProbe;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;

Json::Value Parse(const std::string& text)
{
    return kel::test::ParseAnswer(text);
}

// The stored form of the password "pw" under the account cipher's default key.
const char* const kStoredPw = "yxCGtwbPEq2aQvymG6G9YsRp5Py9x+1A";
// MD5 of "pw".
const char* const kPwMd5 = "8fe4c11451281c094a6578e6ddbf5eed";

class WebGateway : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc", "ycyxevt", "sysevt",
                     "setevt", "yx_rec", "administrator", "admin_auth_group", "admin_auth_group_consist",
                     "admin_equip_group", "admin_equip_group_consist", "admin_feature_group"});
        db.exec("INSERT INTO admin_auth_group VALUES (1, '管理员', 3), (2, '操作员', 0), (3, '观察员', 0)");
        db.exec("INSERT INTO admin_equip_group VALUES (10)");
        db.exec("INSERT INTO admin_equip_group_consist VALUES (10, 1, 1, 10)");
        db.exec("INSERT INTO admin_auth_group_consist VALUES (2, 1, 10, 3), (3, 1, 10, 1)");
        int id = 0;
        for (auto [name, group] : {std::pair{"boss", 1}, {"writer", 2}, {"reader", 3}})
            db.exec("INSERT INTO administrator (admin_id, dept_id, administrator, pwd, auth_group_id, valid_bgn, "
                    "valid_end) VALUES (?, 1, ?, ?, ?, '2000-01-01 00:00:00', '2099-12-31 00:00:00')",
                    {std::to_string(++id), name, kStoredPw, std::to_string(group)});

        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, alarm_scheme) "
                "VALUES (1, 2, '空调', 'librtprobe.so', 7)");
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
                "lvl_level, alarm_scheme, set_no) VALUES (1, 2, 1, '设定温度', 0, 100, 0, 100, 0, 0, 1), "
                "(1, 2, 2, '回风温度', 0, 100, 0, 100, 0, 0, 0)");
        db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no, yx_nm, level_d, level_r, alarm_scheme, evt_01, evt_10) "
                "VALUES (1, 2, 1, '故障', 0, 5, 3, '故障报警', '故障恢复')");
        db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, set_type, main_instruction, "
                "minor_instruction, record, action, value, reactive_time) VALUES "
                "(1, 2, 1, '给定', 'C', 'SETYC', '1', 1, '', '', 1)");
        port = kel::test::freeTcpPort();
        db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm, required) "
                "VALUES (3, '网页服务', 'libwebface.so', ?, 0)",
                {"{\"serviceport\":" + std::to_string(port) + ",\"cyc\":500}"});
    }
    void TearDown() override
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "exproc", "administrator", "admin_auth_group",
                     "admin_auth_group_consist", "admin_equip_group", "admin_equip_group_consist"});
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // A request with the session headers of user (none for an empty user).
    HttpAnswer Ask(const std::string& path, const std::string& user = "", const std::string& body = "",
                   const std::string& method = "POST")
    {
        std::vector<std::string> args = {"-X", method};
        if (!user.empty())
            args.insert(args.end(), {"-H", "usr: " + user, "-H", "token: " + tokens[user]});
        if (!body.empty())
            args.insert(args.end(), {"--data-binary", body});
        args.push_back(Url(path));
        return kel::test::curl(args);
    }
    static std::string Token(const HttpAnswer& a) { return Parse(a.body)["rtusercontext"]["token"].asString(); }
    static std::string SetParm(unsigned equip, const std::string& cmd, const std::string& parm,
                               const std::string& value)
    {
        return R"({"setparms":[{"setparm":{"stano":1,"equipno":)" + std::to_string(equip) + R"(,"cmd":")" + cmd +
               R"(","cmdparm":")" + parm + R"(","value":")" + value + R"("}}]})";
    }

    TestDb db;
    uint16_t port = 0;
    std::map<std::string, std::string> tokens;
};

TEST_F(WebGateway, SessionsValuesAlarmsAndCommands)
{
    GatewayProcess gateway({}, {"libwebface.so", "testplugins/librtprobe.so"});
    gateway.AddEnv("RTPROBE_DIR=" + (gateway.Root() / "run").string());
    RtProbe probe(gateway.Root() / "run");
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    const std::string started = "启动WEB服务(" + std::to_string(port) + ")";
    ASSERT_TRUE(waitFor([&] { return gateway.Console().find(started) != std::string::npos; }, kPatience))
        << gateway.Console();

    // Login by headers with an MD5 digest, and by body with the plain password.
    HttpAnswer a = kel::test::curl({"-H", "usr: writer", "-H", std::string("passwd: ") + kPwMd5, Url("/login")});
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.headers["content-type"], "application/json");
    tokens["writer"] = Token(a);
    ASSERT_EQ(tokens["writer"].size(), 24u) << a.body;
    a = Ask("/login", "", R"({"usr":"reader","pwd":"pw"})");
    ASSERT_EQ(a.status, 200) << a.body;
    tokens["reader"] = Token(a);
    a = Ask("/login", "", R"({"usr":"boss","pwd":"pw"})");
    ASSERT_EQ(a.status, 200) << a.body;
    tokens["boss"] = Token(a);
    EXPECT_EQ(Ask("/login", "", R"({"usr":"reader","pwd":"wrong"})").status, 401);

    // The equipment list.
    a = Ask("/equipreq", "reader", R"({"equipident":{"type":"equip","filt":0}})");
    ASSERT_EQ(a.status, 200);
    const Json::Value list = Parse(a.body)["colequip"]["equips"];
    ASSERT_EQ(list.size(), 1u) << a.body;
    EXPECT_EQ(list[0]["equip"]["nm"], "空调");
    EXPECT_EQ(list[0]["equip"]["ycs"], 2);

    // Values that change as the driver pushes them (the web view refreshes every 500 ms).
    ASSERT_EQ(probe.AskUntil("YC 2 21.5,30", [](const std::string& s) { return !s.empty(); }), "ok 0");
    const std::string values = R"({"equips":[{"equip":{"no":2,"yc":[1,2]}}]})";
    auto valueShown = [&](double v) {
        return waitFor([&] {
            return Parse(Ask("/equipvalue", "reader", values).body)["equips"][0]["equip"]["ycs"][0]["yc"]["val"] == v;
        }, kPatience);
    };
    EXPECT_TRUE(valueShown(21.5));
    probe.Ask("YC 2 23.5,30");
    EXPECT_TRUE(valueShown(23.5));

    // An alarm reaches the sessions that may see the equipment.
    probe.Ask("YX 2 1");
    Json::Value alarm;
    EXPECT_TRUE(waitFor([&] {
        const Json::Value answer = Parse(Ask("/eventreq", "writer", "", "GET").body);
        for (const Json::Value& e : answer["colevent"]["events"])
            if (e["event"]["identify"] == "X1_2_1")
                alarm = e["event"];
        return !alarm.isNull();
    }, kPatience));
    EXPECT_EQ(alarm["level"], 5);
    EXPECT_NE(alarm["event"].asString().find("故障报警"), std::string::npos) << alarm["event"].asString();

    // SETC reaches the driver for a user with the write right, not for one without it.
    a = Ask("/setparm", "writer", SetParm(2, "SETC", "1", "25"));
    EXPECT_EQ(a.body, R"({"setparms":[{"setparm":{"ACK":1}}]})");
    EXPECT_TRUE(waitFor([&] { return probe.Ask("LOG").find("SETYC") != std::string::npos; }, kPatience));
    a = Ask("/setparm", "reader", SetParm(2, "SETC", "1", "26"));
    EXPECT_EQ(a.body, R"({"setparms":[{"setparm":{"ACK":0}}]})");
    EXPECT_EQ(probe.Ask("LOG").find("26"), std::string::npos) << probe.Ask("LOG");

    // Without a token the command route refuses; a system command needs an administrator.
    EXPECT_EQ(Ask("/setparm", "", SetParm(2, "SETC", "1", "27")).status, 401);
    EXPECT_EQ(Ask("/setparm", "writer", SetParm(0, "RELOADCONF", "", "")).body,
              R"({"setparms":[{"setparm":{"ACK":0}}]})");

    // A token used after its logout.
    EXPECT_EQ(Ask("/logout", "reader").body, R"({"success":true})");
    EXPECT_EQ(Ask("/equipvalue", "reader", values).status, 401);
    EXPECT_EQ(Ask("/eventreq", "reader", "", "GET").status, 401);

    // RELOADCONF by the administrator.
    a = Ask("/setparm", "boss", SetParm(0, "RELOADCONF", "", ""));
    EXPECT_EQ(a.body, R"({"setparms":[{"setparm":{"ACK":1,"cmd":"RELOADCONF"}}]})");
    EXPECT_TRUE(waitFor([&] { return gateway.Console().find("重载系统配置完成") != std::string::npos; }, kPatience))
        << gateway.Console();

    const int status = gateway.Interrupt(kPatience);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(kel::test::tcpListening(port));
    // Each login and the logout left a row.
    EXPECT_EQ(*db.scalar("SELECT COUNT(*) FROM sysevt WHERE `event` LIKE '%登录系统%'"), "3");
    EXPECT_EQ(*db.scalar("SELECT COUNT(*) FROM sysevt WHERE `event` LIKE '%注销登录%'"), "1");
}

TEST_F(WebGateway, TheDefaultAccountNeedsItsSetPasswordInEveryLoginForm)
{
    // No account: the core makes the default administrator "op".
    db.truncate({"administrator"});
    const std::string told = "the default account \"op\" has no password and cannot log in: set [ACCOUNT] "
                             "DEFAULT_PASSWORD in ";
    const std::string password = "Op-2026!";
    struct Case {
        const char* what;
        std::vector<std::string> request;  // curl's options before the URL
        int withPassword;                   // the answer while DEFAULT_PASSWORD holds password
    };
    const auto body = [](const std::string& json) { return std::vector<std::string>{"--data-binary", json}; };
    const std::vector<Case> cases = {
        {"the right password", body(R"({"usr":"op","pwd":")" + password + R"("})"), 200},
        {"an empty pwd", body(R"({"usr":"op","pwd":""})"), 401},
        {"no pwd", body(R"({"usr":"op"})"), 401},
        {"only the usr header", {"-H", "usr: op"}, 401},
        {"an empty MD5 form", body(R"({"usr":"op","passwd":""})"), 401},
        {"a wrong password", body(R"({"usr":"op","pwd":"op"})"), 401},
    };
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "DEFAULT_PASSWORD set" : "DEFAULT_PASSWORD unset");
        IniSections settings;
        if (set)
            settings["ACCOUNT"] = {{"DEFAULT_PASSWORD", password}};
        GatewayProcess gateway(settings, {"libwebface.so", "testplugins/librtprobe.so"});
        gateway.AddEnv("RTPROBE_DIR=" + (gateway.Root() / "run").string());
        RtProbe probe(gateway.Root() / "run");
        ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
        const std::string started = "启动WEB服务(" + std::to_string(port) + ")";
        ASSERT_TRUE(waitFor([&] { return gateway.Console().find(started) != std::string::npos; }, kPatience))
            << gateway.Console();
        bool refusedLast = false;
        for (const Case& c : cases) {
            // The plug-in refuses any login of a name within a second of its last failure:
            // each case waits that out, so every answer is the core's own.
            if (refusedLast)
                std::this_thread::sleep_for(2100ms);
            std::vector<std::string> args = c.request;
            args.push_back(Url("/login"));
            const HttpAnswer a = kel::test::curl(args);
            EXPECT_EQ(a.status, set ? c.withPassword : 401) << c.what << ": " << a.body;
            if (a.status == 200) {
                EXPECT_EQ(Parse(a.body)["rtusercontext"]["adminrole"], 1) << a.body;
            } else {
                EXPECT_EQ(a.body, "unauthorized") << c.what;  // as for a wrong password
            }
            refusedLast = a.status != 200;
        }
        // A full reload makes a new account manager, which says nothing again.
        probe.Command("RELOADCONF", "ALL", "");
        EXPECT_TRUE(waitFor([&] { return gateway.Console().find("重载系统配置完成") != std::string::npos; },
                            kPatience))
            << gateway.Console();
        EXPECT_NE(gateway.Interrupt(kPatience), -1);
        // Said once per process, on the console and in the core's log, only while no password is set.
        EXPECT_EQ(kel::test::CountLines(gateway.Console(), {told}), set ? 0u : 1u) << gateway.Console();
        const std::string log = kel::test::ReadFile(gateway.Root() / "logs" / "libcorehub.so.log");
        EXPECT_EQ(kel::test::CountLines(log, {told}), set ? 0u : 1u) << log;
    }
}

TEST_F(WebGateway, HistoryReadsAndCorrections)
{
    // The history below is of 2024: the core's event writer purges yx_rec rows older than
    // CURDATARECDAYS shortly after start (and the curve recorder its samples), which under load
    // can come after the rows went in. A retention of a century keeps them.
    GatewayProcess gateway({{"PARAMETER", {{"CURDATARECDAYS", "36500"}}}},
                           {"libwebface.so", "testplugins/librtprobe.so"});
    gateway.AddEnv("RTPROBE_DIR=" + (gateway.Root() / "run").string());
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    const std::string started = "启动WEB服务(" + std::to_string(port) + ")";
    ASSERT_TRUE(waitFor([&] { return gateway.Console().find(started) != std::string::npos; }, kPatience))
        << gateway.Console();
    for (const char* user : {"boss", "writer", "reader"}) {
        HttpAnswer a = Ask("/login", "", std::string(R"({"usr":")") + user + R"(","pwd":"pw"})");
        ASSERT_EQ(a.status, 200) << a.body;
        tokens[user] = Token(a);
    }
    // The history goes in once the gateway runs, so that nothing of its start touches it.
    db.truncate({"cur_rec", "cur_data_day", "yx_rec"});
    // The fault YX: off before the day, then five changes within it.
    db.exec("INSERT INTO yx_rec (equip_no, yx_no, `value`, `time`) VALUES (2, 1, 0, '2024-02-29 23:00:00'), "
            "(2, 1, 1, '2024-03-01 02:00:00'), (2, 1, 0, '2024-03-01 05:00:00'), (2, 1, 1, '2024-03-01 09:00:00'), "
            "(2, 1, 0, '2024-03-01 14:00:00'), (2, 1, 1, '2024-03-01 20:00:00'), (2, 1, 0, '2024-03-02 03:00:00')");
    // A day curve of YC 2: 1.0 at 00:10, 2.0 at 00:20 (little-endian second and float).
    db.exec("INSERT INTO cur_rec (sta_n, equip_no, yc_no, tmdate, `data`, lastsec) VALUES "
            "(1, 2, 2, '2024-03-01 00:00:00', 0x580200000000803FB004000000000040, 1200)");

    const std::string day = R"("from":"2024-03-01 00:00:00","to":"2024-03-02 00:00:00")";
    const std::string digital = R"({"sta_n":1,"equip_no":2,"yx_no":1,"interval":60,)" + day + "}";
    HttpAnswer a = Ask("/dataread", "reader", "[" + digital + "]");
    ASSERT_EQ(a.status, 200);
    Json::Value answer = Parse(a.body);
    ASSERT_EQ(answer.size(), 1u) << a.body;
    std::string states;
    for (const Json::Value& v : answer[0]["value"])
        states += std::to_string(v.asInt());
    EXPECT_EQ(states, "0011100001111100000011111");
    EXPECT_EQ(answer[0]["time"][24], 86400);

    // A negative interval, one whose seconds pass 32 bits and an inverted window add nothing,
    // and the request is answered at once.
    const std::string bad = R"({"sta_n":1,"equip_no":2,"yx_no":1,"interval":-5,)" + day + R"(},)" +
                            R"({"sta_n":1,"equip_no":2,"yc_no":2,"interval":-5,)" + day + R"(},)" +
                            R"({"sta_n":1,"equip_no":2,"yx_no":1,"interval":1000000000,)" + day + R"(},)" +
                            R"({"sta_n":1,"equip_no":2,"yc_no":2,"from":"2024-03-02 00:00:00","to":"2024-03-01 00:00:00"},)" +
                            R"({"sta_n":1,"equip_no":2,"yx_no":1,"from":"2024-03-02 00:00:00","to":"2024-03-01 00:00:00"},)" +
                            R"(7,{"equip_no":2,"yx_no":1})";
    a = kel::test::curl({"-X", "POST", "-H", "usr: reader", "-H", "token: " + tokens["reader"], "--data-binary",
                         "[" + bad + "," + digital + "]", Url("/dataread")},
                        5s);
    ASSERT_EQ(a.status, 200) << a.exitCode;
    answer = Parse(a.body);
    ASSERT_EQ(answer.size(), 1u) << a.body;
    EXPECT_EQ(answer[0]["yx_no"], 1);
    EXPECT_EQ(Ask("/dataread", "reader", R"({"sta_n":1})").body, "");

    // Corrections need the configure right: the reader and the writer change nothing.
    const std::string correction = R"({"sta_n":1,"equip_no":2,"yc_no":2,"time":"2024-03-01 00:10:00","value":1234.567})";
    const std::string stored = *db.scalar("SELECT HEX(`data`) FROM cur_rec WHERE yc_no=2");
    EXPECT_EQ(Ask("/dataupdate", "reader", correction).body, R"({"success":false})");
    EXPECT_EQ(Ask("/dataupdate", "writer", correction).body, R"({"success":false})");
    EXPECT_EQ(*db.scalar("SELECT HEX(`data`) FROM cur_rec WHERE yc_no=2"), stored);
    EXPECT_EQ(Ask("/dataupdate", "boss", correction).body, R"({"success":true})");

    // The raw day reads the corrected value back exactly.
    a = Ask("/dataread", "reader", R"([{"sta_n":1,"equip_no":2,"yc_no":2,)" + day + "}]");
    answer = Parse(a.body);
    ASSERT_EQ(answer.size(), 1u) << a.body;
    ASSERT_EQ(answer[0]["value"].size(), 2u) << a.body;
    EXPECT_EQ(answer[0]["time"][0], 600);
    EXPECT_EQ(answer[0]["value"][0].asFloat(), 1234.567f);
    EXPECT_EQ(answer[0]["value"][1].asFloat(), 2.0f);

    EXPECT_NE(gateway.Interrupt(kPatience), -1);
}

TEST_F(WebGateway, PicturesStayInTheSceneAndPowerEndsTheGateway)
{
    kel::test::TempDir files;
    namespace fs = std::filesystem;
    fs::create_directories(files.file("scene/icons"));
    fs::create_directories(files.file("bin"));
    std::ofstream(files.file("scene/icons/a.SVG")) << "<svg/>";
    std::ofstream(files.file("outside.png")) << "secret";
    // Stand-ins of the power programs, first on the daemon's PATH: each run adds a line.
    for (const char* name : {"reboot", "shutdown"}) {
        const std::string path = files.file(std::string("bin/") + name);
        std::ofstream(path) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " << files.file("ran") << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    GatewayProcess gateway({{"PATH", {{"SCENE", files.file("scene") + "/"}}}}, {"libwebface.so"});
    // Never the folders of the real programs (/usr/sbin, /sbin).
    gateway.AddEnv("PATH=" + files.file("bin") + ":/usr/bin:/bin");
    ASSERT_TRUE(gateway.Start() && gateway.WaitStarted(kPatience)) << gateway.Console();
    const std::string started = "启动WEB服务(" + std::to_string(port) + ")";
    ASSERT_TRUE(waitFor([&] { return gateway.Console().find(started) != std::string::npos; }, kPatience))
        << gateway.Console();

    EXPECT_EQ(kel::test::curl({Url("/image/icons/a.SVG")}).body, "<svg/>");
    for (const char* path : {"/image/%2e%2e/outside.png", "/image/icons/%2E%2E/%2e%2e/outside.png",
                             "/image/../outside.png", "/image/%2fetc%2fx.png"}) {
        const HttpAnswer a = kel::test::curl({"--path-as-is", Url(path)});
        EXPECT_EQ(a.status, 404) << path;
        EXPECT_EQ(a.body.find("secret"), std::string::npos) << path;
    }

    HttpAnswer a = Ask("/login", "", R"({"usr":"boss","pwd":"pw"})");
    ASSERT_EQ(a.status, 200) << a.body;
    tokens["boss"] = Token(a);
    a = Ask("/login", "", R"({"usr":"writer","pwd":"pw"})");
    tokens["writer"] = Token(a);
    EXPECT_EQ(Ask("/power", "writer", R"({"cmd":"reboot"})").status, 401);
    if (geteuid() != 0) {
        EXPECT_EQ(Ask("/power", "boss", R"({"cmd":"reboot"})").status, 401);
        return;
    }
    a = Ask("/power", "boss", R"({"cmd":"reboot"})");
    EXPECT_EQ(a.body, R"({"success":true})");
    // SIGTERM ends the daemon in order; the plug-in's release runs the command once.
    const int status = gateway.Wait(kPatience);
    ASSERT_NE(status, -1) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return fs::exists(files.file("ran")); }, 5s)) << gateway.Console();
    std::this_thread::sleep_for(200ms);
    std::ifstream ran(files.file("ran"));
    std::string all((std::istreambuf_iterator<char>(ran)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "reboot \n");
    bool stored = false;
    for (const kel::test::Row& r : db.query("SELECT `event` FROM sysevt"))
        stored = stored || *r[0] == "\"boss\"重启主机";
    EXPECT_TRUE(stored);
}

}  // namespace
