// The event router with its real destinations: the daemon's console callback, the event store
// writing into the private MariaDB, the alarm host's queue and the processors' static queue;
// spreading cases read from evt_spread, states and clock under the test's hand.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "common/event_item.h"
#include "common/time_text.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_globals.h"
#include "corehub/event_dump.h"
#include "corehub/event_proc.h"
#include "corehub/evt_spread_mng.h"
#include "corehub/monitor_point.h"
#include "corehub/proc_mng.h"
#include "corehub/work_mode.h"
#include "support/daemon_events.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

std::vector<std::unique_ptr<CEventItem>> Drain(CAlarmProc* alarms)
{
    std::vector<std::unique_ptr<CEventItem>> out;
    while (auto e = alarms->TakeEvent())
        out.push_back(std::move(e));
    return out;
}

std::vector<std::unique_ptr<CEventItem>> DrainProcessors()
{
    std::vector<std::unique_ptr<CEventItem>> out;
    while (auto e = CProcMng::TakeEvent())
        out.push_back(std::move(e));
    return out;
}

class EventProcDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetWorkMode()->InitWorkMode();
        db.truncate({"ycyxevt", "sysevt", "evt_spread"});
        pGlbAlarmProc = new CAlarmProc();
        CProcMng::ClearEvents();
    }
    void TearDown() override
    {
        // The router is reset before the hosts are deleted, so anything its spreading passes on
        // while being destroyed still finds them.
        router.reset();
        // exchange clears each global and deletes the old object in one step; deleting a null
        // pointer does nothing, which covers pGlbProcMng and pGlbEventDump when a test never
        // created them.
        delete pGlbAlarmProc.exchange(nullptr);
        delete pGlbProcMng.exchange(nullptr);
        delete pGlbEventDump.exchange(nullptr);
        CProcMng::ClearEvents();
        GetWorkMode()->InitWorkMode();
    }

    // A router whose spreading reads its cases from evt_spread and the states and clock below.
    void MakeRouter()
    {
        // The constructor takes a factory that is handed the router, so the seams below can call
        // back into that router; the manager it returns belongs to the router, and spread keeps
        // only a plain pointer to it.
        router = std::make_unique<CEventProc>([this](CEventProc* r) {
            SpreadSeams s;
            // operator[] inserts a zero entry for equipment the test never set, so such equipment
            // reads status 0, and the station number is ignored.
            s.equipStatus = [this](uint32_t, uint32_t equip) { return equipStatus[equip]; };
            s.ycStatus = [](uint32_t, uint32_t, uint32_t) { return 0; };
            s.yxStatus = [](uint32_t, uint32_t, uint32_t) { return 0; };
            s.nowMs = [this] { return nowMs; };
            // Events that spreading releases go back to the router through ProcEventImp, which
            // takes the point and the finished event.
            s.passOn = [r](const CMonitorPoint* p, const CEventItem* e) { r->ProcEventImp(p, e); };
            // With an hour between cycles the background cycle never runs during a test, so only
            // explicit Cycle calls advance the held events.
            s.cycleMs = 3600 * 1000;  // the test drives the cycles
            spread = new CEvtSpreadMng(s);
            return spread;
        });
    }

    int Raise(const CMonitorPoint* point, const std::string& identify, const std::string& text,
              uint32_t scheme, uint32_t flag = 0)
    {
        // Every raised event has level 3, a null time, no commands and empty texts besides its
        // own; the router's return value is passed back unchanged.
        return router->ProcEvent(point, identify, 3, nullptr, text, "", "", "", scheme, 0, 0,
                                 nullptr, "", flag, "", nullptr);
    }

    long long Count(const std::string& sql)
    {
        // A NULL or missing result counts as 0.
        return std::stoll(db.scalar(sql).value_or("0"));
    }
    bool WaitCount(const std::string& sql, long long expected)
    {
        // The store writes in the background, so the count is polled every 20 ms for up to 20 s;
        // false means it never matched, and callers ASSERT on it.
        return waitFor([&] { return Count(sql) == expected; }, 20s, 20ms);
    }

    TestDb db;
    DaemonEvents daemon;  // the console callback's side
    std::unique_ptr<CEventProc> router;
    CEvtSpreadMng* spread = nullptr;  // owned by the router
    std::map<uint32_t, uint8_t> equipStatus;
    int64_t nowMs = 0;
};

TEST_F(EventProcDb, EventWithoutPointReachesEveryoneButIsNotStored)
{
    MakeRouter();
    const CMonitorPoint station(1u);
    // With no point the event goes to the console, the alarm host and the processors but never
    // into sysevt; a point of its own puts the second event into sysevt as well.
    EXPECT_EQ(Raise(nullptr, "S1_7_TEST", "only routed", 1), 1);
    EXPECT_EQ(Raise(&station, "S1_8_TEST", "routed and stored", 3), 1);

    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM sysevt WHERE `event`='routed and stored'", 1));
    // Checked only after the stored row appears, so the store has already handled both events by
    // then.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sysevt WHERE `event`='only routed'"), 0);
    const auto console = daemon.All();
    ASSERT_EQ(console.size(), 2u);
    EXPECT_EQ(console[0].event, "only routed");
    EXPECT_EQ(Drain(GetAlarmProc()).size(), 2u);
    EXPECT_EQ(DrainProcessors().size(), 2u);
}

TEST_F(EventProcDb, PackedTextEventIsShownAndStoredByItsInnerText)
{
    MakeRouter();
    const std::string package =
        R"({"EquipEventPackage":{"StaNo":1,"EquipNo":5,"EquipNm":"Pump","Event":"overheat"}})";
    const CMonitorPoint equip("E", 1, 5, 0);
    // The console, the store and the alarm host get the package's inner Event text; the processors
    // keep the raw JSON.
    Raise(&equip, "E1_5", package, 3);

    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM ycyxevt", 1));
    EXPECT_EQ(db.query("SELECT ycyx_type, equip_no, `event`, lvl_level FROM ycyxevt"),
              (Rows{{"E", "5", "overheat", "3"}}));
    ASSERT_EQ(daemon.All().size(), 1u);
    EXPECT_EQ(daemon.All()[0].event, "overheat");
    EXPECT_EQ(Drain(GetAlarmProc()).at(0)->event, "overheat");
    EXPECT_EQ(DrainProcessors().at(0)->event, package);  // as the producer wrote it
}

TEST_F(EventProcDb, SchemeTwoWithAPointIsStoredButNotPrinted)
{
    MakeRouter();
    const CMonitorPoint yc("C", 1, 4, 2);
    // Level 11 is stored as 11 & 7.
    router->ProcEvent(&yc, "C1_4_2", 11, nullptr, "limit", "", "", "", 2, 0, 0, nullptr, "", 0,
                      "", nullptr);
    // Scheme 2 with a point still writes a ycyxevt row, with level 11 & 7 = 3, while the console
    // gets nothing.
    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM ycyxevt", 1));
    EXPECT_EQ(db.query("SELECT ycyx_type, equip_no, ycyx_no, lvl_level FROM ycyxevt"),
              (Rows{{"C", "4", "2", "3"}}));
    EXPECT_TRUE(daemon.All().empty());
}

TEST_F(EventProcDb, FieldFormMovesTheCommandsIntoTheEvent)
{
    MakeRouter();
    // The router takes these items over and empties the vector; their order is kept, so index 1 is
    // the second command.
    std::vector<CSetParmItem*> commands{
        new CSetParmItem("open valve", "1", 1, 5, 2, "X", "", 8),
        new CSetParmItem("close valve", "0", 1, 5, 2, "X", "", 8)};
    // Taken just before the call, so a null event time filled in with the current time cannot
    // compare below it.
    const CTime before = CTime::GetCurrentTime() - CTimeSpan(1);
    router->ProcEvent(nullptr, "E1_5_X", 2, nullptr, "text", "scene", "proc", "bell.wav", 7, 42, 1,
                      nullptr, "handling", 0x300, "desc", &commands);
    EXPECT_TRUE(commands.empty());
    const auto events = DrainProcessors();
    ASSERT_EQ(events.size(), 1u);
    const CEventItem& e = *events[0];
    EXPECT_EQ(e.GetParmCount(), 2u);
    EXPECT_EQ(e.GetSetParm(1)->text, "close valve");
    EXPECT_EQ(std::tie(e.identify, e.event, e.scene, e.proc, e.sound, e.handling, e.handlingdesc),
              std::make_tuple(std::string("E1_5_X"), std::string("text"), std::string("scene"),
                              std::string("proc"), std::string("bell.wav"), std::string("handling"),
                              std::string("desc")));
    EXPECT_EQ(std::tie(e.alarmscheme, e.extra, e.confirm, e.flag), std::make_tuple(7u, 42, 1, 0x300u));
    EXPECT_GE(e.time, before);  // a null time is now
    EXPECT_GE(e.confirmtime, before);
}

TEST_F(EventProcDb, HeldEventsWaitSilentlyAndAReloadPassesThemOn)
{
    // One case: cause E(1,7,0), outcomes X(1,7,1) and X(1,7,2), so events on those two points are
    // held.
    db.exec("INSERT INTO evt_spread VALUES (1, 'comm', 'E(1,7,0)', 'X(1,7,1);X(1,7,2)')");
    MakeRouter();
    ASSERT_TRUE(router->HasSpreading());
    const CMonitorPoint yx1("X", 1, 7, 1);
    const CMonitorPoint yx2("X", 1, 7, 2);
    equipStatus[7] = 0x20;  // the cause holds: held events would be dropped at the next cycle
    EXPECT_EQ(Raise(&yx1, "X1_7_1", "held one", 3), 1);
    EXPECT_EQ(Raise(&yx2, "X1_7_2", "held two", 3), 1);
    EXPECT_TRUE(daemon.All().empty());
    EXPECT_TRUE(Drain(GetAlarmProc()).empty());
    EXPECT_TRUE(DrainProcessors().empty());

    // Reloading returns 1 and at once passes on everything the old cases held.
    EXPECT_EQ(router->SetParm("reloadEvtSpread", ""), 1);
    EXPECT_EQ(daemon.All().size(), 2u);  // passed on at once, whatever the state
    EXPECT_EQ(Drain(GetAlarmProc()).size(), 2u);
    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM ycyxevt WHERE ycyx_type='X' AND equip_no=7", 2));

    // The new cases are in force: the next event is held again, then dropped while the
    // cause holds.
    EXPECT_EQ(Raise(&yx1, "X1_7_1", "held three", 3), 1);
    // The cause still holds, so this cycle drops the held event instead of passing it on, and the
    // console stays at two.
    spread->Cycle();
    EXPECT_EQ(daemon.All().size(), 2u);
    EXPECT_EQ(spread->YXItems().GetYX(1, 7, 1)->HeldCount(), 0u);
    // A name the router does not know returns 0.
    EXPECT_EQ(router->SetParm("OTHER", ""), 0);
}

TEST_F(EventProcDb, HeldEventIsPassedOnAfterTheHoldTimeWithItsOwnTime)
{
    db.exec("INSERT INTO evt_spread VALUES (1, 'comm', 'E(1,7,0)', 'X(1,7,1)')");
    MakeRouter();
    const CMonitorPoint yx1("X", 1, 7, 1);
    // Raised a minute in the past, to show that the stored time is the event's own and not the
    // moment it was passed on.
    const CTime raised(static_cast<unsigned>(CTime::GetCurrentTime().GetTime() - 60));
    router->ProcEvent(&yx1, "X1_7_1", 3, &raised, "late", "", "", "", 3, 0, 0, nullptr, "", 0, "",
                      nullptr);
    // The event was held at nowMs 0; cycles at 800, 1600, 2400 and 3200 ms all fall short of the
    // 4000 ms hold, and only the cycle at 4000 releases it.
    for (nowMs = 800; nowMs <= 3200; nowMs += 800)
        spread->Cycle();
    EXPECT_TRUE(daemon.All().empty());
    nowMs = 4000;
    spread->Cycle();
    ASSERT_EQ(daemon.All().size(), 1u);
    ASSERT_TRUE(WaitCount("SELECT COUNT(*) FROM ycyxevt", 1));
    EXPECT_EQ(db.scalar("SELECT `time` FROM ycyxevt"), TimeToStr(raised));
}

TEST_F(EventProcDb, PairModeMarksEveryDestinationAndTheHeldCopy)
{
    db.exec("INSERT INTO evt_spread VALUES (1, 'comm', 'E(1,7,0)', 'X(1,7,1)')");
    MakeRouter();
    // In primary/sub work mode, every destination sees bit 0x80000000 set in the flag, both on the
    // direct event and on the held copy released by the reload.
    GetWorkMode()->SetWorkMode(CWorkMode::kInitialWord | CWorkMode::kPrimSub);
    const CMonitorPoint yx1("X", 1, 7, 1);
    Raise(nullptr, "S1_3_PAIR", "direct", 1);
    Raise(&yx1, "X1_7_1", "held", 1);
    // The upper-case name also reloads, as the two console entries show.
    router->SetParm("RELOADEVTSPREAD", "");

    const auto console = daemon.All();
    ASSERT_EQ(console.size(), 2u);
    for (const auto& e : console)
        EXPECT_EQ(e.flag & 0x80000000u, 0x80000000u) << e.event;
    for (const auto& e : Drain(GetAlarmProc()))
        EXPECT_EQ(e->flag & 0x80000000u, 0x80000000u);
    for (const auto& e : DrainProcessors())
        EXPECT_EQ(e->flag & 0x80000000u, 0x80000000u);
}

TEST_F(EventProcDb, UnreadableCasesLeaveTheRouterWithoutSpreading)
{
    db.exec("INSERT INTO evt_spread VALUES (1, 'comm', 'E(1,7,0)', 'X(1,7,1)')");
    MakeRouter();
    ASSERT_TRUE(router->HasSpreading());
    db.exec("RENAME TABLE evt_spread TO evt_spread_away");
    // Renames the table back when the test ends, even when an assertion returns early, so later
    // tests find evt_spread again.
    struct Restore {
        TestDb& db;
        ~Restore() { db.exec("RENAME TABLE evt_spread_away TO evt_spread"); }
    } restore{db};
    // The failed reload returns 0 and leaves the router without spreading, so X(1,7,1) is no
    // longer held and goes straight to the console.
    EXPECT_EQ(router->SetParm("RELOADEVTSPREAD", ""), 0);
    EXPECT_FALSE(router->HasSpreading());
    const CMonitorPoint yx1("X", 1, 7, 1);
    Raise(&yx1, "X1_7_1", "straight out", 1);
    EXPECT_EQ(daemon.All().size(), 1u);
}

TEST_F(EventProcDb, ProcessorsQueueWaitsForTheHost)
{
    MakeRouter();
    // Raised before any processor host exists, yet still kept in the static queue ahead of the
    // later event; scheme 0 keeps both out of the alarm host.
    Raise(nullptr, "S1_1_EARLY", "before the host", 0);
    pGlbProcMng = new CProcMng();
    Raise(nullptr, "S1_2_LATER", "with the host", 0);
    const auto events = DrainProcessors();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->event, "before the host");
    EXPECT_EQ(events[1]->event, "with the host");
    EXPECT_TRUE(Drain(GetAlarmProc()).empty());  // alarm scheme 0
}

}  // namespace
