// The recording thread's steps on a hand-moved clock over a store in memory: the slot table
// (hour-divided periods, the short last slot of 420 s, hourly periods that keep recording),
// the start delay, pauses outside data acquisition, the store's failure and recovery events,
// the once-per-run overload event, and the thread itself started and stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "common/time_text.h"
#include "corehub/cur_idx_proc.h"
#include "corehub/cur_record_run.h"
#include "support/history_fixture.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

std::string Clock(const CTime& t)
{
    return t.Format("%H:%M:%S");
}

class CurRecordRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddCurveEquip(reg, 1, 3, {1, 3});
        AddCurveEquip(reg, 2, 2, {});  // no curve points: never sampled
    }
    // A run of period over the store, begun at start.
    std::unique_ptr<CCurRecordRun> Begin(int period, const CTime& start, std::function<bool()> daq = [] { return true; })
    {
        CurRecordSettings settings;
        settings.period = period;
        clock.wall = start;
        auto run = std::make_unique<CCurRecordRun>(
            settings, clock.Seams([this] { return new CCurRecordIntoDBManager(new MemEngine(store)); }, daq), index);
        run->Begin();
        return run;
    }
    // Slot times of the samples of equipment 1, YC 1.
    std::vector<std::string> Slots()
    {
        std::vector<std::string> out;
        for (const std::string& s : store.samples) {
            if (s.ends_with(" e1 c1"))
                out.push_back(s.substr(11, 8));
        }
        return out;
    }

    EventCapture events;
    RegistryScope reg;
    MemHistoryStore store;
    FakeRecordClock clock;
    uint32_t index = 0;
};

}  // namespace

TEST(CurSlot, SlotsDivideTheHourBelowAnHourAndTheDayFromAnHourOn)
{
    struct Case {
        int period;
        int h, m, s;
        const char* slot;
    } cases[] = {
        {600, 10, 27, 13, "10:20:00"}, {600, 10, 59, 59, "10:50:00"}, {600, 11, 0, 0, "11:00:00"},
        {420, 10, 55, 59, "10:49:00"}, {420, 10, 56, 0, "10:56:00"},  {420, 10, 59, 59, "10:56:00"},
        {420, 11, 3, 0, "11:00:00"},   {3600, 10, 27, 13, "10:00:00"}, {3600, 23, 59, 59, "23:00:00"},
        {7200, 11, 30, 0, "10:00:00"}, {86400, 17, 0, 0, "00:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Clock(CurSlotStart(CTime(2024, 5, 6, c.h, c.m, c.s), c.period)), c.slot)
            << c.period << " s at " << c.h << ":" << c.m << ":" << c.s;
    }
    // The part of a slot in which synchronisation works.
    EXPECT_EQ(CurSyncLower(600), 8);
    EXPECT_EQ(CurSyncUpper(600), 580);
    EXPECT_EQ(CurSyncLower(60), 6);
    EXPECT_EQ(CurSyncUpper(60), 52);
    EXPECT_EQ(CurSyncUpper(3600), 3580);
    EXPECT_GT(CurSyncLower(10), CurSyncUpper(10)) << "a 10 s slot leaves no room";
}

TEST_F(CurRecordRunTest, EverySlotIsRecordedOnceStampedWithItsStart)
{
    struct Case {
        int period;
        CTime start, end;
        std::vector<std::string> slots;
    } cases[] = {
        // The first pass after the start delay records the slot under way.
        {600, CTime(2024, 5, 6, 10, 27, 13), CTime(2024, 5, 6, 10, 50, 0), {"10:20:00", "10:30:00", "10:40:00", "10:50:00"}},
        // The slot at minute 56 lasts 4 minutes; every hour starts anew at minute 0.
        {420, CTime(2024, 5, 6, 10, 50, 0), CTime(2024, 5, 6, 11, 7, 0), {"10:49:00", "10:56:00", "11:00:00", "11:07:00"}},
        // An hourly period goes on recording hour after hour.
        {3600, CTime(2024, 5, 6, 10, 27, 13), CTime(2024, 5, 6, 13, 0, 0), {"10:00:00", "11:00:00", "12:00:00", "13:00:00"}},
        {7200, CTime(2024, 5, 6, 23, 0, 0), CTime(2024, 5, 7, 2, 0, 0), {"22:00:00", "00:00:00", "02:00:00"}},
    };
    for (Case& c : cases) {
        store.samples.clear();
        auto run = Begin(c.period, c.start);
        TickUntil(*run, clock, c.end);
        run->End();
        EXPECT_EQ(Slots(), c.slots) << "period " << c.period;
        EXPECT_EQ(std::count_if(store.samples.begin(), store.samples.end(),
                                [](const std::string& s) { return s.ends_with(" e1 c3"); }),
                  static_cast<long>(c.slots.size()))
            << "YC 3 too";
    }
    EXPECT_TRUE(store.Curve(CTime(2024, 5, 6, 0, 0, 0), 1, 1, 2).empty()) << "YC 2 is no curve point";
}

TEST_F(CurRecordRunTest, NothingIsRecordedInTheFirstSecondsNorOutsideDataAcquisition)
{
    bool daq = true;
    auto run = Begin(600, CTime(2024, 5, 6, 10, 29, 57), [&daq] { return daq; });
    TickUntil(*run, clock, CTime(2024, 5, 6, 10, 30, 1));
    EXPECT_TRUE(Slots().empty()) << "the first 5 s do nothing";
    TickUntil(*run, clock, CTime(2024, 5, 6, 10, 30, 2));
    EXPECT_EQ(Slots(), std::vector<std::string>{"10:30:00"});

    daq = false;
    TickUntil(*run, clock, CTime(2024, 5, 6, 10, 55, 0));
    EXPECT_EQ(Slots().size(), 1u) << "paused";
    daq = true;
    TickUntil(*run, clock, CTime(2024, 5, 6, 11, 0, 0));
    EXPECT_EQ(Slots(), (std::vector<std::string>{"10:30:00", "10:50:00", "11:00:00"}));
    run->End();
}

TEST_F(CurRecordRunTest, AFailingStoreIsReportedOncePerFailureAndOnceWhenItIsBack)
{
    store.available = false;
    auto run = Begin(600, CTime(2024, 5, 6, 10, 0, 0));
    TickUntil(*run, clock, CTime(2024, 5, 6, 10, 30, 0));
    EXPECT_EQ(clock.raised, std::vector<std::string>{"CURDBFAIL 4 15"});
    EXPECT_TRUE(store.samples.empty());
    store.available = true;
    TickUntil(*run, clock, CTime(2024, 5, 6, 10, 40, 0));
    EXPECT_EQ(clock.raised, (std::vector<std::string>{"CURDBFAIL 4 15", "CURDBFAIL 2 15"}));
    EXPECT_EQ(Slots(), std::vector<std::string>{"10:40:00"});
    store.available = false;
    TickUntil(*run, clock, CTime(2024, 5, 6, 10, 50, 0));
    EXPECT_EQ(clock.raised.back(), "CURDBFAIL 4 15") << "a new failure period";
    run->End();
}

TEST_F(CurRecordRunTest, ASlowPassIsReportedOncePerRun)
{
    clock.steadyStep = std::chrono::seconds(500);  // each pass "takes" 500 s of a 600 s period
    auto run = Begin(600, CTime(2024, 5, 6, 10, 0, 0));
    TickUntil(*run, clock, CTime(2024, 5, 6, 10, 30, 0));
    EXPECT_EQ(clock.raised, std::vector<std::string>{"CURREC 4 3"});
    run->End();

    clock.raised.clear();
    clock.steadyStep = std::chrono::seconds(400);  // below 80 %
    auto quick = Begin(600, CTime(2024, 5, 6, 11, 0, 0));
    TickUntil(*quick, clock, CTime(2024, 5, 6, 11, 20, 0));
    EXPECT_TRUE(clock.raised.empty());
    quick->End();
}

TEST_F(CurRecordRunTest, TheThreadRecordsUntilItIsStopped)
{
    // The recorder's own thread on a clock that is past the start delay once the run began.
    std::atomic<int> calls{0};
    CurRecordSeams seams;
    seams.now = [&calls] {
        return calls++ == 0 ? CTime(2024, 5, 6, 10, 0, 0) : CTime(2024, 5, 6, 10, 0, 6);
    };
    seams.dataAcquisition = [] { return true; };
    seams.raise = [](const std::string&, uint8_t, uint32_t, const std::string&) {};
    seams.makeManager = [this] { return new CCurRecordIntoDBManager(new MemEngine(store)); };
    CCurIdxProc recorder(seams, CurRecordSettings{});
    EXPECT_EQ(recorder.Start(), 1);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> guard(store.lock);
        return !store.samples.empty();
    }, 5s));
    EXPECT_FALSE(recorder.isEquipYcBound()) << "the SQL store needs no schema";
    EXPECT_EQ(recorder.Start(), 1) << "a restart stops the old thread first";
    EXPECT_EQ(recorder.Stop(), 1);
    EXPECT_EQ(recorder.Stop(), 1);
    EXPECT_EQ(Slots(), std::vector<std::string>{"10:00:00"});
}
