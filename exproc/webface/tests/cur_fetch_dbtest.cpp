// The two curve fetchers over the same day curves, in the private MariaDB (cur_rec,
// cur_data_day) and in the TDengine stand-in (platform/taos/, opened by name): the same days
// and points from both, through the fetchers and through the curve engine; the result-set
// cases of the TDengine store (one result per day with rows, a buffer of one point, a day of
// NULL values, a statistics row with a NULL); lastsec of a written record; and a correction
// that reads back exactly from both stores; the SQL store's error lines and their code labels.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/string_util.h"
#include "corehub/datarec/day_curve.h"
#include "corehub/datarec/equip_cluster.h"
#include "corehub/datarec/tdeng_pool.h"
#include "corehub/datarec/tdeng_settings.h"
#include "curfetch/cur_fetch.h"
#include "curfetch/curfetch_mysql.h"
#include "curfetch/curfetch_tdeng.h"
#include "curve_engine.h"
#include "web_test_support.h"

// Points compare by second and exact value.
static bool operator==(const DayCurvePoint& a, const DayCurvePoint& b)
{
    return a.second == b.second && a.value == b.value;
}

namespace webface {
namespace {

using kel::test::TestDb;
using namespace webface::test;

constexpr unsigned kSta = 1, kEquip = 2, kYc = 3;

using Curve = std::vector<DayCurvePoint>;

std::vector<unsigned char> Bytes(const Curve& c)
{
    std::vector<unsigned char> out(c.size() * 8);
    for (size_t i = 0; i < c.size(); ++i)
        PutDayCurvePoint(out.data() + 8 * i, c[i]);
    return out;
}

// (day, points) of every result of a day-curve result set, read with a buffer of size bytes.
std::vector<std::pair<std::string, Curve>> Days(CDateCurResultSet* rs, unsigned long size = kDayCurveMaxBytes)
{
    std::vector<std::pair<std::string, Curve>> out;
    std::unique_ptr<CDateCurResultSet> owned(rs);
    if (!rs)
        return out;
    std::vector<unsigned char> buf(size);
    CTime day;
    unsigned len = 0;
    while (rs->next(&day, buf.data(), size, len)) {
        Curve c;
        for (unsigned i = 0; i + 8 <= len; i += 8)
            c.push_back(GetDayCurvePoint(buf.data() + i));
        out.emplace_back(day.Format("%F %T"), c);
    }
    return out;
}

std::vector<std::string> Stats(CDateMinMaxAverageResultSet* rs)
{
    std::vector<std::string> out;
    std::unique_ptr<CDateMinMaxAverageResultSet> owned(rs);
    if (!rs)
        return out;
    while (!rs->isLast()) {
        CTime day;
        float avg = 0, mn = 0, mx = 0;
        out.push_back(rs->next(&day, avg, mn, mx) ? day.Format("%F ") + string_format("%g %g %g", avg, mn, mx)
                                                   : "skipped");
    }
    return out;
}

class CurFetchStores : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = MakeInProcessHost();
        ASSERT_TRUE(host->loaded()) << host->error();
        db.truncate({"cur_rec", "cur_data_day"});
        // The stand-in's store lives as long as the process: a database for each test.
        database = "webfetch" + std::to_string(++databases);
        TdengSettings s;
        s.database = database;
        tdeng = std::make_unique<CCurFetchManager>(new CDBEngine_TDENG(s));
        ASSERT_TRUE(tdeng->hasEngine());
        clusters = std::make_shared<CEquipClusterMng>(EquipYcList{{kEquip, 1}, {kEquip, kYc}});
        // The sub-table the core's schema step would have made.
        auto pool = std::make_shared<CDbHold_TDENG>("localhost", 0, s.user, s.password, database, 400);
        std::string error;
        ASSERT_TRUE(pool->initialize(error)) << error;
        TAOS* c = pool->getConnection(1000);
        ASSERT_NE(c, nullptr);
        STableMap stables;
        clusters->getSTable(stables);
        SubTableMap tables;
        clusters->getTable(tables);
        for (const auto& [name, ycs] : stables)
            ASSERT_TRUE(pool->executeSQL(c, "CREATE STABLE IF NOT EXISTS " + name +
                                                " (ts timestamp, c1 float, c3 float) TAGS (equip_no int unsigned, "
                                                "yc_no_bgn int unsigned, yc_no_end int unsigned)"));
        for (const auto& [name, spec] : tables) {
            ASSERT_TRUE(pool->executeSQL(c, "CREATE TABLE IF NOT EXISTS " + name + " USING " + spec.stable +
                                                " TAGS (2, 1, 3)"));
            subTable = name;
        }
        raw = pool;
        rawConn = c;
    }
    void TearDown() override
    {
        if (raw && rawConn != nullptr)
            raw->releaseConnection(rawConn, true);
    }

    std::unique_ptr<CCurFetch> Sql() { return std::make_unique<CCurFetch_MYSQL>(); }
    std::unique_ptr<CCurFetch> Tdeng()
    {
        std::unique_ptr<CCurFetch> f(tdeng->createFetch());
        if (f && f->needEquipClusterMng())
            f->setEquipClusterMng(clusters);
        return f;
    }
    // The same curve into both stores through their fetchers.
    void Store(const CTime& day, const Curve& c)
    {
        std::vector<unsigned char> bytes = Bytes(c);
        CTime d = day;
        ASSERT_TRUE(Sql()->updateCur(&d, kSta, kEquip, kYc, bytes.data(), bytes.size()));
        ASSERT_TRUE(Tdeng()->updateCur(&d, kSta, kEquip, kYc, bytes.data(), bytes.size()));
    }
    // Daily statistics of the SQL store as the TDengine store computes them.
    void StoreStats(const CTime& day, const Curve& c)
    {
        double sum = 0;
        float mn = c[0].value, mx = c[0].value;
        for (const auto& p : c) {
            sum += p.value;
            mn = std::min(mn, p.value);
            mx = std::max(mx, p.value);
        }
        db.exec("INSERT INTO cur_data_day (tmdate, sta_n, equip_no, yc_no, `min`, `max`, average) VALUES "
                "(?, 1, 2, 3, ?, ?, ?)",
                {day.Format("%F %T"), std::to_string(mn), std::to_string(mx), std::to_string(sum / c.size())});
    }

    std::unique_ptr<kel::test::ProcessorHost> host;
    TestDb db;
    static inline int databases = 0;
    std::string database;
    std::unique_ptr<CCurFetchManager> tdeng;
    std::shared_ptr<CEquipClusterMng> clusters;
    std::shared_ptr<CDbHold_TDENG> raw;
    TAOS* rawConn = nullptr;
    std::string subTable;
    const CTime d1{2024, 3, 1, 0, 0, 0};
    const CTime d3{2024, 3, 3, 0, 0, 0};
};

TEST_F(CurFetchStores, BothStoresGiveTheSameDaysAndPoints)
{
    const Curve first = {{0, 1.5f}, {600, 2.25f}, {1200, -3.0f}, {86399, 7.0f}};
    const Curve third = {{300, 10.0f}, {900, 20.0f}};
    Store(d1, first);
    Store(d3, third);
    StoreStats(d1, first);
    StoreStats(d3, third);

    CTime start = d1;
    const auto sql = Days(Sql()->retrieveCur(&start, 3, kSta, kEquip, kYc));
    const auto td = Days(Tdeng()->retrieveCur(&start, 3, kSta, kEquip, kYc));
    ASSERT_EQ(sql.size(), 2u);  // days 1 and 3
    EXPECT_EQ(sql[0].first, "2024-03-01 00:00:00");
    EXPECT_EQ(sql[1].first, "2024-03-03 00:00:00");
    EXPECT_EQ(sql[0].second, first);
    EXPECT_EQ(sql[1].second, third);
    EXPECT_EQ(td, sql);
    // One day.
    CTime third_day = d3;
    EXPECT_EQ(Days(Tdeng()->retrieveCur(&third_day, kSta, kEquip, kYc)), Days(Sql()->retrieveCur(&third_day, kSta, kEquip, kYc)));

    const auto sqlStats = Stats(Sql()->retrieveMMA(&start, 3, kSta, kEquip, kYc));
    EXPECT_EQ(sqlStats, (std::vector<std::string>{"2024-03-01 1.9375 -3 7", "2024-03-03 15 10 20"}));
    EXPECT_EQ(Stats(Tdeng()->retrieveMMA(&start, 3, kSta, kEquip, kYc)), sqlStats);

    // And through the curve engine: hourly averages of the three days.
    std::vector<std::vector<float>> series;
    for (bool useTdeng : {false, true}) {
        SetCurFetchSource([&, useTdeng] { return useTdeng ? Tdeng() : Sql(); });
        HistoryCurSeri rec;
        rec.sta_n = kSta;
        rec.equip_no = kEquip;
        rec.yc_no = kYc;
        rec.begin = d1;
        rec.span = 3 * 86400;
        rec.type = 1;
        EXPECT_EQ(PromptCurve(&rec), 1u);
        std::vector<float> s;
        for (unsigned i = 0; i < rec.count; ++i) {
            s.push_back(static_cast<float>(CurvePointTime(rec, i)));
            s.push_back(CurvePointValue(rec, i));
        }
        series.push_back(s);
    }
    SetCurFetchSource(nullptr);
    EXPECT_FALSE(series[0].empty());
    EXPECT_EQ(series[0], series[1]);
}

TEST_F(CurFetchStores, TdengineResultSetsSplitDaysAndSkipNulls)
{
    auto insert = [&](const std::string& ts, const std::string& value) {
        ASSERT_TRUE(raw->executeSQL(rawConn, "INSERT INTO " + subTable + " (ts, c3) VALUES ('" + ts + "', " + value + ")"));
    };
    insert("2024-03-01 00:00:10", "1");
    insert("2024-03-01 00:00:20", "NULL");
    insert("2024-03-01 00:00:30", "3");
    insert("2024-03-02 00:00:05", "NULL");  // a day of NULL values only
    insert("2024-03-03 01:00:00", "5");
    insert("2024-03-03 02:00:00", "6");
    CTime start = d1;
    const auto whole = Days(Tdeng()->retrieveCur(&start, 3, kSta, kEquip, kYc));
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[0].second, (Curve{{10, 1}, {30, 3}}));
    EXPECT_EQ(whole[1].first, "2024-03-02 00:00:00");
    EXPECT_TRUE(whole[1].second.empty());
    EXPECT_EQ(whole[2].second, (Curve{{3600, 5}, {7200, 6}}));

    // A buffer of one point takes the first of each day and drops the rest of that day.
    const auto onePoint = Days(Tdeng()->retrieveCur(&start, 3, kSta, kEquip, kYc), 8);
    ASSERT_EQ(onePoint.size(), 3u);
    EXPECT_EQ(onePoint[0].second, (Curve{{10, 1}}));
    EXPECT_EQ(onePoint[2].second, (Curve{{3600, 5}}));

    // The NULL day's statistics are skipped and the next row is read.
    EXPECT_EQ(Stats(Tdeng()->retrieveMMA(&start, 3, kSta, kEquip, kYc)),
              (std::vector<std::string>{"2024-03-01 2 1 3", "skipped", "2024-03-03 5.5 5 6"}));

    // No cluster list, or a YC that is not recorded: nothing.
    std::unique_ptr<CCurFetch> bare(tdeng->createFetch());
    EXPECT_EQ(bare->retrieveCur(&start, 3, kSta, kEquip, kYc), nullptr);
    EXPECT_EQ(Tdeng()->retrieveCur(&start, 3, kSta, kEquip, 99), nullptr);
    const Curve c = {{1, 1}};
    EXPECT_FALSE(bare->updateCur(&start, kSta, kEquip, kYc, Bytes(c).data(), 8));
}

TEST_F(CurFetchStores, TheSqlWriteKeepsTheLastSecondAndCorrectionsReadBackExactly)
{
    const Curve c = {{600, 1.0f}, {1200, 2.0f}};
    Store(d1, c);
    EXPECT_EQ(db.scalar("SELECT lastsec FROM cur_rec WHERE equip_no=2 AND yc_no=3"), "1200");

    for (bool useTdeng : {false, true}) {
        SCOPED_TRACE(useTdeng ? "TDengine" : "SQL");
        SetCurFetchSource([&, useTdeng] { return useTdeng ? Tdeng() : Sql(); });
        EXPECT_TRUE(UpdateCurve(kSta, kEquip, kYc, CTime(2024, 3, 1, 0, 10, 0), 1234.567f));
        EXPECT_FALSE(UpdateCurve(kSta, kEquip, kYc, CTime(2024, 3, 1, 0, 10, 0), 1234.567f));
        CTime day = d1;
        auto back = Days((useTdeng ? Tdeng() : Sql())->retrieveCur(&day, kSta, kEquip, kYc));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].second, (Curve{{600, 1234.567f}, {1200, 2.0f}}));
    }
    SetCurFetchSource(nullptr);
}

// Both tables renamed away for the test's span, so every SQL operation fails.
class TablesAway {
public:
    explicit TablesAway(TestDb& db) : m_db(db)
    {
        m_db.exec("RENAME TABLE cur_rec TO cur_rec_away, cur_data_day TO cur_data_day_away");
    }
    ~TablesAway() { m_db.exec("RENAME TABLE cur_rec_away TO cur_rec, cur_data_day_away TO cur_data_day"); }

private:
    TestDb& m_db;
};

TEST_F(CurFetchStores, SqlErrorsLabelTheCodeAsEachOperationDoes)
{
    // The statistics read and the write-back label the code as module SQL, the curve reads
    // as the pool client; each names its operation.
    TablesAway away(db);
    CTime day = d1;
    const std::vector<unsigned char> bytes = Bytes({{600, 1.0f}});
    struct Case {
        const char* function;
        std::function<bool()> run;  // true when the operation reported its failure
        const char* label;
    } cases[] = {
        {"retrieveCur", [&] { return Sql()->retrieveCur(&day, kSta, kEquip, kYc) == nullptr; }, "Database"},
        {"retrieveCur", [&] { return Sql()->retrieveCur(&day, 2, kSta, kEquip, kYc) == nullptr; }, "Database"},
        {"retrieveMMA", [&] { return Sql()->retrieveMMA(&day, kSta, kEquip, kYc) == nullptr; }, "MySQL"},
        {"retrieveMMA", [&] { return Sql()->retrieveMMA(&day, 2, kSta, kEquip, kYc) == nullptr; }, "MySQL"},
        {"updateCur", [&] { return !Sql()->updateCur(&day, kSta, kEquip, kYc, bytes.data(), 8); }, "MySQL"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const bool failed = c.run();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(failed) << c.function;
        EXPECT_NE(out.find(std::string("# ERR: SQLException in exproc/webface/curfetch/curfetch_mysql(") +
                           c.function + ") on line "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string(" (") + c.label + " error code: 1146, SQLState: 42S02 )\n"),
                  std::string::npos)
            << c.function << "\n" << out;
    }
}

TEST(CurFetchManager, DatabaseSettingChoosesTheStore)
{
    auto host = MakeInProcessHost();
    for (auto [setting, tdengine] : {std::pair{"TDENGINE", true}, {"tdengine", false}, {"MYSQL", false}}) {
        AppSettings settings(std::string("[PARAMETER]\nDATABASE=") + setting);
        CCurFetchManager manager;
        std::unique_ptr<CCurFetch> fetch(manager.createFetch());
        ASSERT_NE(fetch, nullptr) << setting;
        EXPECT_EQ(fetch->needEquipClusterMng(), tdengine) << setting;
    }
    // A TDengine store without its client library: no engine, no fetcher.
    TdengSettings s;
    s.library = "libtaos-missing.so";
    CCurFetchManager none(new CDBEngine_TDENG(s));
    EXPECT_FALSE(none.hasEngine());
    EXPECT_EQ(none.createFetch(), nullptr);
}

}  // namespace
}  // namespace webface
