// History synchronisation against the private MariaDB with a driver that keeps history
// (tests/plugins/histdrv): requests of at most 6 curves, at most 8 a step and none while
// curves are pending; replies merged into cur_rec with the day rows and running statistics
// recomputed and the repaired window's events asked for; replies that come late, wrongly
// sized, for curves nobody asked for, twice, or not at all; equipment gone before its
// request; a reply after the queue is gone; the whole sweep driven by the recorder; a round
// that is done only when every request was answered and stored; requests that end, answered
// or not, which mark their equipment (not asked for again until its communication was lost
// and came back) unless that happened since its curves were first listed in the round, or a
// curve answered could not be stored (the database refusing the write, or failing the read of
// the stored curve); and an equipment listed by two sweeps of one round.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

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

// The MariaDB writer, whose read of the stored curves listed fails as on a database error.
class ReadFailingCurves : public CCurRecordIntoDB_MYSQL {
public:
    std::set<std::tuple<unsigned, unsigned, int64_t>> failing;  // equipment, YC, day

    DayCurveRead retrieveDay(CTime* day, unsigned sta, unsigned equip, unsigned yc, unsigned char* buf,
                             unsigned long size, unsigned& len) override
    {
        if (failing.count({equip, yc, DayStart(*day).GetTime()}) != 0) {
            len = 0;
            return DayCurveRead::Failed;
        }
        return CCurRecordIntoDB_MYSQL::retrieveDay(day, sta, equip, yc, buf, size, len);
    }
};

// A recording run with the real store on the recorder's clock, which stands at start.
struct ClockedRecorder {
    ClockedRecorder(HistoryDriver& driver, const CTime& start)
        : driver(driver), run(CurRecordSettings{}, clock.Seams([] { return new CCurRecordIntoDBManager(); }), index)
    {
        clock.wall = start;
    }
    // Ticks once a second from the clock's next second up to until. Before each tick every
    // held answer or failure is let go and every answering thread joined, so each comes in the
    // second after its request went out; with expire, every request still out expires then.
    void Settle(const CTime& until, bool expire = false)
    {
        while (clock.wall < until) {
            driver.Send("RELEASE");
            driver.Send("JOIN");
            if (expire)
                clock.steady += CSynCurRec::kRequestExpiry;
            clock.wall += CTimeSpan(1);
            run.Tick();
        }
    }

    HistoryDriver& driver;
    FakeRecordClock clock;
    uint32_t index = 0;
    CCurRecordRun run;
};

// The database refuses every write into cur_rec of the equipment and YC numbers (0: every YC)
// held in cur_rec_refused, until the scope ends.
struct RefusedCurveWrites {
    explicit RefusedCurveWrites(TestDb& db) : db(db)
    {
        db.exec("CREATE TABLE IF NOT EXISTS cur_rec_refused (equip_no INT UNSIGNED, yc_no INT UNSIGNED)");
        db.exec("TRUNCATE TABLE cur_rec_refused");
        db.exec("DROP TRIGGER IF EXISTS cur_rec_refuse");
        db.exec("CREATE TRIGGER cur_rec_refuse BEFORE INSERT ON cur_rec FOR EACH ROW "
                "IF EXISTS (SELECT 1 FROM cur_rec_refused r WHERE r.equip_no = NEW.equip_no "
                "AND r.yc_no IN (0, NEW.yc_no)) THEN "
                "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'; END IF");
    }
    ~RefusedCurveWrites()
    {
        db.exec("DROP TRIGGER IF EXISTS cur_rec_refuse");
        db.exec("DROP TABLE IF EXISTS cur_rec_refused");
    }
    void Refuse(uint32_t equip, uint32_t yc)
    {
        db.exec("INSERT INTO cur_rec_refused VALUES (?, ?)", {std::to_string(equip), std::to_string(yc)});
    }
    void Take() { db.exec("DELETE FROM cur_rec_refused"); }

    TestDb& db;
};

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
    ReadFailingCurves curves;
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
        ClockedRecorder rec(driver, CTime(2024, 5, 7, 12, 0, 0));
        CCurRecordRun& run = rec.run;
        FakeRecordClock& clock = rec.clock;
        // Every held answer or failure comes, and every request left out expires, in the
        // second after it went out.
        const auto settle = [&](const CTime& until) { rec.Settle(until, true); };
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

// A curve counts as fetched only once stored. While the database refuses the merged curves
// (one curve of the request, or every curve), the equipment is not marked, the warning says so
// and what follows (once, not again at the next period's round that fails alike), the round is
// not done, and the station is asked again once a recording period (not round after round);
// once the writes are taken, the curves are stored and the equipment is marked. A loss in the
// same round is said as well, and the refusal is said again after it.
TEST_F(SynCurRecDb, CurvesThatCannotBeStoredAreAskedForAgainOnceAPeriodUntilStored)
{
    const struct {
        const char* mode;
        uint32_t refusedYc;  // 0: every curve
        bool lostWhileOut;
    } cases[] = {
        {"answer", 2, false},
        {"answer", 0, false},
        {"late", 0, true},
    };
    const std::string why = "its curves could not be stored";
    const std::string kept = "; those still missing are asked for again after this round, not before the next "
                             "recording period";
    const std::string lost = "; its communication was lost since its curves were listed, so those still missing "
                             "are asked for again after this round, once it is back, and not before the next "
                             "recording period";
    uint32_t no = 110;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " refused yc " + std::to_string(c.refusedYc) +
                     (c.lostWhileOut ? " lost while out" : ""));
        RefusedCurveWrites refused(db);
        CEquip* e = Equip(++no, 2);
        refused.Refuse(no, c.refusedYc);
        Driver("MODE", c.mode);
        const size_t asked = Requests("GetCurRec").size();
        ClockedRecorder rec(driver, CTime(2024, 5, 7, 12, 0, 0));
        CCurRecordRun& run = rec.run;
        const auto settle = [&](const CTime& until) { rec.Settle(until); };
        const auto mark = LogMark();
        testing::internal::CaptureStdout();
        run.Begin();
        TickUntil(run, rec.clock, CTime(2024, 5, 7, 12, 2, 1));  // swept, sealed, asked
        EXPECT_EQ(Requests("GetCurRec").size(), asked + 1);
        if (c.lostWhileOut) {
            e->UpdateEquipStatus(kCommuFail, kCommuMask);
            e->UpdateEquipStatus(kCommuNormal, kCommuMask);
        }
        settle(CTime(2024, 5, 7, 12, 9, 59));
        EXPECT_TRUE(run.queue()->empty());
        EXPECT_FALSE(e->BeCurRecSynchred());
        EXPECT_EQ(Requests("GetCurRec").size(), asked + 1) << "not asked again within the period";
        EXPECT_EQ(Stored(kYesterday, no, 1).size(), c.refusedYc == 2 ? 144u : 0u) << "the curve taken is stored";
        EXPECT_TRUE(Stored(kYesterday, no, 2).empty());

        settle(CTime(2024, 5, 7, 12, 19, 59));
        EXPECT_EQ(Requests("GetCurRec").size(), asked + 2) << "once in the next period";
        EXPECT_FALSE(e->BeCurRecSynchred());
        if (c.refusedYc == 2) {
            EXPECT_EQ(Requests("GetCurRec").back().find("\"YCNo\":1"), std::string::npos) << "only what is missing";
        }

        refused.Take();
        settle(CTime(2024, 5, 7, 12, 35, 0));
        EXPECT_EQ(Requests("GetCurRec").size(), asked + 3) << "stored at the third round, then marked";
        EXPECT_TRUE(e->BeCurRecSynchred());
        EXPECT_EQ(Stored(kYesterday, no, 2).size(), 144u);
        EXPECT_EQ(Stored(kTwoDaysAgo, no, 1).size(), 144u);
        run.End();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Count(out, "历史数据同步开始"), 3u) << out;
        EXPECT_EQ(Count(out, "历史数据同步完成"), 1u) << "only the round that stored everything" << out;

        const std::string log = LogSince(mark);
        const std::string head = "Failed in curve synchronization for equip_no=" + std::to_string(no) + ": " + why;
        EXPECT_EQ(Count(log, head + lost), c.lostWhileOut ? 1u : 0u) << log;
        EXPECT_EQ(Count(log, head + kept), 1u) << log;
        EXPECT_EQ(Count(log, "Failed in curve synchronization"), c.lostWhileOut ? 2u : 1u) << log;
    }
}

// A stored day curve that could not be read is not written over: the answer's points alone
// would replace the day's stored points. Its equipment is not marked, so it is asked for again.
// A curve not stored, or stored in a form that is no day curve (a length that is not whole
// points, or longer than a day), counts as empty and is merged.
TEST_F(SynCurRecDb, AStoredCurveThatCannotBeReadIsNotWrittenOver)
{
    enum class Stored1 { Absent, Malformed, TooLong, Unreadable };
    const struct {
        const char* name;
        Stored1 stored;
    } cases[] = {
        {"absent", Stored1::Absent},
        {"not whole points", Stored1::Malformed},
        {"longer than a day", Stored1::TooLong},
        {"unreadable", Stored1::Unreadable},
    };
    uint32_t no = 120;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CEquip* e = Equip(++no, 2);
        CTime day(kYesterday);
        std::vector<unsigned char> bytes;
        if (c.stored == Stored1::Malformed || c.stored == Stored1::Unreadable) {
            bytes.resize(16);
            PutDayCurvePoint(bytes.data(), {0, -1});
            PutDayCurvePoint(bytes.data() + 8, {600, -2});
            if (c.stored == Stored1::Malformed)
                bytes.resize(12);
        } else if (c.stored == Stored1::TooLong) {
            bytes.resize(kDayCurveMaxBytes + kDayCurvePointBytes);
            for (unsigned i = 0; i <= kDayCurveMaxPoints; ++i)
                PutDayCurvePoint(bytes.data() + i * kDayCurvePointBytes, {static_cast<int>(i % 86400), -1});
        }
        if (!bytes.empty()) {
            ASSERT_TRUE(curves.CurRecordIntoDB(&day, 1, no, 1, bytes.data(), static_cast<unsigned>(bytes.size())));
        }
        if (c.stored == Stored1::Unreadable)
            curves.failing.insert({no, 1, kYesterday.GetTime()});
        const auto mark = LogMark();
        testing::internal::CaptureStdout();
        auto queue = CSynCurRec::Create();
        queue->addCur(1, no, 1, kYesterday, 0);
        queue->addCur(1, no, 2, kYesterday, 0);
        queue->seal();
        Step(*queue);
        Driver("JOIN");
        Step(*queue);
        const std::string out = testing::internal::GetCapturedStdout();
        curves.failing.clear();
        EXPECT_TRUE(queue->empty());
        EXPECT_EQ(Stored(kYesterday, no, 2).size(), 144u) << "the other curve of the answer is stored";
        const std::vector<DayCurvePoint> first = Stored(kYesterday, no, 1);
        const bool unreadable = c.stored == Stored1::Unreadable;
        EXPECT_EQ(*db.scalar("SELECT LENGTH(`data`) FROM cur_rec WHERE equip_no=? AND yc_no=1", {std::to_string(no)}),
                  unreadable ? "16" : "1152");
        if (unreadable && first.size() == 2) {
            EXPECT_EQ(first[0].value, -1.0f);
            EXPECT_EQ(first[1].value, -2.0f);
        }
        EXPECT_EQ(e->BeCurRecSynchred(), !unreadable);
        EXPECT_EQ(Count(out, "历史数据同步完成"), unreadable ? 0u : 1u) << out;
        EXPECT_EQ(Count(LogSince(mark), "Failed in curve synchronization for equip_no=" + std::to_string(no) +
                                            ": its curves could not be stored; those still missing are asked for "
                                            "again after this round, not before the next recording period"),
                  unreadable ? 1u : 0u);
    }
}

// A sweep that starts at the last second of its period's window lists one equipment and stops;
// the equipment after it keeps no history, so the next sweep starts over without sealing the
// round and lists the same equipment again, after a loss and return, with more curves missing
// (the slot recorded while it was away). The round keeps the count of the first listing: none
// of its ends marks the equipment, and the sweep after the round asks again.
TEST_F(SynCurRecDb, AnEquipmentListedByTwoSweepsOfOneRoundKeepsTheCountOfTheFirst)
{
    const struct {
        const char* mode;
        const char* why;  // the warning's reason; empty for answered requests
    } cases[] = {
        {"answer", ""},
        {"fail", "the driver answered with a failure (code 1)"},
    };
    Driver("UNTIL", "7200");  // answers leave the curves incomplete: only the mark stops the asking
    uint32_t no = 130;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RegistryScope rowReg;  // the sweep sees this row's two equipment alone
        const uint32_t equip = ++no;
        CEquip* e = AddCurveEquip(rowReg, equip, 3, {1, 2, 3});
        e->AttachDrv(driver.host());
        AddCurveEquip(rowReg, ++no, 1, {1});  // after it, without a driver that keeps history
        // The third curve is complete but for what the recorder stores from now on.
        for (const CTime& day : {kTwoDaysAgo, kYesterday, kToday}) {
            const int until = day == kToday ? 42600 : 85800;
            std::vector<unsigned char> bytes;
            for (int second = 0; second <= until; second += 600) {
                bytes.resize(bytes.size() + kDayCurvePointBytes);
                PutDayCurvePoint(bytes.data() + bytes.size() - kDayCurvePointBytes, {second, 1.0f});
            }
            CTime at(day);
            ASSERT_TRUE(curves.CurRecordIntoDB(&at, 1, equip, 3, bytes.data(), static_cast<unsigned>(bytes.size())));
        }
        Driver("MODE", c.mode);
        const size_t asked = Requests("GetCurRec").size();
        // Synchronisation from 12:09:40 on, the last second of the 12:00 slot's window.
        ClockedRecorder rec(driver, CTime(2024, 5, 7, 12, 7, 40));
        CCurRecordRun& run = rec.run;
        FakeRecordClock& clock = rec.clock;
        const uint32_t& index = rec.index;
        const auto settle = [&](const CTime& until) { rec.Settle(until); };
        const auto mark = LogMark();
        testing::internal::CaptureStdout();
        run.Begin();
        TickUntil(run, clock, CTime(2024, 5, 7, 12, 9, 41));  // 12:00 recorded; listed at 12:09:40
        EXPECT_FALSE(run.queue()->sealed()) << "the sweep stopped at the window's end";
        EXPECT_TRUE(run.queue()->exist(1, equip));
        EXPECT_EQ(index, 0u) << "started over without sealing";
        e->UpdateEquipStatus(kCommuFail, kCommuMask);  // away over the 12:10 slot
        TickUntil(run, clock, CTime(2024, 5, 7, 12, 10, 1));
        e->UpdateEquipStatus(kCommuNormal, kCommuMask);
        settle(CTime(2024, 5, 7, 12, 10, 9));  // listed again at 12:10:08 and sealed; asked at 12:10:09
        EXPECT_EQ(Requests("GetCurRec").size(), asked + 2) << "6 curves, and the third of today";
        settle(CTime(2024, 5, 7, 12, 35, 0));
        EXPECT_TRUE(e->BeCurRecSynchred());
        EXPECT_EQ(Requests("GetCurRec").size(), asked + 4) << "asked again after the round, then marked";
        run.End();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string sweep = "CurRecordProc On, CurSyn EquipNo=" + std::to_string(equip) + ", CurCount=3, Days=3, Go";
        EXPECT_EQ(Count(out, sweep), 3u) << out;
        EXPECT_EQ(Count(out, "历史数据同步开始，共有7条历史数据需要同步"), 2u) << out;

        const std::string log = LogSince(mark);
        const std::string head = "Failed in curve synchronization for equip_no=" + std::to_string(equip) + ": " + c.why;
        const bool failed = *c.why != 0;
        EXPECT_EQ(Count(log, head + "; its communication was lost since its curves were listed, so those still "
                                    "missing are asked for again after this round, once it is back"),
                  failed ? 1u : 0u)
            << log;
        EXPECT_EQ(Count(log, head + "; its curves are not asked for again until its communication is lost and "
                                    "comes back"),
                  failed ? 1u : 0u)
            << log;
        EXPECT_EQ(Count(log, "Failed in curve synchronization"), failed ? 2u : 0u) << log;
        Driver("JOIN");
    }
}
