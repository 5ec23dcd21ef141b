// Guard, manual reset and awaken on equipment loaded from memory: the whole-equipment guard
// that leaves points configured guard-off alone, the one-point forms, targets that do nothing,
// the manual reset of analog and digital points (forced, so a restore debounce cannot keep the
// point frozen after its restore was reported), and awaken against a point blind for ever.
#include <gtest/gtest.h>

#include <memory>

#include "corehub/equip.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"
#include "support/equip_fixture.h"

using namespace kel::test;

namespace {

// Each test loads equipment 1 of station 1 from the given configs, settles every YC at 50 and
// every YX at 0, and drops the events of that first update so its checks start from no captured
// events.
class EquipGuard : public ::testing::Test {
protected:
    std::unique_ptr<CEquip> Make(std::vector<YCConfig> yc, std::vector<YXConfig> yx)
    {
        src.yc = std::move(yc);
        src.yx = std::move(yx);
        std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 1), src));
        std::vector<float> values(e->GetYCCount(), 50.0f);
        e->UpdateEquipYC(values.data(), static_cast<unsigned>(values.size()));
        std::vector<unsigned char> states(e->GetYXCount(), 0);
        e->UpdateEquipYX(states.data(), static_cast<unsigned>(states.size()));
        events.Take();
        return e;
    }
    void TearDown() override { ReleaseEventStore(); }

    FakePointClock clock;
    EventCapture events;
    MemEquipSource src;
};

YCConfig ManualYC(uint32_t no)
{
    YCConfig c = MakeYC(no);
    c.val_trait = kTraitManualReset;
    c.restore_acceptable_time = 30;  // a restore debounce the reset must not wait for
    return c;
}

}  // namespace

TEST_F(EquipGuard, WholeEquipmentGuardLeavesAPointConfiguredOffAlone)
{
    YCConfig cfgOff = MakeYC(1);
    cfgOff.val_trait = kTraitNoGuard;
    auto e = Make({cfgOff, MakeYC(2)}, {MakeYX(1)});
    ASSERT_TRUE(e->GetYC(1)->BeNoGuard());
    ASSERT_FALSE(e->GetYC(2)->BeNoGuard());

    // Guard off for the whole equipment (target E) marks every point unguarded; turning it back on
    // restores each point except YC 1, whose configured flag is kept.
    e->GuardOn("E", "", 0);
    EXPECT_TRUE(e->BeNoGuard());
    EXPECT_FALSE(e->IsGuardOn());
    EXPECT_TRUE(e->GetYC(2)->BeNoGuard());
    EXPECT_TRUE(e->GetYX(1)->BeNoGuard());

    e->GuardOn("E", "", 1);
    EXPECT_FALSE(e->BeNoGuard());
    EXPECT_TRUE(e->IsGuardOn());
    EXPECT_TRUE(e->GetYC(1)->BeNoGuard()) << "configured guard-off stays off";
    EXPECT_FALSE(e->GetYC(2)->BeNoGuard());
    EXPECT_FALSE(e->GetYX(1)->BeNoGuard());
}

TEST_F(EquipGuard, OnePointFormsAndTargetsThatDoNothing)
{
    YCConfig cfgOff = MakeYC(1);
    cfgOff.val_trait = kTraitNoGuard;
    auto e = Make({cfgOff, MakeYC(2)}, {MakeYX(3)});
    // The cases run in turn on the same equipment, so each row expects the state left by the rows
    // before it: after C 1 1 clears YC 1's flag, every later row shows it guarded.
    struct Case {
        const char* target;
        const char* point;
        int on;
        bool yc1Off, yc2Off, yx3Off;
    };
    const Case cases[] = {
        {"C", "7", 0, true, false, false},   // no YC 7
        {"C", "2", 0, true, true, false},    // that point only
        {"C", "1", 1, false, true, false},   // a point command overrides the configured flag
        {"X", "3", 0, false, true, true},
        {"X", "3", 1, false, true, false},
        {"Q", "2", 1, false, true, false},   // unknown target letter
        {"", "2", 1, false, true, false},    // empty target
        {"C", "", 1, false, true, false},    // no point number
        {"Cx", "2", 1, false, false, false}, // only the first letter counts
    };
    for (const Case& c : cases) {
        e->GuardOn(c.target, c.point, c.on);
        EXPECT_EQ(e->GetYC(1)->BeNoGuard(), c.yc1Off) << c.target << " " << c.point << " " << c.on;
        EXPECT_EQ(e->GetYC(2)->BeNoGuard(), c.yc2Off) << c.target << " " << c.point << " " << c.on;
        EXPECT_EQ(e->GetYX(3)->BeNoGuard(), c.yx3Off) << c.target << " " << c.point << " " << c.on;
        EXPECT_TRUE(e->IsGuardOn()) << "a point command leaves the equipment's guard alone";
    }
}

TEST_F(EquipGuard, ManualResetOfAnalogPointsIsForcedAndFiltered)
{
    // All three YCs first go to 120 and alarm; the second update then moves them to 50, 95 and 50.
    auto e = Make({ManualYC(1), ManualYC(4), MakeYC(5)}, {MakeYX(1)});
    float v[3] = {120, 120, 120};
    e->UpdateEquipYC(v, 3);
    v[0] = 50;  // back in range: frozen until reset
    v[1] = 95;  // inside the hysteresis band: not yet resettable
    v[2] = 50;  // no manual reset needed: restores by itself
    e->UpdateEquipYC(v, 3);
    events.Take();
    ASSERT_FALSE(e->GetYC(1)->BeNormal());
    ASSERT_FALSE(e->GetYC(4)->BeNormal());
    // YC 1 holds the 120 it alarmed with although 50 has arrived.
    EXPECT_EQ(e->YCValueAt(0), 120);

    EXPECT_EQ(e->ManualReset("C", "4"), 0) << "analog only";
    EXPECT_EQ(events.Count(), 0u) << "YC 4 is not back inside its restore range";
    EXPECT_FALSE(e->GetYC(1)->BeNormal()) << "filtered to YC 4";

    // A C reset returns 0; YC 1 at 50 is inside its range, so the reset raises its restore event
    // and takes the current 50 at once instead of waiting out the restore debounce of 30.
    EXPECT_EQ(e->ManualReset("C", "1"), 0);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].identify, "C1_1_1");
    EXPECT_EQ(got[0].text, "温度1恢复正常");
    EXPECT_TRUE(e->GetYC(1)->BeNormal()) << "left the alarm at once despite the restore debounce";
    EXPECT_EQ(e->YCValueAt(0), 50);

    EXPECT_EQ(e->ManualReset("C", "1"), 0);
    EXPECT_EQ(events.Count(), 0u) << "a second reset reports nothing";
    e->UpdateEquipYC(v, 3);
    EXPECT_EQ(e->YCValueAt(0), 50) << "no longer frozen";

    // With YC 4 at 50 as well, the empty target reaches it too; this equipment has one YX, hence
    // the 1.
    v[1] = 50;
    e->UpdateEquipYC(v, 3);
    events.Take();
    EXPECT_EQ(e->ManualReset("", ""), 1) << "both parts ran: the YX count";
    EXPECT_TRUE(e->GetYC(4)->BeNormal());
    EXPECT_EQ(events.Take().size(), 1u);
}

TEST_F(EquipGuard, ManualResetOfDigitalPoints)
{
    YXConfig manual = MakeYX(1);
    manual.val_trait = kTraitManualReset;
    auto e = Make({ManualYC(1)}, {manual, MakeYX(2)});
    // YX 1 goes to 1 and back to 0; being manual-reset, it keeps the alarm state, reading 1 with
    // the 0x400 bit set.
    unsigned char s[2] = {1, 0};
    e->UpdateEquipYX(s, 2);
    s[0] = 0;
    e->UpdateEquipYX(s, 2);
    events.Take();
    int state = -1;
    EXPECT_EQ(e->GetYX(1, state) & 0x400, 0x400) << "the alarm state stands";
    EXPECT_EQ(state, 1);

    EXPECT_EQ(e->ManualReset("C", ""), 0);
    EXPECT_EQ(events.Count(), 0u) << "an analog reset leaves digital points alone";

    // An X reset returns the YX count, 2 here, and restores YX 1 with one event; YX 2 never
    // alarmed and reports nothing.
    EXPECT_EQ(e->ManualReset("X", ""), 2);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].identify, "X1_1_1");
    EXPECT_EQ(e->GetYX(1, state) & 0x400, 0);
    EXPECT_EQ(state, 0);
    // E returns the YX count, 2, as X did.
    EXPECT_EQ(e->ManualReset("E", ""), 2);
    EXPECT_EQ(events.Count(), 0u) << "nothing left to reset";
}

TEST_F(EquipGuard, AwakenTakesTheNextAlarmOfABlindPointAtOnce)
{
    // An alarm_acceptable_time of -1 keeps both YCs from alarming on 120 until an Awaken reaches
    // them.
    YCConfig blind = MakeYC(1);
    blind.alarm_acceptable_time = -1;
    YCConfig blind2 = MakeYC(2);
    blind2.alarm_acceptable_time = -1;
    auto e = Make({blind, blind2}, {});
    // An unknown point, an unknown target letter and a missing point number awaken nothing.
    e->Awaken("C", "9");
    e->Awaken("Q", "1");
    e->Awaken("C", "");
    float v[2] = {120, 120};
    e->UpdateEquipYC(v, 2);
    EXPECT_TRUE(e->GetYC(1)->BeNormal()) << "nothing was awakened: blind for ever";

    // Awakening YC 1 lets its next alarm through at once while YC 2 stays blind; E then awakens
    // every point.
    e->Awaken("C", "1");
    e->UpdateEquipYC(v, 2);
    EXPECT_FALSE(e->GetYC(1)->BeNormal());
    EXPECT_TRUE(e->GetYC(2)->BeNormal());

    e->Awaken("E", "");
    e->UpdateEquipYC(v, 2);
    EXPECT_FALSE(e->GetYC(2)->BeNormal());
}
