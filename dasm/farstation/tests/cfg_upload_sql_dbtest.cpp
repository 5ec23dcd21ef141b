// The configuration upload's statements against the private database: the upserts of the
// four tables with the package's row values (inserted, then updated in place), the deletion of
// a station's rows leaving another driver's and another station's, and the renumbering of rows
// inserted out of order. The other kinds' texts are checked as texts.
#include <gtest/gtest.h>

#include "cfg_package.h"
#include "cfg_upload_sql.h"
#include "station_rig.h"

namespace farstation_test {
namespace {

using farstation::CfgSqlDialect;
using kel::test::TestDb;

// Same driver name as the station rows created below; Equip takes other names to build rows that
// the statements must skip.
const char kModule[] = "libfarstation.so";

// MySQL identifier quoting, passed to CfgUpsertSql in place of a connection's escaper.
std::string Backtick(const std::string& id) { return "`" + id + "`"; }

// Binds an upsert's placeholders: each value as text, then the non-key values again, because the
// statement's update part repeats them; setparm with columns sta_n, equip_no, set_no, value and 3
// keys gets five values, value twice.
std::vector<kel::test::Value> Params(const farstation::CfgRow& row, size_t keyCount)
{
    std::vector<kel::test::Value> out;
    for (const farstation::CfgParam& v : row)
        out.push_back(std::visit(
            [](const auto& x) -> std::string {
                // Strings pass through unchanged; the numeric alternatives become text through
                // std::to_string.
                if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>)
                    return x;
                else
                    return std::to_string(x);
            },
            v));
    // Every index below row.size() is an entry already converted, so out[i] copies the text of the
    // i-th column.
    for (size_t i = keyCount; i < row.size(); ++i)
        out.push_back(out[i]);
    return out;
}

class CfgUploadSql : public ::testing::Test {
protected:
    void SetUp() override
    {
        EmptyDriverTables(db);
        db.truncate({"setparm"});
    }

    // sta is the local sta_n and station the remote_addr; every row starts at equip_addr 9, so a
    // renumbered one stands out.
    void Equip(uint32_t sta, uint32_t no, const char* drv, uint32_t station)
    {
        InsertRow(db, "equip",
                  {{"sta_n", std::to_string(sta)}, {"equip_no", std::to_string(no)},
                   {"equip_nm", "e"}, {"communication_drv", drv}, {"local_addr", "5100"},
                   {"remote_addr", std::to_string(station)}, {"equip_addr", "9"},
                   {"communication_time_param", "1000/4"}});
    }
    // YC and YX rows share this shape; minor_instruction 99 marks a point that the renumbering
    // left alone.
    void Point(const char* table, uint32_t sta, uint32_t equip, uint32_t no)
    {
        const std::string noColumn = std::string(table) == "ycp" ? "yc_no" : "yx_no";
        InsertRow(db, table,
                  {{"sta_n", std::to_string(sta)}, {"equip_no", std::to_string(equip)},
                   {noColumn, std::to_string(no)}, {"main_instruction", "7"},
                   {"minor_instruction", "99"}});
    }
    std::string Column(const std::string& sql) { return db.scalar(sql).value_or("NULL"); }

    TestDb db;
};

TEST_F(CfgUploadSql, UpsertsInsertThenUpdateEveryTable)
{
    // Offset and prefix make the stored key 1005 (package number 5 plus 1000) and every name B7-
    // followed by the package's name.
    farstation::CfgRowContext context;
    context.localStaNo = 1;
    context.stationNo = 7;
    context.localPort = 5100;
    context.moduleName = kModule;
    context.settings.varPrefix = "B7-";
    context.settings.equipNoOffset = 1000;
    farstation::CfgPackage package;
    // The same package is built twice with a different name: the first pass inserts into all four
    // tables, and the second must update those rows in place.
    for (const char* name : {"一", "二"}) {
        ASSERT_TRUE(farstation::ParseCfgPackage(
            std::string(R"({"EquipCfgPack":[{"equip_no":5,"equip_nm":")") + name +
                R"(","option":"{\"table\":\"x\"}","ycs":[{"yc_no":3,"yc_nm":")" + name +
                R"(","precision":0.5,"set_no":4}],"yxs":[{"yx_no":1,"yx_nm":")" + name +
                R"("}],"setps":[{"set_no":4,"set_nm":")" + name +
                R"(","set_type":"C","value":"[V]"}]}]})",
            package));
        farstation::CfgEquipRows rows;
        // Key counts: equip is keyed by sta_n and equip_no, and the point tables also by their own
        // number.
        ASSERT_TRUE(farstation::BuildEquipCfgRows(package.items[0], context, rows));
        const struct {
            const char* table;
            const std::vector<std::string>& columns;
            size_t keys;
            farstation::CfgRow row;
        } runs[] = {{"equip", farstation::kEquipCfgColumns, 2, rows.equip},
                    {"ycp", farstation::kYcCfgColumns, 3, rows.ycs.at(0)},
                    {"yxp", farstation::kYxCfgColumns, 3, rows.yxs.at(0)},
                    {"setparm", farstation::kSetparmCfgColumns, 3, rows.setps.at(0)}};
        for (const auto& run : runs)
            db.exec(farstation::CfgUpsertSql(CfgSqlDialect::MySQL, run.table, run.columns,
                                             run.keys, Backtick),
                    Params(run.row, run.keys));
        const std::string want = std::string("B7-") + name;
        EXPECT_EQ(Column("SELECT equip_nm FROM equip WHERE sta_n=1 AND equip_no=1005"), want);
        EXPECT_EQ(Column("SELECT yc_nm FROM ycp WHERE equip_no=1005 AND yc_no=3"), want);
        EXPECT_EQ(Column("SELECT yx_nm FROM yxp WHERE equip_no=1005 AND yx_no=1"), want);
        EXPECT_EQ(Column("SELECT set_nm FROM setparm WHERE equip_no=1005 AND set_no=4"), want);
    }
    // Still one equipment row after two passes, so the second upsert hit the key instead of
    // inserting.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM equip"), "1");
    // The package's option object is not stored as given: the column holds an empty object.
    EXPECT_EQ(Column("SELECT `option` FROM equip"), "{}");
    EXPECT_EQ(Column("SELECT `precision` FROM ycp"), "0.5");
    EXPECT_EQ(Column("SELECT CONCAT(main_instruction,'/',minor_instruction) FROM setparm"),
              "SETC/3");
}

// Runs the statements with their values bound.
void RunBound(TestDb& db, const std::vector<farstation::CfgStatement>& statements)
{
    for (const farstation::CfgStatement& s : statements)
        db.exec(s.sql, std::vector<kel::test::Value>(s.params.begin(), s.params.end()));
}

TEST_F(CfgUploadSql, DeletionsAndRenumberingKeepToTheStation)
{
    // Station 7's equipment inserted out of order; another driver and another station around.
    for (uint32_t no : {1009u, 1003u, 1005u})
        Equip(1, no, kModule, 7);
    Equip(1, 2000, "libother.so", 7);
    Equip(1, 3000, kModule, 8);
    // Points are out of order as well, and include points of the other driver's 2000 and of
    // station 8's 3000.
    const std::pair<uint32_t, uint32_t> ycs[] = {{1009, 1}, {1005, 4}, {1003, 2}, {1005, 1},
                                                 {2000, 1}, {3000, 1}};
    for (const auto& [equip, no] : ycs) {
        Point("ycp", 1, equip, no);
        Point("yxp", 1, equip, no);
    }
    // The arguments name sta_n 1, this driver, local port 5100 and station 7, and the expected
    // rows show that only equipment matching all of them is renumbered.
    RunBound(db, farstation::CfgRenumberSql(CfgSqlDialect::MySQL, 1, kModule, 5100, 7));
    EXPECT_EQ(Column("SELECT GROUP_CONCAT(equip_no,':',equip_addr ORDER BY equip_no) FROM equip"),
              "1003:0,1005:1,1009:2,2000:9,3000:9");
    for (const char* table : {"ycp", "yxp"}) {
        const std::string no = std::string(table) == "ycp" ? "yc_no" : "yx_no";
        // Points are numbered across the station in (equip_no, point no) order: 1003.2 is 0,
        // 1005.1 is 1, 1005.4 is 2 and 1009.1 is 3.
        EXPECT_EQ(Column("SELECT GROUP_CONCAT(equip_no,'.'," + no + ",':',minor_instruction "
                         "ORDER BY equip_no," + no + ") FROM " + table),
                  "1003.2:0,1005.1:1,1005.4:2,1009.1:3,2000.1:99,3000.1:99")
            << table;
    }

    // One equipment's deletion, then the station's: the neighbours stay.
    RunBound(db, farstation::CfgDeletionSql(CfgSqlDialect::MySQL,
                                            farstation::CfgEquipSelection(1, kModule, 7, 1005)));
    // Only 1005 went, and its YC rows went with it.
    EXPECT_EQ(Column("SELECT GROUP_CONCAT(equip_no ORDER BY equip_no) FROM equip"),
              "1003,1009,2000,3000");
    EXPECT_EQ(Column("SELECT COUNT(*) FROM ycp WHERE equip_no=1005"), "0");
    // The other driver's number is not this station's to delete.
    RunBound(db, farstation::CfgDeletionSql(CfgSqlDialect::MySQL,
                                            farstation::CfgEquipSelection(1, kModule, 7, 2000)));
    // The station selection (local port 5100, station 7) removes the remaining 1003 and 1009 but
    // not station 8's 3000.
    RunBound(db, farstation::CfgDeletionSql(CfgSqlDialect::MySQL,
                                            farstation::CfgStationSelection(1, kModule, 5100, 7)));
    // Values are bound: a quote in them is a character like any other.
    RunBound(db, farstation::CfgDeletionSql(
                     CfgSqlDialect::MySQL, farstation::CfgStationSelection(1, "lib'x.so", 5100, 7)));
    // 2000 survives every selection as another driver's equipment and 3000 as another station's,
    // though all share sta_n 1.
    EXPECT_EQ(Column("SELECT GROUP_CONCAT(equip_no ORDER BY equip_no) FROM equip"), "2000,3000");
    // The point tables are emptied together with their equipment.
    EXPECT_EQ(Column("SELECT GROUP_CONCAT(DISTINCT equip_no ORDER BY equip_no) FROM yxp"),
              "2000,3000");
}

TEST(CfgUploadSqlTexts, OtherKindsOrderAndKeyTheirStatements)
{
    // The flags are tested in order: the first true one picks MySQL, then Dameng, then Kingbase.
    EXPECT_EQ(farstation::ChooseCfgSqlDialect(true, true, true), CfgSqlDialect::MySQL);
    EXPECT_EQ(farstation::ChooseCfgSqlDialect(false, true, true), CfgSqlDialect::Dameng);
    EXPECT_EQ(farstation::ChooseCfgSqlDialect(false, false, true), CfgSqlDialect::Kingbase);
    EXPECT_FALSE(farstation::CfgUpsertKeyFirst(CfgSqlDialect::Kingbase));
    EXPECT_TRUE(farstation::CfgUpsertKeyFirst(CfgSqlDialect::Dameng));

    // In the expected texts only precision is quoted, while value and the key columns stay bare,
    // so quote is applied to selected names only.
    const auto quote = [](const std::string& id) { return "\"" + id + "\""; };
    const std::vector<std::string> cols = {"sta_n", "equip_no", "set_no", "value"};
    // Kingbase: ON CONFLICT on the three key columns, updating the single non-key column through a
    // fifth placeholder.
    EXPECT_EQ(farstation::CfgUpsertSql(CfgSqlDialect::Kingbase, "setparm", cols, 3, quote),
              "INSERT INTO setparm (sta_n,equip_no,set_no,value) VALUES (?,?,?,?) ON CONFLICT "
              "(sta_n, equip_no, set_no) DO UPDATE SET value=?");
    // Other dialects: a MERGE whose source casts the three keys to bigint, with eight placeholders
    // in all: three, then four, then one for the update.
    EXPECT_EQ(farstation::CfgUpsertSql(CfgSqlDialect::Other, "ycp",
                                       {"sta_n", "equip_no", "yc_no", "precision"}, 3, quote),
              "MERGE INTO ycp AS t\nUSING (SELECT CAST(? AS bigint) AS sta_n, CAST(? AS bigint) "
              "AS equip_no, CAST(? AS bigint) AS yc_no) AS u\nON (t.sta_n=u.sta_n AND "
              "t.equip_no=u.equip_no AND t.yc_no=u.yc_no)\nWHEN NOT MATCHED THEN\nINSERT "
              "(sta_n,equip_no,yc_no,\"precision\") VALUES (?,?,?,?)\nWHEN MATCHED THEN\nUPDATE "
              "SET \"precision\"=?");
    // A selection is a condition text with its values; of the four deletions the first removes ycp
    // rows joined to equip, and the last removes equip itself.
    const auto deletions = farstation::CfgDeletionSql(CfgSqlDialect::Kingbase, {"S", {"1"}});
    ASSERT_EQ(deletions.size(), 4u);
    EXPECT_EQ(deletions[0].sql, "DELETE from ycp USING equip WHERE ycp.sta_n=equip.sta_n And "
                                "ycp.equip_no=equip.equip_no And S;");
    EXPECT_EQ(deletions[3].sql, "DELETE from equip WHERE S;");
    // The selection's values are bound to the statement unchanged.
    EXPECT_EQ(deletions[3].params, std::vector<std::string>{"1"});
    // For each dialect other than MySQL the renumbering is three statements: equip through a
    // subquery s, YCs numbered by ROW_NUMBER, and a third bound to the four selection values as
    // text.
    for (CfgSqlDialect d : {CfgSqlDialect::Dameng, CfgSqlDialect::Kingbase, CfgSqlDialect::Other}) {
        const auto sql = farstation::CfgRenumberSql(d, 1, kModule, 5100, 7);
        ASSERT_EQ(sql.size(), 3u);
        EXPECT_NE(sql[1].sql.find("ROW_NUMBER() OVER (ORDER BY ycp.equip_no, ycp.yc_no)"),
                  std::string::npos);
        EXPECT_NE(sql[0].sql.find("WHERE equip.sta_n=s.sta_n AND equip.equip_no=s.equip_no"),
                  std::string::npos);
        EXPECT_EQ(sql[2].sql.find("SET_CONFIG"), std::string::npos);
        EXPECT_EQ(sql[2].params, (std::vector<std::string>{"1", kModule, "5100", "7"}));
    }
}

}  // namespace
}  // namespace farstation_test
