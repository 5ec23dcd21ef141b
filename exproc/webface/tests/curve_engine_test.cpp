// The curve engine against an in-memory store (mem_cur_fetch.h): the interval rules, the
// method and points a window gets, monthly values across month ends, stored seconds outside
// the day, corrections, and the sampling of digital series.
#include <gtest/gtest.h>

#include "curve_engine.h"
#include "history_requests.h"
#include "mem_cur_fetch.h"
#include "web_test_support.h"

namespace webface {
namespace {

using namespace webface::test;

// The rows of submultiples agree with taking the divisor of 60 or of 24 nearest to n, a tie going
// to the larger one, with n above the largest divisor capped and n of 0 or less giving 1. For
// example, 8 lies 2 from both 6 and 10 and gives 10, while 7 is nearer 6.
TEST(CurveEngine, IntervalsAreChosenAndNormalised)
{
    const struct {
        int n, s60, s24;
    } submultiples[] = {{7, 6, 8}, {8, 10, 8}, {9, 10, 8}, {25, 30, 24}, {45, 60, 24}, {5, 5, 6},
                        {10, 10, 12}, {18, 20, 24}, {0, 1, 1}, {-3, 1, 1}, {60, 60, 24}};
    for (const auto& c : submultiples) {
        EXPECT_EQ(GetSuitableSubmultiple60(c.n), c.s60) << c.n;
        EXPECT_EQ(GetSuitableSubmultiple24(c.n), c.s24) << c.n;
    }
    // For a given interval the rows agree with snapping minutes through GetSuitableSubmultiple60
    // and hours through GetSuitableSubmultiple24. For example, 1500 s is 25 minutes, which snaps
    // to 30 and gives 1800, and 18000 s is 5 hours, which snaps to 6 and gives 21600. An interval
    // of 0 lets the span choose.
    const struct {
        int span, interval, expected;
    } cases[] = {
        {1800, 0, 15},            // 1800 / 120 = 15, a divisor of 60
        {3600, 0, 60},            // 3600 / 7200 = 0: one minute
        {7 * 86400, 0, 3600},     // 604800 / 432000 = 1 hour
        {19 * 86400, 0, 3 * 3600},  // 3.8 -> 3 hours
        {20 * 86400, 0, 86400},
        {86400, 700, 720},        // 700 / 60 = 11 -> 12 minutes
        {86400, 7, 6},
        {86400, 1500, 1800},
        {86400, 18000, 21600},
        {86400, 2700, 2700},      // divides a day: kept
        {86400, 90000, 86400},    // whole days
        {86400, 3 * 86400 + 5, 3 * 86400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CurveInterval(c.span, c.interval), c.expected) << c.span << " " << c.interval;
}

// Gives each test a store of 130 days of minute samples. The member use is declared after store,
// so it is built after the store and destroyed before it.
class CurveStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // From 2024-01-01 a sample a minute, of value day * 100 + hour.
        store.fill(CTime(2024, 1, 1, 0, 0, 0), 130, 60, [](int d, int s) { return float(d * 100 + s / 3600); });
    }
    // Station, equipment and point are fixed at 1, 2 and 3, so only the window and the type vary
    // between cases.
    HistoryCurSeri Rec(const CTime& begin, int span, int interval, int type)
    {
        HistoryCurSeri rec;
        rec.sta_n = 1;
        rec.equip_no = 2;
        rec.yc_no = 3;
        rec.begin = begin;
        rec.span = span;
        rec.interval = interval;
        rec.type = type;
        return rec;
    }

    MemStore store;
    UseStore use{store};
};

TEST_F(CurveStore, EachWindowGetsItsMethodIntervalAndPoints)
{
    const CTime march(2024, 3, 1, 0, 0, 0);  // day 60 of the store
    const int day = 86400;
    // call is the first query the store records: "cur N" reads N days of samples and "mma N" reads
    // N days of daily statistics. The point counts include both ends, so 1800 s at 60 s gives 31.
    // The noon row still expects its first point at 0 with value 6000, so the whole day from
    // midnight comes back.
    const struct {
        CTime begin;
        int span, interval, type;
        const char* call;
        unsigned points;
        int first, step;  // time of the first point, between the first two
        float value0, value1;
    } cases[] = {
        // The raw day: stored seconds, also for a window starting at noon.
        {march, day, 0, 0, "cur 1", 1440, 0, 60, 6000, 6000},
        {CTime(2024, 3, 1, 12, 0, 0), day, 600, 0, "cur 1", 1440, 0, 60, 6000, 6000},
        // Above the recording period: a grid of 600 s (601 s normalised).
        {march, day, 601, 0, "cur 1", 144, 0, 600, 6000, 6000},
        {march, day, 700, 0, "cur 1", 120, 0, 720, 6000, 6000},
        {march, 1800, 0, 0, "cur 1", 31, 0, 60, 6000, 6000},
        {march, 3600, 0, 1, "cur 1", 61, 0, 60, 6000, 6000},
        // A week of hourly averages: every hour of every day.
        {march, 7 * day, 0, 1, "cur 7", 168, 0, 3600, 6000, 6001},
        {march, 7 * day, 0, 5, "cur 7", 168, 0, 3600, 6000, 6001},
        {march, 7 * day, 0, 2, "cur 7", 168, 0, 3600, 6000, 6001},
        // At least 30 days: daily statistics, one point a day.
        {march, 40 * day, 0, 1, "mma 40", 40, 0, day, 6011.5f, 6111.5f},
        {march, 40 * day, 0, 3, "mma 40", 40, 0, day, 6000, 6100},
        {march, 30 * day, 0, 0, "mma 30", 30, 0, day, 6011.5f, 6111.5f},  // the day's average
        {march, 40 * day, 2 * day, 2, "mma 40", 20, 0, 2 * day, 6123, 6323},
        // Differences never come from daily statistics: day curves with one day more.
        {march, 40 * day, 0, 4, "cur 41", 41, 0, day, 100, 100},
    };
    // The type 2 row at a two-day interval expects 6123 and 6323, each the highest value of the
    // later day of its pair. The type 3 row expects each day's lowest value, from hour 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin.Format("%F %T") << " span " << c.span << " interval "
                                        << c.interval << " type " << c.type);
        // Cleared so that front() is the first query of this case and not one left from an earlier
        // case.
        store.calls.clear();
        HistoryCurSeri rec = Rec(c.begin, c.span, c.interval, c.type);
        EXPECT_EQ(PromptCurve(&rec), 1u);
        ASSERT_FALSE(store.calls.empty());
        EXPECT_EQ(store.calls.front(), c.call);
        // ASSERT rather than EXPECT, because the lines below read points 0 and 1.
        ASSERT_EQ(rec.count, c.points);
        EXPECT_EQ(CurvePointTime(rec, 0), c.first);
        EXPECT_EQ(CurvePointTime(rec, 1) - CurvePointTime(rec, 0), c.step);
        EXPECT_FLOAT_EQ(CurvePointValue(rec, 0), c.value0);
        EXPECT_FLOAT_EQ(CurvePointValue(rec, 1), c.value1);
    }
}

// Type 5 carries three values per point; point 1 is day 61: average 6111.5, highest 6123 (hour
// 23), lowest 6100 (hour 0).
TEST_F(CurveStore, TypeFiveCarriesAverageMaximumAndMinimum)
{
    HistoryCurSeri rec = Rec(CTime(2024, 3, 1, 0, 0, 0), 40 * 86400, 0, 5);
    ASSERT_EQ(PromptCurve(&rec), 1u);
    ASSERT_EQ(rec.count, 40u);
    EXPECT_FLOAT_EQ(CurvePointValue(rec, 1, 0), 6111.5f);
    EXPECT_FLOAT_EQ(CurvePointValue(rec, 1, 1), 6123);
    EXPECT_FLOAT_EQ(CurvePointValue(rec, 1, 2), 6100);
}

TEST_F(CurveStore, BadWindowsGiveNothing)
{
    // Spans of 0 or less, a negative interval and type 6 are each refused with 0 and leave count
    // at 0.
    for (auto [span, interval, type] : {std::tuple{0, 0, 1}, {-3600, 0, 1}, {3600, -5, 1}, {3600, 0, 6}}) {
        HistoryCurSeri rec = Rec(CTime(2024, 3, 1, 0, 0, 0), span, interval, type);
        EXPECT_EQ(PromptCurve(&rec), 0u) << span << " " << interval << " " << type;
        EXPECT_EQ(rec.count, 0u);
    }
    // No history on those days.
    HistoryCurSeri rec = Rec(CTime(2030, 3, 1, 0, 0, 0), 7 * 86400, 0, 1);
    // 2030 lies beyond the 130 filled days, so the window finds no history and gives 0.
    EXPECT_EQ(PromptCurve(&rec), 0u);
}

// The window runs from 15 January to 10 April. The first point sits at offset 0, the window's
// start, and the later points sit at each month's first day.
TEST_F(CurveStore, MonthlyValuesFollowTheCalendar)
{
    const CTime from(2024, 1, 15, 0, 0, 0);
    const int span = static_cast<int>((CTime(2024, 4, 10, 0, 0, 0) - from).GetTotalSeconds());
    const int64_t feb = (CTime(2024, 2, 1, 0, 0, 0) - from).GetTotalSeconds();
    const int64_t mar = (CTime(2024, 3, 1, 0, 0, 0) - from).GetTotalSeconds();
    const int64_t apr = (CTime(2024, 4, 1, 0, 0, 0) - from).GetTotalSeconds();

    // Daily averages: the days 14-30, 31-59, 60-90 and 91-99 of the store.
    HistoryCurSeri rec = Rec(from, span, 0, 1);
    ASSERT_EQ(PromptCurveMonthInterval(&rec), 1u);
    ASSERT_EQ(rec.count, 4u);
    const int64_t stamps[] = {0, feb, mar, apr};
    // Each average is the mean over its days of d * 100 + 11.5. Days 14 to 30 have a mean d of 22,
    // giving 2211.5; likewise 45, 75 and 95 give the other three.
    const float averages[] = {2211.5f, 4511.5f, 7511.5f, 9511.5f};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(CurvePointTime(rec, i), stamps[i]) << i;
        EXPECT_FLOAT_EQ(CurvePointValue(rec, i), averages[i]) << i;
    }

    // Differences from the samples: first sample of a month minus the first of the one before.
    store.calls.clear();
    rec = Rec(from, span, 0, 4);
    ASSERT_EQ(PromptCurveMonthInterval(&rec), 1u);
    // The window covers 86 days, yet 87 are read, one day more, just as a 40-day difference window
    // reads "cur 41".
    EXPECT_EQ(store.calls, (std::vector<std::string>{"cur 87"}));
    // Only three differences are checked, so at least three points are required.
    ASSERT_GE(rec.count, 3u);
    // 3100 is the first sample of February (day 31) and 1400 is the first sample of the window
    // (day 14).
    const float differences[] = {3100 - 1400, 6000 - 3100, 9100 - 6000};
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(CurvePointTime(rec, i), stamps[i]) << i;
        EXPECT_FLOAT_EQ(CurvePointValue(rec, i), differences[i]) << i;
    }

    // Samples: the average of the first day of each month.
    rec = Rec(from, span, 0, 0);
    ASSERT_EQ(PromptCurveMonthInterval(&rec), 1u);
    ASSERT_EQ(rec.count, 4u);
    EXPECT_EQ(CurvePointTime(rec, 2), mar);
    // The March point of type 0 is the average of 1 March, 6011.5.
    EXPECT_FLOAT_EQ(CurvePointValue(rec, 2), 6011.5f);
}

TEST_F(CurveStore, ValuesAtTimesOfDay)
{
    const CTime from(2024, 3, 1, 0, 0, 0);
    HistoryCurSeri rec = Rec(from, 3 * 86400, 86400, 0);
    // Three days with two times each give 6 points. Point 3 is day 61 at 20:30, so its value is 61
    // * 100 + 20.
    ASSERT_EQ(GetDataAtTimes(&rec, {8 * 3600, 20 * 3600 + 30 * 60}), 6u);
    EXPECT_EQ(CurvePointTime(rec, 1), 20 * 3600 + 30 * 60);
    EXPECT_EQ(CurvePointTime(rec, 2), 86400 + 8 * 3600);
    EXPECT_FLOAT_EQ(CurvePointValue(rec, 3), 6120);
    // Every second day; an empty list takes each day's first sample.
    rec = Rec(from, 4 * 86400, 2 * 86400, 0);
    // Four days taken every second day give the points at day 0 and day 2.
    ASSERT_EQ(GetDataAtTimes(&rec, {}), 2u);
    EXPECT_EQ(CurvePointTime(rec, 1), 2 * 86400);
}

TEST(CurveEngineDays, AggregationsReadTheWholeDayOfOneSecondSamples)
{
    MemStore store;
    UseStore use(store);
    const CTime day(2024, 3, 1, 0, 0, 0);
    // One day of one-second samples whose value is the second itself, so the highest value of hour
    // 23 is 86399.
    store.fill(day, 1, 1, [](int, int s) { return float(s); });
    HistoryCurSeri rec;
    rec.begin = day;
    rec.span = 86400;
    rec.interval = 3600;
    rec.type = 2;
    ASSERT_EQ(PromptCurve(&rec), 1u);
    // Every hour, the last ones too (a day read in parts of 0x8000 samples ends near 09:06).
    ASSERT_EQ(rec.count, 24u);
    EXPECT_EQ(CurvePointTime(rec, 23), 23 * 3600);
    EXPECT_GE(CurvePointValue(rec, 23), 86000.0f);
}

TEST(CurveEngineSeconds, AStoredSecondBeyondTheDayIsReportedAndTakenAs86399)
{
    // host is kept for the whole test, while the curve is read and its report is printed.
    auto host = MakeInProcessHost();
    MemStore store;
    UseStore use(store);
    const CTime day(2024, 3, 1, 0, 0, 0);
    // 90000 lies past the last second of a day, 86399.
    store.curve(day) = {{0, 1.0f}, {90000, 2.0f}};
    HistoryCurSeri rec;
    rec.begin = day;
    rec.span = 86400;
    // Capturing starts before PromptCurve so that the line it prints about the bad second is
    // caught in out.
    testing::internal::CaptureStdout();
    ASSERT_EQ(PromptCurve(&rec), 1u);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rec.count, 2u);
    EXPECT_EQ(CurvePointTime(rec, 1), 86399);
    // The expected line carries the day, point 1 and the stored value 90000.
    EXPECT_NE(out.find("获取历史数据，2024-03-01 00:00:00的第1个测点的秒数异常，其指为:90000"), std::string::npos) << out;
}

TEST(CurveEngineUpdate, ACorrectionReplacesOrInsertsOneSample)
{
    MemStore store;
    UseStore use(store);
    const CTime day(2024, 3, 1, 0, 0, 0);
    store.curve(day) = {{0, 1}, {600, 2}, {1200, 3}};
    auto at = [&](int h, int m) { return CTime(2024, 3, 1, h, m, 0); };
    // Turns the stored day into (second, value) pairs so that order and content can be compared at
    // once.
    auto seconds = [&] {
        std::vector<std::pair<int, float>> out;
        for (const auto& p : store.curve(day))
            out.emplace_back(p.second, p.value);
        return out;
    };

    // A correction is refused when it matches the stored value or falls after the last stored
    // sample; writes staying 0 shows that neither reached the store.
    EXPECT_FALSE(UpdateCurve(1, 2, 3, at(0, 10), 2));  // the same value: nothing written
    EXPECT_FALSE(UpdateCurve(1, 2, 3, at(1, 0), 9));   // after every stored sample
    EXPECT_EQ(store.writes, 0);
    EXPECT_TRUE(UpdateCurve(1, 2, 3, at(0, 10), 5));
    // 00:05 has no sample, so 7 is inserted at second 300, between 0 and 600, and the day stays
    // ordered.
    EXPECT_TRUE(UpdateCurve(1, 2, 3, at(0, 5), 7));
    EXPECT_EQ(seconds(), (std::vector<std::pair<int, float>>{{0, 1}, {300, 7}, {600, 5}, {1200, 3}}));
    EXPECT_FALSE(UpdateCurve(1, 2, 3, CTime(2024, 3, 2, 0, 5, 0), 7));  // no curve that day
}

TEST(DigitalSeries, EveryChangeInTheWindowCounts)
{
    const CTime from(2024, 3, 1, 0, 0, 0);
    const CTime to(2024, 3, 2, 0, 0, 0);
    auto at = [](int h) { return CTime(2024, 3, 1, h, 0, 0); };
    // Each pair sets a state from its time on, so the sample at an hour takes the last change at
    // or before it.
    const YxChanges changes = {{from, 0}, {at(2), 1}, {at(5), 0}, {at(9), 1}, {at(14), 0}, {at(20), 1}};
    YxSampling hourly;
    hourly.step = 3600;
    const auto samples = SampleYx(changes, from, to, hourly);
    // Hourly from midnight to midnight, both ends included, gives 25 samples.
    ASSERT_EQ(samples.size(), 25u);
    std::string states;
    for (const auto& [offset, state] : samples)
        states += static_cast<char>('0' + state);
    // The change at 02:00 already shows in the 02:00 sample. Hours 2 to 4, 9 to 13 and 20 to 24
    // read 1.
    EXPECT_EQ(states, "0011100001111100000011111");
    EXPECT_EQ(samples[24].first, 86400);
}

TEST(DigitalSeries, MonthsTimesOfDayAndTheSampleLimit)
{
    YxSampling month;
    month.mode = YxSampling::Mode::Month;
    const CTime from(2024, 1, 10, 6, 0, 0);
    const YxChanges changes = {{from, 1}, {CTime(2024, 2, 20, 0, 0, 0), 0}};
    // Month mode samples at 06:00 on 10 January, 1 February and 1 March. The offsets count from
    // the start of the first day, and the change on 20 February shows only in the March sample.
    auto samples = SampleYx(changes, from, CTime(2024, 3, 20, 0, 0, 0), month);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[1].first, (CTime(2024, 2, 1, 6, 0, 0) - DayStart(from)).GetTotalSeconds());
    EXPECT_EQ(samples[1].second, 1);
    EXPECT_EQ(samples[2].second, 0);

    YxSampling times;
    times.mode = YxSampling::Mode::Times;
    times.times = ParseTimesOfDay({"20:00", "8:00", "24:00", "x", "", "7:60"});
    // The four unusable entries are dropped and the rest are sorted.
    ASSERT_EQ(times.times, (std::vector<int>{8 * 3600, 20 * 3600}));
    const CTime day(2024, 3, 1, 0, 0, 0);
    samples = SampleYx({{day, 1}}, day, CTime(2024, 3, 3, 0, 0, 0), times);
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[3].first, 86400 + 20 * 3600);

    YxSampling every;
    every.step = 60;
    // A year at 60 s would give far more samples than kMaxYxSamples, so the result stops at that
    // limit.
    samples = SampleYx({{day, 1}}, day, CTime(2025, 3, 1, 0, 0, 0), every);
    EXPECT_EQ(samples.size(), kMaxYxSamples);
}

}  // namespace
}  // namespace webface
