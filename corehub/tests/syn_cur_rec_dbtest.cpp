// History synchronisation against the private MariaDB with a driver that keeps history
// (tests/plugins/histdrv): requests of at most 6 curves, at most 8 a step and none while
// curves are pending; replies merged into cur_rec with the day rows and running statistics
// recomputed and the repaired window's events asked for; replies that come late, wrongly
// sized, for curves nobody asked for, twice, or not at all; equipment gone before its
// request; a reply after the queue is gone; and the whole sweep driven by the recorder.
#include <gtest/gtest.h>

#include "common/time_text.h"
#include "corehub/cur_idx_record.h"
#include "corehub/cur_record_run.h"
#include "corehub/datarec/datarec_mysql.h"
#include "corehub/equip.h"
#include "corehub/equip_history.h"
#include "corehub/syn_cur_rec.h"
#include "support/history_fixture.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

const CTime kNow(2024, 5, 7, 12, 0, 0);
const CTime kToday(2024, 5, 7, 0, 0, 0);
const CTime kYesterday(2024, 5, 6, 0, 0, 0);
const CTime kTwoDaysAgo(2024, 5, 5, 0, 0, 0);
const CSynCurRec::SteadyTime kT0{std::chrono::hours(100)};

class SynCurRecDb : public ::testing::Test {
protected:
    void SetUp() override { db.truncate({"cur_rec", "cur_data_day", "ycyxevt"}); }
    void TearDown() override
    {
        driver.Send("JOIN");  // no answer may reach the event store after it is gone
        ReleaseEventStore();
    }

    void Driver(const char* main, const std::string& value = "") { driver.Send(main, value); }
    CEquip* Equip(uint32_t no, unsigned curves)
    {
        std::vector<uint32_t> ycs;
        for (uint32_t yc = 1; yc <= curves; ++yc)
            ycs.push_back(yc);
        CEquip* e = AddCurveEquip(reg, no, curves, ycs);
        e->AttachDrv(driver.host());
        return e;
    }
    void Step(CSynCurRec& queue, CSynCurRec::SteadyTime steady = kT0)
    {
        queue.proc(600, true, &curves, &rows, kNow, steady);
    }
    std::vector<std::string> Requests(const char* command) { return driver.Requests(command); }
    std::vector<DayCurvePoint> Stored(const CTime& day, uint32_t equip, uint32_t yc)
    {
        std::vector<DayCurvePoint> points;
        ReadDayCurve(&curves, day, 1, equip, yc, points);
        return points;
    }

    EventCapture events;
    HistoryDriver driver{"libhist_sync.so"};
    RegistryScope reg;
    TestDb db;
    CCurRecordIntoDB_MYSQL curves;
    CCurMinMaxIntoDB_MYSQL rows;
};

}  // namespace

TEST_F(SynCurRecDb, TenCurvesOfThreeDaysGoOutInFiveRequestsAndAreMerged)
{
    CEquip* e = Equip(50, 10);
    auto queue = CSynCurRec::Create();
    for (uint32_t yc = 1; yc <= 10; ++yc) {
        for (const CTime& day : {kTwoDaysAgo, kYesterday, kNow})
            queue->addCur(1, 50, yc, day);
    }
    queue->addCur(1, 50, 1, kYesterday);  // listed already: ignored
    EXPECT_TRUE(queue->GetCurRec(1, 50, 10, kNow));
    queue->seal();
    queue->addCur(1, 50, 11, kNow);  // sealed: ignored
    EXPECT_FALSE(queue->GetCurRec(1, 50, 11, kNow));

    Driver("MODE", "late");
    Step(*queue);
    ASSERT_EQ(Requests("GetCurRec").size(), 5u);
    EXPECT_EQ(Requests("GetCurRec")[0],
              R"({"CmdBody":{"Command":"GetCurRec","Curves":[{"DATE":"2024/05/05","YCNo":1},{"DATE":"2024/05/06","YCNo":1},)"
              R"({"DATE":"2024/05/07","YCNo":1},{"DATE":"2024/05/05","YCNo":2},{"DATE":"2024/05/06","YCNo":2},)"
              R"({"DATE":"2024/05/07","YCNo":2}]}})");
    EXPECT_EQ(queue->pending(), 30u);
    Step(*queue);
    EXPECT_EQ(Requests("GetCurRec").size(), 5u) << "nothing new while curves are pending";

    Driver("RELEASE");
    Driver("JOIN");
    EXPECT_EQ(queue->pending(), 0u);
    EXPECT_FALSE(queue->empty()) << "answered, not merged yet";
    Step(*queue);
    EXPECT_TRUE(queue->empty());
    EXPECT_FALSE(queue->reset());

    // Past days whole, today up to now; each point at its slot with the value of the point
    // the driver had 2 s after it.
    std::vector<DayCurvePoint> past = Stored(kYesterday, 50, 3);
    ASSERT_EQ(past.size(), 144u);
    EXPECT_EQ(past[1].second, 600);
    EXPECT_EQ(past[1].value, 300602.0f);
    EXPECT_EQ(Stored(kNow, 50, 3).size(), 73u);
    EXPECT_EQ(*db.scalar("SELECT COUNT(*) FROM cur_rec"), "30");

    // Yesterday's row recomputed from the curve; today's running statistics rebuilt.
    EXPECT_EQ(*db.scalar("SELECT CONCAT(`min`,'|',`max`,'|',average) FROM cur_data_day "
                         "WHERE tmdate='2024-05-06' AND equip_no=50 AND yc_no=3"),
              "300002|385802|342902");
    EXPECT_EQ(*db.scalar("SELECT COUNT(*) FROM cur_data_day"), "20");
    const CCurIdxRecord* entry = e->CurveEntries()[2];
    EXPECT_EQ(entry->GetMin(), 300002.0f);
    EXPECT_EQ(entry->GetMax(), 343202.0f);

    EXPECT_TRUE(e->BeCurRecSynchred());
    // The repaired windows' events: one request per day that starts later than the last.
    EXPECT_EQ(Requests("GetEquipEvent"),
              (std::vector<std::string>{
                  R"({"CmdBody":{"Command":"GetEquipEvent","DateFrom":"2024/05/05 00:00:02","DateTo":"2024/05/05 23:50:02"}})",
                  R"({"CmdBody":{"Command":"GetEquipEvent","DateFrom":"2024/05/06 00:00:02","DateTo":"2024/05/06 23:50:02"}})",
                  R"({"CmdBody":{"Command":"GetEquipEvent","DateFrom":"2024/05/07 00:00:02","DateTo":"2024/05/07 12:10:02"}})"}));
}

TEST_F(SynCurRecDb, EightRequestsAStepAndTheRestAfterTheAnswers)
{
    for (uint32_t no : {51, 52, 53})
        Equip(no, 10);
    auto queue = CSynCurRec::Create();
    for (uint32_t no : {51, 52, 53}) {
        for (uint32_t yc = 1; yc <= 10; ++yc) {
            queue->addCur(1, no, yc, kYesterday);
            queue->addCur(1, no, yc, kNow);
        }
    }
    queue->seal();
    Driver("MODE", "late");
    Step(*queue);
    EXPECT_EQ(Requests("GetCurRec").size(), 8u) << "6+6+6+2 curves of 51 and of 52";
    EXPECT_EQ(queue->pending(), 40u);
    EXPECT_TRUE(queue->exist(1, 53));
    EXPECT_FALSE(queue->exist(1, 51));

    Driver("RELEASE");
    Driver("JOIN");
    Step(*queue);  // the answers are in: the rest goes out, then up to 8 replies are merged
    EXPECT_EQ(Requests("GetCurRec").size(), 12u);
    EXPECT_FALSE(queue->exist(1, 53));
    Driver("RELEASE");
    Driver("JOIN");
    Step(*queue);
    EXPECT_TRUE(queue->empty());
    EXPECT_EQ(*db.scalar("SELECT COUNT(*) FROM cur_rec"), "60");
}

TEST_F(SynCurRecDb, RepliesLateWronglySizedUnaskedTwiceOrMissing)
{
    struct Case {
        const char* mode;
        int answerAfter;  // seconds after the request when a held answer is let go (late only)
        size_t stored;    // points of the stored curve afterwards
        float slot1200;   // its value at 1200 (the driver's, or none: 0)
    } cases[] = {
        {"answer", 0, 144, 101202},  {"late", 200, 144, 101202}, {"late", 400, 2, 0}, {"badsize", 0, 2, 0},
        {"unasked", 0, 2, 0},        {"twice", 0, 144, 101202},  {"silent", 0, 2, 0}, {"fail", 0, 2, 0},
    };
    uint32_t no = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " after " + std::to_string(c.answerAfter));
        CEquip* e = Equip(++no, 1);
        {
            CCurRecordIntoDB_MYSQL earlier;
            const unsigned char two[16] = {0, 0, 0, 0, 0, 0, 128, 191, 88, 2, 0, 0, 0, 0, 0, 192};  // {0,-1},{600,-2}
            CTime day(kYesterday);
            ASSERT_TRUE(earlier.CurRecordIntoDB(&day, 1, no, 1, two, 16));
        }
        Driver("MODE", c.mode);
        auto queue = CSynCurRec::Create();
        queue->addCur(1, no, 1, kYesterday);
        queue->seal();
        Step(*queue, kT0);
        const std::string mode = c.mode;
        if (mode == "late" || mode == "silent") {
            EXPECT_EQ(queue->pending(), 1u);  // the others may have answered already
        }
        Driver("JOIN");
        if (c.answerAfter != 0) {
            Step(*queue, kT0 + std::chrono::seconds(c.answerAfter));
            Driver("RELEASE");
            Driver("JOIN");
        }
        Step(*queue, kT0 + std::chrono::seconds(c.answerAfter));
        if (mode == "silent") {
            EXPECT_EQ(queue->pending(), 1u) << "still waiting";
            Step(*queue, kT0 + CSynCurRec::kRequestExpiry);
        }
        EXPECT_EQ(queue->pending(), 0u);
        EXPECT_TRUE(queue->empty()) << "nothing stalls the queue";

        const std::vector<DayCurvePoint> stored = Stored(kYesterday, no, 1);
        EXPECT_EQ(stored.size(), c.stored);
        if (c.stored == 144) {
            EXPECT_EQ(stored[0].value, -1.0f) << "a stored point wins";
            EXPECT_EQ(stored[2].value, c.slot1200) << "the first copy of a curve sent twice";
        }
        EXPECT_EQ(e->BeCurRecSynchred(), c.stored == 144);
    }
}

TEST_F(SynCurRecDb, AnEquipmentGoneBeforeItsRequestIsNotCounted)
{
    Equip(70, 1);
    Driver("MODE", "late");  // the answer waits, so the request is still out when counted
    auto queue = CSynCurRec::Create();
    queue->addCur(1, 69, 1, kYesterday);  // no such equipment (any more)
    queue->addCur(1, 70, 1, kYesterday);
    queue->seal();
    Step(*queue);
    EXPECT_EQ(Requests("GetCurRec").size(), 1u);
    EXPECT_EQ(queue->pending(), 1u);
    Driver("RELEASE");
    Driver("JOIN");
    Step(*queue);
    EXPECT_TRUE(queue->empty());
}

TEST_F(SynCurRecDb, AReplyAfterTheQueueIsGoneIsDropped)
{
    Equip(71, 1);
    Driver("MODE", "late");
    auto queue = CSynCurRec::Create();
    queue->addCur(1, 71, 1, kYesterday);
    queue->seal();
    Step(*queue);
    queue.reset();
    Driver("RELEASE");
    Driver("JOIN");
    EXPECT_EQ(*db.scalar("SELECT COUNT(*) FROM cur_rec"), "0");
}

TEST_F(SynCurRecDb, TheRecorderSweepsSealsRequestsAndMerges)
{
    CEquip* other = AddCurveEquip(reg, 79, 1, {1});  // its driver keeps no history
    CEquip* e = Equip(80, 2);
    e->SetYC(1, 5);
    e->SetYC(2, 6);
    FakeRecordClock clock;
    clock.wall = CTime(2024, 5, 7, 12, 0, 0);
    CurRecordSettings settings;
    settings.dayMinMax = true;
    uint32_t index = 0;
    CCurRecordRun run(settings, clock.Seams([] { return new CCurRecordIntoDBManager(); }), index);
    run.Begin();
    TickUntil(run, clock, CTime(2024, 5, 7, 12, 1, 59));
    EXPECT_TRUE(run.queue()->empty()) << "no synchronisation in the first 120 s";
    TickUntil(run, clock, CTime(2024, 5, 7, 12, 2, 0));
    EXPECT_TRUE(run.queue()->sealed());
    EXPECT_TRUE(run.queue()->exist(1, 80));
    EXPECT_FALSE(run.queue()->exist(1, 79));
    EXPECT_EQ(index, 0u) << "a finished sweep starts over";

    TickUntil(run, clock, CTime(2024, 5, 7, 12, 2, 1));
    EXPECT_EQ(Requests("GetCurRec").size(), 1u) << "2 curves of 3 days";
    Driver("JOIN");
    TickUntil(run, clock, CTime(2024, 5, 7, 12, 2, 2));
    EXPECT_TRUE(run.queue()->empty());
    EXPECT_TRUE(e->BeCurRecSynchred());
    EXPECT_EQ(Stored(kYesterday, 80, 2).size(), 144u);
    const std::vector<DayCurvePoint> today = Stored(kNow, 80, 1);
    ASSERT_EQ(today.size(), 73u);
    EXPECT_EQ(today.back().value, 5.0f) << "the recorded 12:00 sample stays";

    TickUntil(run, clock, CTime(2024, 5, 7, 12, 5, 0));
    EXPECT_FALSE(run.queue()->sealed()) << "emptied and unsealed; the synchronised equipment is skipped";
    EXPECT_TRUE(run.queue()->empty());
    EXPECT_EQ(Requests("GetCurRec").size(), 1u);
    run.End();
    (void)other;
}
