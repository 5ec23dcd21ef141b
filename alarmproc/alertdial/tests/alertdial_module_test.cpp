// The built libalertdial.so in a small recording host (alarm_host.h) against the private
// database: the Dispatch rules, two rows of one module each reading its own row, the
// plug-in's own reports coming back through the core, commands on the export itself, bad
// input, and events and commands arriving while the alarm thread runs. No modem answers on
// the default port, so every alarm is retried and given up: the given-up reports and records
// show which row an instance runs on.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "alarm_host.h"
#include "common/event_item.h"
#include "core_recorder.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace alertdial_test;
using namespace std::chrono_literals;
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

}  // namespace
