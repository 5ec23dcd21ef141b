// The timed-task scheduler's classes linked into the test, against the private database, with
// the core's command entry recorded (processor_core.h) and the clock injected:
//   - the day's edge cases as a table of passes at chosen times (windows, the late firing at
//     the day change, special dates, week rows, once a day);
//   - what a fired command carries;
//   - the timer thread through the application object's entries: Stop/Start on the same day,
//     "RELOAD" in the window (running and stopped), a "RELOAD" while the database is away
//     (the tables stay until it answers), a "RELOAD" while a task is inside the core, and a
//     task that reloads the scheduler itself (nothing may hang).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/exproc_callbacks.h"
#include "common/msg_rtn.h"
#include "processor_core.h"
#include "taskclock_app.h"
#include "testsupport.h"
#include "time_table_mng.h"

namespace taskclock {
namespace {

using namespace std::chrono_literals;
using kel::test::ProcessorCore;
using kel::test::RaisedCommand;
using kel::test::TestDb;
using kel::test::waitFor;

constexpr unsigned kCode = 30;

// A moment of December 2024 (the 22nd is a Sunday, the 25th a Wednesday).
struct Tick {
    int day, hour, minute, second;
    CTime Time() const { return CTime(2024, 12, day, hour, minute, second); }
    std::string Text() const
    {
        char buf[32];
        snprintf(buf, sizeof buf, "%02d %02d:%02d:%02d", day, hour, minute, second);
        return buf;
    }
};

// A clock the test sets; read by the timer thread.
class FakeClock {
public:
    void Set(const Tick& t) { m_point.store(t.Time().GetTimePoint()); }
    TimerClock Clock(long tickMs = 5)
    {
        return TimerClock{[this] { return CTime(m_point.load()); }, tickMs};
    }

private:
    std::atomic<CTime::time_point> m_point{};
};

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(clockApp(), nullptr);
        db.truncate({"proctimetlist", "proctimetable", "procweektable", "procspectable", "setparm", "exproccmd",
                     "exproc"});
        db.exec("INSERT INTO proctimetlist VALUES (1, '工作日'), (2, '节日'), (3, '周日')");
        db.exec("INSERT INTO procweektable VALUES (1, 1, 1, 1, 1, 1, 1, 1)");
        db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, main_instruction, minor_instruction, value) "
                "VALUES (1, 5, 2, '开灯', 'SETYX', '1', '9'), (1, 6, 1, '开灯', 'OTHER', '2', '')");
        db.exec("INSERT INTO exproccmd VALUES (7, '快照', 'SNAPSHOT', '{\"templ_id\":1}', 'v7')");
        db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm) VALUES (?, '定时任务', ?, ?)",
                {std::to_string(kCode), clockApp()->GetModuleName(), R"({"user":"值班员"})"});
        ProcessorCore::instance().clear();
        exproc::fpUpSetParam = &ProcessorCore::UpSetParam;
        clockApp()->SetTimerClock(clock.Clock());
    }
    void TearDown() override
    {
        clockApp()->Stop();
        clockApp()->ReleaseAll();
        ProcessorCore::instance().clear();
        exproc::fpUpSetParam = nullptr;
    }

    static size_t Commands() { return ProcessorCore::instance().commands().size(); }

    static unsigned Passes() { return clockApp()->ManagerAs<CTimeTableMng>()->Passes(); }
    // Waits until the timer has run a pass after the one counted as base.
    static bool WaitPassAfter(unsigned base)
    {
        return waitFor([&] { return Passes() > base; }, 5s);
    }

    TestDb db;
    FakeClock clock;
};

// ---- the day ----------------------------------------------------------------------------

TEST_F(Scheduler, EdgeCasesOfTheDay)
{
    struct Case {
        const char* name;
        std::vector<const char*> sql;
        std::vector<Tick> ticks;
        std::vector<std::string> fired;  // "<tick> <value>" of each command, in order
        std::vector<int> today{-1};  // today's list after the last tick; {-1}: not checked
    };
    const char* const taskA = "INSERT INTO proctimetable VALUES (1, '08:00:00', '0:0:5', 0, '开灯', 'a')";
    const Case cases[] = {
        {"fires at the first tick from its time", {taskA},
         {{23, 7, 59, 59}, {23, 8, 0, 0}, {23, 8, 0, 1}}, {"23 08:00:00 a"}, {1}},
        {"started inside the window: at once", {taskA}, {{23, 8, 0, 3}}, {"23 08:00:03 a"}},
        {"window's last second", {taskA}, {{23, 8, 0, 5}}, {"23 08:00:05 a"}},
        {"started after the window: not that day", {taskA}, {{23, 8, 0, 6}, {23, 8, 0, 7}}, {}},
        {"empty duration and 0:0:1 give 2 s",
         {"INSERT INTO proctimetable VALUES (1, '08:00:00', '', 0, '开灯', 'a'), (1, '09:00:00', '0:0:1', 0, '开灯', 'b')"},
         {{23, 8, 0, 2}, {23, 9, 0, 2}}, {"23 08:00:02 a", "23 09:00:02 b"}},
        {"... and not 3 s",
         {"INSERT INTO proctimetable VALUES (1, '08:00:00', '', 0, '开灯', 'a'), (1, '09:00:00', '0:0:1', 0, '开灯', 'b')"},
         {{23, 8, 0, 3}, {23, 9, 0, 3}}, {}},
        {"missing parts of the time read 0",
         {"INSERT INTO proctimetable VALUES (1, '8', '0:1', 0, '开灯', 'a'), (1, '9:30', '', 0, '开灯', 'b')"},
         {{23, 8, 1, 0}, {23, 9, 30, 1}}, {"23 08:01:00 a", "23 09:30:01 b"}},
        {"23:59:57 fires late at the day change, 23:00:00 never",
         {"INSERT INTO proctimetable VALUES (1, '23:59:57', '0:0:1', 0, '开灯', 'a'), (1, '23:00:00', '0:0:5', 0, '开灯', 'b')"},
         {{22, 22, 59, 0}, {23, 0, 0, 4}}, {"23 00:00:04 a"}},
        {"the late window closes 7 s after the task",
         {"INSERT INTO proctimetable VALUES (1, '23:59:57', '0:0:1', 0, '开灯', 'a')"},
         {{22, 23, 59, 50}, {23, 0, 0, 5}}, {}},
        {"a fired task does not fire late again",
         {"INSERT INTO proctimetable VALUES (1, '23:59:57', '0:0:5', 0, '开灯', 'a')"},
         {{22, 23, 59, 58}, {23, 0, 0, 1}}, {"22 23:59:58 a"}},
        {"12-25 uses only its table, even a missing one",
         {taskA, "INSERT INTO procspectable VALUES ('圣诞', '12-25', 9)"}, {{25, 8, 0, 1}}, {}, {}},
        {"12-25 with its table",
         {taskA, "INSERT INTO proctimetable VALUES (2, '08:00:00', '0:0:5', 0, '开灯', 'b')",
          "INSERT INTO procspectable VALUES ('圣诞', '12-25', 2)"},
         {{24, 8, 0, 1}, {25, 8, 0, 1}}, {"24 08:00:01 a", "25 08:00:01 b"}, {2}},
        {"2024-12-25 has three parts: the row is skipped",
         {taskA, "INSERT INTO procspectable VALUES ('圣诞', '2024-12-25', 2)"}, {{25, 8, 0, 1}}, {"25 08:00:01 a"}},
        {"three week rows on a Sunday: each row's sun, in row order",
         {"INSERT INTO proctimetable VALUES (1, '08:00:00', '0:0:5', 0, '开灯', 'a'), "
          "(2, '08:00:00', '0:0:5', 0, '开灯', 'b'), (3, '08:00:00', '0:0:5', 0, '开灯', 'c')",
          "DELETE FROM procweektable",
          "INSERT INTO procweektable VALUES (1, 1, 1, 1, 1, 1, 1, 3), (2, 2, 2, 2, 2, 2, 2, 1), "
          "(3, 3, 3, 3, 3, 3, NULL, 2)"},
         {{22, 8, 0, 1}}, {"22 08:00:01 c", "22 08:00:01 a", "22 08:00:01 b"}, {3, 1, 2}},
        {"a NULL cell names no table",
         {taskA, "DELETE FROM procweektable", "INSERT INTO procweektable VALUES (1, 1, 1, 1, 1, 1, NULL, 1)"},
         {{28, 8, 0, 1}}, {}, {}},
        {"a table named twice fires its task once",
         {taskA, "INSERT INTO procweektable VALUES (2, 1, 1, 1, 1, 1, 1, 1)"}, {{23, 8, 0, 1}, {23, 8, 0, 2}},
         {"23 08:00:01 a"}, {1, 1}},
        {"once a day",
         {taskA}, {{23, 8, 0, 0}, {23, 8, 0, 2}, {24, 8, 0, 1}, {24, 8, 0, 3}}, {"23 08:00:00 a", "24 08:00:01 a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("DELETE FROM proctimetable");
        db.exec("DELETE FROM procspectable");
        db.exec("DELETE FROM procweektable");
        db.exec("INSERT INTO procweektable VALUES (1, 1, 1, 1, 1, 1, 1, 1)");
        for (const char* sql : c.sql)
            db.exec(sql);
        ProcessorCore::instance().clear();
        CTimeTableMng mng(TimerClock{}, nullptr);
        mng.Init(1);
        std::vector<std::string> fired;
        for (const Tick& t : c.ticks) {
            const size_t before = Commands();
            mng.OnTimer(t.Time());
            const auto commands = ProcessorCore::instance().commands();
            for (size_t i = before; i < commands.size(); ++i)
                fired.push_back(t.Text() + " " + commands[i].value);
        }
        EXPECT_EQ(fired, c.fired);
        if (c.today != std::vector<int>{-1}) {
            const std::vector<unsigned> ids = mng.TodayTableIds();
            EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), c.today);
        }
    }
}

TEST_F(Scheduler, FiredCommandsCarryTheirRowsAndTheUser)
{
    db.exec("INSERT INTO proctimetable VALUES (1, '08:00:00', '0:0:5', 0, '开灯', ' 1 '), "
            "(1, '08:00:00', '0:0:5', 1, '快照', 'ignored'), (1, '08:00:00', '0:0:5', 0, '无此命令', 'x'), "
            "(1, '08:00:00', '0:0:5', 7, '开灯', 'y')");
    CMsgRtn msgs;
    ASSERT_EQ(clockApp()->Initialize(1, kCode, &msgs), 0);  // reads the user
    CTimeTableMng mng(TimerClock{}, nullptr);
    mng.Init(1);
    ASSERT_EQ(mng.TimeTables().size(), 3u);
    mng.OnTimer(CTime(2024, 12, 23, 8, 0, 1));
    const std::vector<RaisedCommand> got = ProcessorCore::instance().commands();
    ASSERT_EQ(got.size(), 4u);
    // settp 0: the first setparm row of that name (by set_no), the task's own value.
    EXPECT_EQ(got[0].type, 0u);
    EXPECT_EQ(got[0].user, "值班员");
    EXPECT_EQ(got[0].sta, 1u);
    EXPECT_EQ(got[0].target, 6u);
    EXPECT_EQ(got[0].main, "OTHER");
    EXPECT_EQ(got[0].minor, "2");
    EXPECT_EQ(got[0].value, " 1 ");
    // settp 1: the exproccmd row, its own value; station 0.
    EXPECT_EQ(got[1].type, 1u);
    EXPECT_EQ(got[1].sta, 0u);
    EXPECT_EQ(got[1].target, 7u);
    EXPECT_EQ(got[1].main, "SNAPSHOT");
    EXPECT_EQ(got[1].minor, R"({"templ_id":1})");
    EXPECT_EQ(got[1].value, "v7");
    // A name without a row fires with empty texts and zero numbers; another settp looks
    // nothing up.
    EXPECT_EQ(got[2].target, 0u);
    EXPECT_EQ(got[2].main, "");
    EXPECT_EQ(got[2].value, "x");
    EXPECT_EQ(got[3].type, 7u);
    EXPECT_EQ(got[3].main, "");
    EXPECT_EQ(got[3].value, "");

    // Without the core's command entry a due task still counts as fired.
    exproc::fpUpSetParam = nullptr;
    mng.OnTimer(CTime(2024, 12, 24, 8, 0, 1));
    exproc::fpUpSetParam = &ProcessorCore::UpSetParam;
    mng.OnTimer(CTime(2024, 12, 24, 8, 0, 2));
    EXPECT_EQ(Commands(), 4u);
}

// ---- the timer thread ---------------------------------------------------------------------

TEST_F(Scheduler, StopStartKeepsTheDayReloadInTheWindowFiresAgain)
{
    db.exec("INSERT INTO proctimetable VALUES (1, '08:00:00', '0:0:30', 0, '开灯', 'a')");
    clock.Set({23, 8, 0, 1});
    CMsgRtn msgs;
    ASSERT_EQ(clockApp()->Initialize(1, kCode, &msgs), 0);
    ASSERT_EQ(clockApp()->Start(&msgs), 0);
    ASSERT_TRUE(waitFor([] { return Commands() == 1; }, 5s));

    // Stopped and started again on the same day: nothing repeats.
    EXPECT_EQ(clockApp()->Stop(), 0);
    clock.Set({23, 8, 0, 2});
    unsigned base = Passes();
    ASSERT_EQ(clockApp()->Start(&msgs), 0);
    ASSERT_EQ(clockApp()->Start(&msgs), 0);  // a second Start keeps the one timer
    ASSERT_TRUE(WaitPassAfter(base));
    base = Passes();
    clock.Set({23, 8, 0, 3});
    ASSERT_TRUE(WaitPassAfter(base));
    EXPECT_EQ(Commands(), 1u);

    // "RELOAD" while it runs: the timer reloads itself and the task fires again.
    CMsgRtn reload;
    EXPECT_EQ(clockApp()->SetParm("RELOAD", "", "", &reload), 0);
    EXPECT_EQ(reload.MsgCount(), 0);
    ASSERT_TRUE(waitFor([] { return Commands() == 2; }, 5s));
    EXPECT_TRUE(clockApp()->ManagerAs<CTimeTableMng>()->Started());

    // Stopped, " reload " reloads at once and leaves it stopped; started, it fires again.
    EXPECT_EQ(clockApp()->Stop(), 0);
    EXPECT_EQ(clockApp()->SetParm(" reload ", "", "", &reload), 0);
    EXPECT_FALSE(clockApp()->ManagerAs<CTimeTableMng>()->Started());
    EXPECT_EQ(Commands(), 2u);
    ASSERT_EQ(clockApp()->Start(&msgs), 0);
    ASSERT_TRUE(waitFor([] { return Commands() == 3; }, 5s));
    EXPECT_EQ(ProcessorCore::instance().commands()[2].user, "值班员");
}

TEST_F(Scheduler, AReloadWhileTheDatabaseIsAwayKeepsTheTablesAndReloadsOnceItAnswers)
{
    db.exec("INSERT INTO proctimetable VALUES (1, '08:00:00', '0:0:30', 0, '开灯', 'a')");
    TimerClock retrySoon = clock.Clock();
    retrySoon.reloadRetry = 100ms;
    clockApp()->SetTimerClock(retrySoon);
    clock.Set({23, 8, 0, 1});
    CMsgRtn msgs;
    ASSERT_EQ(clockApp()->Initialize(1, kCode, &msgs), 0);
    ASSERT_EQ(clockApp()->Start(&msgs), 0);
    ASSERT_TRUE(waitFor([] { return Commands() == 1; }, 5s));

    kel::test::ServerAway server;
    server.Stop();
    CMsgRtn reload;
    EXPECT_EQ(clockApp()->SetParm("RELOAD", "", "", &reload), 0);
    const unsigned base = Passes();
    ASSERT_TRUE(waitFor([&] { return Passes() > base + 20; }, 10s));  // several tries, each refused
    CTimeTableMng* mng = clockApp()->ManagerAs<CTimeTableMng>();
    EXPECT_EQ(mng->TimeTables().size(), 3u) << "the tables stay";
    EXPECT_EQ(mng->TodayTableIds(), std::vector<unsigned>{1}) << "and today's list with them";
    EXPECT_EQ(Commands(), 1u) << "a task already fired does not fire again";

    server.Resume();
    // The reload goes through with the cleared list: the task in its window fires again.
    EXPECT_TRUE(waitFor([] { return Commands() == 2; }, 10s));
    EXPECT_TRUE(mng->Started());
}

TEST_F(Scheduler, ReloadWhileATaskIsInsideTheCoreReturnsAtOnce)
{
    db.exec("INSERT INTO proctimetable VALUES (1, '08:00:00', '0:0:30', 1, '快照', '')");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    ProcessorCore::instance().setUpSetParamHook([&](const RaisedCommand&) {
        if (calls.fetch_add(1) == 0) {
            entered.set_value();
            released.wait_for(10s);  // a slow core; bounded, so a failing test still ends
        }
        return 1;
    });
    clock.Set({23, 8, 0, 1});
    CMsgRtn msgs;
    ASSERT_EQ(clockApp()->Initialize(1, kCode, &msgs), 0);
    ASSERT_EQ(clockApp()->Start(&msgs), 0);
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    // The processor's "RELOAD" comes on another thread while the task is inside the core.
    auto reload = std::async(std::launch::async, [] {
        CMsgRtn m;
        return clockApp()->SetParm("RELOAD", "", "", &m);
    });
    EXPECT_EQ(reload.wait_for(2s), std::future_status::ready);
    release.set_value();
    EXPECT_EQ(reload.get(), 0);
    // After its pass the timer reloads and the task fires again.
    ASSERT_TRUE(waitFor([&] { return calls.load() == 2; }, 5s));
    auto stop = std::async(std::launch::async, [] { return clockApp()->Stop(); });
    EXPECT_EQ(stop.wait_for(2s), std::future_status::ready);
}

TEST_F(Scheduler, ATaskThatReloadsItsOwnSchedulerHangsNothing)
{
    db.exec("INSERT INTO exproccmd VALUES (?, '重载', 'RELOAD', '', '')", {std::to_string(kCode)});
    db.exec("INSERT INTO proctimetable VALUES (1, '08:00:00', '0:0:30', 1, '重载', '')");
    // A core that runs a command for a processor at once, on the caller's thread.
    ProcessorCore::instance().setUpSetParamHook([](const RaisedCommand& c) {
        if (c.type != 1 || c.target != kCode)
            return 0;
        CMsgRtn m;
        return clockApp()->SetParm(c.main, c.minor, c.value, &m) == 0 ? 1 : 0;
    });
    clock.Set({23, 8, 0, 1});
    CMsgRtn msgs;
    ASSERT_EQ(clockApp()->Initialize(1, kCode, &msgs), 0);
    ASSERT_EQ(clockApp()->Start(&msgs), 0);
    // Each reload clears the fired flags, so the task inside its window fires again: the
    // scheduler keeps running through its own reloads.
    ASSERT_TRUE(waitFor([] { return Commands() >= 3; }, 5s));
    auto stop = std::async(std::launch::async, [] { return clockApp()->Stop(); });
    EXPECT_EQ(stop.wait_for(2s), std::future_status::ready);
    auto release = std::async(std::launch::async, [] { return clockApp()->ReleaseAll(); });
    EXPECT_EQ(release.wait_for(2s), std::future_status::ready);
}

}  // namespace
}  // namespace taskclock
