// CTime, CTimeSpan and the time texts, run under two time zones (one with daylight saving).
#include <gtest/gtest.h>

#include <climits>

#include "common/time_text.h"
#include "common/time_value.h"
#include "test_util.h"

namespace {

class TimeInZone : public ::testing::TestWithParam<const char*> {
protected:
    // The member is built before each test body and restores TZ afterwards, so every TEST_P runs
    // in the zone given by its parameter.
    ScopedTZ zone{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Zones, TimeInZone, ::testing::Values("Asia/Shanghai", "Europe/Berlin"));

TEST_P(TimeInZone, FieldConstructorNormalisesDaysAndRefusesOutOfRangeFields)
{
    // 2023 is not a leap year, so mktime normalises 29 February into 1 March.
    EXPECT_EQ(TimeToStr(CTime(2023, 2, 29, 10, 0, 0)), "2023-03-01 10:00:00");
    EXPECT_EQ(TimeToStr(CTime(2024, 12, 31, 23, 59, 59)), "2024-12-31 23:59:59");

    struct Bad { int y, mo, d, h, mi, s; } bad[] = {
        {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0}, {2024, 1, 32, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60},
        {1899, 1, 1, 0, 0, 0},  {2024, 1, 0, 0, 0, 0},
    };
    for (const auto& b : bad) {
        // A refused field makes CTime take the current time, so t must lie between two readings of
        // now. The day-0 case is refused rather than normalised to 31 December.
        CTime before;
        CTime t(b.y, b.mo, b.d, b.h, b.mi, b.s);
        CTime after;
        EXPECT_TRUE(before <= t && t <= after) << b.y << "-" << b.mo << "-" << b.d << " " << b.h;
    }
}

TEST_P(TimeInZone, CTimeFromStrTable)
{
    // Each form is tried in turn. For example, "2024/5/6 10:20" reads only 5 numbers with the
    // slash-and-clock form, so the slash date-only form gives midnight.
    struct Case { const char* text; const char* expect; } cases[] = {
        {"2024/5/6 7:8:9", "2024-05-06 07:08:09"},
        {"2024/5/6 25:00:00", "2024-05-06 00:00:00"},    // clock out of range: date only
        {"2024/5/6 10:20", "2024-05-06 00:00:00"},       // seconds missing: date only
        {"2024/5/6", "2024-05-06 00:00:00"},
        {"2024-5-6", "2024-05-06 00:00:00"},
        {"2024-05-06 23:59:59 trailing", "2024-05-06 23:59:59"},
        {"2023-02-30 10:00:00", "2023-03-02 10:00:00"},  // accepted, then normalised
        {"1969-12-31 23:59:59", "2000-01-01 00:00:00"},
        {"2101-1-1", "2000-01-01 00:00:00"},
        {"2024/13/1 10:00:00", "2000-01-01 00:00:00"},   // bad slash date fails the dash forms too
        {"", "2000-01-01 00:00:00"},
        {"yesterday", "2000-01-01 00:00:00"},
        {"2100-12-31 0:0:0", "2100-12-31 00:00:00"},
        {"1970-1-2", "1970-01-02 00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeToStr(CTimeFromStr(c.text)), c.expect) << "'" << c.text << "'";
}

TEST_P(TimeInZone, StrToTimeAndHHMMLeaveOutputsAloneOnFailure)
{
    CTime keep(2020, 1, 2, 3, 4, 5);
    CTime out = keep;
    // strToTime accepts only the dash form with a clock, so the slash text, the date-only text and
    // second 60 all fail.
    EXPECT_FALSE(strToTime("2024/5/6 7:8:9", out));
    EXPECT_FALSE(strToTime("2024-5-6", out));
    EXPECT_FALSE(strToTime("2024-5-6 7:8:60", out));
    EXPECT_EQ(out, keep);
    EXPECT_TRUE(strToTime("2024-5-6 7:8:9", out));
    EXPECT_EQ(TimeToStr(out), "2024-05-06 07:08:09");

    // 99 is outside both ranges, so it shows whether a failed parse wrote to h or m.
    unsigned char h = 99, m = 99;
    EXPECT_FALSE(strToHHMM("24:00", h, m));
    EXPECT_FALSE(strToHHMM("12:60", h, m));
    // sscanf reads only 1 of the 2 numbers here.
    EXPECT_FALSE(strToHHMM("7", h, m));
    EXPECT_EQ(h, 99);
    EXPECT_EQ(m, 99);
    EXPECT_TRUE(strToHHMM("7:5", h, m));
    EXPECT_EQ(h, 7);
    EXPECT_EQ(m, 5);
}

TEST_P(TimeInZone, SecondsConstructorCoversTheUnsignedRange)
{
    EXPECT_EQ(CTime(0u).GetTime(), 0);
    // UINT_MAX is 4294967295 seconds after the epoch. That instant falls in 2106 in both zones,
    // and the round trip through local time must keep it.
    CTime last(UINT_MAX);
    EXPECT_EQ(last.GetTime(), static_cast<int64_t>(UINT_MAX));
    EXPECT_EQ(last.GetYear(), 2106);
}

TEST_P(TimeInZone, CacheIsNeverSharedOrStale)
{
    CTime a(2024, 5, 6, 7, 8, 9);
    EXPECT_EQ(a.GetHour(), 7);  // fills the cache
    CTime b(a);
    a = CTime(2024, 5, 6, 20, 0, 0);
    EXPECT_EQ(a.GetHour(), 20);
    EXPECT_EQ(b.GetHour(), 7);
    // -= drops the cached fields, so 7 minus 2 hours reads back as 5.
    b -= CTimeSpan(0, 2, 0, 0);
    EXPECT_EQ(b.GetHour(), 5);
    b = a;  // assigning over a filled cache
    EXPECT_EQ(b.GetHour(), 20);
    // The self-assignment check skips release, so the value stays 20.
    b = b;  // self-assignment keeps the value
    EXPECT_EQ(b.GetHour(), 20);
    b += CTimeSpan(1);
    EXPECT_EQ(b.Format("%H:%M:%S"), "20:00:01");
}

TEST(Time, DaylightSavingGapAndFold)
{
    ScopedTZ zone("Europe/Berlin");
    // 2024-03-31 02:30 does not exist in Berlin; mktime moves it, nothing fails.
    CTime gap(2024, 3, 31, 2, 30, 0);
    EXPECT_EQ(gap.GetDay(), 31);
    // Every second across the autumn fold goes through local time and back unchanged.
    CTime start(2024, 10, 27, 1, 59, 0);
    // The loop steps 30 s through two hours from 01:59 local, which crosses the 03:00 to 02:00
    // repeat. mktime gets back the tm_isdst that localtime_r set, so a repeated hour maps back to
    // the same instant.
    for (unsigned s = static_cast<unsigned>(start.GetTime()); s < start.GetTime() + 7200; s += 30)
        EXPECT_EQ(CTime(s).GetTime(), s);
}

TEST(Time, SpanArithmeticTruncatesTowardZero)
{
    // The two points are 10 s and 11.5 s after the epoch. Their difference of -1.5 s truncates to
    // -1, not -2.
    CTime early(std::chrono::system_clock::time_point(std::chrono::milliseconds(10000)));
    CTime later(std::chrono::system_clock::time_point(std::chrono::milliseconds(11500)));
    EXPECT_EQ((early - later).GetTotalSeconds(), -1);
    EXPECT_EQ((later - early).GetTotalSeconds(), 1);
    EXPECT_TRUE(early < later && early <= later && later > early && later >= early && early != later);

    CTimeSpan neg(-61);
    EXPECT_EQ(neg.GetSeconds(), -1);
    EXPECT_EQ(neg.GetTotalMinutes(), -1);
    CTimeSpan parts(1, 2, 3, 4);
    // One day, 2 hours, 3 minutes and 4 seconds: 86400 + 7200 + 180 + 4 = 93784.
    EXPECT_EQ(parts.GetTotalSeconds(), 93784);
    EXPECT_EQ(parts.GetDays(), 1);
    EXPECT_EQ(CTimeSpan(-1, 0, 0, 0).GetDays(), -1);
    EXPECT_EQ((early + CTimeSpan(5)).GetTime(), 15);
    EXPECT_EQ((early - CTimeSpan(5)).GetTime(), 5);
}

TEST(Time, OutMsgWritesOneStampedLine)
{
    ScopedTZ zone("UTC");
    // 3600*5 + 62 = 18062 s, which is 05:01:02 in UTC.
    CTime t(std::chrono::system_clock::time_point(std::chrono::seconds(3600 * 5 + 62)));
    testing::internal::CaptureStdout();
    // The text is appended after formatting, never used as a format, so "50%" prints as it stands.
    outMsg("hello 50%", &t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[05:01:02] hello 50%\n");
}

}  // namespace
