// The live side of an equipment: communication state and its events (including a processor's
// whole status word), the exposed and point status words, the YC and YX value updates with
// their alarms, hysteresis, debounce, forged and frozen values, count mismatches, unreliable
// values, text events and the packed text event.
#include <gtest/gtest.h>

#include <limits>

#include "common/event_item.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/yc_record.h"
#include "corehub/yx_record.h"
#include "support/equip_fixture.h"

using namespace kel::test;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Counts {
    int failures = 0, restores = 0, metas = 0;
};

Counts Classify(const std::vector<CapturedEvent>& events)
{
    Counts c;
    for (const CapturedEvent& ev : events) {
        if (ev.identify == "E1_1_COMMUI") {
            ++c.metas;
        } else if (ev.identify == "E1_1" && (ev.flag & EVT_FLAG_OPEN) != 0) {
            ++c.failures;
        } else if (ev.identify == "E1_1") {
            ++c.restores;
        }
    }
    return c;
}

class EquipTest : public ::testing::Test {
protected:
    // Equipment 1/1 with YC 1..n (level 3) and YX 1 (level 0/5), brought to state 0.
    std::unique_ptr<CEquip> Make(std::vector<YCConfig> yc = {MakeYC(1)}, std::vector<YXConfig> yx = {MakeYX(1)},
                                 uint32_t trait = 0)
    {
        src.yc = std::move(yc);
        src.yx = std::move(yx);
        EquipRow row = MakeEquipRow(1, 1);
        row.val_trait = trait;
        std::unique_ptr<CEquip> e(LoadEquip(row, src));
        return e;
    }
    void Normalise(CEquip& e)
    {
        std::vector<float> values(e.GetYCCount(), 50.0f);
        e.UpdateEquipYC(values.data(), static_cast<unsigned>(values.size()));
        std::vector<unsigned char> states(e.GetYXCount(), 0);
        e.UpdateEquipYX(states.data(), static_cast<unsigned>(states.size()));
        events.Take();
    }

    void TearDown() override { ReleaseEventStore(); }

    FakePointClock clock;
    EventCapture events;
    MemEquipSource src;
};

}  // namespace

TEST_F(EquipTest, FirstUpdateRaisesTheStateChangeEventAndLeavesStateZero)
{
    auto e = Make();
    EXPECT_EQ(e->GetCommuStat(), kCommuInitial);
    float v = 50;
    EXPECT_TRUE(e->UpdateEquipYC(&v, 1));
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 2u);  // the state change, then the YC point turning reliable
    EXPECT_EQ(got[0].identify, "E1_1_COMMUI");
    EXPECT_EQ(got[0].level, 1u);
    EXPECT_EQ(got[0].flag & EVT_FLAG_OPEN, 0u);
    EXPECT_EQ(got[0].text, "PUMP通讯状态改变");
    EXPECT_EQ(got[0].source, "");
    EXPECT_EQ(got[1].identify, "E1_1_YCYXRELIABLE");
    EXPECT_EQ(e->GetCommuStat(), kCommuNormal);
    // A count of 0 returns false, so an empty update neither changes the state nor raises events.
    EXPECT_FALSE(e->UpdateEquipYC(&v, 0)) << "an empty update changes nothing";
}

TEST_F(EquipTest, CommunicationSequences)
{
    struct Case {
        std::vector<unsigned> statuses;
        uint32_t trait;
        Counts want;
        uint32_t finalState;
    };
    // Each row gives the statuses fed in order, the guard trait, the expected failure, restore and
    // meta counts, and the final state. Row two, {33, 35, 33}: the first 33 raises the only
    // failure. Then 35 and the return to 33 each raise a COMMUI meta event only, which gives the
    // counts {1, 0, 2}.
    const Case cases[] = {
        {{33, 33}, 0, {1, 0, 0}, 33},
        {{33, 35, 33}, 0, {1, 0, 2}, 33},  // 35 entered from 33 hides the second failure
        {{33, 35, 0}, 0, {1, 1, 1}, 0},
        {{35, 0}, 0, {0, 0, 2}, 0},        // 35 from 0, then 0: meta events only
        {{33, 0}, 8, {0, 0, 0}, 0},        // guarded off: states change, nothing raised
    };
    for (const Case& c : cases) {
        // A fresh equipment for each case keeps one case's communication state and events from
        // reaching the next.
        auto e = Make({MakeYC(1)}, {MakeYX(1)}, c.trait);
        Normalise(*e);
        for (unsigned s : c.statuses) {
            // The statuses go in with kCommuMask. The processor test below passes 255 instead,
            // with extra bits set.
            e->UpdateEquipStatus(s, kCommuMask);
        }
        Counts got = Classify(events.Take());
        // The trace names the case when an expectation in the loop fails, since every case shares
        // these lines.
        SCOPED_TRACE(testing::Message() << "case of " << c.statuses.size() << " statuses, trait " << c.trait);
        EXPECT_EQ(got.failures, c.want.failures);
        EXPECT_EQ(got.restores, c.want.restores);
        EXPECT_EQ(got.metas, c.want.metas);
        EXPECT_EQ(e->GetCommuStat(), c.finalState);
    }
}

TEST_F(EquipTest, FailureEventCarriesTheEquipmentTextsAndClearsCompleteness)
{
    auto e = Make();
    Normalise(*e);
    e->UpdateEquipStatus(33, kCommuMask);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "PUMP通讯中断");
    // The fixture gives the YX point level 5, so 5 beats the floor of 4 that the equipment level
    // starts from.
    EXPECT_EQ(got[0].level, 5u) << "the equipment level: the largest of 4 and its points' levels";
    EXPECT_EQ(got[0].source, "E");
    EXPECT_EQ(got[0].flag, EventFlag(EVT_TYPE_EQUIP, true, true, 5, 2));
    float v = -1;
    // GetYC returns the point's status word. While communication has failed, a level-3 point
    // returns 0x600 and leaves the out value untouched, so v keeps its -1.
    EXPECT_EQ(e->GetYC(1, v), 0x600) << "a guarded level-3 point reads as not valid";
    EXPECT_EQ(v, -1) << "and its value is not written";
    // The low three bits of the exposed word hold the equipment level, as ExposedStatusWord shows
    // with 0x27 for level 7 against 0x25 for level 5.
    EXPECT_EQ(e->GetExposeEquipStatus(), 0x25u);
}

// A processor hands over its whole status word (mask 255): a failure with bit 0x10 riding
// along is still a failure, with its event and the equipment's failure rules.
TEST_F(EquipTest, ProcessorStatusWithExtraBitsIsRecognisedByTheCommunicationBits)
{
    auto e = Make();
    Normalise(*e);
    // Bit 0x10 rides along with 33 under mask 255, yet the update still ends in kCommuFail with
    // one failure event.
    e->UpdateEquipStatus(0x10 | 33, 255);
    EXPECT_EQ(Classify(events.Take()).failures, 1);
    EXPECT_EQ(e->GetCommuStat(), kCommuFail);
    EXPECT_NE(e->GetInnerEquipStatus() & kStatusExtern, 0u);
    // A word of 0x80 returns the state to kCommuNormal without a restore event, and bit 0x80 then
    // shows in the exposed word.
    e->UpdateEquipStatus(0x80, 255);
    Counts back = Classify(events.Take());
    EXPECT_EQ(back.restores, 0) << "guarded off by the same word: no event";
    EXPECT_EQ(e->GetCommuStat(), kCommuNormal);
    EXPECT_EQ(e->GetExposeEquipStatus() & 0x80, 0x80u);
}

TEST_F(EquipTest, ExposedStatusWord)
{
    // The second argument of MakeYC is the point level; 7 lifts the equipment level above 6.
    YCConfig top = MakeYC(1, 7);
    auto e = Make({top});
    e->UpdateEquipStatus(33, kCommuMask);
    EXPECT_EQ(e->GetExposeEquipStatus(), 0x27u) << "an equipment level above 6 shows as 7";

    auto f = Make({MakeYC(1, 5)});
    f->UpdateEquipStatus(33, kCommuMask);
    EXPECT_EQ(f->GetExposeEquipStatus(), 0x25u);
    // After GuardOn, the same failed equipment's exposed word becomes 0xA0.
    f->GuardOn("E", "", 0);
    EXPECT_EQ(f->GetExposeEquipStatus(), 0xA0u);
    // With no YX point, nothing lifts the level above the floor of 4.
    auto g = Make({MakeYC(1)}, {});
    EXPECT_EQ(g->GetExposeEquipStatus(), 0x0Cu) << "initial state: unknown with the equipment level 4";
}

TEST_F(EquipTest, YCAlarmHysteresisAndRestore)
{
    // The second point stays at 50, so each step below changes only point 1.
    auto e = Make({MakeYC(1), MakeYC(2)});
    Normalise(*e);
    float v[2] = {120, 50};
    // A value of 120 puts point 1 in alarm. It raises one event, C1_1_1, and the low three bits
    // then show the point's level, 3.
    e->UpdateEquipYC(v, 2);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].identify, "C1_1_1");
    EXPECT_EQ(e->GetInnerStat() & kStatusAlarm, kStatusAlarm);
    EXPECT_EQ(e->GetExposeEquipStatus() & 7, 3u);
    float read = 0;
    EXPECT_EQ(e->GetYC(1, read), 0x400 | 0x800 | 0x4000);
    EXPECT_EQ(read, 120);

    // 95 lies between the restore limit 90 and the alarm limit, so point 1 keeps its alarm and
    // nothing is raised.
    v[0] = 95;  // hysteresis band: still in alarm, nothing raised
    e->UpdateEquipYC(v, 2);
    EXPECT_EQ(events.Count(), 0u);
    EXPECT_EQ(e->GetInnerStat() & kStatusAlarm, kStatusAlarm);
    EXPECT_EQ(e->GetYC(1, read) & 0x400, 0x400);

    // Exactly 90 restores the point, so the restore limit counts as normal. The status word then
    // drops to 0.
    v[0] = 90;  // on the restore limit
    e->UpdateEquipYC(v, 2);
    got = events.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "温度1恢复正常");
    EXPECT_EQ(e->GetInnerStat() & kStatusAlarm, 0u);
    EXPECT_EQ(e->GetYC(1, read), 0);
}

TEST_F(EquipTest, PendingAlarmSetsTheTransitBitAndLevelTwoPointsDoNotCount)
{
    YCConfig slow = MakeYC(1);
    // The alarm must last 10 seconds on the fake clock before it is confirmed. Until then only the
    // transit bit is set.
    slow.alarm_acceptable_time = 10;
    auto e = Make({slow, MakeYC(2, 2)});
    Normalise(*e);
    float v[2] = {120, 120};
    e->UpdateEquipYC(v, 2);
    // Point 2 shows the alarm bits in its own word (checked below), but a level-2 point adds
    // nothing to the equipment's alarm or level.
    EXPECT_EQ(e->GetInnerStat(), kStatusTransit) << "point 2 of level 2 is in alarm but not counted";
    EXPECT_EQ(e->YCLevel(), 0);
    float read = 0;
    EXPECT_EQ(e->GetYC(2, read), 0x400 | 0x800 | 0x4000);
    // After 10 seconds the same values confirm point 1's alarm. The inner state becomes the alarm
    // bit and the YC level becomes 3.
    clock.AdvanceSeconds(10);
    e->UpdateEquipYC(v, 2);
    EXPECT_EQ(e->GetInnerStat(), kStatusAlarm);
    EXPECT_EQ(e->YCLevel(), 3);
}

TEST_F(EquipTest, FrozenForgedAndNonFiniteValues)
{
    YCConfig manual = MakeYC(1);
    manual.val_trait = kTraitManualReset;
    YCConfig blind = MakeYC(2);
    blind.alarm_acceptable_time = -1;
    YCConfig low = MakeYC(3, 2);
    auto e = Make({manual, blind, low, MakeYC(4)});
    Normalise(*e);

    float v[4] = {120, 40, 50, 50};
    // The first update alarms the manual point at 120 and gives the blind point 40, a normal
    // value.
    e->UpdateEquipYC(v, 4);  // the blind point has seen 50 and 40 as normal values
    v[0] = 50;               // back in range, but the alarm stands until reset: frozen at 120
    v[1] = 500;              // violated, never confirmed: shows its last normal value
    v[2] = kNaN;
    v[3] = std::numeric_limits<float>::infinity();
    e->UpdateEquipYC(v, 4);
    EXPECT_EQ(e->YCValueAt(0), 120);
    const float forged = e->YCValueAt(1);
    EXPECT_TRUE(forged == 40 || forged == 50) << forged;
    // A NaN is stored as 0. The infinity on point 4 is stored as 0 too.
    EXPECT_EQ(e->YCValueAt(2), 0) << "a NaN is stored as 0";
    EXPECT_EQ(e->YCValueAt(3), 0);
    float read = -1;
    // The same non-finite input gives 0x200 on the level-2 point and 0x600 on the level-3 point.
    // Only point 4's change shows as an open reliability event at level 3.
    EXPECT_EQ(e->GetYC(3, read), 0x200);
    EXPECT_EQ(e->GetYC(4, read), 0x600);
    bool unreliable = false;
    for (const CapturedEvent& ev : events.Take()) {
        if (ev.identify == "E1_1_YCYXRELIABLE") {
            // The loop keeps only the last reliability event's verdict, so an earlier one cannot
            // decide the result.
            unreliable = ev.level == 3 && (ev.flag & EVT_FLAG_OPEN) != 0;
        }
    }
    EXPECT_TRUE(unreliable) << "the level-3 point turning unreliable is announced";
}

// The value road takes a value as quiet when it falls in the closed band of the limits; what
// lies outside any band (an infinity against an infinite limit, a point alarmed inside its
// limits) must still get the full check.
TEST_F(EquipTest, EdgesOfTheQuietBand)
{
    YCConfig open = MakeYC(1);
    open.val_max = std::numeric_limits<float>::infinity();
    YCConfig inside = MakeYC(2);
    inside.val_trait = kTraitInRangeAlarm;  // alarm inside (0, 100), normal outside
    YCConfig edge = MakeYC(3);              // the limits themselves are normal
    auto e = Make({open, inside, edge});
    // 1e30 under an infinite upper limit is quiet. 150 lies outside the in-range point's alarm
    // band, so it is normal. 100 sits on the edge of point 3's limits, which counts as normal.
    float v[3] = {1e30f, 150, 100};
    e->UpdateEquipYC(v, 3);
    events.Take();
    float read = -1;
    EXPECT_EQ(e->GetYC(1, read), 0);
    EXPECT_EQ(read, 1e30f);
    EXPECT_EQ(e->GetYC(2, read), kTraitInRangeAlarm) << "the word carries the trait, no alarm";
    EXPECT_EQ(e->GetYC(3, read), 0);

    v[0] = std::numeric_limits<float>::infinity();
    v[1] = 50;
    v[2] = 0;
    e->UpdateEquipYC(v, 3);
    // An infinity makes the point unreliable even against an infinite limit, and it is stored as
    // 0.
    EXPECT_EQ(e->GetYC(1, read), 0x600) << "an infinity is not a value, whatever the limit";
    EXPECT_EQ(e->YCValueAt(0), 0);
    EXPECT_EQ(e->GetYC(2, read) & 0x400, 0x400) << "inside the limits is the alarm";
    EXPECT_EQ(e->GetYC(3, read), 0);
    std::vector<std::string> ids;
    for (const CapturedEvent& ev : events.Take()) {
        ids.push_back(ev.identify);
    }
    // The alarm event of point 2 comes first, then point 1's reliability event. Point 3 at 0, its
    // lower limit, raises nothing.
    EXPECT_EQ(ids, (std::vector<std::string>{"C1_1_2", "E1_1_YCYXRELIABLE"}));

    // For an in-range alarm, 150 lies past the restore limit 90, so point 2 leaves its alarm.
    v[1] = 150;  // beyond the restore limit 90 of an inside alarm
    e->UpdateEquipYC(v, 3);
    EXPECT_EQ(e->GetYC(2, read) & 0x400, 0);
}

// Resetting a point by hand reports its restore; with a restore debounce configured it must
// still leave the alarm at once, or the value stays frozen and a second reset reports again.
TEST_F(EquipTest, SetYCRestoreLeavesTheAlarmAtOnce)
{
    YCConfig manual = MakeYC(1);
    manual.val_trait = kTraitManualReset;
    // A 30-second restore debounce, on a point that only a manual reset takes out of alarm.
    manual.restore_acceptable_time = 30;
    auto e = Make({manual});
    Normalise(*e);
    float v = 120;
    e->UpdateEquipYC(&v, 1);
    v = 50;
    e->UpdateEquipYC(&v, 1);
    events.Take();
    // ManualReset must put the point back to normal at once, despite the debounce. It unfreezes
    // the value at 50 and reports one restore.
    EXPECT_TRUE(e->GetYC(1)->ManualReset(e.get()));
    EXPECT_TRUE(e->GetYC(1)->BeNormal());
    EXPECT_EQ(e->YCValueAt(0), 50);
    EXPECT_EQ(events.Take().size(), 1u);
    // Feeding 50 again raises no second restore, because the point has already left its alarm.
    e->UpdateEquipYC(&v, 1);
    EXPECT_EQ(e->YCValueAt(0), 50) << "no longer frozen";
    EXPECT_EQ(events.Count(), 0u);
}

TEST_F(EquipTest, CountMismatchKeepsTheOtherKindsAlarms)
{
    auto e = Make({MakeYC(1), MakeYC(2)}, {MakeYX(1)});
    Normalise(*e);
    float v[2] = {120, 50};
    e->UpdateEquipYC(v, 2);
    unsigned char s = 1;
    e->UpdateEquipYX(&s, 1);
    EXPECT_EQ(e->GetInnerStat() & kStatusAlarm, kStatusAlarm);
    e->UpdateEquipStatus(33, kCommuMask);
    // After a failure, a YC update with one value too few still returns true and brings
    // communication back to normal.
    EXPECT_TRUE(e->UpdateEquipYC(v, 1)) << "one value too few";
    EXPECT_EQ(e->GetCommuStat(), kCommuNormal);
    // The count mismatch clears the YC alarms, while the YX point's alarm keeps kStatusAlarm set.
    EXPECT_EQ(e->YCAlarmCount(), 0u);
    EXPECT_EQ(e->GetInnerStat() & kStatusAlarm, kStatusAlarm) << "the YX alarm still holds the bit";
    s = 0;
    e->UpdateEquipYX(&s, 1);
    EXPECT_EQ(e->GetInnerStat() & kStatusAlarm, 0u);
    // No YC update with the full count has arrived since the restore, so YC stays incomplete.
    EXPECT_FALSE(e->YCComplete()) << "no complete YC update since the restore";
}

TEST_F(EquipTest, YXChangeIsHeldBackDuringTheBlindPeriod)
{
    YXConfig slow = MakeYX(1);
    slow.alarm_acceptable_time = 10;
    auto e = Make({}, {slow});
    Normalise(*e);
    unsigned char s = 1;
    e->UpdateEquipYX(&s, 1);
    // During the 10-second blind period the stored state stays 0 and only the transit bit is set.
    // No event is raised.
    EXPECT_EQ(e->YXStateAt(0), 0);
    EXPECT_EQ(e->GetInnerStat(), kStatusTransit);
    EXPECT_EQ(events.Count(), 0u);
    clock.AdvanceSeconds(10);
    e->UpdateEquipYX(&s, 1);
    EXPECT_EQ(e->YXStateAt(0), 1);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].identify, "X1_1_1");
    int state = -1;
    EXPECT_EQ(e->GetYX(1, state), 0x400 | 0x800);
    EXPECT_EQ(state, 1);

    // With bit 7 set, the state is stored as 0x81 and GetYX returns 0x600.
    unsigned char unreliable = 0x81;
    e->UpdateEquipYX(&unreliable, 1);
    EXPECT_EQ(e->YXStateAt(0), 0x81) << "stored with bit 7";
    EXPECT_EQ(e->GetYX(1, state), 0x600);
}

TEST_F(EquipTest, TextEventsAreStoredUnlessGuardedOff)
{
    auto e = Make();
    // The last argument is appended to the identifier, giving E1_1_DOOR. The event keeps level 4
    // and source E.
    e->UpdateEquipEvent(0x0C, nullptr, "门被撬", "DOOR");
    // This equipment has trait 8 and an empty suffix. Its event is still captured, with the bare
    // identifier E1_1, scheme 1 and an empty source.
    auto off = Make({}, {}, 8);
    off->UpdateEquipEvent(0x0C, nullptr, "门被撬", "");
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].identify, "E1_1_DOOR");
    EXPECT_EQ(got[0].level, 4u);
    EXPECT_EQ(got[0].scheme, 3u);
    EXPECT_EQ(got[0].source, "E");
    EXPECT_EQ(got[0].flag, 0x400u);
    EXPECT_EQ(got[1].identify, "E1_1");
    EXPECT_EQ(got[1].scheme, 1u);
    EXPECT_EQ(got[1].source, "");

    unsigned sta = 0, equip = 0;
    std::string name, text;
    // The captured text is a package that unpacks into station, equipment, equipment name and the
    // event text.
    ASSERT_TRUE(UnpackEquipEvent(got[0].text, sta, equip, name, text));
    EXPECT_EQ(sta, 1u);
    EXPECT_EQ(equip, 1u);
    EXPECT_EQ(name, "PUMP");
    EXPECT_EQ(text, "门被撬");
}

TEST(EquipPackage, UnpackRefusesWhatIsNotAPackage)
{
    unsigned sta = 0, equip = 0;
    std::string name, text;
    // Refused inputs: a StaNo given as a string, an empty Event, a negative StaNo, an array in
    // place of the object, non-JSON text, and an empty string.
    for (const char* bad : {
             R"({"EquipEventPackage":{"StaNo":"1","EquipNo":2,"EquipNm":"a","Event":"b"}})",
             R"({"EquipEventPackage":{"StaNo":1,"EquipNo":2,"EquipNm":"a","Event":""}})",
             R"({"EquipEventPackage":{"StaNo":-1,"EquipNo":2,"EquipNm":"a","Event":"b"}})",
             R"({"EquipEventPackage":[1]})",
             "not json",
             "",
         }) {
        EXPECT_FALSE(UnpackEquipEvent(bad, sta, equip, name, text)) << bad;
    }
}

TEST(EquipPackage, UnpackReadsAPackageAfterBlanksOrAComment)
{
    const std::string package = R"({"EquipEventPackage":{"StaNo":1,"EquipNo":2,"EquipNm":"a","Event":"b"}})";
    // Leading blanks, a block comment or a line comment before the package are all skipped, and
    // the same fields are read.
    for (const std::string& text : {" \t\r\n" + package, "/* kept */ " + package, "// kept\n" + package}) {
        unsigned sta = 0, equip = 0;
        std::string name, event;
        EXPECT_TRUE(UnpackEquipEvent(text, sta, equip, name, event)) << text;
        EXPECT_EQ(equip, 2u);
        EXPECT_EQ(event, "b");
    }
}
