// The YC point record: limit tests with hysteresis in both orientations, the safe window, the
// debounce on the point clock (exact seconds, blind for ever, awaken, restore times), forged
// values, the mapping, value texts and the alarm, restore and repeat events.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/event_item.h"
#include "corehub/equip.h"
#include "corehub/equip_event.h"
#include "corehub/yc_record.h"
#include "support/equip_fixture.h"

using namespace kel::test;

namespace {

// Every comparison with NaN is false, so all four limit checks expect false for it. Infinity
// counts as above the upper limit.
const float kNotANumber = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Builds a heap record from cfg. The result of Initialize is ignored.
std::unique_ptr<CYCRcord> MakeRecord(const YCConfig& cfg)
{
    auto r = std::make_unique<CYCRcord>();
    r->Initialize(cfg);
    return r;
}

}  // namespace

TEST(YCRecord, LimitTestsWithHysteresisInBothOrientations)
{
    struct Case {
        uint32_t trait;
        float x;
        bool out, restore, upper, lower;
    };
    // Limits 0..100, restore limits 10..90.
    const Case cases[] = {
        {0, 100.0f, false, false, true, false},   // on the limit: not out of range
        {0, 100.5f, true, false, true, false},
        {0, -0.5f, true, false, false, true},
        {0, 95.0f, false, false, true, false},    // hysteresis band
        {0, 90.0f, false, true, true, false},     // on the restore limit: restored
        {0, 10.0f, false, true, false, true},
        {0, 50.0f, false, true, false, false},
        {0, kNotANumber, false, false, false, false},
        {0, kInf, true, false, true, false},
        {1, 50.0f, true, false, true, true},      // alarm inside the limits
        {1, 100.0f, false, true, false, true},
        {1, 0.0f, false, true, true, false},
        {1, 95.0f, true, true, false, true},
        {1, kNotANumber, false, false, false, false},
    };
    // With trait 0 the alarm lies outside the limits. 95 is in neither range: it is past the 90
    // restore limit but inside 100, so an alarm holds there until the value reaches 90. With trait
    // 1 the tests expect the orientation reversed: 50 is out of range, 0 and 100 are restored, and
    // the restore sides swap, so 0 reads upper and 100 reads lower.
    for (const Case& c : cases) {
        // A fresh config per case keeps one case's trait out of the next.
        YCConfig cfg = MakeYC(1);
        cfg.val_trait = c.trait;
        auto r = MakeRecord(cfg);
        SCOPED_TRACE(testing::Message() << "trait " << c.trait << " x " << c.x);
        EXPECT_EQ(r->OutOfRange(c.x), c.out);
        EXPECT_EQ(r->InRestoreRange(c.x), c.restore);
        EXPECT_EQ(r->OutUpperRestore(c.x), c.upper);
        EXPECT_EQ(r->OutLowerRestore(c.x), c.lower);
    }
}

// Only the time of day of the two stamps counts, and both ends are excluded. So 22:00 and 06:00
// fall outside a 22:00–06:00 window, while 23:00 and 05:59 fall inside it across midnight. Equal
// ends or an unparsable stamp give no window.
TEST(YCRecord, SafeWindowEndsAreExclusiveAndMayWrapMidnight)
{
    FakePointClock clock;
    struct Case {
        const char* begin;
        const char* end;
        int hour, minute;
        bool inside;
    };
    const Case cases[] = {
        {"2000-01-01 22:00:00", "2000-01-01 06:00:00", 23, 0, true},
        {"2000-01-01 22:00:00", "2000-01-01 06:00:00", 5, 59, true},
        {"2000-01-01 22:00:00", "2000-01-01 06:00:00", 22, 0, false},
        {"2000-01-01 22:00:00", "2000-01-01 06:00:00", 6, 0, false},
        {"2000-01-01 22:00:00", "2000-01-01 06:00:00", 12, 0, false},
        {"2000-01-01 08:00:00", "2000-01-01 17:30:00", 12, 0, true},
        {"2000-01-01 08:00:00", "2000-01-01 08:00:00", 8, 0, false},  // no window
        {"nonsense", "", 12, 0, false},                                // unparsable: no window
    };
    for (const Case& c : cases) {
        YCConfig cfg = MakeYC(1);
        cfg.safe_bgn = c.begin;
        cfg.safe_end = c.end;
        auto r = MakeRecord(cfg);
        // Each case sets the fake clock's minute of day before the record is asked.
        clock.SetMinuteOfDay(c.hour, c.minute);
        EXPECT_EQ(r->InSafePeriod(), c.inside) << c.begin << " " << c.end << " at " << c.hour << ":" << c.minute;
    }
}

// SetAlarm returns true only once the alarm is confirmed. Elapsed time counts in whole seconds, so
// 9.999 s is 9 and falls short of 10 until one more millisecond makes it 10.
TEST(YCRecord, AlarmDebounceConfirmsAtExactlyTheAcceptableTime)
{
    FakePointClock clock;
    YCConfig cfg = MakeYC(1);
    cfg.alarm_acceptable_time = 10;
    auto r = MakeRecord(cfg);
    EXPECT_FALSE(r->SetAlarm(1, 0));
    clock.Advance(std::chrono::milliseconds(9999));
    EXPECT_FALSE(r->SetAlarm(1, 0)) << "9.999 s is 9 whole seconds";
    EXPECT_TRUE(r->BeNormal());
    // While the debounce runs, the record stays normal but reports the alarm as in transit.
    EXPECT_TRUE(r->BeTransitAlarm());
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(r->SetAlarm(1, 0));
    EXPECT_FALSE(r->BeNormal());

    // A condition that clears before it is confirmed leaves no trace.
    auto q = MakeRecord(cfg);
    q->SetAlarm(1, 0);
    // The condition clears 5 s after its onset. A new onset 6 s later, 11 s after the first, still
    // has to wait its full 10 s because timing restarts there.
    clock.AdvanceSeconds(5);
    EXPECT_TRUE(q->SetAlarm(0, 0));
    clock.AdvanceSeconds(6);
    EXPECT_FALSE(q->SetAlarm(1, 0)) << "the debounce starts again at the new onset";
}

TEST(YCRecord, ZeroConfirmsAtOnceAndNegativeIsBlindUntilAwakened)
{
    FakePointClock clock;
    // With the fixture's default acceptable time, the first alarm call confirms.
    auto now = MakeRecord(MakeYC(1));
    EXPECT_TRUE(now->SetAlarm(1, 0));

    YCConfig cfg = MakeYC(2);
    // -1 marks the point blind for ever: no amount of elapsed time confirms an alarm. Only an
    // Awaken lets the next alarm through, and that confirmation clears the awake flag again.
    cfg.alarm_acceptable_time = -1;
    auto blind = MakeRecord(cfg);
    EXPECT_TRUE(blind->BeBlindPermanently());
    EXPECT_FALSE(blind->SetAlarm(1, 0));
    clock.AdvanceSeconds(3600L * 24 * 365);
    EXPECT_FALSE(blind->SetAlarm(1, 0)) << "never confirmed by time";
    blind->Awaken();
    EXPECT_TRUE(blind->SetAlarm(1, 0));
    EXPECT_FALSE(blind->BeAwake()) << "confirming clears the awake flag";
    // A non-zero second argument confirms at once, for an alarm and for a restore alike.
    EXPECT_TRUE(blind->SetAlarm(1, 1) && blind->SetAlarm(0, 1)) << "force confirms either way";
}

TEST(YCRecord, RestoreDebounce)
{
    FakePointClock clock;
    // Zero and negative restore times both confirm the first restored value. A negative time
    // blinds only the alarm side.
    for (int restoreTime : {0, -5}) {
        YCConfig cfg = MakeYC(1);
        cfg.restore_acceptable_time = restoreTime;
        auto r = MakeRecord(cfg);
        r->SetAlarm(1, 0);
        EXPECT_TRUE(r->SetAlarm(0, 0)) << restoreTime << ": the first restored value confirms";
    }
    YCConfig cfg = MakeYC(1);
    cfg.restore_acceptable_time = 30;
    auto r = MakeRecord(cfg);
    r->SetAlarm(1, 0);
    r->Awaken();  // the awake flag plays no part in restores
    // With 30 s, a restore 29 s after the first restored value is still pending, and 30 s confirms
    // it.
    EXPECT_FALSE(r->SetAlarm(0, 0));
    clock.AdvanceSeconds(29);
    EXPECT_FALSE(r->SetAlarm(0, 0));
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(r->SetAlarm(0, 0));
}

TEST(YCRecord, ForgedValuesKeepTheLastThreeDistinctNormalValues)
{
    YCConfig cfg = MakeYC(1);
    auto timed = MakeRecord(cfg);
    timed->AddForgeNormalValue(5);
    float out = 0;
    EXPECT_FALSE(timed->GetForgeNormalValue(out)) << "only points blind for ever forge";

    cfg.alarm_acceptable_time = -1;
    auto r = MakeRecord(cfg);
    EXPECT_FALSE(r->GetForgeNormalValue(out));
    // The repeated 2 is held once. The last three distinct values are therefore 2, 3 and 4, with 1
    // pushed out, and every forged value returned must be one of them.
    for (float v : {1.0f, 2.0f, 2.0f, 3.0f, 4.0f}) {
        r->AddForgeNormalValue(v);
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(r->GetForgeNormalValue(out));
        EXPECT_TRUE(out == 2.0f || out == 3.0f || out == 4.0f) << out;
    }
}

TEST(YCRecord, MappingAndLevelsAndEnumerationLoad)
{
    // Point 1 with level 9. The second argument of MakeYC sets the level.
    YCConfig cfg = MakeYC(1, 9);
    cfg.mapping = true;
    cfg.physic_min = 4;
    cfg.physic_max = 20;
    cfg.yc_min = 0;
    cfg.yc_max = 100;
    // Members with an empty key or an empty text are not usable. Keys 0 and 1 remain, and key 2
    // maps to no text.
    cfg.enumerate = R"({"0":"停止","1":"运行","":"x","2":""})";
    auto r = MakeRecord(cfg);
    // Linear map of 4..20 onto 0..100: (12 − 4) / 16 × 100 = 50.
    EXPECT_FLOAT_EQ(r->PhysicToYC(12), 50);
    // The configured level 9 comes back as 7.
    EXPECT_EQ(r->AlarmLevel(), 7);
    EXPECT_TRUE(r->BeEnum());
    // 0.6 rounds to key 1, and the member's text follows the point name.
    EXPECT_EQ(r->GetAlarmMsg(0.6f), "温度1运行");
    EXPECT_EQ(r->GetAlarmMsg(2.0f), "") << "no text for key 2";
    EXPECT_EQ(r->GetAlarmMsg(-0.5f), "") << "-0.5 rounds away from zero to -1";

    // Equal physical ends leave values unmapped, so 12 stays 12.
    cfg.physic_max = cfg.physic_min;
    cfg.lvl_level = static_cast<uint32_t>(-3);
    // Only an empty key is given, so no usable member is left and the point is not an enumeration.
    cfg.enumerate = R"({"":"x"})";
    auto flat = MakeRecord(cfg);
    EXPECT_FLOAT_EQ(flat->PhysicToYC(12), 12);
    EXPECT_EQ(flat->AlarmLevel(), 7) << "a negative level read as unsigned";
    EXPECT_FALSE(flat->BeEnum()) << "no usable member";
}

TEST(YCRecord, FmtStrValFillsOnePlaceholderPiecewise)
{
    struct Case {
        const char* tmpl;
        float v;
        const char* out;
    };
    // At most one placeholder is filled. %u is preferred over %d, and %s is skipped. A precision
    // of one digit is recognised, so %.12f is not a placeholder. %d truncates toward zero and
    // saturates at 2147483647, and %u wraps −1 to 4294967295.
    const Case cases[] = {
        {"%.2f", 3.14159f, "3.14"},
        {"%d", -2.7f, "-2"},
        {"%u", -1.0f, "4294967295"},
        {"a%db%uc", 7.9f, "a%db7c"},   // %u wins, %d stays literal
        {"x%.12f", 1.0f, "x%.12f"},     // two digits: no placeholder
        {"%.1f%.1f", 2.25f, "2.2%.1f"}, // only the first
        {"%s%d", 3.0f, "%s3"},          // a %s is never read
        {"plain", 1.0f, "plain"},
        {"%d", 1e12f, "2147483647"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FmtStrVal(c.tmpl, c.v), c.out) << c.tmpl;
    }
}

TEST(YCRecord, AlarmAndRestoreTextsCarryTheValueAndUnit)
{
    YCConfig cfg = MakeYC(1);
    cfg.yc_nm = "温度";
    cfg.unit = "℃";
    cfg.outmax_evt = "过高：%f";
    auto r = MakeRecord(cfg);
    // The %f template yields one decimal, 101.26 becoming 101.3, and the unit follows the value.
    EXPECT_EQ(r->GetAlarmMsg(101.26f), "温度过高：101.3℃");
    // 55.55f is stored slightly below 55.55, so one decimal gives 55.5.
    EXPECT_EQ(r->GetRestoreMsg(55.55f), "温度恢复正常，当前值：55.5℃");
    // 50 lies within the limits, so there is no alarm text.
    EXPECT_EQ(r->GetAlarmMsg(50), "");

    cfg.outmax_evt = "过高";
    cfg.outmin_evt = "过低%d";
    auto plain = MakeRecord(cfg);
    EXPECT_EQ(plain->GetRestoreMsg(50), "温度恢复正常") << "no placeholder: no value and no unit";
    // %d truncates −3.5 to −3, and the unit is appended after it.
    EXPECT_EQ(plain->GetAlarmMsg(-3.5f), "温度过低-3℃");
}

TEST(YCRecord, AlarmRestoreAndRepeatEvents)
{
    FakePointClock clock;
    EventCapture events;
    MemEquipSource src;
    // Point 3 at level 5, repeating every 5 minutes. Equipment row (1, 7) makes the identify
    // C1_7_3.
    YCConfig cfg = MakeYC(3, 5);
    cfg.alarm_repeat_time = 5;
    src.yc.push_back(cfg);
    std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 7), src));
    CYCRcord* r = e->GetYC(3);
    ASSERT_NE(r, nullptr);

    r->SetAlarm(1, 0);
    // 120 lies above the upper limit 100, so the out-of-maximum text is used.
    r->ReportAlarmEvent(e.get(), 120);
    r->DoPeriodicAlarm(e.get(), 120);  // not yet due
    // Repeats are timed from the onset. One second short of 5 minutes nothing is sent, and at 5
    // minutes one repeat goes out. A second call at that same moment waits for the 10-minute mark,
    // which the last call reaches.
    clock.AdvanceSeconds(5 * 60 - 1);
    r->DoPeriodicAlarm(e.get(), 120);
    clock.AdvanceSeconds(1);
    r->DoPeriodicAlarm(e.get(), 120);  // 5 minutes after the onset
    r->DoPeriodicAlarm(e.get(), 120);  // the next one waits for 10
    clock.AdvanceSeconds(5 * 60);
    r->DoPeriodicAlarm(e.get(), 120);
    r->ReportRestoreEvent(e.get(), 50);

    // Four events: the alarm, two repeats and the restore.
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].identify, "C1_7_3");
    EXPECT_EQ(got[0].level, 5u);
    EXPECT_EQ(got[0].text, "温度3过高");
    EXPECT_EQ(got[0].source, "C");
    EXPECT_EQ(got[0].flag, EventFlag(EVT_TYPE_YC, true, true, 5, 2));
    for (int i : {1, 2}) {
        EXPECT_EQ(got[i].text, "再次报警：温度3过高");
        EXPECT_EQ(got[i].level, 7u) << "level 5 + 2";
        EXPECT_EQ(got[i].scheme, 1u) << "bit value 2 cleared";
        EXPECT_EQ(got[i].source, "");
    }
    EXPECT_EQ(got[3].level, 2u) << "a restore carries the low level";
    EXPECT_EQ(got[3].flag, EventFlag(EVT_TYPE_YC, true, false, 5, 2));
    EXPECT_EQ(got[3].text, "温度3恢复正常");
}

TEST(YCRecord, NoEventsInTheSafeWindowOrWithoutLevel)
{
    FakePointClock clock;
    EventCapture events;
    MemEquipSource src;
    YCConfig windowed = MakeYC(1);
    windowed.safe_bgn = "2000-01-01 08:00:00";
    windowed.safe_end = "2000-01-01 18:00:00";
    src.yc.push_back(windowed);
    src.yc.push_back(MakeYC(2, 0));
    std::unique_ptr<CEquip> e(LoadEquip(MakeEquipRow(1, 1), src));
    // 12:00 lies inside point 1's 08:00–18:00 window, and point 2 has level 0. Neither reports an
    // event or yields an alarm item.
    clock.SetMinuteOfDay(12, 0);
    for (CYCRcord* r : e->YCRecords()) {
        r->ReportAlarmEvent(e.get(), 200);
        r->ReportRestoreEvent(e.get(), 50);
        EXPECT_EQ(r->GetAlarmItem(e.get()), nullptr);
    }
    EXPECT_EQ(events.Count(), 0u);
}
