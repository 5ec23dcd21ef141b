// The curve-recording entry: restart at the first value and at a new day, the time-weighted
// mean folded second by second, and the same from a stored day curve.
#include <gtest/gtest.h>

#include "common/time_value.h"
#include "corehub/cur_idx_record.h"

TEST(CurIdxRecord, FoldsATimeWeightedMeanAndRestartsOnANewDay)
{
    CCurIdxRecord r;
    EXPECT_EQ(r.Initialize(3, 7), 1);
    EXPECT_EQ(r.YCNo(), 7u);
    EXPECT_EQ(r.Value(), 0.0f) << "unbound";
    EXPECT_EQ(r.MinMaxCalculate(CTime(2024, 5, 6, 7, 0, 0)), 0) << "unbound: nothing to count";
    EXPECT_TRUE(r.BeMinMaxValid());
    EXPECT_EQ(r.GetMax(), 0);
    r.SetMinMaxValid(0);
    float live = 10;
    r.SetValuePtr(&live);

    EXPECT_EQ(r.MinMaxCalculate(CTime(2024, 5, 6, 8, 0, 0)), 1) << "not valid yet: a restart";
    live = 20;
    EXPECT_EQ(r.MinMaxCalculate(CTime(2024, 5, 6, 8, 0, 30)), 0);
    live = 40;
    r.MinMaxCalculate(CTime(2024, 5, 6, 8, 1, 30));
    // 30 s at 20, then 60 s at 40: (30*20 + 60*40) / 90
    EXPECT_FLOAT_EQ(r.GetMean(), (30.0f * 20 + 60.0f * 40) / 90.0f);
    EXPECT_EQ(r.GetMin(), 10);
    EXPECT_EQ(r.GetMax(), 40);
    EXPECT_TRUE(r.BeMinMaxValid());

    live = 5;
    EXPECT_EQ(r.MinMaxCalculate(CTime(2024, 5, 7, 0, 0, 10)), 1) << "an earlier second: a new day";
    EXPECT_EQ(r.GetMin(), 5);
    EXPECT_EQ(r.GetMax(), 5);
    EXPECT_EQ(r.GetMean(), 5);
}

TEST(CurIdxRecord, RebuildsFromADayCurve)
{
    CCurIdxRecord r;
    EXPECT_EQ(r.MinMaxCalculate(nullptr, 0), 0);
    const CurvePoint curve[] = {{0, 2}, {100, 4}, {100, 99}, {300, 1}};
    EXPECT_EQ(r.MinMaxCalculate(curve, 4), 1);
    EXPECT_EQ(r.GetMin(), 1);
    EXPECT_EQ(r.GetMax(), 4) << "a point not later than the last is passed over";
    EXPECT_FLOAT_EQ(r.GetMean(), (100.0f * 4 + 200.0f * 1) / 300.0f);
    EXPECT_EQ(r.FirstSecond(), 0);
    EXPECT_EQ(r.LastSecond(), 300);
}
