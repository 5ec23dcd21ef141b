// The recording thread's steps with the SQL store against the private MariaDB, on a
// hand-moved clock: the bytes of a recorded sample and lastsec, a restart inside a slot, the
// daily rows at midnight (with the day's statistics rebuilt from stored samples at the
// start), and the purges at the month change.
#include <gtest/gtest.h>

#include "common/time_text.h"
#include "corehub/cur_record_run.h"
#include "corehub/datarec/datarec_mysql.h"
#include "support/history_fixture.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

class CurRecordRunDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.truncate({"cur_rec", "cur_data_day"});
        e = AddCurveEquip(reg, 7, 3, {3});
    }
    std::unique_ptr<CCurRecordRun> Begin(int period, bool dayMinMax, const CTime& start)
    {
        CurRecordSettings settings;
        settings.period = period;
        settings.dayMinMax = dayMinMax;
        clock.wall = start;
        // The engine of [PARAMETER] DATABASE: the SQL store of the fixture's database.
        auto run = std::make_unique<CCurRecordRun>(settings, clock.Seams([] { return new CCurRecordIntoDBManager(); }),
                                                   index);
        run->Begin();
        return run;
    }
    std::string Row(const std::string& sql)
    {
        std::string out;
        const Rows rows = db.query(sql);
        for (const auto& v : rows.at(0))
            out += (out.empty() ? "" : "|") + v.value_or("NULL");
        return out;
    }

    EventCapture events;
    RegistryScope reg;
    CEquip* e = nullptr;
    FakeRecordClock clock;
    uint32_t index = 0;
    TestDb db;
};

}  // namespace

TEST_F(CurRecordRunDb, ASampleIsStoredAsItsBytesAndARestartInsideTheSlotDoesNotRepeatIt)
{
    e->SetYC(3, 1.5f);
    auto run = Begin(3, false, CTime(2024, 5, 6, 1, 1, 58));
    TickUntil(*run, clock, CTime(2024, 5, 6, 1, 2, 3));
    EXPECT_EQ(Row("SELECT HEX(`data`), lastsec, tmdate FROM cur_rec WHERE equip_no=7 AND yc_no=3"),
              "8B0E00000000C03F|3723|2024-05-06 00:00:00");

    e->SetYC(3, 2.5f);
    TickUntil(*run, clock, CTime(2024, 5, 6, 1, 2, 7));
    run->End();
    EXPECT_EQ(Row("SELECT HEX(`data`), lastsec FROM cur_rec"), "8B0E00000000C03F8E0E000000002040|3726");

    // The services restart within the slot of 01:02:06: it is recorded again, in place.
    e->SetYC(3, 3.0f);
    auto again = Begin(3, false, CTime(2024, 5, 6, 1, 2, 2));
    TickUntil(*again, clock, CTime(2024, 5, 6, 1, 2, 7));
    again->End();
    EXPECT_EQ(Row("SELECT HEX(`data`), lastsec FROM cur_rec"), "8B0E00000000C03F8E0E000000004040|3726");
}

TEST_F(CurRecordRunDb, TheDayRowsAreWrittenAtMidnightAndTheStatisticsStartAgain)
{
    // Stored earlier that day, before the recorder started: the statistics begin with it.
    {
        CCurRecordIntoDB_MYSQL earlier;
        CTime t(2024, 5, 6, 22, 0, 0);
        ASSERT_TRUE(earlier.CurRecordIntoDB(&t, 1, 7, 3, 100.0f));
    }
    e->SetYC(3, 10);
    auto run = Begin(600, true, CTime(2024, 5, 6, 23, 35, 0));
    TickUntil(*run, clock, CTime(2024, 5, 6, 23, 44, 0));
    e->SetYC(3, 30);
    TickUntil(*run, clock, CTime(2024, 5, 6, 23, 59, 59));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM cur_data_day"), "0") << "not before midnight";

    TickUntil(*run, clock, CTime(2024, 5, 7, 0, 0, 0));
    // 22:00 100 (rebuilt), then 10 at 23:30, 23:35:05, 23:40, and 30 at 23:50: each value
    // weighted by the time since the sample before.
    const double mean = (600.0 * 30 + (85200.0 - 79200) * 10) / (85800.0 - 79200);
    EXPECT_EQ(Row("SELECT tmdate, `min`, `max` FROM cur_data_day WHERE equip_no=7 AND yc_no=3"),
              "2024-05-06 00:00:00|10|100");
    EXPECT_NEAR(std::stod(*db.scalar("SELECT average FROM cur_data_day")), mean, 1e-3);

    e->SetYC(3, 50);
    TickUntil(*run, clock, CTime(2024, 5, 7, 0, 10, 0));
    run->End();  // today's rows so far
    EXPECT_EQ(Row("SELECT `min`, `max`, average FROM cur_data_day WHERE tmdate='2024-05-07'"), "30|50|50");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM cur_data_day"), "2");
}

TEST_F(CurRecordRunDb, OldHistoryIsPurgedOnceAMonth)
{
    auto dates = [&](const char* table) {
        return *db.scalar(std::string("SELECT GROUP_CONCAT(DATE(tmdate) ORDER BY tmdate) FROM ") + table);
    };
    auto tooOld = [&] {
        db.exec("INSERT INTO cur_rec (sta_n,equip_no,yc_no,tmdate) VALUES (1,7,3,'2023-04-01')");
        db.exec("INSERT INTO cur_data_day (tmdate,sta_n,equip_no,yc_no) VALUES ('2022-01-01',1,7,3)");
    };
    tooOld();
    db.exec("INSERT INTO cur_rec (sta_n,equip_no,yc_no,tmdate) VALUES (1,7,3,'2023-05-01')");
    db.exec("INSERT INTO cur_data_day (tmdate,sta_n,equip_no,yc_no) VALUES ('2022-05-01',1,7,3)");
    auto run = Begin(600, true, CTime(2024, 5, 31, 23, 40, 0));
    TickUntil(*run, clock, CTime(2024, 5, 31, 23, 41, 0));
    // Samples older than 400 days and day rows older than 800 days go at the first slot.
    EXPECT_EQ(dates("cur_rec"), "2023-05-01,2024-05-31");
    EXPECT_EQ(dates("cur_data_day"), "2022-05-01");

    tooOld();
    TickUntil(*run, clock, CTime(2024, 5, 31, 23, 59, 59));
    EXPECT_EQ(dates("cur_rec"), "2023-04-01,2023-05-01,2024-05-31") << "once a month";
    EXPECT_EQ(dates("cur_data_day"), "2022-01-01,2022-05-01");

    TickUntil(*run, clock, CTime(2024, 6, 1, 0, 0, 0));
    run->End();
    EXPECT_EQ(dates("cur_rec"), "2023-05-01,2024-05-31,2024-06-01");
    EXPECT_EQ(dates("cur_data_day"), "2022-05-01,2024-05-31,2024-06-01");
}
