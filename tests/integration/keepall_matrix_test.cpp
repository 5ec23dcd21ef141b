// The fault matrix of a gateway that must lose nothing and leave nothing down across stops,
// reloads and database outages: one hubd with the web plug-in, the SMS plug-in on the fake
// modem (tests/peers/gsm_modem.py over a pseudo-terminal), a remote station (the station peer,
// which announces itself every second as a real station does) and the recording test driver
// librtprobe.so, whose analog points the test sets and through which it gives the system
// commands. The fixture's MariaDB is stopped and started again under it. Each test is one row
// of the matrix; they share the gateway (started again where a row needs it) and run in order.
// Times stored are checked against the test's own clock (same machine, same time zone).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_modem.h"
#include "gateway_process.h"
#include "json_answer.h"
#include "probe_answers.h"
#include "roster_rows.h"
#include "station_sim_peer.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using alertdial_test::FakeModem;
using farstation_test::Array;
using farstation_test::Obj;
using kel::test::CountLines;
using kel::test::GatewayProcess;
using kel::test::HttpAnswer;
using kel::test::ParseAnswer;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // a guard against a hang, not a pace
constexpr unsigned kWebCode = 3;
constexpr unsigned kSmsCode = 4;  // the SMS row's proc_code: the points' alarm scheme 7 holds it
constexpr int kCycMs = 4000;      // the web plug-in's refresh: a first cycle long enough to watch
const std::string kSmsName = "短信报警";
const std::string kMobile = "13800000021";
// The stored form of the password "pw" under the account cipher's default key.
const char* const kStoredPw = "yxCGtwbPEq2aQvymG6G9YsRp5Py9x+1A";
constexpr double kStationValue = 40.0;  // the station's temperature, always beyond its limit 32
// The probe's equipment: four analog points, limits 0 and 100, restore limits 10 and 90, level 3.
constexpr unsigned kProbeEquip = 2;
const std::vector<std::string> kPointNames = {"甲点", "乙点", "丙点", "丁点"};
const std::vector<double> kNormal = {21.5, 22.5, 23.5, 24.5};

// "%.1f" as the point's alarm text shows the value.
std::string OneDecimal(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// The alarm text of point n (from 1) above its limit.
std::string AlarmText(size_t n, double v)
{
    return kPointNames[n - 1] + "过高：" + OneDecimal(v);
}

// The station of equipment 1: every second its sizes, identity record, state and temperature,
// so that it comes back by itself after each start and full reload of the gateway.
class StationLoop {
public:
    explicit StationLoop(uint16_t port) : m_port(port), m_thread([this] { Run(); }) {}
    ~StationLoop()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run()
    {
        std::unique_ptr<farstation_test::StationSimPeer> sim;
        while (!m_stop) {
            try {
                if (!sim)
                    sim = std::make_unique<farstation_test::StationSimPeer>(7);
                sim->Send("sizes", m_port, Obj({{"equip_count", 1}, {"yc_total", 1}, {"yx_total", 0},
                                                {"counts", Array({Array({1, 0})})}}));
                sim->Send("identity", m_port,
                          Obj({{"equip_count", 1}, {"records", Array({Obj({{"equip_no", 1}, {"yc_count", 1}})})}}));
                sim->Send("status", m_port, Obj({{"first_slot", 0}, {"states", Array({0})}}));
                for (int i = 0; i < 2; ++i)
                    sim->Send("yc", m_port, Obj({{"first_index", 0}, {"values", Array({kStationValue})}}));
            } catch (const std::exception&) {
                // The row that misses the station's values reports it; the peer starts anew.
                sim.reset();
            }
            for (int i = 0; i < 10 && !m_stop; ++i)
                std::this_thread::sleep_for(100ms);
        }
    }

    uint16_t m_port;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The gateway and its peers, shared by the rows.
class Site {
public:
    Site()
    {
        Rows();
        gateway = std::make_unique<GatewayProcess>(
            kel::test::IniSections{{"PARAMETER", {{"DB_RETRY_SECONDS", "2"}, {"SNAPSHOT_SECONDS", "1"}}}},
            std::vector<std::string>{"libwebface.so", "libalertdial.so", "libwirelink.so.1", "libfarstation.so",
                                     "testplugins/librtprobe.so"});
        gateway->AddEnv("RTPROBE_DIR=" + (gateway->Root() / "run").string());
        gateway->AddEnv("KEL_RELAY_PORT=0");
        probe = std::make_unique<kel::test::RtProbe>(gateway->Root() / "run");
        station = std::make_unique<StationLoop>(udpPort);
    }

    void Rows()
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "subsidiary", "ycyxevt", "sysevt",
                     "setevt", "yx_rec"});
        roster.clear();
        db.exec("INSERT INTO subsidiary (subsidiaryno, subsidiarynm, maxsilentsec) VALUES (7, '一号站', 120)");
        // Equipment events go to the output and the table, not by SMS.
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, remote_addr, "
                "equip_addr, communication_time_param, alarm_scheme) VALUES "
                "(1, 1, '一号站机房', 'libfarstation.so', ?, '7', '0', '1000/4', 3), "
                "(1, 2, '测试设备', 'librtprobe.so', '', '', '', '', 3)",
                {std::to_string(udpPort)});
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, unit, val_min, val_max, restore_min, restore_max, "
                "lvl_level, alarm_scheme, outmin_evt, outmax_evt, main_instruction, minor_instruction) VALUES "
                "(1, 1, 1, '温度', '', 10, 32, 14.4, 27.6, 3, 3, '过低：%.1f', '过高：%.1f', '7', '0')");
        for (size_t n = 1; n <= kPointNames.size(); ++n)
            db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, val_min, val_max, restore_min, restore_max, "
                    "lvl_level, alarm_scheme, outmin_evt, outmax_evt) VALUES "
                    "(1, 2, ?, ?, 0, 100, 10, 90, 3, 7, '过低：%.1f', '过高：%.1f')",
                    {std::to_string(n), kPointNames[n - 1]});
        db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm, required) "
                "VALUES (?, '网页服务', 'libwebface.so', ?, 0)",
                {std::to_string(kWebCode),
                 "{\"serviceport\":" + std::to_string(webPort) + ",\"cyc\":" + std::to_string(kCycMs) + "}"});
        roster.alarmproc(kSmsCode, kSmsName, "libalertdial.so",
                         R"({"intermission":1000,"repeats":2,"country":{"code":"86"},"comport":")" + modem.comport() +
                             "\"}");
        // "oncall" gets the alarms of every equipment by SMS, and their restores (a restore
        // carries its alarm's level); "boss", an administrator without a mobile, reads the web API.
        roster.alwaysOnDuty(21);
        roster.group(21, 0);
        roster.equipRight(21, 21, 1, 1, 100, 7);
        roster.admin({"21", "oncall", kMobile, 21, 21, 3});
        roster.group(1, 1, "管理员");
        db.exec("INSERT INTO administrator (admin_id, administrator, pwd, auth_group_id, valid_bgn, valid_end) "
                "VALUES ('1', 'boss', ?, 1, '2000-01-01 00:00:00', '2099-12-31 00:00:00')",
                {kStoredPw});
    }

    ~Site()
    {
        if (running)
            gateway->Signal(SIGTERM, kPatience);
        station.reset();
        db.truncate({"equip", "ycp", "exproc", "subsidiary", "administrator", "admin_auth_group",
                     "admin_auth_group_consist", "admin_equip_group", "admin_equip_group_consist", "alarmproc"});
    }

    TestDb db;
    alertdial_test::RosterRows roster{db};
    FakeModem modem{FakeModem::Line::Pty};
    uint16_t webPort = kel::test::freeTcpPort();
    uint16_t udpPort = kel::test::freeUdpPort();
    std::unique_ptr<GatewayProcess> gateway;
    std::unique_ptr<kel::test::RtProbe> probe;
    std::unique_ptr<StationLoop> station;
    bool running = false;
    std::vector<double> truth = kNormal;  // what the probe's points hold
};

class KeepAll : public ::testing::Test {
protected:
    static void SetUpTestSuite() { site = new Site(); }
    static void TearDownTestSuite()
    {
        delete site;
        site = nullptr;
    }
    void TearDown() override { server.Resume(); }

    GatewayProcess& Gateway() { return *site->gateway; }
    const kel::test::RtProbe& Probe() { return *site->probe; }
    TestDb& Db() { return site->db; }
    FakeModem& Modem() { return site->modem; }
    std::string Console() { return Gateway().Console(); }
    std::string Log(const std::string& module)
    {
        return kel::test::ReadFile(Gateway().Root() / "logs" / (module + ".log"));
    }
    // Lines of all module logs that hold every one of parts.
    size_t LogLines(std::initializer_list<std::string> parts)
    {
        size_t n = 0;
        for (const auto& file : fs::directory_iterator(Gateway().Root() / "logs"))
            n += CountLines(kel::test::ReadFile(file.path()), parts);
        return n;
    }
    // The warnings of a load that found no database (what: "the configuration", "the processor
    // \"网页服务\""): how many say it waits, how many that the database is back.
    std::pair<size_t, size_t> WaitWarnings(const std::string& what)
    {
        return {LogLines({"[warning]", "no database yet: trying again every 2 s in the background; " + what +
                                           " loads once it is there"}),
                LogLines({"[warning]", "the database answers after", "loading " + what})};
    }
    long Count(const std::string& sql, const std::vector<kel::test::Value>& params = {})
    {
        return std::stol(Db().scalar(sql, params).value_or("0"));
    }
    size_t WebStarts() { return CountLines(Console(), {"启动WEB服务(" + std::to_string(site->webPort) + ")"}); }

    // Leaves hubd running where the web API and the probe answer; else starts it (again, after
    // a row that failed left it without them) and waits until they and the SMS instance work.
    void EnsureRunning()
    {
        if (site->running && Gateway().Wait(0ms) == -1) {
            if (kel::test::tcpListening(site->webPort) && !Probe().Ask("GETYC 2 1").empty())
                return;
            if (Stop() == -1)
                Gateway().Kill(kPatience);
        }
        site->running = false;
        const size_t tests = Modem().count("AT+CSQ");
        site->probe->Forget();
        ASSERT_TRUE(Gateway().Start() && Gateway().WaitStarted(kPatience)) << Console();
        site->running = true;
        WaitReady(tests);
    }
    // The web API listens, the probe answers with its points set, the SMS instance tested its
    // modem (more than `tests` signal queries).
    void WaitReady(size_t tests)
    {
        ASSERT_TRUE(waitFor([&] { return kel::test::tcpListening(site->webPort); }, kPatience)) << Console();
        Set(site->truth);
        ASSERT_TRUE(Modem().waitCommands("AT+CSQ", tests + 1, kPatience)) << Modem().transcript() << Console();
    }
    // SIGTERM, as systemd stops the service; the daemon's exit status.
    int Stop()
    {
        const int status = Gateway().Signal(SIGTERM, kPatience);
        site->running = false;
        return status;
    }

    // Sets the probe's analog points.
    void Set(const std::vector<double>& values)
    {
        ASSERT_EQ(Probe().AskUntil(ProbeValues(values), [](const std::string& a) { return a == "ok 0"; }), "ok 0")
            << Console();
        site->truth = values;
    }
    // The probe's points back within their limits (values may name other normal values): the
    // restores' SMS (a restore carries its alarm's level) are out before it returns, so the next
    // row's SMS queue starts empty.
    void Restore(std::vector<double> values = kNormal)
    {
        std::map<size_t, size_t> sent;
        for (size_t n = 1; n <= site->truth.size(); ++n) {
            if (site->truth[n - 1] > 100)
                sent[n] = SmsWith(kPointNames[n - 1] + "恢复正常");
        }
        ASSERT_NO_FATAL_FAILURE(Set(values));
        for (const auto& [n, before] : sent) {
            ASSERT_TRUE(waitFor([&, n = n, before = before] { return SmsWith(kPointNames[n - 1] + "恢复正常") > before; },
                                kPatience))
                << Modem().transcript();
        }
    }
    static std::string ProbeValues(const std::vector<double>& values)
    {
        std::string list;
        for (double v : values)
            list += (list.empty() ? "" : ",") + OneDecimal(v);
        return "YC " + std::to_string(kProbeEquip) + " " + list;
    }
    // A system command through the probe, as a driver gives it.
    void Command(const std::string& main, const std::string& minor, const std::string& value)
    {
        ASSERT_EQ(Probe().Command(main, minor, value).rfind("ok", 0), 0u) << Console();
    }

    // SMS that reached the modem whose text holds part.
    size_t SmsWith(const std::string& part)
    {
        size_t n = 0;
        for (const alertdial_test::SentSms& sms : Modem().sent())
            n += sms.text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    long Records(const std::string& part, const std::string& comment)
    {
        return Count("SELECT COUNT(*) FROM alarmrec WHERE `event` LIKE ? AND `comment` = ?",
                     {"%" + part + "%", comment});
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(site->webPort) + path;
    }
    // A session of "boss", or "" when the login was refused.
    std::string Login()
    {
        const HttpAnswer a = kel::test::curl({"-d", R"({"usr":"boss","pwd":"pw"})", Url("/login")}, 10s);
        return a.status == 200 ? ParseAnswer(a.body)["rtusercontext"]["token"].asString() : "";
    }
    // Logs in, trying again past the plug-in's one-second refusal after a failed login.
    std::string Session()
    {
        std::string token;
        EXPECT_TRUE(waitFor([&] { return !(token = Login()).empty(); }, kPatience, 1100ms)) << Console();
        return token;
    }
    HttpAnswer Post(const std::string& token, const std::string& path, const std::string& body)
    {
        return kel::test::curl({"-X", "POST", "-H", "usr: boss", "-H", "token: " + token, "-d", body, Url(path)},
                               10s);
    }

    // The web plug-in's answers from its first moments after a start or reload (it started
    // `starts` times before) until its refresh shows the probe's points as they are: no answer
    // may show a point as valid with a value other than its own, nor the probe's equipment,
    // while it has a point in alarm, as normal or missing from the list of equipment with trouble.
    void WatchFirstAnswers(size_t starts, const std::string& why)
    {
        SCOPED_TRACE(why);
        const bool inAlarm = std::any_of(site->truth.begin(), site->truth.end(), [](double v) { return v > 100; });
        ASSERT_TRUE(waitFor([&] { return WebStarts() > starts; }, kPatience, 5ms)) << Console();
        const std::string token = Session();
        ASSERT_FALSE(token.empty());
        const std::string ask = R"({"equips":[{"equip":{"no":1,"yc":[1]}},{"equip":{"no":2,"yc":[1,2,3,4]}}]})";
        size_t answers = 0;
        bool settled = false;
        bool pushed = false;
        std::string wrong;
        waitFor(
            [&] {
                const HttpAnswer values = Post(token, "/equipvalue", ask);
                const HttpAnswer trouble = Post(token, "/equipreq", R"({"equipident":{"type":"equip","filt":1}})");
                ++answers;
                // The probe's points again, after the first answers: a driver that is new since
                // the start has handed the core nothing yet.
                if (!pushed)
                    pushed = Probe().Ask(ProbeValues(site->truth)) == "ok 0";
                bool probeShown = false;
                bool probeInTrouble = false;
                const Json::Value list = ParseAnswer(trouble.body);
                for (const Json::Value& e : list["colequip"]["equips"])
                    probeInTrouble = probeInTrouble || e["equip"]["no"].asUInt() == kProbeEquip;
                bool allTrue = true;
                const Json::Value shown = ParseAnswer(values.body);
                for (const Json::Value& item : shown["equips"]) {
                    const Json::Value& e = item["equip"];
                    const unsigned no = e["no"].asUInt();
                    if (no == kProbeEquip) {
                        probeShown = true;
                        if (inAlarm && e["stat"].asUInt() == 0 && wrong.empty())
                            wrong = "the probe's equipment shown as normal: " + values.body;
                    }
                    for (const Json::Value& p : e["ycs"]) {
                        const unsigned stat = p["yc"]["stat"].asUInt();
                        const unsigned yc = p["yc"]["no"].asUInt();
                        const double expected = no == 1 ? kStationValue : site->truth.at(yc - 1);
                        const bool valid = (stat & 0x300) == 0;
                        const bool right = std::fabs(p["yc"]["val"].asDouble() - expected) < 0.01;
                        if (valid && !right && wrong.empty())
                            wrong = "a valid point with a value not its own: " + values.body;
                        if (no == kProbeEquip)
                            allTrue = allTrue && valid && right;
                    }
                }
                if (inAlarm && !probeInTrouble && wrong.empty())
                    wrong = "the probe's equipment, in alarm, missing from \"filt\":1: " + trouble.body;
                settled = probeShown && allTrue;
                return settled || !wrong.empty();
            },
            kPatience, 50ms);
        EXPECT_EQ(wrong, "") << "after " << answers << " answers";
        EXPECT_TRUE(settled || !wrong.empty()) << "the probe's values never shown; " << answers << " answers\n"
                                               << Console();
    }

    static Site* site;
    kel::test::ServerAway server;
};

Site* KeepAll::site = nullptr;

// ---- the rows --------------------------------------------------------------------------------

// A start while the database is away: the start event carries the time hubd started, not the
// time the database answered.
TEST_F(KeepAll, AStartWithTheDatabaseAwayStoresTheStartEventWithTheStartsTime)
{
    if (site->running) {
        ASSERT_EQ(Stop(), 0) << Console();
    }
    server.Stop();
    const std::time_t started = std::time(nullptr);
    const size_t tests = Modem().count("AT+CSQ");
    site->probe->Forget();
    ASSERT_TRUE(Gateway().Start());
    site->running = true;
    // Five tries of the start's wait, a second apart, before the database comes back.
    ASSERT_TRUE(waitFor([&] { return Console().find("waiting connection 5") != std::string::npos; }, kPatience))
        << Console();
    server.Resume();
    ASSERT_TRUE(Gateway().WaitStarted(kPatience)) << Console();
    ASSERT_NO_FATAL_FAILURE(WaitReady(tests));

    const std::string starts = "SELECT COUNT(*) FROM sysevt WHERE `event` = '启动监控' AND `time` >= FROM_UNIXTIME(?)";
    ASSERT_TRUE(waitFor([&] { return Count(starts, {std::to_string(started - 1)}) >= 1; }, kPatience)) << Console();
    EXPECT_EQ(Count(starts, {std::to_string(started - 1)}), 1);
    const long stored = Count("SELECT MAX(UNIX_TIMESTAMP(`time`)) FROM sysevt WHERE `event` = '启动监控'");
    EXPECT_LE(stored - started, 3) << "the start event's time is the start's, not the database's return";
}

// Start, full reload and "RELOAD" of the web plug-in, each watched from the plug-in's first
// answers: until its first refresh nothing it says may read as "valid" or "nothing wrong".
TEST_F(KeepAll, TheWebApiShowsNoUnknownValueAsValidAfterAStartOrAReload)
{
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    // Point 4 in alarm throughout (its one SMS goes out at once).
    std::vector<double> alarming = kNormal;
    alarming[3] = 175;
    Set(alarming);
    ASSERT_TRUE(waitFor([&] { return SmsWith(AlarmText(4, 175)) == 1; }, kPatience)) << Modem().transcript();

    ASSERT_EQ(Stop(), 0) << Console();
    const size_t tests = Modem().count("AT+CSQ");
    site->probe->Forget();
    ASSERT_TRUE(Gateway().Start());
    site->running = true;
    WatchFirstAnswers(0, "at a start");
    ASSERT_TRUE(Gateway().WaitStarted(kPatience));
    ASSERT_NO_FATAL_FAILURE(WaitReady(tests));

    size_t starts = WebStarts();
    Command("RELOADCONF", "ALL", "");
    WatchFirstAnswers(starts, "at a full reload");
    Set(site->truth);

    starts = WebStarts();
    Command("EXPROC", std::to_string(kWebCode), "RELOAD");
    WatchFirstAnswers(starts, "at a RELOAD of the web plug-in");

    Restore();
}

// "EXPROC" "RELOAD" of the web plug-in while the database is away: the plug-in cannot read
// its tables, waits, says so, and is loaded and started by itself once the database answers.
TEST_F(KeepAll, AWebReloadDuringAnOutageComesBackOnceTheDatabaseAnswers)
{
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    const std::string web = "the processor \"网页服务\"";
    const auto [waited, came] = WaitWarnings(web);
    const size_t loaded = LogLines({"[warning]", web + " is loaded and started"});
    const size_t starts = WebStarts();
    server.Stop();
    Command("EXPROC", std::to_string(kWebCode), "RELOAD");
    ASSERT_TRUE(waitFor([&] { return !kel::test::tcpListening(site->webPort); }, kPatience)) << Console();
    // The reload has been tried and failed before the database comes back.
    EXPECT_TRUE(waitFor([&, waited = waited] { return WaitWarnings(web).first > waited; }, kPatience))
        << Log("libwebface.so");
    server.Resume();
    WatchFirstAnswers(starts, "the web plug-in back after the outage");
    EXPECT_TRUE(kel::test::tcpListening(site->webPort));
    EXPECT_EQ(WaitWarnings(web).second, came + 1) << Log("libwebface.so");
    EXPECT_EQ(LogLines({"[warning]", web + " is loaded and started"}), loaded + 1) << Log("libwebface.so");
}

// "RELOADCONF" "ALL" while the database is away: once it answers, everything is there again:
// the web API, the station's values, the probe and its commands, the SMS of a new alarm.
TEST_F(KeepAll, AFullReloadDuringAnOutageBringsEverythingBack)
{
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    const auto [waited, came] = WaitWarnings("the configuration");
    const size_t tests = Modem().count("AT+CSQ");
    server.Stop();
    Command("RELOADCONF", "ALL", "");
    ASSERT_TRUE(waitFor([&] { return !kel::test::tcpListening(site->webPort); }, kPatience)) << Console();
    // The reload found no database and waits for it.
    EXPECT_TRUE(waitFor([&, waited = waited] { return WaitWarnings("the configuration").first > waited; }, kPatience))
        << Log("libcorehub.so");
    server.Resume();

    ASSERT_TRUE(waitFor([&] { return kel::test::tcpListening(site->webPort); }, kPatience)) << Console();
    ASSERT_NO_FATAL_FAILURE(WaitReady(tests));
    const std::string token = Session();
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string ask = R"({"equips":[{"equip":{"no":1,"yc":[1]}}]})";
            const Json::Value v = ParseAnswer(Post(token, "/equipvalue", ask).body);
            const Json::Value& yc = v["equips"][0]["equip"]["ycs"][0]["yc"];
            return (yc["stat"].asUInt() & 0x300) == 0 && yc["val"].asDouble() == kStationValue;
        },
        kPatience, 200ms))
        << "the station's temperature on the web API";
    std::vector<double> alarming = kNormal;
    alarming[0] = 161;
    Set(alarming);
    EXPECT_TRUE(waitFor([&] { return SmsWith(AlarmText(1, 161)) == 1; }, kPatience)) << Modem().transcript();
    EXPECT_TRUE(waitFor([&] { return Records(AlarmText(1, 161), "报警成功") == 1; }, kPatience));
    EXPECT_EQ(WaitWarnings("the configuration").second, came + 1) << Log("libcorehub.so");
    Restore();
}

// SIGTERM while the database is away, after an alarm, its restore and the SMS of both: what the
// core and the SMS plug-in still held is kept on disk and stored at the next start, once, with
// its own times, the exit event among it.
TEST_F(KeepAll, AStopDuringAnOutageKeepsTheAlarmItsSmsRecordsAndTheExitEvent)
{
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    server.Stop();
    const std::time_t raised = std::time(nullptr);
    const std::string alarm = AlarmText(1, 121);
    const std::string restore = kPointNames[0] + "恢复正常，当前值：51.5";  // a value of this row only
    Set({121, kNormal[1], kNormal[2], kNormal[3]});
    ASSERT_TRUE(waitFor([&] { return SmsWith(alarm) == 1; }, kPatience)) << Modem().transcript();
    ASSERT_NO_FATAL_FAILURE(Restore({51.5, kNormal[1], kNormal[2], kNormal[3]}));
    // The plug-in's outcomes reach the core as its events, which the core stores in sysevt.
    ASSERT_TRUE(waitFor([&] { return CountLines(Console(), {"] " + kSmsName + "成功", restore}) == 1; }, kPatience))
        << Console();
    const std::time_t stopped = std::time(nullptr);
    const int status = Stop();
    const std::time_t ended = std::time(nullptr);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Console();
    const fs::path kept = Gateway().Root() / "kept";
    EXPECT_TRUE(fs::exists(kept) && !fs::is_empty(kept)) << "what the stop kept lies in the gateway's folder";

    server.Resume();
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    // Each with a time of its own: between the alarm and the stop, the exit event's within the
    // stop.
    auto between = [](std::time_t from, std::time_t to) {
        return " AND UNIX_TIMESTAMP(`time`) BETWEEN " + std::to_string(from - 1) + " AND " + std::to_string(to + 1);
    };
    const std::string before = between(raised, stopped);
    const std::vector<std::pair<std::string, std::string>> stored = {
        {"ycyxevt WHERE equip_no = 2 AND ycyx_no = 1 AND `event` LIKE ?" + before, alarm + "%"},
        {"ycyxevt WHERE equip_no = 2 AND ycyx_no = 1 AND `event` LIKE ?" + before, restore + "%"},
        {"alarmrec WHERE `comment` = '报警成功' AND `event` LIKE ?" + before, "%" + alarm},
        {"alarmrec WHERE `comment` = '报警成功' AND `event` LIKE ?" + before, "%" + restore},
        {"sysevt WHERE `event` LIKE ?" + before, kSmsName + "成功%" + alarm},
        {"sysevt WHERE `event` LIKE ?" + before, kSmsName + "成功%" + restore},
        {"sysevt WHERE `event` = ?" + between(stopped, ended), "退出监控"},
    };
    auto counts = [&] {
        std::string text;
        for (const auto& [where, what] : stored)
            text += std::to_string(Count("SELECT COUNT(*) FROM " + where, {what})) + " " + what + "\n";
        return text;
    };
    std::string once;
    for (const auto& [where, what] : stored)
        once += "1 " + what + "\n";
    EXPECT_TRUE(waitFor([&] { return counts() == once; }, kPatience))
        << "stored after the start (the alarm at " << raised << ", the stop from " << stopped << " to " << ended
        << "):\n"
        << counts() << "exit events stored at: "
        << Db().scalar("SELECT GROUP_CONCAT(UNIX_TIMESTAMP(`time`)) FROM sysevt WHERE `event` = '退出监控'").value_or("")
        << "\n" << Log("libcorehub.so") << Log("libalertdial.so");
    // Stored once: nothing comes a second time meanwhile.
    std::this_thread::sleep_for(kel::test::paced(2s));
    EXPECT_EQ(counts(), once);
}

// Alarm SMS still queued at a full reload and at a stop: each reaches the modem afterwards or
// is recorded as failed; none is dropped without a trace.
TEST_F(KeepAll, QueuedSmsAreSentOrRecordedFailedAcrossAFullReloadAndAStop)
{
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    // Three alarms at once queue three SMS, which leave some 3 s apart: the first is out, the
    // others wait, when the reload (the stop) comes.
    auto accounted = [&](double base) {
        for (size_t n = 1; n <= 3; ++n) {
            const std::string text = AlarmText(n, base + n);
            const long ok = Records(text, "报警成功");
            const long failed = Records(text, "报警失败");
            if (ok + failed != 1 || SmsWith(text) < static_cast<size_t>(ok))
                return false;
        }
        return true;
    };
    auto burst = [&](double base) {
        Set({base + 1, base + 2, base + 3, kNormal[3]});
        ASSERT_TRUE(waitFor([&] { return SmsWith(AlarmText(1, base + 1)) == 1; }, kPatience)) << Modem().transcript();
        // Otherwise nothing was queued when the reload (the stop) came, and the row shows nothing.
        ASSERT_EQ(SmsWith(AlarmText(3, base + 3)), 0u) << "the last SMS out before the reload or stop\n"
                                                       << Modem().transcript();
    };

    ASSERT_NO_FATAL_FAILURE(burst(130));
    const size_t reloads = CountLines(Console(), {"重载系统配置完成"});
    Command("RELOADCONF", "ALL", "");
    ASSERT_TRUE(waitFor([&] { return CountLines(Console(), {"重载系统配置完成"}) > reloads; }, kPatience))
        << Console();
    EXPECT_TRUE(waitFor([&] { return accounted(130); }, kPatience))
        << "each SMS queued at the full reload sent or recorded failed\n"
        << Modem().transcript() << Log("libalertdial.so");
    ASSERT_NO_FATAL_FAILURE(Restore());

    ASSERT_NO_FATAL_FAILURE(burst(140));
    ASSERT_EQ(Stop(), 0) << Console();
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    EXPECT_TRUE(waitFor([&] { return accounted(140); }, kPatience))
        << "each SMS queued at the stop sent or recorded failed after the start\n"
        << Modem().transcript() << Log("libalertdial.so");
    Restore();
}

// "ALARMPROC" "RELOAD" while the database is away, with SMS still queued: the new instance
// takes over the queue and the roster read before, so the queued SMS go out, and so does the
// SMS of an alarm raised after the reload; their records are stored once the database answers.
TEST_F(KeepAll, AnSmsReloadDuringAnOutageKeepsItsQueueAndTheRoster)
{
    ASSERT_NO_FATAL_FAILURE(EnsureRunning());
    server.Stop();
    Set({151, 152, 153, kNormal[3]});
    ASSERT_TRUE(waitFor([&] { return SmsWith(AlarmText(1, 151)) == 1; }, kPatience)) << Modem().transcript();
    const size_t tests = Modem().count("AT+CSQ");
    Command("ALARMPROC", std::to_string(kSmsCode), "RELOAD");
    // The new instance has tested its modem; then an alarm that only it can route.
    ASSERT_TRUE(Modem().waitCommands("AT+CSQ", tests + 1, kPatience)) << Modem().transcript();
    Set({151, 152, 153, 154});
    for (size_t n = 1; n <= 4; ++n) {
        EXPECT_TRUE(waitFor([&] { return SmsWith(AlarmText(n, 150 + n)) == 1; }, kPatience))
            << AlarmText(n, 150 + n) << " while the database is still away\n"
            << Modem().transcript() << Log("libalertdial.so");
    }
    server.Resume();
    for (size_t n = 1; n <= 4; ++n) {
        EXPECT_TRUE(waitFor([&] { return Records(AlarmText(n, 150 + n), "报警成功") == 1; }, kPatience))
            << AlarmText(n, 150 + n) << Log("libalertdial.so");
    }
    Restore();
}

}  // namespace
