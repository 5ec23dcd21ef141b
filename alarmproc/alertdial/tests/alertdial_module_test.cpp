// The built libalertdial.so in a small recording host (alarm_host.h) against the private
// database: the Dispatch rules, two rows of one module each reading its own row, the
// plug-in's own reports coming back through the core, commands on the export itself, bad
// input, and events and commands arriving while the alarm thread runs. No modem answers on
// the default port, so every alarm is retried and given up: the given-up reports and records
// show which row an instance runs on. One instance talks to the fake GSM modem through a
// stop of the database: its outcomes are recorded once the database is back, one left at the
// stop by the next start. SMS still queued at a "RELOAD" and at a stop reach the fake modem
// from the next instance (the stop's through the kept files); an SMS kept too long is recorded
// failed; a "RELOAD" while the database is away keeps the duty roster and its settings, and the
// row is read by itself once the database answers; a first load without the database waits for
// its row instead of running on the default settings.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "alarm_host.h"
#include "common/event_item.h"
#include "common/kept_file.h"
#include "common/time_value.h"
#include "core_recorder.h"
#include "fake_modem.h"
#include "log_lines.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace alertdial_test;
using namespace std::chrono_literals;
using kel::test::Rows;
using kel::test::waitFor;

namespace {

const char* const kParm = R"({"intermission":1000,"repeats":2})";

// The event JSON the core delivers.
std::string EventJson(const std::string& identify, const std::string& text, unsigned level = 3)
{
    CEventItem e;
    e.identify = identify;
    e.event = text;
    e.level = static_cast<uint8_t>(level);
    e.alarmscheme = 3;
    e.SetEvtTypeTxt(e.flag);
    return e.toJsonText();
}

// The identify the core gives an event raised through the alarm plug-ins' event function:
// "S", the station, "_ALM" and the text's first two bytes as numbers.
std::string CoreIdentifyOf(unsigned sta, const std::string& text)
{
    return "S" + std::to_string(sta) + "_ALM" + std::to_string(static_cast<unsigned char>(text[0])) + "_" +
           std::to_string(static_cast<unsigned char>(text[1]));
}

class AlertDialModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        rows.clear();
        rows.alwaysOnDuty(1);
        rows.group(2, 2);
        rows.admin({"2", "值班", "13800000002", 2, 1, 0});
        rows.alarmproc(1, "短信甲", "libalertdial.so", kParm);
        rows.alarmproc(2, "短信乙", "libalertdial.so", kParm);
        CoreRecorder::instance().clear();
    }

    // Initialises the instance from its row and starts it.
    static testing::AssertionResult Started(AlarmHost& host, unsigned procCode)
    {
        if (!host.loaded())
            return testing::AssertionFailure() << host.error();
        if (host.initialize(procCode) != 1 || host.start() == 0)
            return testing::AssertionFailure() << "instance " << procCode << " did not start";
        return testing::AssertionSuccess();
    }
    // Routes an event until the instance has loaded its roster and queued it.
    static bool Route(AlarmHost& host, const std::string& text)
    {
        return waitFor([&] { return host.procEvent(EventJson("S1_Test", text)) == 1; }, 5s, 20ms);
    }
    static bool Raised(const std::string& text)
    {
        return waitFor([&] { return !CoreRecorder::instance().eventsWith(text).empty(); }, 10s);
    }

    kel::test::TestDb db;
    RosterRows rows{db};
    // This test's own log and kept files, never the machine's folder.
    kel::test::TempDir scratch;
    kel::test::ConfigFile cfg{scratch.path(),
                              {{"PATH", {{"KEEP", scratch.file("kept")}}},
                               {"LOG", {{"DIR", scratch.path()}, {"CONSOLE", "0"}}}}};
};

TEST_F(AlertDialModule, DispatchTakesTheSixFunctionsAndGivesCode0)
{
    AlarmHost host;
    ASSERT_TRUE(host.loaded()) << host.error();
    EXPECT_TRUE(host.hasCode0());
    EXPECT_EQ(host.dispatch()(nullptr), -1);
    DispatchRecord rec{kel::kCapability, 0, 0};
    EXPECT_EQ(host.dispatch()(&rec), -1);
    for (uint64_t code : {8u, 16u, 99u}) {
        DispatchRecord other{kel::kExchange, code, 1234};
        EXPECT_EQ(host.dispatch()(&other), 0) << code;
        EXPECT_EQ(other.data, 1234u) << code;
    }
}

TEST_F(AlertDialModule, NothingWorksBeforeStartAndBadInputChangesNothing)
{
    AlarmHost host;
    ASSERT_TRUE(host.loaded()) << host.error();
    EXPECT_EQ(host.initialize(1), 1);
    EXPECT_EQ(host.procEvent(EventJson("S1_Test", "门开")), 0);
    EXPECT_EQ(host.setParm("RELOAD"), 0);
    EXPECT_EQ(host.setParm("REMOVEALARMS"), 0);
    EXPECT_EQ(host.stop(), 0);

    ASSERT_NE(host.start(), 0);
    ASSERT_TRUE(Route(host, "门开"));
    for (const std::string bad : {"", "not json", "{\"identify\":\"S1_x\"}", "[1]", "{\"identify\":\"S1_x\",\"level\":-1}"})
        EXPECT_EQ(host.procEvent(bad), 0) << bad;
    EXPECT_EQ(host.setParm(""), 0);
    EXPECT_EQ(host.stop(), 1);
    EXPECT_EQ(host.procEvent(EventJson("S1_Test", "门开")), 0);
    EXPECT_EQ(host.release(), 1);
}

TEST_F(AlertDialModule, TwoRowsOfOneModuleEachRunOnTheirOwnRow)
{
    AlarmHost first;
    AlarmHost second(2);  // opened from a copy, as the core opens a module's second row
    ASSERT_TRUE(Started(first, 1));
    ASSERT_TRUE(Started(second, 2));
    EXPECT_EQ(second.moduleName(), "libalertdial.so.2");
    ASSERT_TRUE(Route(first, "甲的事件"));
    ASSERT_TRUE(Route(second, "乙的事件"));
    // Two attempts each (repeats 2), then given up under the instance's own name.
    ASSERT_TRUE(Raised("短信甲失败(值班-13800000002)："));
    ASSERT_TRUE(Raised("短信乙失败(值班-13800000002)："));
    EXPECT_NE(CoreRecorder::instance().eventsWith("短信甲失败")[0].text.find("甲的事件"), std::string::npos);
    EXPECT_NE(CoreRecorder::instance().eventsWith("短信乙失败")[0].text.find("乙的事件"), std::string::npos);
    // The record follows the report.
    const std::set<std::string> expected = {"短信甲 报警失败", "短信乙 报警失败"};
    std::set<std::string> records;
    waitFor(
        [&] {
            records.clear();
            for (const AlarmRecRow& r : rows.alarmRecords())
                records.insert(r.procName + " " + r.comment);
            return records == expected;
        },
        5s);
    EXPECT_EQ(records, expected);
}

TEST_F(AlertDialModule, ItsOwnReportsComingBackThroughTheCoreQueueNothing)
{
    AlarmHost host;
    ASSERT_TRUE(Started(host, 1));
    ASSERT_TRUE(Route(host, "门开"));
    // No modem answers: reported once with level 3, then the item is given up with level 6.
    ASSERT_TRUE(Raised("短信甲未检测到设备"));
    ASSERT_TRUE(Raised("短信甲失败"));
    const auto events = CoreRecorder::instance().events();
    ASSERT_GE(events.size(), 2u);
    for (const RaisedEvent& e : events) {
        SCOPED_TRACE(e.text);
        // The core stores each as a station event of scheme 3 and hands it back.
        EXPECT_EQ(host.procEvent(EventJson(CoreIdentifyOf(e.sta, e.text), e.text, e.level)), 0);
    }
    EXPECT_EQ(host.procEvent(EventJson("S0_Other", events.front().text)), 1);
}

TEST_F(AlertDialModule, CommandsOnTheExport)
{
    AlarmHost host;
    ASSERT_TRUE(Started(host, 1));
    ASSERT_TRUE(Raised("短信甲未检测到设备"));
    EXPECT_EQ(host.setParm("removealarms"), 0);  // the manager's word is exact
    EXPECT_EQ(host.setParmAsCore("removealarms"), 1);
    EXPECT_EQ(host.setParm("loaduac"), 1);
    EXPECT_EQ(host.setParm("DebugOn"), 1);
    EXPECT_EQ(host.setParm("DEBUGOFF"), 1);
    EXPECT_EQ(host.setParm("SOMETHING"), 0);

    // "reload" in any case reads this instance's row again and starts the thread again.
    db.exec("UPDATE alarmproc SET proc_name='短信丙' WHERE proc_code=1");
    EXPECT_EQ(host.setParm("reload"), 1);
    ASSERT_TRUE(Raised("短信丙未检测到设备"));
    ASSERT_TRUE(Route(host, "门开"));
    ASSERT_TRUE(Raised("短信丙失败"));
}

TEST_F(AlertDialModule, EventsAndCommandsWhileTheAlarmThreadRuns)
{
    AlarmHost host;
    ASSERT_TRUE(Started(host, 1));
    ASSERT_TRUE(Route(host, "first"));
    std::atomic<bool> done{false};
    std::thread events([&] {
        for (int i = 0; !done; ++i) {
            host.procEvent(EventJson("S1_Test", "事件" + std::to_string(i)));
            std::this_thread::sleep_for(3ms);
        }
    });
    std::thread commands([&] {
        const char* const words[] = {"DEBUGON", "DEBUGOFF", "LOADUAC"};
        for (int i = 0; !done; ++i) {
            host.setParmAsCore(words[i % 3]);
            std::this_thread::sleep_for(2ms);
        }
    });
    const bool gaveUp = Raised("短信甲失败(值班-13800000002)：");
    done = true;
    events.join();
    commands.join();
    EXPECT_TRUE(gaveUp);
    EXPECT_EQ(host.stop(), 1);
}

std::string Now()
{
    return CTime::GetCurrentTime().Format("%Y-%m-%d %H:%M:%S");
}

TEST_F(AlertDialModule, OutcomesWhileTheDatabaseIsAwayAreRecordedOnceItIsBackWithTheirOwnTimes)
{
    kel::test::TempDir logs;
    kel::test::ConfigFile own(logs.path(), {{"LOG", {{"DIR", logs.path()}, {"CONSOLE", "0"}}},
                                            {"PATH", {{"KEEP", logs.file("kept")}}}});
    const std::string log = logs.file("libalertdial.so.log");
    // The SMS that nothing takes is dumped in the working folder: the scratch folder here.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(logs.path());
    struct Back {
        std::filesystem::path to;
        ~Back() { std::filesystem::current_path(to); }
    } back{was};
    FakeModem modem(FakeModem::Line::Pty);
    rows.alarmproc(1, "短信甲", "libalertdial.so",
                   R"({"intermission":1000,"repeats":2,"comport":")" + modem.comport() + "\"}");
    kel::test::ServerAway away;
    auto outcome = [&](const std::string& text, const char* how) {
        return waitFor(
            [&] {
                for (const RaisedEvent& e : CoreRecorder::instance().eventsWith(text))
                    if (e.text.find(how) != std::string::npos)
                        return true;
                return false;
            },
            30s);
    };
    auto records = [&] { return db.query("SELECT `event`, `comment`, `time` FROM alarmrec"); };
    {
        AlarmHost host;
        ASSERT_TRUE(Started(host, 1));
        ASSERT_TRUE(Route(host, "门开"));
        ASSERT_TRUE(outcome("门开", "成功")) << modem.transcript();
        ASSERT_TRUE(waitFor([&] { return records().size() == 1; }, 10s));

        // Away: one alarm given up (the modem refuses both attempts), one sent.
        away.Stop();
        const std::string from = Now();
        modem.script("<SMS>", "error", 2);
        ASSERT_TRUE(Route(host, "停电"));
        ASSERT_TRUE(outcome("停电", "失败")) << modem.transcript();
        ASSERT_TRUE(Route(host, "烟感"));
        ASSERT_TRUE(outcome("烟感", "成功")) << modem.transcript();
        const std::string until = Now();
        EXPECT_EQ(LinesWith(log, "database away: 1 row kept (alarmrec)"), 1u);
        // SMS from the administrator meanwhile: names, commands and requests are looked up in
        // the database; the system status comes from the core.
        for (const char* text : {"?", "温度=?", "开门=1", "机房"})
            modem.deliverText("+8613800000002", text);
        for (const std::string answer : {"系统状态=工作正常", "未知变量：温度", "无权限执行，短信未处理：开门=1"})
            EXPECT_TRUE(waitFor(
                [&] {
                    for (const SentSms& sms : modem.sent())
                        if (sms.text == answer)
                            return true;
                    return false;
                },
                30s))
                << answer << modem.transcript();
        EXPECT_TRUE(Raised("收到无效短信(13800000002)：机房；短信丢弃"));
        // The instance is reloaded while the database is away; its kept records stay.
        EXPECT_EQ(host.setParmAsCore("RELOAD"), 1);
        std::this_thread::sleep_for(3s);  // so that the time of a late write shows
        const std::string resumed = Now();
        away.Resume();

        ASSERT_TRUE(waitFor([&] { return records().size() == 3; }, 30s)) << records().size();
        // In the order of the outcomes (alarmrec has no key: rows come in the order written),
        // each with the time of its outcome, not of the write.
        const Rows got = records();
        EXPECT_NE(got[1][0]->find("停电"), std::string::npos) << *got[1][0];
        EXPECT_EQ(got[1][1], "报警失败");
        EXPECT_NE(got[2][0]->find("烟感"), std::string::npos) << *got[2][0];
        EXPECT_EQ(got[2][1], "报警成功");
        for (size_t i = 1; i < 3; ++i) {
            EXPECT_GE(*got[i][2], from) << i;
            EXPECT_LE(*got[i][2], until) << i;
            EXPECT_LT(*got[i][2], resumed) << i;
        }
        EXPECT_LE(*got[1][2], *got[2][2]);
        EXPECT_TRUE(waitFor([&] { return LinesWith(log, "database back: 2 kept rows written (alarmrec)") == 1; }, 5s));

        // The reload kept the roster read before the outage; it is read again on its own once
        // the database answers (tried every 10 s), and alarms go on.
        ASSERT_TRUE(Route(host, "漏水"));
        ASSERT_TRUE(outcome("漏水", "成功")) << modem.transcript();
        ASSERT_TRUE(waitFor([&] { return records().size() == 4; }, 10s));

        // A record still kept at the final stop is kept on disk for the module's next load.
        away.Stop();
        ASSERT_TRUE(Route(host, "水浸"));
        ASSERT_TRUE(outcome("水浸", "成功")) << modem.transcript();
    }
    const std::string stopped = Now();
    away.Resume();
    EXPECT_EQ(LinesWith(log, "database still away at the stop: 1 kept row saved in " + logs.file("kept") +
                                 "/libalertdial.so-rows-"),
              1u);
    EXPECT_EQ(records().size(), 4u);
    // The next start writes it first, once, with the time of its outcome.
    {
        AlarmHost host;
        ASSERT_TRUE(Started(host, 1));
        ASSERT_TRUE(waitFor([&] { return records().size() == 5; }, 30s)) << records().size();
        EXPECT_EQ(host.stop(), 1);
    }
    const Rows got = records();
    EXPECT_NE(got[4][0]->find("水浸"), std::string::npos) << *got[4][0];
    EXPECT_LE(*got[4][2], stopped);
    EXPECT_EQ(LinesWith(log, "1 kept row of the last stop waits (alarmrec)"), 1u);
    EXPECT_EQ(LinesWith(log, "not written"), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(logs.file("kept")));
}

// The fake modem's SMS whose text holds part, and the alarmrec comments of the SMS texts that
// hold part.
size_t SentWith(const FakeModem& modem, const std::string& part)
{
    size_t n = 0;
    for (const SentSms& sms : modem.sent())
        n += sms.text.find(part) != std::string::npos ? 1 : 0;
    return n;
}

std::multiset<std::string> CommentsOf(kel::test::TestDb& db, const std::string& part)
{
    std::multiset<std::string> comments;
    for (const auto& row : db.query("SELECT `event`, `comment` FROM alarmrec"))
        if (row[0]->find(part) != std::string::npos)
            comments.insert(*row[1]);
    return comments;
}

std::string ModemParm(const FakeModem& modem)
{
    return R"({"intermission":1000,"repeats":2,"comport":")" + modem.comport() + "\"}";
}

// An "ALARMPROC" "RELOAD" right after three alarms: the one being sent goes out at the stop,
// the two still queued go out from the new instance; each exactly once, each recorded sent.
TEST_F(AlertDialModule, SmsStillQueuedAtAReloadAreSentByTheNewInstance)
{
    FakeModem modem(FakeModem::Line::Pty);
    rows.alarmproc(1, "短信甲", "libalertdial.so", ModemParm(modem));
    AlarmHost host;
    ASSERT_TRUE(Started(host, 1));
    const std::vector<std::string> alarms = {"重载一", "重载二", "重载三"};
    for (const std::string& text : alarms)
        ASSERT_EQ(host.procEvent(EventJson("S1_Test", text)), 1) << text;
    EXPECT_EQ(host.setParmAsCore("RELOAD"), 1);
    for (const std::string& text : alarms) {
        EXPECT_TRUE(waitFor([&] { return CommentsOf(db, text).size() == 1; }, 30s)) << text << modem.transcript();
        EXPECT_EQ(CommentsOf(db, text), std::multiset<std::string>{"报警成功"}) << text;
    }
    for (const std::string& text : alarms)
        EXPECT_EQ(SentWith(modem, text), 1u) << text;
}

// SMS still queued at the stop are kept in the row's own file and sent after the next start;
// one kept by an earlier stop that lies longer ago than the bound is recorded failed unsent.
TEST_F(AlertDialModule, SmsStillQueuedAtTheStopAreKeptOnDiskAndSentAfterTheNextStart)
{
    FakeModem modem(FakeModem::Line::Pty);
    rows.alarmproc(1, "短信甲", "libalertdial.so", ModemParm(modem));
    const std::vector<std::string> alarms = {"停前一", "停前二", "停前三"};
    const std::string module = std::string(KEL_BIN_DIR) + "/libalertdial.so";
    {
        AlarmHost host;
        ASSERT_TRUE(Started(host, 1));
        for (const std::string& text : alarms)
            ASSERT_EQ(host.procEvent(EventJson("S1_Test", text)), 1) << text;
        EXPECT_EQ(host.stop(), 1);
        EXPECT_EQ(host.release(), 1);
    }
    // The module is gone from the process (as at a full reload): only the disk carries them.
    EXPECT_EQ(dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
    const std::filesystem::path kept = scratch.file("kept");
    size_t files = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kept, ec))
        files += entry.path().filename().string().rfind("libalertdial.so-sms-1-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(files, 1u) << ec.message();

    // An earlier stop's SMS, queued 61 minutes ago.
    const int64_t longAgo = CTime::GetCurrentTime().GetTime() - 61 * 60;
    CKeptFiles earlier(kept, "libalertdial.so-sms-1");
    ASSERT_TRUE(earlier.Save({KeptRecord{"sms",
                                         {longAgo, longAgo, int64_t{0}, int64_t{1}, int64_t{3}, std::string("2"),
                                          std::string("值班"), std::string("13800000002"), std::string("太旧了"),
                                          std::string(), std::string()}}}));
    {
        AlarmHost host;
        ASSERT_TRUE(Started(host, 1));
        for (const std::string& text : alarms)
            EXPECT_TRUE(waitFor([&] { return CommentsOf(db, text).size() == 1; }, 30s)) << text << modem.transcript();
        ASSERT_TRUE(Raised("短信甲失败(值班-13800000002)：太旧了"));
        EXPECT_TRUE(waitFor([&] { return CommentsOf(db, "太旧了").size() == 1; }, 10s));
    }
    for (const std::string& text : alarms) {
        EXPECT_EQ(CommentsOf(db, text), std::multiset<std::string>{"报警成功"}) << text;
        EXPECT_EQ(SentWith(modem, text), 1u) << text;
    }
    EXPECT_EQ(CommentsOf(db, "太旧了"), std::multiset<std::string>{"报警失败"});
    EXPECT_EQ(SentWith(modem, "太旧了"), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(kept));
}

// "RELOAD" while the database is away: the new instance keeps the roster read before, so an
// alarm raised during the outage goes out during the outage (given up here: no modem).
TEST_F(AlertDialModule, AReloadWhileTheDatabaseIsAwayKeepsTheRoster)
{
    AlarmHost host;
    ASSERT_TRUE(Started(host, 1));
    ASSERT_TRUE(Route(host, "断库前"));
    kel::test::ServerAway away;
    away.Stop();
    EXPECT_EQ(host.setParmAsCore("RELOAD"), 1);
    EXPECT_EQ(host.procEvent(EventJson("S1_Test", "断库时")), 1);
    EXPECT_TRUE(Raised("短信甲失败(值班-13800000002)："));
    EXPECT_TRUE(waitFor(
        [&] {
            for (const RaisedEvent& e : CoreRecorder::instance().eventsWith("短信甲失败"))
                if (e.text.find("断库时") != std::string::npos)
                    return true;
            return false;
        },
        20s));
}

// A configuration of the test's own: its log and kept files, and the background wait for the
// database tried every second.
struct OwnSettings {
    kel::test::TempDir dir;
    kel::test::ConfigFile cfg{dir.path(),
                              {{"LOG", {{"DIR", dir.path()}, {"CONSOLE", "0"}}},
                               {"PATH", {{"KEEP", dir.file("kept")}}},
                               {"PARAMETER", {{"DB_RETRY_SECONDS", "1"}}}}};
    std::string log = dir.file("libalertdial.so.log");
};

// The first reading of its row finds no database: the instance says so, does not start on the
// default settings (their modem port is not the modem's), and starts once it has read its row;
// the alarm that came meanwhile waited and is sent then.
TEST_F(AlertDialModule, AFirstLoadWithoutTheDatabaseWaitsForItsRowInsteadOfRunningOnDefaults)
{
    OwnSettings own;
    FakeModem modem(FakeModem::Line::Pty);
    rows.alarmproc(1, "短信甲", "libalertdial.so", ModemParm(modem));
    kel::test::ServerAway away;
    away.Stop();
    AlarmHost host;
    ASSERT_TRUE(host.loaded()) << host.error();
    EXPECT_EQ(host.initialize(1), 1);
    EXPECT_EQ(LinesWith(own.log, "libalertdial.so (alarmproc row 1): its alarmproc row cannot be read, the database "
                                 "does not answer; it does not run on default settings but starts once the row is read"),
              1u);
    EXPECT_NE(host.start(), 0);
    EXPECT_EQ(host.procEvent(EventJson("S1_Test", "等配置")), 0) << "it waits";
    EXPECT_EQ(host.setParmAsCore("LOADUAC"), 0) << "nothing runs yet";
    away.Resume();
    EXPECT_TRUE(waitFor([&] { return SentWith(modem, "等配置") == 1; }, 30s)) << modem.transcript();
    EXPECT_TRUE(waitFor([&] { return CommentsOf(db, "等配置") == std::multiset<std::string>{"报警成功"}; }, 10s));
    EXPECT_EQ(LinesWith(own.log, "短信甲: its alarmproc row is read now that the database answers; running on it"), 1u);
    EXPECT_EQ(db.scalar("SELECT proc_name FROM alarmrec WHERE `event` LIKE '%等配置%'"), "短信甲");
    // Never run on the default port, where no modem answers (that would be reported).
    EXPECT_TRUE(CoreRecorder::instance().eventsWith("未检测到设备").empty());
}

// "RELOAD" while the database is away: the settings read before stay (said in the log), and the
// changed row is read by itself once the database answers and applied as a "RELOAD" would; the
// SMS queued across it go out once each. The roster, which the reload could not read, is read
// again with the row, and the log says so once.
TEST_F(AlertDialModule, AReloadDuringAnOutageIsAppliedByItselfOnceTheDatabaseAnswers)
{
    OwnSettings own;
    FakeModem modem(FakeModem::Line::Pty);
    rows.alarmproc(1, "短信甲", "libalertdial.so", ModemParm(modem));
    kel::test::ServerAway away;
    AlarmHost host;
    ASSERT_TRUE(Started(host, 1));
    ASSERT_TRUE(Route(host, "改前"));
    db.exec("UPDATE alarmproc SET proc_name = '短信丙' WHERE proc_code = 1");
    away.Stop();
    EXPECT_EQ(host.setParmAsCore("RELOAD"), 1);
    EXPECT_EQ(LinesWith(own.log, "短信甲: its alarmproc row cannot be read, the database does not answer; it keeps the "
                                 "settings read before and reads the row again once the database answers"),
              1u);
    const std::vector<std::string> alarms = {"断库一", "断库二", "断库三"};
    for (const std::string& text : alarms)
        EXPECT_EQ(host.procEvent(EventJson("S1_Test", text)), 1) << text;
    away.Resume();
    EXPECT_TRUE(waitFor(
        [&] { return LinesWith(own.log, "短信丙: its alarmproc row is read now that the database answers; running on it") == 1; },
        30s));
    EXPECT_EQ(LinesWith(own.log, "短信甲: the duty roster could not be read; the one read before stays"), 1u);
    EXPECT_TRUE(waitFor([&] { return LinesWith(own.log, ": the duty roster is read again") == 1; }, 10s));
    for (const std::string& text : alarms) {
        EXPECT_TRUE(waitFor([&] { return CommentsOf(db, text).size() == 1; }, 30s)) << text << modem.transcript();
        EXPECT_EQ(CommentsOf(db, text), std::multiset<std::string>{"报警成功"}) << text;
        EXPECT_EQ(SentWith(modem, text), 1u) << text;
    }
    ASSERT_TRUE(Route(host, "改后"));
    EXPECT_TRUE(waitFor([&] { return CommentsOf(db, "改后").size() == 1; }, 30s)) << modem.transcript();
    EXPECT_EQ(db.scalar("SELECT proc_name FROM alarmrec WHERE `event` LIKE '%改后%'"), "短信丙");
    EXPECT_EQ(LinesWith(own.log, ": the duty roster is read again"), 1u);
}

}  // namespace
