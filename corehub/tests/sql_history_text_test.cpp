// Statement texts of the SQL history store, by server kind, as golden strings. The MySQL forms
// also run for real against MariaDB (datarec_mysql_dbtest.cpp); the PostgreSQL-family forms
// are run on a private PostgreSQL 15 where one is installed (sql_history_pg_test.cpp).
#include "corehub/datarec/sql_history_text.h"

#include <gtest/gtest.h>

#include "corehub/datarec/history_engine.h"

namespace {

// Each of the five flags is set true only when name matches its spelling exactly, so at most one
// is true; a name outside the five leaves all five false.
ServerKind Kind(const char* name)
{
    ServerKind k;
    const std::string n = name;
    k.mysql = n == "mysql";
    k.postgresql = n == "postgresql";
    k.kingbase = n == "kingbase";
    k.dameng = n == "dameng";
    k.openGauss = n == "opengauss";
    return k;
}

using Upsert = SqlHistoryForms::DayUpsert;

}  // namespace

TEST(SqlHistoryText, FormsFollowTheServerKind)
{
    // One row per server kind with the value each SqlHistoryForms field must take. A true "bare"
    // flag means the blob goes unquoted, as in the MySQL texts below. Dameng is bare per sample
    // but quoted in its whole-day MERGE.
    struct Case {
        const char* kind;
        const char* prefix;
        bool bareSample;
        Upsert upsert;
        bool bareDay;
        bool timeout;
        bool aborts;
    } cases[] = {
        {"mysql", "0x", true, Upsert::OnDuplicateKey, true, false, false},
        {"dameng", "0x", true, Upsert::Merge, false, false, false},
        {"kingbase", "\\x", false, Upsert::OnConflict, false, true, true},
        {"postgresql", "\\x", false, Upsert::Merge, false, true, true},
        {"opengauss", "\\x", false, Upsert::Merge, false, false, true},
    };
    for (const Case& c : cases) {
        // Puts the row's kind into any failure message from this pass, so a mismatch shows which
        // server it came from.
        SCOPED_TRACE(c.kind);
        const SqlHistoryForms f = ChooseSqlHistoryForms(Kind(c.kind));
        EXPECT_STREQ(f.literalPrefix, c.prefix);
        EXPECT_EQ(f.bareSampleLiteral, c.bareSample);
        EXPECT_EQ(f.dayUpsert, c.upsert);
        EXPECT_EQ(f.bareDayLiteral, c.bareDay);
        EXPECT_EQ(f.queryTimeout, c.timeout);
        EXPECT_EQ(f.failureAbortsTransaction, c.aborts);
    }
}

// The per-sample call passes the point as one 8-byte blob and repeats its second as the last
// argument. MySQL and Dameng give identical text with a bare 0x blob. PostgreSQL quotes the blob
// with a \x prefix. Every form ends in \r\n.
TEST(SqlHistoryText, OneSampleIsItsEightBytesAsALiteral)
{
    // 1.5 at 01:02:03: the int32 3723 and the float32 1.5, both little-endian.
    const DayCurvePoint p{3723, 1.5f};
    // Worked bytes: 3723 is 0x00000E8B and gives 8B 0E 00 00; 1.5f is 0x3FC00000 and gives 00 00
    // C0 3F. The hex digits come out in upper case.
    EXPECT_EQ(SampleCallSql(ChooseSqlHistoryForms(Kind("mysql")), 1, 2, 3, "2024-05-06 00:00:00", p),
              "call add_cur_rec(1,2,3,'2024-05-06 00:00:00',0x8B0E00000000C03F,3723);\r\n");
    EXPECT_EQ(SampleCallSql(ChooseSqlHistoryForms(Kind("dameng")), 1, 2, 3, "2024-05-06 00:00:00", p),
              "call add_cur_rec(1,2,3,'2024-05-06 00:00:00',0x8B0E00000000C03F,3723);\r\n");
    EXPECT_EQ(SampleCallSql(ChooseSqlHistoryForms(Kind("postgresql")), 1, 2, 3, "2024-05-06 00:00:00", p),
              "call add_cur_rec(1,2,3,'2024-05-06 00:00:00','\\x8B0E00000000C03F',3723);\r\n");
}

TEST(SqlHistoryText, WholeDayUpsertByServerKind)
{
    // Two points of 8 bytes each: second 0 with value 1.0, then second 600 with value 2.0. lastsec
    // in every form below is 600, the second of the last point.
    unsigned char curve[16];
    PutDayCurvePoint(curve, {0, 1.0f});
    PutDayCurvePoint(curve + 8, {600, 2.0f});
    const std::string day = "2024-05-06 00:00:00";
    // The literal is spaced in 4-byte groups for reading. The loop drops the spaces to give the 32
    // hex digits that the statements carry.
    const std::string lit = "00000000 0000803F 58020000 00000040";
    std::string hex;
    for (char ch : lit)
        if (ch != ' ')
            hex += ch;

    // The column name is passed in already quoted (backticks here, double quotes below) and is
    // used as given.
    EXPECT_EQ(DayCurveUpsertSql(ChooseSqlHistoryForms(Kind("mysql")), "`data`", 1, 2, 3, day, curve, 16),
              "INSERT INTO cur_rec (sta_n,equip_no,yc_no,tmdate,`data`,lastsec) VALUES "
              "(1,2,3,'2024-05-06 00:00:00',0x" + hex + ",600) ON DUPLICATE KEY UPDATE `data`=0x" +
                  hex + ",lastsec=600;\r\n");
    // Kingbase takes ON CONFLICT on the four key columns. Both the insert and the update carry the
    // same quoted \x literal.
    EXPECT_EQ(DayCurveUpsertSql(ChooseSqlHistoryForms(Kind("kingbase")), "\"data\"", 1, 2, 3, day, curve, 16),
              "INSERT INTO cur_rec (sta_n,equip_no,yc_no,tmdate,\"data\",lastsec) VALUES "
              "(1,2,3,'2024-05-06 00:00:00','\\x" + hex + "',600) ON CONFLICT (sta_n, equip_no, "
              "yc_no, tmdate) DO UPDATE SET \"data\"='\\x" + hex + "',lastsec=600;\r\n");
    // Dameng and PostgreSQL share this MERGE text except for the blob prefix, which appears as PFX
    // in two places. The key match casts tmdate to timestamp on both sides, and the blob is quoted
    // for both servers.
    const std::string merge =
        "MERGE INTO cur_rec AS t USING (SELECT 1 AS sta_n, 2 AS equip_no, 3 AS yc_no, "
        "'2024-05-06 00:00:00' AS tmdate) AS u ON (t.sta_n=u.sta_n AND t.equip_no=u.equip_no AND "
        "t.yc_no=u.yc_no AND t.tmdate::timestamp=u.tmdate::timestamp) WHEN NOT MATCHED THEN "
        "INSERT (sta_n,equip_no,yc_no,tmdate,\"data\",lastsec) VALUES (1,2,3,'2024-05-06 "
        "00:00:00','PFX" + hex + "',600) WHEN MATCHED THEN UPDATE SET \"data\"='PFX" + hex +
        "',lastsec=600;\r\n";
    // Replaces every PFX occurrence, both the insert value and the update value. Each pass
    // searches again from the start; this ends because neither prefix contains PFX.
    auto with = [&](const char* prefix) {
        std::string s = merge;
        for (size_t at; (at = s.find("PFX")) != std::string::npos;)
            s.replace(at, 3, prefix);
        return s;
    };
    EXPECT_EQ(DayCurveUpsertSql(ChooseSqlHistoryForms(Kind("dameng")), "\"data\"", 1, 2, 3, day, curve, 16),
              with("0x"));
    EXPECT_EQ(DayCurveUpsertSql(ChooseSqlHistoryForms(Kind("postgresql")), "\"data\"", 1, 2, 3, day, curve, 16),
              with("\\x"));
}

// A curve shorter than 8 bytes has no whole point. The last second is then 0, but the upsert still
// carries the short bytes unchanged.
TEST(SqlHistoryText, ACurveShorterThanOnePointHasLastSecondZero)
{
    // Only the 4 bytes of the second half of a point, with no value.
    const unsigned char part[4] = {0x8B, 0x0E, 0, 0};
    EXPECT_EQ(DayCurveLastSecond(part, 4), 0);
    // Only a fragment of the statement is checked, through find, rather than the whole text.
    EXPECT_NE(DayCurveUpsertSql(ChooseSqlHistoryForms(Kind("mysql")), "`data`", 1, 2, 3,
                                "2024-05-06 00:00:00", part, 4)
                  .find("0x8B0E0000,0) ON DUPLICATE KEY UPDATE `data`=0x8B0E0000,lastsec=0;"),
              std::string::npos);
}

// The delete-by-equipment and insert texts end in \r\n, but the single-row delete and the select
// carry no terminator. That is why the PostgreSQL run appends ";\n" to them. Floats are printed
// with six decimals, for example -1.5 becomes -1.500000.
TEST(SqlHistoryText, DailyStatisticsStatements)
{
    const MinMaxColumns cols{"`min`", "`max`", "`average`"};
    EXPECT_EQ(MinMaxDeleteEquipSql("2024-05-06 00:00:00", 1, 7),
              "Delete From cur_data_day WHERE tmdate='2024-05-06 00:00:00' And sta_n=1 And equip_no=7;\r\n");
    EXPECT_EQ(MinMaxInsertSql(cols, "2024-05-06 00:00:00", 1, 7, 3, -1.5f, 2.25f, 0.5f),
              "INSERT INTO cur_data_day (tmdate,sta_n,equip_no,yc_no,`min`,`max`,`average`) VALUES "
              "('2024-05-06 00:00:00',1,7,3,-1.500000,2.250000,0.500000);\r\n");
    EXPECT_EQ(MinMaxDeleteOneSql("2024-05-06 00:00:00", 1, 7, 3),
              "Delete From cur_data_day WHERE tmdate='2024-05-06 00:00:00' And sta_n=1 And equip_no=7 And yc_no=3");
    EXPECT_EQ(CurRecSelectSql("2024-05-06 00:00:00", 1, 7, 3),
              "SELECT yc_no,data FROM cur_rec WHERE tmdate='2024-05-06 00:00:00' and sta_n=1 and "
              "equip_no=7 and yc_no=3");
}
