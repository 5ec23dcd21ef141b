// The PostgreSQL-family statement texts of the SQL history store, run on a private PostgreSQL
// 15 server (its own data folder and socket, started and stopped here) where one is installed;
// skipped elsewhere. The texts are those the writers send: the per-sample call, the Kingbase
// ON CONFLICT and the MERGE whole-day forms (each twice, to take both branches), the daily
// statistics statements with quoted column names, the read and the purges.
#include <gtest/gtest.h>

#include "corehub/datarec/history_engine.h"
#include "corehub/datarec/sql_history_text.h"
#include "private_postgres.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

ServerKind Kind(bool postgresql, bool kingbase)
{
    ServerKind k;
    k.postgresql = postgresql;
    k.kingbase = kingbase;
    return k;
}

}  // namespace

TEST(SqlHistoryPostgres, StatementTextsRunOnPostgreSQL15)
{
    PrivatePostgres pg;
    std::string why;
    if (!pg.start(why))
        GTEST_SKIP() << why;

    const SqlHistoryForms postgres = ChooseSqlHistoryForms(Kind(true, false));
    const SqlHistoryForms kingbase = ChooseSqlHistoryForms(Kind(false, true));
    const std::string day = "2024-05-06 00:00:00";
    unsigned char two[16];
    PutDayCurvePoint(two, {0, 1.0f});
    PutDayCurvePoint(two + 8, {600, 2.0f});
    const MinMaxColumns cols{"\"min\"", "\"max\"", "\"average\""};

    std::string script =
        "CREATE TABLE cur_rec (sta_n int NOT NULL, equip_no int NOT NULL, yc_no int NOT NULL, "
        "tmdate timestamp NOT NULL, data bytea NOT NULL DEFAULT '', lastsec int NOT NULL DEFAULT 0, "
        "PRIMARY KEY (sta_n, equip_no, yc_no, tmdate));\n"
        "CREATE TABLE cur_data_day (tmdate timestamp, sta_n int, equip_no int, yc_no int, "
        "\"min\" double precision, \"max\" double precision, \"average\" double precision);\n"
        "CREATE PROCEDURE add_cur_rec(s int, e int, y int, d timestamp, p bytea, sec int) "
        "LANGUAGE plpgsql AS $$ BEGIN INSERT INTO cur_rec VALUES (s, e, y, d, p, sec) ON CONFLICT "
        "(sta_n, equip_no, yc_no, tmdate) DO UPDATE SET data = cur_rec.data || p, lastsec = sec; "
        "END $$;\n";
    script += SampleCallSql(postgres, 1, 7, 3, day, {3723, 1.5f});
    script += SampleCallSql(postgres, 1, 7, 3, day, {4323, 2.5f});
    for (int i = 0; i < 2; ++i) {
        script += DayCurveUpsertSql(kingbase, "\"data\"", 1, 7, 4, day, two, 8 + 8 * i);
        script += DayCurveUpsertSql(postgres, "\"data\"", 1, 7, 5, day, two, 8 + 8 * i);
    }
    script += MinMaxDeleteEquipSql(day, 1, 7);
    script += MinMaxInsertSql(cols, day, 1, 7, 1, -1.5f, 2.5f, 0.25f);
    script += MinMaxDeleteOneSql(day, 1, 7, 1) + ";\n";
    script += MinMaxInsertOneSql(cols, day, 1, 7, 1, 4, 8, 6) + ";\n";
    script += "SELECT yc_no, encode(data, 'hex'), lastsec FROM cur_rec ORDER BY yc_no;\n";
    script += CurRecSelectSql(day, 1, 7, 4) + ";\n";
    script += "SELECT count(*), min(\"min\"), max(\"average\") FROM cur_data_day;\n";
    script += CurRecPurgeSql("2024-05-07 00:00:00") + ";\n";
    script += MinMaxPurgeSql("2024-05-07 00:00:00") + ";\n";
    script += "SELECT (SELECT count(*) FROM cur_rec) + (SELECT count(*) FROM cur_data_day);\n";

    ProcessResult r = pg.psql(script);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "3|8b0e00000000c03fe310000000002040|4323\n"
              "4|000000000000803f5802000000000040|600\n"
              "5|000000000000803f5802000000000040|600\n"
              "4|\\x000000000000803f5802000000000040\n"
              "1|4|6\n"
              "0\n");
}
