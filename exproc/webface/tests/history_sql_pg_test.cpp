// The history reads of the web plug-in (day curves, daily statistics, the changes of a YX) run
// as prepared statements on a private PostgreSQL 15 server where one is installed; skipped
// elsewhere. The write-back uses the core's whole-day forms, tested with the core's texts.
#include <gtest/gtest.h>

#include "corehub/datarec/sql_history_text.h"
#include "curfetch/curfetch_mysql.h"
#include "history_requests.h"
#include "private_postgres.h"

namespace webface {
namespace {

// "PREPARE name AS text" with the ?s numbered as PostgreSQL wants them.
std::string Prepare(const std::string& name, const std::string& text)
{
    std::string out = "PREPARE " + name + " AS ";
    int n = 0;
    for (char c : text)
        out += c == '?' ? "$" + std::to_string(++n) : std::string(1, c);
    return out + ";\n";
}

TEST(HistorySqlPostgres, ReadsRunAsPreparedStatements)
{
    kel::test::PrivatePostgres pg;
    std::string why;
    if (!pg.start(why))
        GTEST_SKIP() << why;
    const std::string t = "\"time\"", v = "\"value\"";
    std::string script =
        "CREATE TABLE cur_rec (sta_n int, equip_no int, yc_no int, tmdate timestamp, data bytea, lastsec int);\n"
        "CREATE TABLE cur_data_day (tmdate timestamp, sta_n int, equip_no int, yc_no int, "
        "\"min\" double precision, \"max\" double precision, \"average\" double precision);\n"
        "CREATE TABLE yx_rec (equip_no int, yx_no int, \"value\" smallint, \"time\" timestamp);\n"
        "INSERT INTO cur_rec VALUES (1, 2, 3, '2024-03-01', '\\x0a000000', 0), (1, 2, 3, '2024-03-03', '\\x0b', 0), "
        "(1, 2, 3, '2024-03-05', '\\x0c', 0), (1, 2, 4, '2024-03-01', '\\x0d', 0);\n"
        "INSERT INTO cur_data_day VALUES ('2024-03-01', 1, 2, 3, 1, 3, 2), ('2024-03-04', 1, 2, 3, 4, 6, 5);\n"
        "INSERT INTO yx_rec VALUES (2, 1, 0, '2024-02-29 23:00'), (2, 1, 1, '2024-03-01 02:00'), "
        "(2, 1, 0, '2024-03-01 05:00'), (2, 1, 1, '2024-03-02 01:00'), (2, 2, 1, '2024-03-01 03:00');\n";
    script += Prepare("one", CurRecReadSql(false)) + "EXECUTE one('2024-03-01 00:00:00', 1, 2, 3);\n";
    script += Prepare("days", CurRecReadSql(true)) +
              "EXECUTE days('2024-03-01 00:00:00', '2024-03-04 00:00:00', 1, 2, 3);\n";
    script += Prepare("stats", CurDataDayReadSql({"\"min\"", "\"max\"", "\"average\""}, true)) +
              "EXECUTE stats('2024-03-01 00:00:00', '2024-03-05 00:00:00', 1, 2, 3);\n";
    script += Prepare("before", YxBeforeSql(t, v)) + "EXECUTE before(2, 1, '2024-03-01 00:00:00');\n";
    script += Prepare("within", YxWithinSql(t, v)) +
              "EXECUTE within(2, 1, '2024-03-01 00:00:00', '2024-03-02 00:00:00');\n";
    kel::test::ProcessResult r = pg.psql(script);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "2024-03-01 00:00:00|\\x0a000000\n"
              "2024-03-01 00:00:00|\\x0a000000\n"
              "2024-03-03 00:00:00|\\x0b\n"
              "2024-03-01 00:00:00|1|3|2\n"
              "2024-03-04 00:00:00|4|6|5\n"
              "2024-02-29 23:00:00|0\n"
              "2024-03-01 02:00:00|1\n"
              "2024-03-01 05:00:00|0\n");
}

}  // namespace
}  // namespace webface
