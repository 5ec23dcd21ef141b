// The equipment's history side over a store in memory: the completeness of stored day curves,
// the merge of received curves, the day statistics kept, dropped and recomputed; and the
// dialogues with a driver that keeps history (tests/plugins/histdrv): the grade asked once,
// event windows asked only when they start later, the curve request channel.
#include <gtest/gtest.h>

#include "common/time_value.h"
#include "corehub/cur_idx_record.h"
#include "corehub/equip.h"
#include "corehub/equip_history.h"
#include "support/history_fixture.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

const CTime kPast(2024, 5, 6, 0, 0, 0);
const CTime kNow(2024, 5, 7, 12, 0, 0);

// Points at from, from + step, ... up to until, each value = its second / 100.
std::vector<DayCurvePoint> Points(int from, int step, int until)
{
    std::vector<DayCurvePoint> out;
    for (int s = from; s <= until; s += step)
        out.push_back({s, s / 100.0f});
    return out;
}

std::vector<unsigned char> Bytes(const std::vector<DayCurvePoint>& points)
{
    std::vector<unsigned char> out(points.size() * 8);
    for (size_t i = 0; i < points.size(); ++i)
        PutDayCurvePoint(out.data() + i * 8, points[i]);
    return out;
}

}  // namespace

TEST(CurveIntegrity, ADayIsCompleteWithOnePointNearEverySlot)
{
    MemHistoryStore store;
    MemCurveWriter curves(store);
    auto complete = [&](std::vector<DayCurvePoint> points, const CTime& day, int period = 600) {
        store.SetCurve(day, 1, 5, 1, std::move(points));
        return BeCurRecordIntegrity(day, 1, 5, 1, period, &curves, kNow);
    };
    EXPECT_EQ(complete(Points(0, 600, 85800), kPast), 1) << "144 points";
    EXPECT_EQ(complete(Points(0, 600, 85200), kPast), 0) << "143 points";
    auto off = Points(0, 600, 85800);
    off[70].second += 5;
    EXPECT_EQ(complete(off, kPast), 1) << "5 s off";
    off[70].second += 1;
    EXPECT_EQ(complete(off, kPast), 0) << "6 s off";
    auto extra = Points(0, 600, 85800);
    extra.insert(extra.begin() + 3, {1801, 0});
    EXPECT_EQ(complete(extra, kPast), 0) << "one point too many";

    const CTime today(2024, 5, 7, 10, 5, 0);
    EXPECT_EQ(complete(Points(0, 600, 36000), today), 1) << "61 points up to 10:00 today";
    EXPECT_EQ(complete(Points(0, 600, 35400), today), 0);

    // A short period stores far more points than a fixed 4096-point buffer holds.
    EXPECT_EQ(complete(Points(0, 10, 86390), kPast, 10), 1) << "8640 points";
    EXPECT_EQ(BeCurRecordIntegrity(CTime(2024, 5, 1, 0, 0, 0), 1, 5, 1, 600, &curves, kNow), 0) << "no curve";
    EXPECT_EQ(BeCurRecordIntegrity(kPast, 1, 5, 1, 600, nullptr, kNow), 0);
}

TEST(CurveIntegrity, AReceivedCurveFillsTheSlotsTheStoredOneLacks)
{
    MemHistoryStore store;
    MemCurveWriter curves(store);
    int first = -1, next = -1;
    // Into an empty day: one point per slot, at the slot's second.
    auto got = Bytes(Points(2, 600, 6002));  // 2, 602, ..., 6002
    EXPECT_EQ(CurRecordIntegrity(kPast, 1, 5, 1, 600, got.size(), got.data(), &curves, first, next, kNow), 1);
    auto merged = store.Curve(kPast, 1, 5, 1);
    ASSERT_EQ(merged.size(), 11u);
    EXPECT_EQ(merged[3].second, 1800);
    EXPECT_FLOAT_EQ(merged[3].value, 18.02f);
    EXPECT_EQ(first, 2) << "below one period: kept";
    EXPECT_EQ(next, 6602);

    // Stored points win; received ones fill the gap; a point 10 s off a slot is not used.
    store.SetCurve(kPast, 1, 5, 2, {{0, -1}, {600, -2}, {3000, -3}});
    std::vector<DayCurvePoint> late = {{603, 99}, {1205, 12}, {1810, 18}, {2399, 24}};
    got = Bytes(late);
    first = next = -1;
    EXPECT_EQ(CurRecordIntegrity(kPast, 1, 5, 2, 600, got.size(), got.data(), &curves, first, next, kNow), 1);
    merged = store.Curve(kPast, 1, 5, 2);
    ASSERT_EQ(merged.size(), 5u);
    EXPECT_FLOAT_EQ(merged[1].value, -2) << "the stored point within 9 s wins";
    EXPECT_EQ(merged[2].second, 1200);
    EXPECT_FLOAT_EQ(merged[2].value, 12);
    EXPECT_EQ(merged[3].second, 2400);
    EXPECT_EQ(first, 605);
    EXPECT_EQ(next, 2999);

    // Nothing new: nothing written.
    const int writes = store.wholeDays;
    EXPECT_EQ(CurRecordIntegrity(kPast, 1, 5, 2, 600, got.size(), got.data(), &curves, first, next, kNow), 1);
    EXPECT_EQ(store.wholeDays, writes);

    // Today only up to now's slot.
    const CTime today(2024, 5, 7, 0, 25, 0);
    got = Bytes(Points(1, 600, 86399));
    EXPECT_EQ(CurRecordIntegrity(today, 1, 5, 3, 600, got.size(), got.data(), &curves, first, next, today), 1);
    EXPECT_EQ(store.Curve(today, 1, 5, 3).size(), 3u);

    // A stored curve that could not be read is not written over; a write that fails is said.
    store.SetCurve(kPast, 1, 5, 4, {{0, -1}});
    got = Bytes(Points(2, 600, 6002));
    store.readFails = true;
    EXPECT_EQ(CurRecordIntegrity(kPast, 1, 5, 4, 600, got.size(), got.data(), &curves, first, next, kNow), -1);
    store.readFails = false;
    EXPECT_EQ(store.Curve(kPast, 1, 5, 4).size(), 1u);
    store.writeFails = true;
    EXPECT_EQ(CurRecordIntegrity(kPast, 1, 5, 4, 600, got.size(), got.data(), &curves, first, next, kNow), -1);
    store.writeFails = false;
    EXPECT_EQ(store.Curve(kPast, 1, 5, 4).size(), 1u);

    EXPECT_EQ(CurRecordIntegrity(kPast, 1, 5, 1, 600, 12, got.data(), &curves, first, next, kNow), 0);
    EXPECT_EQ(CurRecordIntegrity(kPast, 1, 5, 1, 600, 4, got.data(), &curves, first, next, kNow), 0);
    EXPECT_EQ(CurRecordIntegrity(kPast, 1, 5, 1, 600, 8, got.data(), nullptr, first, next, kNow), 0);
}

TEST(EquipHistory, DayStatisticsAreKeptDroppedAndRecomputed)
{
    EventCapture events;
    RegistryScope reg;
    MemHistoryStore store;
    MemCurveWriter curves(store);
    MemRowWriter rows(store);
    CEquip* e = AddCurveEquip(reg, 5, 3, {1, 3}, false);

    std::vector<uint32_t> ycs;
    std::vector<float> values;
    EXPECT_FALSE(e->GetCurYCValues(ycs, values)) << "not reliable";
    EXPECT_TRUE(ycs.empty() && values.empty());
    EXPECT_EQ(e->GetCurCount(), 2u);

    e->UpdateEquipStatus(kCommuNormal, kCommuMask);
    e->SetYC(1, 20);
    e->SetYC(3, 30);
    ASSERT_TRUE(e->GetCurYCValues(ycs, values));
    EXPECT_EQ(ycs, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(values, (std::vector<float>{20, 30}));

    EXPECT_EQ(e->CurMinMaxCalculate(CTime(2024, 5, 6, 23, 0, 0)), 1);
    e->SetYC(1, 40);
    e->CurMinMaxCalculate(CTime(2024, 5, 6, 23, 30, 0));
    EXPECT_EQ(e->DumpCurMinMaxIntoDB(CTime(2024, 5, 6, 23, 50, 0), &rows), 1);
    MemHistoryStore::Row row;
    ASSERT_TRUE(store.HasRow(kPast, 1, 5, 1, &row));
    EXPECT_EQ(row.min, 20);
    EXPECT_EQ(row.max, 40);
    EXPECT_FLOAT_EQ(row.mean, 40) << "the later value stood for the whole half hour";

    // Unreliable over midnight: yesterday's values are not carried into today.
    e->UpdateEquipStatus(kCommuFail, kCommuMask);
    EXPECT_EQ(e->CurMinMaxCalculate(CTime(2024, 5, 7, 0, 10, 0)), 0);
    EXPECT_EQ(e->DumpCurMinMaxIntoDB(CTime(2024, 5, 7, 0, 10, 0), &rows), 0) << "not reliable";
    e->UpdateEquipStatus(kCommuNormal, kCommuMask);
    EXPECT_EQ(e->DumpCurMinMaxIntoDB(CTime(2024, 5, 7, 0, 10, 0), &rows), 1);
    EXPECT_FALSE(store.HasRow(CTime(2024, 5, 7, 0, 0, 0), 1, 5, 1)) << "no valid entry";

    // From a stored curve: a plain mean for the day row, the time-weighted one for the entry.
    store.SetCurve(kPast, 1, 5, 3, {{0, 1}, {600, 2}, {1800, 6}});
    EXPECT_EQ(e->DumpCurMinMaxIntoDB(kPast, 3, &curves, &rows), 1);
    ASSERT_TRUE(store.HasRow(kPast, 1, 5, 3, &row));
    EXPECT_EQ(row.min, 1);
    EXPECT_EQ(row.max, 6);
    EXPECT_EQ(row.mean, 3);
    EXPECT_EQ(e->CurMinMaxCalculate(kPast, 3, &curves), 1);
    const CCurIdxRecord* entry = e->CurveEntries()[1];
    EXPECT_FLOAT_EQ(entry->GetMean(), (600.0f * 2 + 1200.0f * 6) / 1800.0f);
    EXPECT_EQ(e->CurMinMaxCalculate(kPast, 1, &curves), 0) << "no stored curve for YC 1";
    EXPECT_EQ(e->CurMinMaxCalculate(kPast, &curves), 0);
    EXPECT_EQ(e->CurMinMaxCalculate(kPast, nullptr), 0);
}

class EquipDialogues : public ::testing::Test {
protected:
    void SetUp() override
    {
        e = AddCurveEquip(reg, 6, 2, {1});
        e->AttachDrv(driver.host());
    }

    EventCapture events;
    HistoryDriver driver{"libhist_dialogue.so"};
    RegistryScope reg;
    CEquip* e = nullptr;
};

TEST_F(EquipDialogues, TheGradeIsAskedOnceAndAStrongGradeInAnyCaseSetsBothFlags)
{
    struct Case {
        const char* grade;
        bool synchrible, strong;
    } cases[] = {{"strong", true, true}, {"Weak", true, false}, {"", false, false}};
    uint32_t no = 10;
    for (const Case& c : cases) {
        driver.Send("GRADE", c.grade);
        CEquip* eq = AddCurveEquip(reg, ++no, 1, {});
        eq->AttachDrv(driver.host());
        eq->asynCheckSynchrGrade();
        driver.Send("JOIN");
        EXPECT_EQ(eq->BeSynchrible(), c.synchrible) << c.grade;
        EXPECT_EQ(eq->BeSynchrGradeStrong(), c.strong) << c.grade;
        eq->asynCheckSynchrGrade();
    }
    EXPECT_EQ(driver.Requests("GetCfgSynchr"),
              std::vector<std::string>(3, R"({"CmdBody":{"Command":"GetCfgSynchr"}})"))
        << "once per equipment";
}

TEST_F(EquipDialogues, AnEventWindowIsAskedOnlyWhenItStartsLater)
{
    EXPECT_EQ(e->SynchredEvent(CTime(2024, 5, 6, 10, 0, 0), CTime(2024, 5, 6, 10, 30, 0)), 1);
    EXPECT_EQ(e->SynchredEvent(CTime(2024, 5, 6, 9, 0, 0), CTime(2024, 5, 6, 11, 0, 0)), 1);
    EXPECT_EQ(e->SynchredEvent(CTime(2024, 5, 6, 10, 0, 0), CTime(2024, 5, 6, 11, 0, 0)), 1);
    EXPECT_EQ(e->SynchredEvent(CTime(2024, 5, 6, 10, 0, 1), CTime(2024, 5, 6, 11, 0, 0)), 1);
    driver.Send("JOIN");
    EXPECT_EQ(driver.Requests("GetEquipEvent"),
              (std::vector<std::string>{
                  R"({"CmdBody":{"Command":"GetEquipEvent","DateFrom":"2024/05/06 10:00:00","DateTo":"2024/05/06 10:30:00"}})",
                  R"({"CmdBody":{"Command":"GetEquipEvent","DateFrom":"2024/05/06 10:00:01","DateTo":"2024/05/06 11:00:00"}})"}));

    CEquip* alone = AddCurveEquip(reg, 30, 1, {});
    EXPECT_EQ(alone->SynchredEvent(CTime(2024, 5, 6, 10, 0, 0), CTime(2024, 5, 6, 11, 0, 0)), 0) << "no driver";
    EXPECT_FALSE(alone->DownGetCurRec("{}", nullptr, nullptr));
    EXPECT_FALSE(e->DownGetCurRec("", nullptr, nullptr));
    EXPECT_FALSE(alone->BeCurRecSynchredible());
    EXPECT_TRUE(e->BeCurRecSynchredible());
    EXPECT_TRUE(e->BeEventSynchredible());
}

// The curves' mark and the count of losses: a communication that fails or becomes unknown is
// a loss, with or without a driver that keeps history. It clears the mark, and a request for
// curves listed before it cannot set the mark again, after the return either.
TEST_F(EquipDialogues, AFailureOrAnUnknownStateIsALossWithOrWithoutADriver)
{
    const struct {
        uint32_t state;
        bool driver;
    } cases[] = {{kCommuFail, true}, {kCommuUnknown, true}, {kCommuFail, false}, {kCommuUnknown, false}};
    uint32_t no = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.driver ? " with a driver" : " without a driver"));
        CEquip* eq = AddCurveEquip(reg, ++no, 1, {1});
        if (c.driver)
            eq->AttachDrv(driver.host());
        const uint32_t listed = eq->CurRecLosses();
        EXPECT_TRUE(eq->CurRecSynchred(listed));
        eq->UpdateEquipStatus(c.state, kCommuMask);
        EXPECT_FALSE(eq->BeCurRecSynchred());
        eq->UpdateEquipStatus(kCommuNormal, kCommuMask);
        EXPECT_FALSE(eq->CurRecSynchred(listed)) << "listed before the loss";
        EXPECT_FALSE(eq->BeCurRecSynchred());
        EXPECT_TRUE(eq->CurRecSynchred(eq->CurRecLosses())) << "listed after it";
        EXPECT_TRUE(eq->BeCurRecSynchred());
    }
}
