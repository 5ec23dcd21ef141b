// History synchronisation against the private MariaDB with a driver that keeps history
// (tests/plugins/histdrv): requests of at most 6 curves, at most 8 a step and none while
// curves are pending; replies merged into cur_rec with the day rows and running statistics
// recomputed and the repaired window's events asked for; replies that come late, wrongly
// sized, for curves nobody asked for, twice, or not at all; equipment gone before its
// request; a reply after the queue is gone; the whole sweep driven by the recorder; a round
// that is done only when every request was answered; and requests that end, answered or not,
// which mark their equipment (not asked for again until its communication was lost and came
// back) unless that happened since its curves were listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
    // The core's log from a mark on (warnings are written at once).
    static std::string LogFile() { return getCfgString("LOG", "DIR") + "/" + getApp()->GetModuleName() + ".log"; }
    static std::uintmax_t LogMark()
    {
        return std::filesystem::exists(LogFile()) ? std::filesystem::file_size(LogFile()) : 0;
    }
    static std::string LogSince(std::uintmax_t mark)
    {
        std::ifstream in(LogFile());
        in.seekg(static_cast<std::streamoff>(mark));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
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
            queue->addCur(1, 50, yc, day, 0);
    }
    queue->addCur(1, 50, 1, kYesterday, 0);  // listed already: ignored
    EXPECT_TRUE(queue->GetCurRec(1, 50, 10, kNow));
    queue->seal();
    queue->addCur(1, 50, 11, kNow, 0);  // sealed: ignored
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
            queue->addCur(1, no, yc, kYesterday, 0);
            queue->addCur(1, no, yc, kNow, 0);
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
        queue->addCur(1, no, 1, kYesterday, 0);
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
        EXPECT_TRUE(e->BeCurRecSynchred()) << "not asked for again until its communication was lost";
    }
}

TEST_F(SynCurRecDb, AnEquipmentGoneBeforeItsRequestIsNotCounted)
{
    Equip(70, 1);
    Driver("MODE", "late");  // the answer waits, so the count below cannot race with it
    auto queue = CSynCurRec::Create();
    queue->addCur(1, 69, 1, kYesterday, 0);  // no such equipment (any more)
    queue->addCur(1, 70, 1, kYesterday, 0);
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
    queue->addCur(1, 71, 1, kYesterday, 0);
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
    testing::internal::CaptureStdout();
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
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, "历史数据同步开始，共有6条历史数据需要同步"), 1u) << out;
    EXPECT_EQ(Count(out, "历史数据同步完成"), 1u) << out;
    (void)other;
}

// An equipment whose stored curves are complete has nothing to fetch: its sweep, with its
// reads of the stored curves, comes once a slot (when a new sample may be missing), not at
// every step in between.
TEST_F(SynCurRecDb, CompleteCurvesAreSweptOnceASlot)
{
    CEquip* e = Equip(85, 1);
    e->SetYC(1, 5);
    for (const CTime& day : {kTwoDaysAgo, kYesterday, kToday}) {
        const int until = day == kToday ? 42600 : 85800;  // the recorder stores 12:00 itself
        std::vector<unsigned char> bytes;
        for (int second = 0; second <= until; second += 600) {
            bytes.resize(bytes.size() + kDayCurvePointBytes);
            PutDayCurvePoint(bytes.data() + bytes.size() - kDayCurvePointBytes, {second, 1.0f});
        }
        CTime at(day);
        ASSERT_TRUE(curves.CurRecordIntoDB(&at, 1, 85, 1, bytes.data(), static_cast<unsigned>(bytes.size())));
    }
    FakeRecordClock clock;
    clock.wall = kNow;
    uint32_t index = 0;
    CCurRecordRun run(CurRecordSettings{}, clock.Seams([] { return new CCurRecordIntoDBManager(); }), index);
    testing::internal::CaptureStdout();
    run.Begin();
    TickUntil(run, clock, CTime(2024, 5, 7, 12, 9, 59));
    const std::string sweep = "CurRecordProc On, CurSyn EquipNo=85, CurCount=1, Days=3, Go";
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, sweep), 1u);
    testing::internal::CaptureStdout();
    TickUntil(run, clock, CTime(2024, 5, 7, 12, 19, 59));
    run.End();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, sweep), 1u) << "the next slot's";
    EXPECT_EQ(Count(out, "历史数据同步开始"), 0u);
    EXPECT_TRUE(Requests("GetCurRec").empty());
}

// One equipment's curves come, another's cannot be fetched (it has no driver, so its request
// is refused): the round is not done, whichever ends last.
TEST_F(SynCurRecDb, ARoundIsDoneOnlyWhenEveryRequestWasAnswered)
{
    CEquip* answered = Equip(100, 1);
    CEquip* refused = AddCurveEquip(reg, 101, 1, {1});
    auto queue = CSynCurRec::Create();
    queue->addCur(1, 100, 1, kYesterday, 0);
    queue->addCur(1, 101, 1, kYesterday, 0);
    testing::internal::CaptureStdout();
    queue->seal();
    Step(*queue);
    Driver("JOIN");
    Step(*queue);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(queue->empty());
    EXPECT_EQ(Stored(kYesterday, 100, 1).size(), 144u);
    EXPECT_TRUE(answered->BeCurRecSynchred());
    EXPECT_TRUE(refused->BeCurRecSynchred());
    EXPECT_EQ(Count(out, "历史数据同步开始，共有2条历史数据需要同步"), 1u) << out;
    EXPECT_EQ(Count(out, "历史数据同步完成"), 0u) << out;
}

// Every request that ends marks its equipment: its curves are not asked for again, however
// many sweeps and slots follow, until its communication was lost and came back (one more
// sweep, one more round of requests). For a request the driver refuses, fails or never
// answers, or answers with something unreadable or with none of the curves asked for, the
// log says once a round why its curves could not be fetched and what follows, and the round
// is never said to be done. A loss at any time after the sweep listed the curves (before the
// requests go out, while they are out, or between the eighth and the ninth) leaves the
// equipment unmarked at every end of that round, answered or not: the sweep after it asks
// again.
TEST_F(SynCurRecDb, ARequestThatEndsMarksItsEquipmentUnlessItsCommunicationWasLostSinceTheListing)
{
    const std::string refused = "the driver refused the request";
    const std::string failed = "the driver answered with a failure (code 1)";
    const std::string expired = "no answer within 300 s";
    const std::string unreadable = "the station's answer could not be read";
    const std::string noneAsked = "the station's answer held none of the curves asked for";
    enum class Loss { None, BeforeSending, WhileOut };
    const struct {
        const char* mode;
        const char* text;  // the answer of mode "text"
        unsigned curves;   // of 3 days each: 7 take four requests a round, 17 nine (eight a step)
        Loss loss;         // the communication lost and back after the round's sweep
        std::string why;   // the warning's reason; empty for an answered request
    } cases[] = {
        {"refuse", "", 2, Loss::None, refused},
        {"fail", "", 2, Loss::None, failed},
        {"fail", "", 7, Loss::None, failed},
        {"silent", "", 2, Loss::None, expired},
        {"text", "this is not json", 2, Loss::None, unreadable},
        {"text", R"({"date":"2024/05/06"})", 2, Loss::None, unreadable},
        {"badsize", "", 2, Loss::None, noneAsked},
        {"unasked", "", 2, Loss::None, noneAsked},
        {"twice", "", 2, Loss::None, ""},  // the second copies refused, the first merged
        {"text", "[]", 2, Loss::None, ""},
        {"text", "", 2, Loss::None, ""},
        {"late", "", 2, Loss::None, ""},
        {"inline", "", 2, Loss::None, ""},
        {"silent", "", 2, Loss::WhileOut, expired},
        {"latefail", "", 2, Loss::WhileOut, failed},
        {"late", "", 2, Loss::WhileOut, ""},
        {"late", "", 17, Loss::WhileOut, ""},  // the ninth request goes out after the return
        {"refuse", "", 2, Loss::BeforeSending, refused},
        {"fail", "", 2, Loss::BeforeSending, failed},
        {"silent", "", 2, Loss::BeforeSending, expired},
    };
    // An answer leaves the curves incomplete: only the mark keeps them from being asked again.
    Driver("UNTIL", "7200");
    uint32_t no = 90;
    for (const auto& c : cases) {
        const char* when[] = {"", " lost before sending", " lost while out"};
        SCOPED_TRACE(std::string(c.mode) + " '" + c.text + "' curves " + std::to_string(c.curves) +
                     when[static_cast<int>(c.loss)]);
        CEquip* e = Equip(++no, c.curves);
        Driver("MODE", c.mode);
        Driver("TEXT", c.text);
        const size_t perRound = (c.curves * 3 + 5) / 6;
        const size_t rounds = c.loss == Loss::None ? 1 : 2;  // before the loss at the end
        const size_t asked = Requests("GetCurRec").size();
        FakeRecordClock clock;
        clock.wall = CTime(2024, 5, 7, 12, 0, 0);
        uint32_t index = 0;
        CCurRecordRun run(CurRecordSettings{}, clock.Seams([] { return new CCurRecordIntoDBManager(); }), index);
        // Ticks on a second at a time up to until; every held answer or failure comes, and
        // every request left out expires, in the second after it went out.
        const auto settle = [&](const CTime& until) {
            while (clock.wall < until) {
                Driver("RELEASE");
                Driver("JOIN");
                clock.steady += CSynCurRec::kRequestExpiry;
                clock.wall += CTimeSpan(1);
                run.Tick();
            }
        };
        const auto lose = [&] {
            e->UpdateEquipStatus(kCommuFail, kCommuMask);
            EXPECT_FALSE(e->BeCurRecSynchred());
        };
        const auto restore = [&] { e->UpdateEquipStatus(kCommuNormal, kCommuMask); };
        const auto mark = LogMark();
        testing::internal::CaptureStdout();
        run.Begin();
        TickUntil(run, clock, CTime(2024, 5, 7, 12, 2, 0));  // swept and sealed
        EXPECT_TRUE(run.queue()->sealed());
        if (c.loss == Loss::BeforeSending)
            lose();
        TickUntil(run, clock, CTime(2024, 5, 7, 12, 2, 1));  // the first requests, eight at most
        EXPECT_EQ(Requests("GetCurRec").size(), asked + std::min<size_t>(perRound, 8));
        if (c.loss == Loss::BeforeSending) {
            settle(CTime(2024, 5, 7, 12, 2, 2));
            EXPECT_TRUE(run.queue()->empty()) << "ended while the station is away";
            EXPECT_FALSE(e->BeCurRecSynchred());
            restore();
        } else if (c.loss == Loss::WhileOut) {
            lose();
            restore();
        }
        settle(CTime(2024, 5, 7, 12, 25, 0));  // ended; after a loss swept and asked again; two slots more
        EXPECT_TRUE(e->BeCurRecSynchred());
        EXPECT_TRUE(run.queue()->empty());
        EXPECT_FALSE(run.queue()->sealed());
        EXPECT_EQ(Requests("GetCurRec").size(), asked + rounds * perRound) << "asked once, twice after a loss";

        lose();
        restore();
        settle(CTime(2024, 5, 7, 12, 35, 0));  // the next slot's sweep
        EXPECT_EQ(Requests("GetCurRec").size(), asked + (rounds + 1) * perRound) << "one more round";
        EXPECT_TRUE(e->BeCurRecSynchred());
        run.End();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string sweep = "CurRecordProc On, CurSyn EquipNo=" + std::to_string(no) +
                                  ", CurCount=" + std::to_string(c.curves) + ", Days=3, Go";
        EXPECT_EQ(Count(out, sweep), rounds + 1) << out;
        EXPECT_EQ(Count(out, "历史数据同步开始"), rounds + 1) << out;
        EXPECT_EQ(Count(out, "历史数据同步完成"), c.why.empty() ? rounds + 1 : 0) << out;

        // The warning says what follows: asked again after a loss since the listing, else not.
        const std::string log = LogSince(mark);
        const std::string head = "Failed in curve synchronization for equip_no=" + std::to_string(no) + ": " + c.why;
        const std::string again = head + "; its communication was lost since its curves were listed, so those "
                                         "still missing are asked for again after this round, once it is back";
        const std::string notAgain =
            head + "; its curves are not asked for again until its communication is lost and comes back";
        const size_t lostRounds = c.loss == Loss::None ? 0 : 1;
        EXPECT_EQ(Count(log, again), c.why.empty() ? 0 : lostRounds) << log;
        EXPECT_EQ(Count(log, notAgain), c.why.empty() ? 0 : rounds + 1 - lostRounds) << log;
        EXPECT_EQ(Count(log, "Failed in curve synchronization"), c.why.empty() ? 0 : rounds + 1) << log;
    }
}
