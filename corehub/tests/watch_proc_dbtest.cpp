// The command watch on a clock the test moves, against equipment in the registry and the real
// event store: points that follow within 0.0001 or to their state leave nothing, points that do
// not (or have no valid value, or are no point at all) leave one setevt row with catalogue text
// 140 once their reactive time has passed; stopping keeps the watched commands.
#include <gtest/gtest.h>

#include "common/event_item.h"
#include "corehub/equip.h"
#include "corehub/watch_proc.h"
#include "support/command_fixture.h"
#include "support/equip_fixture.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

class WatchProcDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.truncate({"setevt"});
        MemEquipSource src;
        src.yc = {MakeYC(1), MakeYC(2)};
        src.yx = {MakeYX(1), MakeYX(2)};
        equip = reg.Add(LoadEquip(MakeEquipRow(1, 5), src));
        watch = std::make_unique<CWatchProc>(clock.Seam());
        watch->Stop();
    }
    void TearDown() override
    {
        watch.reset();
        ReleaseEventStore();  // writes what is queued
    }
    void Values(float yc1, float yc2, unsigned char yx1, unsigned char yx2)
    {
        float yc[] = {yc1, yc2};
        equip->UpdateEquipYC(yc, 2);
        unsigned char yx[] = {yx1, yx2};
        equip->UpdateEquipYX(yx, 2);
    }
    void Watch(const char* text, const char* expected, uint32_t point, const char* kind, int reactive = 8)
    {
        CSetParmItem item(text, expected, 1, 5, point, kind, "", reactive);
        watch->AddWatch(&item, "op");
    }
    void Pass(long long ms)
    {
        clock.Advance(ms);
        watch->TimerProc();
    }
    // The setevt rows once n of them are there (or whatever is there after the wait).
    Rows RowsWhen(size_t n)
    {
        const char* sql = "SELECT ycyx_type, ycyx_no, `event`, `operator` FROM setevt ORDER BY `event`";
        waitFor([&] { return db.query(sql).size() >= n; }, 10s);
        return db.query(sql);
    }

    ScopedWorkMode mode;  // stores events
    FakePointClock pointClock;
    EventCapture events;
    ManualClock clock;
    TestDb db;
    RegistryScope reg;
    CEquip* equip = nullptr;
    std::unique_ptr<CWatchProc> watch;
};

TEST_F(WatchProcDb, PointsThatFollowLeaveNothingOthersATimeOutRow)
{
    Values(12.50004f, 12.5002f, 0, 5);
    Watch("A", "12.5", 1, "C");  // within 0.0001
    Watch("B", "12.5", 2, "C");  // 0.0002 off
    Watch("C", "1", 2, "X");     // any state but 0 is 1
    Watch("D", "0", 1, "X");
    Watch("E", "1", 1, "X");     // never
    Watch("F", "", 0, "");       // an equipment command can never be seen to follow
    Pass(400);
    EXPECT_EQ(watch->Count(), 3u);
    Pass(7600);  // exactly 8 s: not yet over
    EXPECT_EQ(watch->Count(), 3u);
    Pass(1);
    EXPECT_EQ(watch->Count(), 0u);
    Rows rows = RowsWhen(3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], Row({std::string("C"), std::string("2"), std::string("B在8秒内未成功"), std::string("op")}));
    EXPECT_EQ(rows[1], Row({std::string("X"), std::string("1"), std::string("E在8秒内未成功"), std::string("op")}));
    EXPECT_EQ(rows[2], Row({std::string(""), std::string("0"), std::string("F在8秒内未成功"), std::string("op")}));
}

TEST_F(WatchProcDb, PointWithoutAValidValueTimesOutAndOneThatFollowsLateIsStillReached)
{
    // No value has arrived: both points read "not valid" and are not compared.
    Watch("G", "1", 2, "X", 3);
    Watch("H", "20", 1, "C", 3);
    Pass(2000);
    EXPECT_EQ(watch->Count(), 2u);
    // H's point follows in the very pass in which its time runs out: reached, no row.
    Values(20, 0, 0, 0);
    Pass(1001);
    EXPECT_EQ(watch->Count(), 0u);
    Rows rows = RowsWhen(1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2].value_or(""), "G在3秒内未成功");
}

TEST_F(WatchProcDb, ReactiveTimeZeroEndsAtTheNextPassStopKeepsItems)
{
    Values(7, 0, 0, 0);
    Watch("I", "7", 1, "C", 0);   // already there
    Watch("J", "8", 1, "C", 0);   // not
    Watch("K", "8", 1, "C", 2);
    watch->Start();
    watch->Stop();  // items and their start times stay
    Pass(1);
    EXPECT_EQ(watch->Count(), 1u);
    Pass(2000);
    EXPECT_EQ(watch->Count(), 0u);
    Rows rows = RowsWhen(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2].value_or(""), "J在0秒内未成功");
    EXPECT_EQ(rows[1][2].value_or(""), "K在2秒内未成功");
}

}  // namespace
