// The TDengine schema step on the stand-in client: what already stands on the server is
// compared with the wanted super tables and sub-tables, the missing ones are created and the
// unwanted dropped (also another program's); sub-tables go 2048 to a statement; a dead server
// changes nothing.
#include "corehub/datarec/tdeng_engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "corehub/datarec/equip_cluster.h"
#include "tdeng_test_support.h"

using namespace tdengtest;

namespace {

const std::string kTags = " TAGS (equip_no int unsigned, yc_no_bgn int unsigned, yc_no_end int unsigned)";

TdengSettings InDatabase(const std::string& name)
{
    TdengSettings s;
    s.database = name;
    return s;
}

}  // namespace

TEST(TdengSchema, TheServerIsBroughtInLineWithTheRecordedYcs)
{
    Trace trace;
    CDBEngine_TDENG engine(InDatabase("drs_diff"));
    ASSERT_TRUE(engine.initialize());
    CDbHold_TDENG& pool = *engine.pool();
    const std::string d123 = calcClusterDigest({1, 2, 3});
    const std::string d12 = calcClusterDigest({1, 2});
    // Already there: the wanted super table with one wanted and one stale sub-table, a super
    // table of another program with a sub-table, and a plain table.
    ASSERT_TRUE(Exec(pool, "CREATE STABLE st" + d123 + " (ts timestamp, c1 float, c2 float, c3 float)" + kTags));
    ASSERT_TRUE(Exec(pool, "CREATE TABLE t10_" + d123 + " USING st" + d123 + " TAGS (10, 1, 3)"));
    ASSERT_TRUE(Exec(pool, "CREATE TABLE t99_" + d123 + " USING st" + d123 + " TAGS (99, 1, 3)"));
    ASSERT_TRUE(Exec(pool, "CREATE STABLE other_st (ts timestamp, v float) TAGS (x int)"));
    ASSERT_TRUE(Exec(pool, "CREATE TABLE other_t USING other_st TAGS (1)"));
    ASSERT_TRUE(Exec(pool, "CREATE TABLE loose (ts timestamp, v float)"));
    const size_t before = trace.lines().size();

    ASSERT_TRUE(engine.prepareSchema({{10, 3}, {10, 1}, {10, 2}, {11, 1}, {11, 2}, {11, 3}, {12, 2}, {12, 1}}));

    const std::vector<std::string> all = trace.lines();
    const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "SHOW STABLES",
                        "SHOW TABLES",
                        "CREATE STABLE IF NOT EXISTS st" + d12 + " (ts timestamp, c1 float, c2 float)" + kTags,
                        "DROP STABLE IF EXISTS other_st",
                        "SHOW TABLES",
                        "CREATE TABLE t11_" + d123 + " USING st" + d123 + " TAGS (11, 1, 3) t12_" + d12 +
                            " USING st" + d12 + " TAGS (12, 1, 2)",
                        "DROP TABLE loose t99_" + d123,
                    }));
    EXPECT_EQ(tdengtest::Rows(pool, "SHOW STABLES"), (std::vector<std::string>{"st" + d123, "st" + d12}));
    EXPECT_EQ(tdengtest::Rows(pool, "SHOW TABLES"),
              (std::vector<std::string>{"t10_" + d123, "t11_" + d123, "t12_" + d12}));

    // Run again: everything stands, nothing is sent but the two lists.
    const size_t again = trace.lines().size();
    ASSERT_TRUE(engine.prepareSchema({{10, 1}, {10, 2}, {10, 3}, {11, 1}, {11, 2}, {11, 3}, {12, 1}, {12, 2}}));
    EXPECT_EQ(trace.lines().size(), again + 2);
}

TEST(TdengSchema, SubTablesAreCreated2048ToAStatement)
{
    Trace trace;
    CDBEngine_TDENG engine(InDatabase("drs_many"));
    ASSERT_TRUE(engine.initialize());
    EquipYcList list;
    for (unsigned e = 1; e <= 4097; ++e)
        list.emplace_back(e, 1);
    ASSERT_TRUE(engine.prepareSchema(list));
    const std::vector<std::string> creates = trace.starting("CREATE TABLE");
    ASSERT_EQ(creates.size(), 3u);
    std::vector<size_t> clauses;
    for (const std::string& sql : creates)
        clauses.push_back(tdengtest::Occurrences(sql, " USING "));
    std::sort(clauses.begin(), clauses.end());
    EXPECT_EQ(clauses, (std::vector<size_t>{1, 2048, 2048}));
    EXPECT_EQ(tdengtest::Rows(*engine.pool(), "SHOW TABLES").size(), 4097u);
}

TEST(TdengSchema, WithoutAServerNothingIsLaidOut)
{
    EnvVar dead("TAOSMEM_FAIL_CONNECT", "1");
    CDBEngine_TDENG engine(InDatabase("drs_dead"));
    ASSERT_TRUE(engine.initialize());  // the library binds; connections fail later
    engine.setWaits(100, std::chrono::milliseconds(100));
    EXPECT_FALSE(engine.prepareSchema({{1, 1}}));
    // Writers still come, and drop what they cannot send.
    std::unique_ptr<CCurRecordIntoDB> w(engine.createCurRecordIntoDB());
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->test());
}
