// Statement flows of the history store: schema step, sample writer, whole-day write, day
// statistics, ALTER and DESCRIBE, super-table reads, and errors for malformed statements.
// Connections, hooks, threads and the asynchronous calls are in client_api_test.cpp.
#include "taos_loader.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The same name appears literally in kCreateSt and in the malformed cases, so a change to it must
// be made in all three places.
const char* kSt = "st00a1b2c3d4e5f6a7b8c9";
// Four float columns, c1 to c4, and three unsigned tags; each sub-table's tags name its equipment
// and a first and last YC number.
const char* kCreateSt =
    "CREATE STABLE IF NOT EXISTS st00a1b2c3d4e5f6a7b8c9 (ts timestamp, c1 float, c2 float, c3 float, c4 float) "
    "TAGS (equip_no int unsigned, yc_no_bgn int unsigned, yc_no_end int unsigned)";

// Each test gets a database of its own, dropped and created anew, so no test sees another's
// tables.
class Statements : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = connectDefault();
    ASSERT_NE(conn_, nullptr);
    // For example, the first test below gets db_SchemaStepCreatesListsAndDrops, which the next
    // line turns into db_schemastepcreateslistsanddrops.
    db_ = std::string("db_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : db_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    run(conn_, "DROP DATABASE IF EXISTS " + db_);
    run(conn_, "CREATE DATABASE IF NOT EXISTS " + db_ + " VGROUPS 10 KEEP 1100 DURATION 10 BUFFER 16 WAL_LEVEL 1");
    run(conn_, "USE " + db_);
  }
  void TearDown() override { TaosApi::get().taos_close(conn_); }

  // The super table of four YC columns with sub-tables t1_… (equipment 1) and t2_… (equipment 2).
  void makeSchema() {
    run(conn_, kCreateSt);
    // Both sub-tables cover YCs 1 to 4; only equip_no differs, 1 for t1_x and 2 for t2_x.
    run(conn_, std::string("CREATE TABLE t1_x USING ") + kSt + " TAGS (1, 1, 4) t2_x USING " + kSt + " TAGS (2, 1, 4)");
  }

  TAOS* conn_ = nullptr;
  std::string db_;
};

TEST_F(Statements, SchemaStepCreatesListsAndDrops) {
  // The pool's database statement again, with another KEEP: an existing database stays.
  run(conn_, "CREATE DATABASE IF NOT EXISTS " + db_ + " VGROUPS 10 KEEP 400 DURATION 10 BUFFER 16 WAL_LEVEL 1");
  makeSchema();
  run(conn_, "CREATE STABLE IF NOT EXISTS stold (ts timestamp, c9 float) TAGS (equip_no int unsigned)");

  Answer st = run(conn_, "SHOW STABLES");
  // SHOW STABLES answers with one text column.
  ASSERT_EQ(st.fields.size(), 1u);
  EXPECT_EQ(st.fields[0].type, TSDB_DATA_TYPE_BINARY);
  EXPECT_EQ(st.rows, (Rows{{kSt}, {"stold"}}));
  Answer tb = run(conn_, "SHOW TABLES");
  ASSERT_EQ(tb.fields.size(), 1u);
  EXPECT_EQ(tb.fields[0].type, TSDB_DATA_TYPE_BINARY);
  EXPECT_EQ(tb.rows, (Rows{{"t1_x"}, {"t2_x"}}));

  run(conn_, "DROP STABLE IF EXISTS stold");
  run(conn_, "DROP STABLE IF EXISTS stold");  // gone already: still fine
  // One DROP TABLE statement removes both named tables.
  run(conn_, "DROP TABLE t1_x t2_x");
  EXPECT_EQ(run(conn_, "SHOW STABLES").rows, (Rows{{kSt}}));
  EXPECT_TRUE(run(conn_, "SHOW TABLES").rows.empty());
  // Without IF EXISTS, dropping a missing table is an error.
  EXPECT_EQ(ask(conn_, "DROP TABLE t1_x").code, TAOSMEM_E_TABLE_NOT_EXIST);

  // Dropping a super table takes its sub-tables along.
  makeSchema();
  run(conn_, std::string("DROP STABLE ") + kSt);
  EXPECT_TRUE(run(conn_, "SHOW TABLES").rows.empty());
  // At least this test's own database is listed.
  EXPECT_EQ(run(conn_, "SHOW DATABASES").rows.size() >= 1, true);
}

TEST_F(Statements, WriterRowsFillNullAndReadBack) {
  makeSchema();
  // YCs 1, 2 and 4 of equipment 1, and only YC 1 of equipment 2, in one statement.
  Answer ins = run(conn_,
                   "INSERT INTO t1_x VALUES ('2024-03-01 10:00:00', 1.5, 2.5, NULL, 4) "
                   "t2_x VALUES ('2024-03-01 10:00:00', 0.10000000149, NULL, NULL, NULL) "
                   "('2024-03-01 10:10:00', -3, NULL, NULL, NULL)");
  // One row goes to t1_x and two to t2_x.
  EXPECT_EQ(ins.affected, 3);

  // The literal times are local UTC+8 times, which cstMs turns into the expected epoch
  // milliseconds.
  Answer one = run(conn_, "SELECT ts, c3 FROM t1_x WHERE ts>='2024-03-01 00:00:00' And ts<'2024-03-02 00:00:00'");
  ASSERT_EQ(one.fields.size(), 2u);
  EXPECT_STREQ(one.fields[0].name, "ts");
  EXPECT_EQ(one.fields[0].type, TSDB_DATA_TYPE_TIMESTAMP);
  EXPECT_EQ(one.fields[0].bytes, 8);
  EXPECT_STREQ(one.fields[1].name, "c3");
  EXPECT_EQ(one.fields[1].type, TSDB_DATA_TYPE_FLOAT);
  // c3 was written as NULL, and the null cell renders as "NULL".
  EXPECT_EQ(one.rows, (Rows{{std::to_string(cstMs(2024, 3, 1, 10)), "NULL"}}));

  EXPECT_EQ(run(conn_, "SELECT * FROM t1_x").rows,
            (Rows{{std::to_string(cstMs(2024, 3, 1, 10)), "1.5", "2.5", "NULL", "4"}}));
  EXPECT_EQ(run(conn_, "SELECT ts, c1 FROM t2_x WHERE ts>='2024-03-01 00:00:00' And ts<'2024-03-02 00:00:00'").rows,
            (Rows{{std::to_string(cstMs(2024, 3, 1, 10)), "0.100000001"}, {std::to_string(cstMs(2024, 3, 1, 10, 10)), "-3"}}));
  // The upper bound is exclusive: a row at the next midnight belongs to the next day.
  run(conn_, "INSERT INTO t1_x VALUES ('2024-03-02 00:00:00', 9, NULL, NULL, NULL)");
  // Only the 10:00 row falls inside the day; the midnight row is excluded by the strict upper
  // bound.
  EXPECT_EQ(run(conn_, "SELECT ts, c1 FROM t1_x WHERE ts>='2024-03-01 00:00:00' And ts<'2024-03-02 00:00:00'").rows.size(), 1u);
}

TEST_F(Statements, BadRowWritesNothingOfTheStatement) {
  makeSchema();
  // The second table's row is one value short: the server refuses the whole statement.
  Answer bad = ask(conn_,
                   "INSERT INTO t1_x VALUES ('2024-03-01 10:00:00', 1, 2, 3, 4) "
                   "t2_x VALUES ('2024-03-01 10:00:00', 1, 2, 3)");
  EXPECT_EQ(bad.code, TAOSMEM_E_COLUMN_COUNT);
  // t1_x stays empty even though its own row was well formed.
  EXPECT_TRUE(run(conn_, "SELECT * FROM t1_x").rows.empty());
}

TEST_F(Statements, WholeDayWriteKeepsTheOtherColumns) {
  makeSchema();
  run(conn_, "INSERT INTO t1_x VALUES ('2024-03-01 10:00:00', 1.5, 2.5, 3.5, 4.5)");
  // Listing only ts and c2 replaces c2 of the existing 10:00 row and keeps its other columns; the
  // new 10:10 row gets NULL for every unlisted column. 12.34 as a float prints as 12.3400002.
  run(conn_, "INSERT INTO t1_x (ts, c2) VALUES ('2024-03-01 10:00:00', 12.34) ('2024-03-01 10:10:00', 13)");
  EXPECT_EQ(run(conn_, "SELECT * FROM t1_x").rows,
            (Rows{{std::to_string(cstMs(2024, 3, 1, 10)), "1.5", "12.3400002", "3.5", "4.5"},
                  {std::to_string(cstMs(2024, 3, 1, 10, 10)), "NULL", "13", "NULL", "NULL"}}));
}

TEST_F(Statements, DailyStatisticsWindowsStartAtLocalMidnight) {
  makeSchema();
  // Day 1 has values 1 and 3 (and a NULL), day 2 nothing, day 3 only NULLs for c1.
  run(conn_,
      "INSERT INTO t1_x (ts, c1) VALUES ('2024-03-01 00:00:00', 1) ('2024-03-01 23:59:59', 3) "
      "('2024-03-01 12:00:00', NULL) ('2024-03-03 08:00:00', NULL)");
  // Day one averages 1 and 3 to 2, with min 1 and max 3, and its NULL row is ignored. Day two has
  // no rows and yields no window. Day three has only a NULL row and yields a window of NULLs.
  Answer a = run(conn_,
                 "SELECT _wstart AS date, AVG(c1) AS average, MIN(c1) AS min, MAX(c1) AS max FROM t1_x "
                 "WHERE ts>='2024-03-01 00:00:00' And ts<'2024-03-04 00:00:00' INTERVAL(1d)");
  ASSERT_EQ(a.fields.size(), 4u);
  const char* names[] = {"date", "average", "min", "max"};
  // AVG is a double, while MIN and MAX keep the column's float type.
  const int8_t types[] = {TSDB_DATA_TYPE_TIMESTAMP, TSDB_DATA_TYPE_DOUBLE, TSDB_DATA_TYPE_FLOAT, TSDB_DATA_TYPE_FLOAT};
  for (int k = 0; k < 4; ++k) {
    EXPECT_STREQ(a.fields[k].name, names[k]);
    EXPECT_EQ(a.fields[k].type, types[k]);
  }
  EXPECT_EQ(a.rows, (Rows{{std::to_string(cstMs(2024, 3, 1)), "2", "1", "3"},
                          {std::to_string(cstMs(2024, 3, 3)), "NULL", "NULL", "NULL"}}));
  // Unnamed aggregates carry their expression as name; COUNT(*) counts NULL rows too.
  Answer n = run(conn_, "SELECT COUNT(*), COUNT(c1), SUM(c1) FROM t1_x");
  EXPECT_STREQ(n.fields[0].name, "count(*)");
  // Four rows in all, two non-null c1 values, and 1 + 3 = 4.
  EXPECT_EQ(n.rows, (Rows{{"4", "2", "4"}}));
}

TEST_F(Statements, DescribeFollowsAlterAndRowsFollowTheColumns) {
  makeSchema();
  run(conn_, "INSERT INTO t1_x VALUES ('2024-03-01 10:00:00', 1, 2, 3, 4)");
  // After these steps c2 and yc_no_end are gone, c7 follows c4 and site follows the remaining
  // tags, as want lists.
  run(conn_, std::string("ALTER STABLE ") + kSt + " ADD COLUMN c7 float");
  run(conn_, std::string("ALTER STABLE ") + kSt + " DROP COLUMN c2");
  run(conn_, std::string("ALTER STABLE ") + kSt + " ADD TAG site varchar(16)");
  run(conn_, std::string("ALTER STABLE ") + kSt + " DROP TAG yc_no_end");

  const Rows want{{"ts", "TIMESTAMP", "8", ""},       {"c1", "FLOAT", "4", ""},
                  {"c3", "FLOAT", "4", ""},           {"c4", "FLOAT", "4", ""},
                  {"c7", "FLOAT", "4", ""},           {"equip_no", "INT UNSIGNED", "4", "TAG"},
                  {"yc_no_bgn", "INT UNSIGNED", "4", "TAG"}, {"site", "VARCHAR", "16", "TAG"}};
  Answer d = run(conn_, std::string("DESCRIBE ") + kSt);
  ASSERT_EQ(d.fields.size(), 4u);
  EXPECT_EQ(d.rows, want);
  // A sub-table describes the same columns and tags as its super table.
  EXPECT_EQ(run(conn_, "DESCRIBE t1_x").rows, want);
  // The old row keeps c1, c3 and c4 and reads NULL for the added c7; its new tag site is NULL too.
  EXPECT_EQ(run(conn_, "SELECT * FROM t1_x").rows, (Rows{{std::to_string(cstMs(2024, 3, 1, 10)), "1", "3", "4", "NULL"}}));
  EXPECT_EQ(run(conn_, "SELECT equip_no, site FROM t1_x").rows, (Rows{{"1", "NULL"}}));

  // The guards of ALTER.
  for (const char* sql : {"ADD COLUMN c1 float", "DROP COLUMN ts", "DROP COLUMN nosuch", "ADD TAG equip_no int"})
    EXPECT_EQ(ask(conn_, std::string("ALTER STABLE ") + kSt + " " + sql).code, TAOSMEM_E_COLUMN) << sql;
}

TEST_F(Statements, SuperTableReadsFilterByTagsOrderAndLimit) {
  makeSchema();
  // The second insert makes its sub-table on the way; a later USING keeps the first tags.
  run(conn_,
      "INSERT INTO t1_x VALUES ('2024-03-01 10:00:00', 1, NULL, NULL, NULL) ('2024-03-01 10:20:00', 3, NULL, NULL, NULL) "
      "t2_x VALUES ('2024-03-01 10:10:00', 2, NULL, NULL, NULL)");
  run(conn_, std::string("INSERT INTO t3_x USING ") + kSt + " TAGS (3, 1, 4) VALUES ('2024-03-01 10:30:00', 4, NULL, NULL, NULL)");
  run(conn_, std::string("INSERT INTO t3_x USING ") + kSt + " TAGS (99, 1, 4) VALUES ('2024-03-01 10:40:00', 5, NULL, NULL, NULL)");
  // The second USING does not change existing tags: both t3_x rows report 3, not 99.
  EXPECT_EQ(run(conn_, "SELECT equip_no FROM t3_x").rows, (Rows{{"3"}, {"3"}}));

  // Rows with equip_no other than 2, newest first, hold c1 values 5, 4, 3 and 1; OFFSET 1 LIMIT 2
  // keeps 4 and 3.
  EXPECT_EQ(run(conn_, std::string("SELECT c1, equip_no FROM ") + kSt + " WHERE equip_no != 2 ORDER BY ts DESC LIMIT 2 OFFSET 1").rows,
            (Rows{{"4", "3"}, {"3", "1"}}));
  // Across all sub-tables, c1 values 2, 3 and 4 pass; 5 fails the strict upper bound.
  EXPECT_EQ(run(conn_, std::string("SELECT c1 FROM ") + kSt + " WHERE c1 >= 2 And c1 < 5").rows, (Rows{{"2"}, {"3"}, {"4"}}));
  // Equipment 1 holds 1 and 3, so the maximum is 3.
  EXPECT_EQ(run(conn_, std::string("SELECT MAX(c1) AS m FROM ") + kSt + " WHERE equip_no = 1").rows, (Rows{{"3"}}));
}

TEST_F(Statements, MalformedStatementsGiveCodeAndText) {
  makeSchema();
  // The cases cover a misspelt keyword, OR, a column mixed with an aggregate, an impossible
  // calendar day, a NULL timestamp, a column list without ts, a direct insert into a super table,
  // a negative unsigned tag and an unsupported database option.
  struct Case {
    const char* sql;
    int code;
  } cases[] = {
      {"", TAOSMEM_E_SYNTAX},
      {"SELEC ts FROM t1_x", TAOSMEM_E_UNSUPPORTED},
      {"SELECT ts FROM t1_x WHERE ts > '2024-03-01", TAOSMEM_E_SYNTAX},
      {"SELECT ts FROM t1_x WHERE", TAOSMEM_E_SYNTAX},
      {"SELECT ts FROM t1_x LIMIT 1 garbage", TAOSMEM_E_SYNTAX},
      {"SELECT c9 FROM t1_x", TAOSMEM_E_COLUMN},
      {"SELECT ts FROM nosuch", TAOSMEM_E_TABLE_NOT_EXIST},
      {"SELECT ts FROM t1_x WHERE c1 > 1 OR c1 < 0", TAOSMEM_E_UNSUPPORTED},
      {"SELECT ts, AVG(c1) FROM t1_x", TAOSMEM_E_UNSUPPORTED},
      {"SELECT AVG(c1) FROM t1_x INTERVAL(1x)", TAOSMEM_E_SYNTAX},
      {"INSERT INTO t1_x VALUES ('2024-02-30 00:00:00', 1, 2, 3, 4)", TAOSMEM_E_VALUE},
      {"INSERT INTO t1_x VALUES (NULL, 1, 2, 3, 4)", TAOSMEM_E_VALUE},
      {"INSERT INTO t1_x VALUES ('2024-03-01 00:00:00', 'a', 2, 3, 4)", TAOSMEM_E_VALUE},
      {"INSERT INTO t1_x VALUES ('2024-03-01 00:00:00', 1, 2)", TAOSMEM_E_COLUMN_COUNT},
      {"INSERT INTO t1_x (c1) VALUES (1)", TAOSMEM_E_COLUMN},
      {"INSERT INTO nosuch VALUES ('2024-03-01 00:00:00', 1)", TAOSMEM_E_TABLE_NOT_EXIST},
      {"INSERT INTO st00a1b2c3d4e5f6a7b8c9 VALUES ('2024-03-01 00:00:00', 1, 2, 3, 4)", TAOSMEM_E_UNSUPPORTED},
      {"CREATE TABLE t9 USING st00a1b2c3d4e5f6a7b8c9 TAGS (-1, 1, 4)", TAOSMEM_E_VALUE},
      {"CREATE TABLE t9 USING st00a1b2c3d4e5f6a7b8c9 TAGS (1, 1)", TAOSMEM_E_COLUMN_COUNT},
      {"CREATE TABLE t1_x USING st00a1b2c3d4e5f6a7b8c9 TAGS (1, 1, 4)", TAOSMEM_E_TABLE_EXISTS},
      {"CREATE STABLE sx (c1 float) TAGS (a int)", TAOSMEM_E_COLUMN},
      {"CREATE STABLE sx (ts timestamp, c1 decimal) TAGS (a int)", TAOSMEM_E_UNSUPPORTED},
      {"CREATE DATABASE dx KEEP 20", TAOSMEM_E_OPTION},
      {"CREATE DATABASE dx PAGES 20", TAOSMEM_E_OPTION},
      {"USE nosuchdb", TAOSMEM_E_DB_NOT_EXIST},
      {"DROP STABLE nosuch", TAOSMEM_E_TABLE_NOT_EXIST},
  };
  for (const Case& c : cases) {
    Answer a = ask(conn_, c.sql);
    EXPECT_EQ(a.code, c.code) << c.sql << " -> " << a.error;
    EXPECT_FALSE(a.error.empty()) << c.sql;
    // A failed statement returns text but neither fields nor rows.
    EXPECT_TRUE(a.fields.empty() && a.rows.empty()) << c.sql;
  }
  // The failed CREATE TABLE of one bad clause made none of its tables.
  EXPECT_EQ(ask(conn_, std::string("CREATE TABLE ta USING ") + kSt + " TAGS (1, 1, 4) tb USING " + kSt + " TAGS (1, 1, 'x')").code,
            TAOSMEM_E_VALUE);
  // Only makeSchema's two tables exist: ta was not created, even though its own clause was valid.
  EXPECT_EQ(run(conn_, "SHOW TABLES").rows, (Rows{{"t1_x"}, {"t2_x"}}));

  // Without USE there is no database to answer from.
  TAOS* bare = connectDefault();
  EXPECT_EQ(ask(bare, "SHOW TABLES").code, TAOSMEM_E_NO_DATABASE);
  // A name qualified with its database works without USE.
  EXPECT_EQ(ask(bare, "SELECT ts FROM " + db_ + ".t1_x").code, 0);
  TaosApi::get().taos_close(bare);
}

}  // namespace
