// The YX point record: level adjustments at load and what they make of the two states, the
// default state, the blind period (alarm debounce, blind for ever, awaken, restore debounce),
// inversion, and the flag words of its state events.
#include <gtest/gtest.h>

#include "common/event_item.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/yx_record.h"
#include "support/equip_fixture.h"

using namespace kel::test;

TEST(YXRecord, LevelPairsDecideAlarmSeriousAndDefaultStates)
{
    struct Case {
        uint32_t d, r, initval;
        uint32_t wantD, wantR, scheme;
        bool alarm0, alarm1, serious0, serious1;
        unsigned char def;
    };
    const Case cases[] = {
        {0, 5, 0, 1, 5, 3, false, true, false, true, 0},
        {0, 5, 1, 1, 5, 3, false, true, false, true, 1},
        {0, 5, 255, 1, 5, 3, false, true, false, true, 0},
        {3, 0, 0, 3, 1, 3, true, false, true, false, 1},
        {1, 1, 0, 1, 1, 0, false, false, false, false, 1},  // equal levels below 2: scheme 0
        {0, 2, 0, 1, 2, 3, false, false, false, true, 0},   // serious but not an alarm
        {9, 0, 7, 7, 1, 3, true, false, true, false, 0},    // clamped; the serious default
        {4, 4, 3, 4, 4, 3, false, false, false, false, 0},  // a tie: state 0 with any other mark
    };
    for (const Case& c : cases) {
        YXConfig cfg = MakeYX(1, c.d, c.r);
        cfg.initval = c.initval;
        CYXRcord r;
        r.Initialize(cfg);
        SCOPED_TRACE(testing::Message() << "levels " << c.d << "/" << c.r << " initval " << c.initval);
        EXPECT_EQ(r.AlarmLevel(0), c.wantD);
        EXPECT_EQ(r.AlarmLevel(1), c.wantR);
        EXPECT_EQ(r.Alarm_scheme(), c.scheme);
        EXPECT_EQ(r.IsAlarmStatus(0), c.alarm0);
        EXPECT_EQ(r.IsAlarmStatus(1), c.alarm1);
        EXPECT_EQ(r.IsSeriousStatus(0), c.serious0);
        EXPECT_EQ(r.IsSeriousStatus(1), c.serious1);
        EXPECT_EQ(r.DefaultValue(), c.def);
        EXPECT_TRUE(r.reliable()) << "a loaded point starts reliable";
    }
}

TEST(YXRecord, BlindPeriodHoldsAChangeUntilTheAcceptableTime)
{
    FakePointClock clock;
    YXConfig cfg = MakeYX(1);
    cfg.alarm_acceptable_time = 10;
    cfg.restore_acceptable_time = 4;
    CYXRcord r;
    r.Initialize(cfg);

    r.SetValue(1);  // into the alarm state
    EXPECT_TRUE(r.BeInBlindPeriod());
    clock.AdvanceSeconds(9);
    EXPECT_TRUE(r.BeInBlindPeriod());
    clock.AdvanceSeconds(1);
    EXPECT_FALSE(r.BeInBlindPeriod());

    r.SetValue(0);  // back: the restore acceptable time debounces it
    EXPECT_TRUE(r.BeInBlindPeriod());
    clock.AdvanceSeconds(4);
    EXPECT_FALSE(r.BeInBlindPeriod());
}

TEST(YXRecord, BlindForEverIsTakenOnlyAfterAwaken)
{
    FakePointClock clock;
    YXConfig cfg = MakeYX(1);
    cfg.alarm_acceptable_time = -1;
    CYXRcord r;
    r.Initialize(cfg);
    r.SetValue(1);
    clock.AdvanceSeconds(86400);
    EXPECT_TRUE(r.BeInBlindPeriod());
    r.Awaken();
    EXPECT_FALSE(r.BeInBlindPeriod());
    EXPECT_FALSE(r.BeAwake()) << "taking the change clears the flag";
    EXPECT_TRUE(r.BeInBlindPeriod());

    // Levels 0/2: state 1 is serious but no alarm state, so only the restore time debounces.
    YXConfig mild = MakeYX(2, 0, 2);
    mild.alarm_acceptable_time = -1;
    CYXRcord m;
    m.Initialize(mild);
    m.SetValue(1);
    EXPECT_FALSE(m.BeInBlindPeriod());
}

TEST(YXRecord, InversionAndStateEvents)
{
    FakePointClock clock;
    EventCapture events;
    MemEquipSource src;
    YXConfig cfg = MakeYX(4, 1, 5);
    cfg.inversion = true;
    cfg.proc_advice_r = "检查门禁";
    src.yx.push_back(cfg);
    std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 2), src));
    CYXRcord* r = e->GetYX(4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->PhysicToYX(0), 1);
    EXPECT_EQ(r->PhysicToYX(5), 0);

    r->ReportAlarmEvent(e.get(), 1);
    r->ReportAlarmEvent(e.get(), 0);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].identify, "X1_2_4");
    EXPECT_EQ(got[0].level, 5u);
    EXPECT_EQ(got[0].text, "门4打开");
    EXPECT_EQ(got[0].proc, "检查门禁");
    EXPECT_EQ(got[0].flag, EventFlag(EVT_TYPE_YX, true, true, 5, 1));
    EXPECT_EQ(got[0].source, "X");
    EXPECT_EQ(got[1].level, 1u);
    EXPECT_EQ(got[1].text, "门4关闭");
    EXPECT_EQ(got[1].flag, EventFlag(EVT_TYPE_YX, true, false, 5, 1));
}
