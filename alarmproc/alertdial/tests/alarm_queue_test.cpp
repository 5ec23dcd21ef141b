// The alarm queue and the alarm thread with a scripted modem driver and a clock the test
// moves: queue order and capacity, what AddAlarmItem refuses, retries and giving up, the
// warnings of failures in a row and of the modem's state, the alarmrec records, the thread's
// turns, and events, roster reloads and debug switches arriving while the thread runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "alarm_carry.h"
#include "alarm_doubles.h"
#include "alarm_mng.h"
#include "alarm_proc_app.h"
#include "common/event_item.h"
#include "core_functions.h"
#include "core_recorder.h"
#include "log_lines.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace alertdial;
using namespace std::chrono_literals;
using alertdial_test::AlarmRecRow;
using alertdial_test::CoreRecorder;
using alertdial_test::ScriptedDriver;
using kel::test::waitFor;

namespace {

CAdminItem Admin(const std::string& name, const std::string& mobile)
{
    CAdminItem a;
    a.administrator = name;
    a.mobile = mobile;
    return a;
}

const auto kNeverStop = [] { return false; };

class AlarmQueue : public ::testing::Test, protected alertdial_test::ScriptedAlarm {
protected:
    void SetUp() override
    {
        rows.clear();
        CoreRecorder::instance().clear();
        fpUpdateEvent = &CoreRecorder::UpdateEvent;
        app.Settings().procName = "短信";
    }
    void TearDown() override
    {
        mng.reset();
        fpUpdateEvent = nullptr;
    }

    int Queue(const std::string& mobile, uint8_t level, const std::string& text)
    {
        const CAdminItem a = Admin("甲", mobile);
        return Driver().AddAlarmItem(&a, 7, 0, level, nullptr, text, "", "");
    }
    std::vector<alertdial_test::RaisedEvent> Raised(const std::string& part)
    {
        return CoreRecorder::instance().eventsWith(part);
    }

    kel::test::TestDb db;
    alertdial_test::RosterRows rows{db};
};

TEST_F(AlarmQueue, HigherLevelFirstThenEarlierThenFewerAttempts)
{
    Queue("1", 3, "a");
    clock.Advance(1s);
    Queue("2", 3, "b");
    clock.Advance(1s);
    Queue("3", 5, "c");
    // Same level and queue time as "b" but one attempt behind it.
    auto again = std::make_unique<CAlarmItem>(Admin("乙", "4"), 7, 3, clock.Now(), "d", "", "", clock.Now() - CTimeSpan(1));
    again->attempts = 1;
    ASSERT_EQ(Driver().AddAlarmItem(again), 1);
    while (Driver().Alarm(kNeverStop) != 0) {
    }
    EXPECT_EQ(Driver().sent(), (std::vector<std::string>{"3 c", "1 a", "2 b", "4 d"}));
}

// The 129th SMS is refused, but not unseen: it is given up as a failed one. "REMOVEALARMS"
// deletes what is queued, naming each SMS in the log.
TEST_F(AlarmQueue, The129thItemIsRefusedAndRecordedAndRemovedItemsAreNamed)
{
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(Queue("1", 3, std::to_string(i)), 1) << i;
    EXPECT_EQ(Queue("13800000009", 9, "one more"), 0);
    EXPECT_EQ(Driver().QueuedAlarms(), 128u);
    ASSERT_EQ(Raised("短信失败").size(), 1u);
    EXPECT_EQ(Raised("短信失败")[0].text, "短信失败(甲-13800000009)：one more");
    EXPECT_EQ(Raised("短信失败")[0].level, 6u);
    const auto recs = rows.alarmRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].event, "one more");
    EXPECT_EQ(recs[0].comment, "报警失败");

    const std::string log = alertdial_test::ProgramLog();
    const size_t before = alertdial_test::LinesWith(log, "removed unsent: (甲-1)：");
    EXPECT_EQ(Driver().RemoveAlarms(), 128u);
    EXPECT_EQ(alertdial_test::LinesWith(log, "removed unsent: (甲-1)：") - before, 128u);
    EXPECT_EQ(Driver().QueuedAlarms(), 0u);
    EXPECT_EQ(Driver().Alarm(kNeverStop), 0);
    EXPECT_EQ(rows.alarmRecords().size(), 1u);  // the operator's removal is no failure
}

// An SMS queued longer than the bound ago (kept over a long stop, say) is not sent but given
// up as a failed one; just within the bound it is sent.
TEST_F(AlarmQueue, AnItemQueuedLongerThanTheBoundIsRecordedFailedUnsent)
{
    const struct {
        const char* text;
        std::chrono::seconds age;
        bool sent;
    } cases[] = {
        {"旧的", std::chrono::seconds(kMaxAlarmAge) + 1s, false},
        {"不太旧", std::chrono::seconds(kMaxAlarmAge), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rows.clear();
        CoreRecorder::instance().clear();
        const size_t sends = Driver().count("send");
        auto item = std::make_unique<CAlarmItem>(Admin("甲", "13800000001"), 7, 4, clock.Now(), c.text, "", "",
                                                 clock.Now() - CTimeSpan(c.age));
        ASSERT_EQ(Driver().AddAlarmItem(item), 1);
        EXPECT_EQ(Driver().Alarm(kNeverStop), 1);
        EXPECT_EQ(Driver().count("send") - sends, c.sent ? 1u : 0u);
        const std::string outcome = c.sent ? "成功" : "失败";
        const auto raised = Raised("短信" + outcome);
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].text, "短信" + outcome + "(甲-13800000001)：" + c.text);
        EXPECT_EQ(raised[0].level, c.sent ? 1u : 6u);
        const auto recs = rows.alarmRecords();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].comment, c.sent ? "报警成功" : "报警失败");
    }
}

TEST_F(AlarmQueue, WhatIsRefusedAndHowTheTextIsMade)
{
    kel::test::TempDir tmp;
    kel::test::ConfigFile cfg(tmp.path(), {{"PATH", {{"WAVES", "/srv/waves"}}}});
    CAlarmProcApp withWaves;
    withWaves.Init();
    ScriptedDriver drv(withWaves, *mng, clock);
    EXPECT_EQ(drv.WaveDir(), "/srv/waves/");

    const CAdminItem a = Admin("甲", "13800000001");
    const CAdminItem noMobile = Admin("乙", "");
    const CTime t(2024, 5, 6, 23, 5, 59);
    EXPECT_EQ(drv.AddAlarmItem(&a, 1, 1, 5, &t, "x", "", ""), 0);  // confirmed
    EXPECT_EQ(drv.AddAlarmItem(&a, 1, 0, 1, &t, "x", "", ""), 0);
    EXPECT_EQ(drv.AddAlarmItem(&a, 1, 0, 0, &t, "x", "", ""), 0);
    EXPECT_EQ(drv.AddAlarmItem(&noMobile, 1, 0, 5, &t, "x", "", ""), 0);
    EXPECT_EQ(drv.AddAlarmItem(nullptr, 1, 0, 5, &t, "x", "", ""), 0);
    EXPECT_EQ(drv.QueuedAlarms(), 0u);

    ASSERT_EQ(drv.AddAlarmItem(&a, 1, 0, 2, &t, "温度高", "开空调", "alarm.wav"), 1);
    ASSERT_EQ(drv.AddAlarmItem(&a, 1, 0, 2, nullptr, "无时间", "", ""), 1);
    std::vector<CAlarmItem> items;
    drv.onSend = [&](CAlarmItem& item) { items.push_back(item); };
    while (drv.Alarm(kNeverStop) != 0) {
    }
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "23:05  温度高");
    EXPECT_EQ(items[0].advice, "开空调");
    EXPECT_EQ(items[0].sound, "/srv/waves/alarm.wav");
    EXPECT_TRUE(items[0].eventTime == t);
    EXPECT_EQ(items[0].GetAlarmDescribe(), "(甲-13800000001)：23:05  温度高");
    EXPECT_EQ(items[1].text, "无时间");
    EXPECT_EQ(items[1].sound, "");
    EXPECT_TRUE(items[1].eventTime == clock.Now());
}

TEST_F(AlarmQueue, RepeatsTwoGivesTwoAttemptsThenOneReportAndOneRecord)
{
    app.Settings().repeats = 2;
    Driver().sendResult = 0;
    ASSERT_EQ(Queue("13800000001", 4, "门开"), 1);
    EXPECT_EQ(Driver().Alarm(kNeverStop), 1);
    EXPECT_EQ(Driver().QueuedAlarms(), 1u);  // back for its second attempt
    EXPECT_EQ(Raised("失败").size(), 0u);
    EXPECT_EQ(Driver().Alarm(kNeverStop), 1);
    EXPECT_EQ(Driver().Alarm(kNeverStop), 0);
    EXPECT_EQ(Driver().count("send"), 2u);

    const auto failed = Raised("失败");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "短信失败(甲-13800000001)：门开");
    EXPECT_EQ(failed[0].level, 6u);
    EXPECT_EQ(failed[0].sta, 7u);
    const auto recs = rows.alarmRecords();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].procName, "短信");
    EXPECT_EQ(recs[0].administrator, "甲");
    EXPECT_EQ(recs[0].event, "门开");
    EXPECT_EQ(recs[0].comment, "报警失败");
}

TEST_F(AlarmQueue, NineFailuresInARowWarnOnceUntilASendSucceeds)
{
    app.Settings().repeats = 100;
    Driver().sendResult = 0;
    Queue("13800000001", 4, "门开");
    const std::string warning = "短信报警连续8次失败，请检查！";
    for (int i = 1; i <= 12; ++i) {
        Driver().Alarm(kNeverStop);
        EXPECT_EQ(Raised(warning).size(), i < 9 ? 0u : 1u) << "after failure " << i;
    }
    EXPECT_EQ(Raised(warning)[0].level, 6u);
    Driver().sendResult = 1;
    Driver().Alarm(kNeverStop);
    Driver().sendResult = 0;
    Queue("13800000001", 4, "门关");
    for (int i = 0; i < 9; ++i)
        Driver().Alarm(kNeverStop);
    EXPECT_EQ(Raised(warning).size(), 2u);
}

TEST_F(AlarmQueue, ASentItemIsReportedRecordedAndCounted)
{
    Queue("13800000001", 4, "门开");
    ASSERT_EQ(Driver().Alarm(kNeverStop), 1);
    const auto ok = Raised("成功");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].text, "短信成功(甲-13800000001)：门开");
    EXPECT_EQ(ok[0].level, 1u);
    EXPECT_EQ(ok[0].sta, 7u);
    EXPECT_EQ(Driver().count("counted"), 1u);

    // Without showsuccevt, and without the core's function, only the record is made.
    app.Settings().showsuccevt = false;
    Queue("13800000001", 4, "门关");
    Driver().Alarm(kNeverStop);
    fpUpdateEvent = nullptr;
    app.Settings().showfailevt = true;
    app.Settings().repeats = 2;
    Driver().sendResult = 0;
    Queue("13800000001", 4, "停电");
    Driver().Alarm(kNeverStop);
    Driver().Alarm(kNeverStop);
    EXPECT_EQ(CoreRecorder::instance().events().size(), 1u);
    std::vector<std::string> comments;
    for (const AlarmRecRow& r : rows.alarmRecords())
        comments.push_back(r.event + " " + r.comment);
    std::sort(comments.begin(), comments.end());
    EXPECT_EQ(comments, (std::vector<std::string>{"停电 报警失败", "门关 报警成功", "门开 报警成功"}));
}

TEST_F(AlarmQueue, AnItemTheFullQueueCannotTakeBackIsGivenUpAndRecorded)
{
    app.Settings().repeats = 4;
    Driver().sendResult = 0;
    Queue("13800000001", 4, "门开");
    // While the item is out for sending, the delivery thread fills the queue.
    Driver().onSend = [this](CAlarmItem&) {
        while (Queue("13800000009", 2, "填充") == 1) {
        }
    };
    EXPECT_EQ(Driver().Alarm(kNeverStop), 1);
    EXPECT_EQ(Driver().QueuedAlarms(), 128u);
    // The filler the full queue refused is given up as well.
    ASSERT_EQ(Raised("短信失败(甲-13800000001)").size(), 1u);
    EXPECT_EQ(Raised("短信失败(甲-13800000001)")[0].text, "短信失败(甲-13800000001)：门开");
    EXPECT_EQ(Raised("短信失败(甲-13800000009)：填充").size(), 1u);
    std::vector<std::string> recs;
    for (const AlarmRecRow& r : rows.alarmRecords())
        recs.push_back(r.event + " " + r.comment);
    std::sort(recs.begin(), recs.end());
    EXPECT_EQ(recs, (std::vector<std::string>{"填充 报警失败", "门开 报警失败"}));
}

TEST_F(AlarmQueue, ModemStateChangesAreReportedOnce)
{
    struct Step {
        const char* what;
        int device;  // -1: a signal value instead
        int signal;
        const char* reported;  // "" for nothing
    };
    const Step steps[] = {
        {"answering from the start", 1, 0, ""},
        {"stops answering", 0, 0, "短信未检测到设备，检查短信猫是否插好，端口和通讯参数设置是否准确"},
        {"still not answering", 0, 0, ""},
        {"answers again", 7, 0, "短信设备已正常连接"},
        {"a strong signal from the start", -1, 20, ""},
        {"weak", -1, 9, "短信检测到信号较弱(信号强度0-31，现值为9)，请设法提高信号强度"},
        {"still weak", -1, 3, ""},
        {"strong again at 15", -1, 15, "短信检测到信号正常(信号强度0-31，现值为15)"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        CoreRecorder::instance().clear();
        if (s.device >= 0)
            Driver().SetDeviceState(s.device);
        else
            Driver().SetSignalIntensity(s.signal);
        const auto events = CoreRecorder::instance().events();
        if (std::string(s.reported).empty()) {
            EXPECT_EQ(events.size(), 0u);
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, s.reported);
        EXPECT_EQ(events[0].sta, 0u);
        EXPECT_EQ(events[0].level, 3u);
    }
    EXPECT_EQ(Driver().DeviceState(), 7);
    EXPECT_EQ(Driver().SignalState(), 1);
}

// ---- the alarm thread ----------------------------------------------------------------

class AlarmThread : public AlarmQueue {
protected:
    bool Seen(const std::string& op, const std::string& text = "", size_t after = 0)
    {
        return waitFor(
            [&] {
                const auto calls = Driver().calls();
                for (size_t i = after; i < calls.size(); ++i)
                    if (calls[i].op == op && (text.empty() || calls[i].text == text))
                        return true;
                return false;
            },
            5s);
    }
    size_t Mark() { return Driver().calls().size(); }
    // Position of the first call after `after` that matches; the count when there is none.
    size_t IndexOf(const std::string& op, const std::string& text, size_t after = 0)
    {
        const auto calls = Driver().calls();
        for (size_t i = after; i < calls.size(); ++i)
            if (calls[i].op == op && calls[i].text == text)
                return i;
        return calls.size();
    }
};

TEST_F(AlarmThread, TurnsPollSendReadAndClear)
{
    app.Settings().intermission = 3000;
    Driver().signal = 9;
    ASSERT_EQ(mng->Start(), 1);
    EXPECT_TRUE(mng->IsRunning());
    // Start loaded the roster; on entry the modem is checked once, and the first turn polls
    // at once.
    ASSERT_TRUE(Seen("poll"));
    EXPECT_EQ(Driver().calls().front().op, "check");
    EXPECT_FALSE(mng->ReloadWanted());
    EXPECT_EQ(Raised("信号较弱").size(), 1u);
    ASSERT_TRUE(Seen("clear", "1"));  // idle: read and sent messages go

    // Every 1020 s the whole store is cleared instead.
    size_t mark = Mark();
    clock.Advance(1020s);
    ASSERT_TRUE(Seen("clear", "0", mark));

    // A queued item goes out on a turn; then only the relay list expires until the
    // intermission has passed.
    ASSERT_EQ(Queue("13800000001", 4, "门开"), 1);
    ASSERT_TRUE(Seen("counted"));
    mark = Mark();
    ASSERT_TRUE(Seen("expire", "", mark));
    std::this_thread::sleep_for(300ms);
    for (size_t i = mark; i < Driver().calls().size(); ++i)
        EXPECT_EQ(Driver().calls()[i].op, "expire");
    clock.Advance(3s);
    ASSERT_TRUE(Seen("poll", "", mark));

    // Unread messages are read in order, a second apart, then read ones are deleted.
    Driver().setUnread({3, 7});
    ASSERT_TRUE(Seen("read", "7"));
    const size_t first = IndexOf("read", "3");
    EXPECT_EQ(IndexOf("read", "7"), first + 1);
    ASSERT_TRUE(Seen("clear", "1", first + 2));
    EXPECT_EQ(IndexOf("clear", "1", first + 2), first + 2);

    // A due balance query is sent through OutMsg.
    Driver().rechargeDue = true;
    clock.Advance(3s);
    ASSERT_TRUE(Seen("out", "10086 YE"));

    // Debug switches reach the link's trace within a turn; a roster reload is done on the next.
    app.SetDebug(true);
    EXPECT_TRUE(waitFor([&] { return Driver().tracing() == 1; }, 2s));
    mng->LoadConfig();
    EXPECT_TRUE(waitFor([&] { return !mng->ReloadWanted(); }, 2s));

    EXPECT_EQ(mng->Stop(), 1);
    EXPECT_FALSE(mng->IsRunning());
}

// The SMS being sent when the thread is stopped is not lost with the thread: the stop waits
// for its send, and a failed one is back in the queue, where the next instance takes it.
TEST_F(AlarmThread, TheItemBeingSentWhenTheThreadStopsEndsBackInTheQueue)
{
    std::atomic<bool> sending{false};
    std::atomic<bool> finish{false};
    Driver().sendResult = 0;
    Driver().onSend = [&](CAlarmItem&) {
        sending = true;
        while (!finish)
            std::this_thread::sleep_for(1ms);
    };
    ASSERT_EQ(mng->Start(), 1);
    ASSERT_EQ(Queue("13800000001", 4, "门开"), 1);
    ASSERT_TRUE(waitFor([&] { return sending.load(); }, 5s));
    EXPECT_EQ(Driver().QueuedAlarms(), 0u);
    std::thread stopper([&] { mng->Stop(); });
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(mng->IsRunning());  // the stop waits for the send
    finish = true;
    stopper.join();
    EXPECT_FALSE(mng->IsRunning());
    ASSERT_EQ(Driver().QueuedAlarms(), 1u);
    CAlarmCarry carry;
    mng->HandOver(carry);
    ASSERT_EQ(carry.items.size(), 1u);
    EXPECT_EQ(carry.items[0]->text, "门开");
    EXPECT_EQ(carry.items[0]->attempts, 1u);
}

TEST_F(AlarmThread, EventsReloadsAndDebugSwitchesWhileTheThreadRuns)
{
    rows.alwaysOnDuty(1);
    rows.group(2, 2);
    rows.admin({"2", "系统", "13800000002", 2, 1, 0});
    app.Settings().intermission = 1000;
    ASSERT_EQ(mng->Start(), 1);
    ASSERT_TRUE(Seen("poll"));

    std::atomic<bool> done{false};
    std::atomic<int> queued{0};
    std::thread events([&] {
        for (int i = 0; !done; ++i) {
            CEventItem e;
            e.identify = "S1_Test";
            e.level = 3;
            e.event = "事件" + std::to_string(i);
            queued += mng->ProcEvent(&e);
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread commands([&] {
        for (int i = 0; !done; ++i) {
            app.SetDebug(i % 2 == 0);
            if (i % 10 == 0)
                mng->LoadConfig();
            mng->AdminNameWithTheMobile("13800000002");
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread time([&] {
        while (!done) {
            clock.Advance(1s);
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_TRUE(waitFor([&] { return Driver().count("send") >= 3; }, 10s));
    done = true;
    events.join();
    commands.join();
    time.join();
    EXPECT_GT(queued.load(), 0);
    EXPECT_EQ(mng->Stop(), 1);
}

}  // namespace
