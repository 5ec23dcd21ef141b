// The SQL history writers against the private MariaDB: the bytes of a stored sample, lastsec,
// a slot recorded twice, a failed sample amid its batch, whole-day upserts, day-curve reads
// into a short buffer, purges and the daily statistics rows.
#include "corehub/datarec/datarec_mysql.h"

#include <gtest/gtest.h>

#include "common/time_value.h"
#include "testsupport.h"

using kel::test::TestDb;

namespace {

// Each test gets an empty cur_rec and cur_data_day, so row counts and GROUP_CONCAT results see
// only that test's writes.
class SqlHistoryDb : public ::testing::Test {
protected:
    void SetUp() override { db.truncate({"cur_rec", "cur_data_day"}); }
    // The trigger from the failed-sample test is dropped here, so it cannot refuse inserts in
    // later tests even if that test stops early.
    void TearDown() override { db.exec("DROP TRIGGER IF EXISTS datarec_refuse"); }

    std::string curve(unsigned equip, unsigned yc)
    {
        // The value is dereferenced without a check, so callers must have stored a curve for that
        // equipment and YC first.
        return *db.scalar("SELECT HEX(`data`) FROM cur_rec WHERE sta_n=1 AND equip_no=? AND yc_no=?",
                          {std::to_string(equip), std::to_string(yc)});
    }

    TestDb db;
};

// Columns are joined with '|', and a SQL NULL shows as the text NULL.
std::string RowText(const kel::test::Row& r)
{
    std::string out;
    for (const auto& v : r)
        out += (out.empty() ? "" : "|") + v.value_or("NULL");
    return out;
}

}  // namespace

TEST_F(SqlHistoryDb, ASampleIsStoredAsItsEightBytesAndLastsecFollows)
{
    CTime first(2024, 5, 6, 1, 2, 3);
    {
        // Each writer lives in its own block, so its end commits its batch before the table is
        // read.
        CCurRecordIntoDB_MYSQL w;
        ASSERT_TRUE(w.test());
        EXPECT_TRUE(w.CurRecordIntoDB(&first, 1, 7, 3, 1.5f));
    }
    // lastsec 3723 is 1*3600 + 2*60 + 3, the second of the day of first, and tmdate is that day's
    // midnight.
    EXPECT_EQ(RowText(db.query("SELECT HEX(`data`), lastsec, tmdate FROM cur_rec")[0]),
              "8B0E00000000C03F|3723|2024-05-06 00:00:00");

    CTime second(2024, 5, 6, 1, 12, 3);
    {
        CCurRecordIntoDB_MYSQL w;
        EXPECT_TRUE(w.CurRecordIntoDB(&second, 1, 7, 3, 2.5f));
    }
    // The second sample is appended to the first, and lastsec moves to 1*3600 + 12*60 + 3 = 4323.
    EXPECT_EQ(curve(7, 3), "8B0E00000000C03F" "E310000000002040");
    EXPECT_EQ(*db.scalar("SELECT lastsec FROM cur_rec"), "4323");

    // The recorder restarted within the slot records it again: the second is not stored
    // twice, the new value takes its place.
    {
        CCurRecordIntoDB_MYSQL w;
        // The same second written again keeps the curve at two samples of 8 bytes, with only the
        // last value changed.
        EXPECT_TRUE(w.CurRecordIntoDB(&second, 1, 7, 3, 3.0f));
    }
    EXPECT_EQ(curve(7, 3), "8B0E00000000C03F" "E310000000004040");
}

TEST_F(SqlHistoryDb, AFailedSampleLeavesTheRestOfItsBatch)
{
    // Only YC 999 is refused, so the middle call of the batch fails while its neighbours go in.
    db.exec("CREATE TRIGGER datarec_refuse BEFORE INSERT ON cur_rec FOR EACH ROW "
            "IF NEW.yc_no = 999 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
    CTime t(2024, 5, 6, 0, 10, 0);
    {
        CCurRecordIntoDB_MYSQL w;
        EXPECT_TRUE(w.CurRecordIntoDB(&t, 1, 7, 1, 1.0f));
        EXPECT_FALSE(w.CurRecordIntoDB(&t, 1, 7, 999, 1.0f));
        EXPECT_TRUE(w.CurRecordIntoDB(&t, 1, 7, 2, 2.0f));
    }
    // Read together with the next line, YC 1 and YC 2 both survive and the refused YC 999 leaves
    // no row.
    EXPECT_EQ(RowText(db.query("SELECT yc_no FROM cur_rec ORDER BY yc_no")[0]), "1");
    EXPECT_EQ(*db.scalar("SELECT GROUP_CONCAT(yc_no ORDER BY yc_no) FROM cur_rec"), "1,2");
}

TEST_F(SqlHistoryDb, WholeDaysReplaceTheStoredCurveAndReadBackInPart)
{
    CTime day(2024, 5, 6, 13, 0, 0);
    // The 24 bytes hold three day-curve points of 8 bytes each.
    unsigned char points[24];
    PutDayCurvePoint(points, {0, 1.0f});
    PutDayCurvePoint(points + 8, {600, 2.0f});
    PutDayCurvePoint(points + 16, {1200, 3.0f});
    {
        CCurRecordIntoDB_MYSQL w;
        EXPECT_TRUE(w.CurRecordIntoDB(&day, 1, 7, 3, points, 16));
        // The 24-byte write replaces the 16-byte one for the same day: one row stays, and lastsec
        // comes from the last point, 1200.
        EXPECT_TRUE(w.CurRecordIntoDB(&day, 1, 7, 3, points, 24));  // the same day again
        const unsigned char half[4] = {1, 2, 3, 4};
        // Four bytes hold no whole point, so lastsec stays 0.
        EXPECT_TRUE(w.CurRecordIntoDB(&day, 1, 7, 4, half, 4));
    }
    EXPECT_EQ(RowText(db.query("SELECT COUNT(*), MAX(lastsec) FROM cur_rec WHERE yc_no=3")[0]), "1|1200");
    EXPECT_EQ(*db.scalar("SELECT lastsec FROM cur_rec WHERE yc_no=4"), "0");

    CCurRecordIntoDB_MYSQL w;
    unsigned char buf[64] = {};
    unsigned len = 0;
    // The read is cut to the 20-byte size given, so the zeroed buf[20] stays untouched.
    ASSERT_TRUE(w.retrieve(&day, 1, 7, 3, buf, 20, len));
    EXPECT_EQ(len, 20u);
    EXPECT_EQ(GetDayCurvePoint(buf + 8).second, 600);
    EXPECT_EQ(buf[20], 0);  // nothing past the buffer's size
    ASSERT_TRUE(w.retrieve(&day, 1, 7, 3, buf, sizeof buf, len));
    EXPECT_EQ(len, 24u);
    CTime other(2024, 5, 7, 0, 0, 0);
    // A day with no stored row reads as false with len reset to 0.
    EXPECT_FALSE(w.retrieve(&other, 1, 7, 3, buf, sizeof buf, len));
    EXPECT_EQ(len, 0u);

    // A curve not stored is told from a read the database failed.
    EXPECT_EQ(w.retrieveDay(&day, 1, 7, 3, buf, sizeof buf, len), DayCurveRead::Read);
    EXPECT_EQ(w.retrieveDay(&other, 1, 7, 3, buf, sizeof buf, len), DayCurveRead::Absent);
    // The rename makes the read fail at the database; the table is renamed back before any check,
    // so later tests find it whatever the results.
    db.exec("RENAME TABLE cur_rec TO cur_rec_away");
    const DayCurveRead away = w.retrieveDay(&day, 1, 7, 3, buf, sizeof buf, len);
    const bool read = w.retrieve(&day, 1, 7, 3, buf, sizeof buf, len);
    db.exec("RENAME TABLE cur_rec_away TO cur_rec");
    EXPECT_EQ(away, DayCurveRead::Failed);
    EXPECT_FALSE(read);
}

TEST_F(SqlHistoryDb, PurgesDeleteOnlyOlderDays)
{
    db.exec("INSERT INTO cur_rec (sta_n,equip_no,yc_no,tmdate) VALUES (1,1,1,'2024-01-01'),(1,1,1,'2024-05-06')");
    db.exec("INSERT INTO cur_data_day (tmdate,sta_n,equip_no,yc_no) VALUES ('2024-01-01',1,1,1),('2024-05-06',1,1,1)");
    // Only rows dated before 2024-03-01 are deleted, so the January rows go and the May rows stay
    // in both tables.
    CTime cut(2024, 3, 1, 0, 0, 0);
    {
        CCurRecordIntoDB_MYSQL samples;
        EXPECT_TRUE(samples.clearPrevData(cut));
        CCurMinMaxIntoDB_MYSQL stats;
        EXPECT_TRUE(stats.clearPrevData(cut));
    }
    EXPECT_EQ(*db.scalar("SELECT GROUP_CONCAT(tmdate) FROM cur_rec"), "2024-05-06 00:00:00");
    EXPECT_EQ(*db.scalar("SELECT GROUP_CONCAT(tmdate) FROM cur_data_day"), "2024-05-06 00:00:00");
}

TEST_F(SqlHistoryDb, DailyStatisticsRows)
{
    CTime day(2024, 5, 6, 0, 0, 0);
    CTime next(2024, 5, 7, 0, 0, 0);
    {
        CCurMinMaxIntoDB_MYSQL w;
        // The delete covers the whole day for equipment 7, every YC, before the inserts.
        EXPECT_TRUE(w.CurMinMaxDelete(&day, 1, 7));
        EXPECT_TRUE(w.CurMinMaxInsert(&day, 1, 7, 1, -1.5f, 2.5f, 0.25f));
        EXPECT_TRUE(w.CurMinMaxInsert(&day, 1, 7, 2, 0, 10, 5));
        EXPECT_TRUE(w.CurMinMaxInsert(&next, 1, 7, 1, 1, 1, 1));
    }
    // Writing the day again replaces its rows and leaves the next day alone.
    {
        CCurMinMaxIntoDB_MYSQL w;
        // This delete also removes the YC 2 row of the day, so only YC 1 of the day and the next
        // day's row remain, two in all.
        EXPECT_TRUE(w.CurMinMaxDelete(&day, 1, 7));
        EXPECT_TRUE(w.CurMinMaxInsert(&day, 1, 7, 1, -2, 3, 0.5f));
    }
    EXPECT_EQ(RowText(db.query("SELECT tmdate, yc_no, `min`, `max`, `average` FROM cur_data_day ORDER BY tmdate, yc_no")[0]),
              "2024-05-06 00:00:00|1|-2|3|0.5");
    EXPECT_EQ(*db.scalar("SELECT COUNT(*) FROM cur_data_day"), "2");

    // update replaces one row at once, at the day's start whatever the time given.
    CTime afternoon(2024, 5, 7, 15, 30, 0);
    CCurMinMaxIntoDB_MYSQL w;
    // The afternoon time is stored at 2024-05-07 00:00:00 and replaces the row inserted for next,
    // so the count stays 2.
    EXPECT_TRUE(w.update(&afternoon, 1, 7, 1, 4, 8, 6));
    EXPECT_EQ(RowText(db.query("SELECT tmdate, `min`, `max`, `average` FROM cur_data_day WHERE tmdate='2024-05-07'")[0]),
              "2024-05-07 00:00:00|4|8|6");
    EXPECT_EQ(*db.scalar("SELECT COUNT(*) FROM cur_data_day"), "2");
}
