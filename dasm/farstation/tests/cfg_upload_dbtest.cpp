// A configuration package written into the private database in one transaction: a full
// package removing, updating and adding equipment (renumbered, another driver's equipment of
// a number it names left intact and reported failed), a partial one ending at an empty object,
// and a renumbering refused by a trigger, which keeps the old rows.
#include <cppconn/connection.h>
#include <gtest/gtest.h>

#include "cfg_upload.h"
#include "common/dbhold_client.h"
#include "station_rig.h"

namespace farstation_test {
namespace {

using farstation::CfgUploadOutcome;
using kel::test::TestDb;

// Driver name written as this station's own communication_drv; equipment stored under any other
// name is outside what a package may delete or overwrite.
const char kModule[] = "libfarstation.so";

// Each test gets the private database with emptied driver tables and one pooled connection, which
// WriteCfgPackage writes through.
class CfgUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        EmptyDriverTables(db);
        db.truncate({"setparm", "bms_floor"});
        // A trigger is database state, so one left by an aborted run would still refuse updates
        // here; it is dropped both before and after each test.
        db.exec("DROP TRIGGER IF EXISTS cfg_upload_refuse");
        conn = client.getConnection(8000);
        // Without a connection ASSERT_NE leaves SetUp early with conn still null, which is why
        // TearDown checks it before releasing.
        ASSERT_NE(conn, nullptr);
        context.localStaNo = 1;
        context.stationNo = 7;
        context.localPort = 5100;
        context.moduleName = kModule;
        // With offset 1000 a package number 12 is stored as 1012, which is how every expected
        // number below is derived.
        context.settings.equipNoOffset = 1000;
        context.settings.crossRegion = 1;
    }
    void TearDown() override
    {
        db.exec("DROP TRIGGER IF EXISTS cfg_upload_refuse");
        if (conn != nullptr)
            client.releaseConnection(conn);
    }

    // Every row starts at equip_addr 5 and minor_instruction 5, with one YC numbered 1, so any
    // renumbering to 0, 1, 2 shows in the queries.
    void Equip(uint32_t no, const char* drv, const char* name = "old")
    {
        InsertRow(db, "equip",
                  {{"sta_n", "1"}, {"equip_no", std::to_string(no)}, {"equip_nm", name},
                   {"communication_drv", drv}, {"local_addr", "5100"}, {"remote_addr", "7"},
                   {"equip_addr", "5"}, {"communication_time_param", "1000/4"}});
        InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", std::to_string(no)}, {"yc_no", "1"},
                              {"main_instruction", "7"}, {"minor_instruction", "5"}});
    }
    // A text that fails to parse is only flagged and the write still runs; identifiers are quoted
    // by the client's escapeId.
    bool Write(const std::string& text, CfgUploadOutcome& out)
    {
        farstation::CfgPackage package;
        EXPECT_TRUE(farstation::ParseCfgPackage(text, package)) << text;
        return farstation::WriteCfgPackage(
            *conn, farstation::CfgSqlDialect::MySQL,
            [this](const std::string& id) { return client.escapeId(id); }, package, context, out);
    }
    std::string Column(const std::string& sql) { return db.scalar(sql).value_or("NULL"); }

    TestDb db;
    CDbhold client;
    sql::Connection* conn = nullptr;
    farstation::CfgRowContext context;
};

// Four items: 12 is new and carries an area, 10 exists and lists its YCs out of order, 20 names
// another driver's 1020, and the last has no number at all.
const char kFull[] = R"({"AllEquipCfgPack":[
    {"equip_no":12,"equip_nm":"new","building_id":"3","bms_area":"东",
     "ycs":[{"yc_no":2},{"yc_no":1}],"yxs":[{"yx_no":1}]},
    {"equip_no":10,"equip_nm":"kept","ycs":[{"yc_no":4},{"yc_no":3}]},
    {"equip_no":20,"equip_nm":"theirs"},
    {"equip_nm":"no number"}]})";

TEST_F(CfgUpload, FullPackageRemovesUpdatesAndAdds)
{
    Equip(1010, kModule);
    Equip(1011, kModule);
    Equip(1020, "libother.so", "other driver");
    db.exec("INSERT INTO bms_floor (building_id, floor_id, floor_name) VALUES (7, 3, '三楼')");
    CfgUploadOutcome out;
    ASSERT_TRUE(Write(kFull, out)) << out.error;
    // Both existing rows of this driver are deleted, 1010 included, though the package rewrites
    // it.
    EXPECT_EQ(out.deleted, (std::vector<uint32_t>{1010, 1011}));
    // Written in package order with the offset added: 12, then 10.
    EXPECT_EQ(out.written, (std::vector<uint32_t>{1012, 1010}));
    // A failure pairs the package's own number as text (20, not 1020) with the item's name; total
    // counts all four items, the failed ones included.
    ASSERT_EQ(out.failed.size(), 2u);
    EXPECT_EQ(out.failed[0].first, "20");
    EXPECT_EQ(out.failed[1].second, "no number");
    EXPECT_EQ(out.total, 4u);

    // Renumbering gives equip_addr by ascending equip_no: 1010 gets 0 and 1012 gets 1, while the
    // other driver's 1020 keeps its 5.
    EXPECT_EQ(Column("SELECT GROUP_CONCAT(equip_no,':',equip_nm,':',equip_addr ORDER BY "
                     "equip_no) FROM equip"),
              "1010:kept:0,1012:new:1,1020:other driver:5");
    // YC minor instructions count across the whole station in (equip_no, yc_no) order, so 1010's
    // YCs 3 and 4 take 0 and 1, and 1012's take 2 and 3.
    EXPECT_EQ(Column("SELECT GROUP_CONCAT(equip_no,'.',yc_no,':',minor_instruction ORDER BY "
                     "equip_no, yc_no) FROM ycp"),
              "1010.3:0,1010.4:1,1012.1:2,1012.2:3,1020.1:5");
    // The area is prefixed with the name of floor 3 of building 7: the package's building_id is
    // looked up as the floor under the station number.
    EXPECT_EQ(Column("SELECT bms_area FROM equip WHERE equip_no=1012"), "三楼东");
}

TEST_F(CfgUpload, PartialPackageStopsAtAnEmptyObject)
{
    Equip(1010, kModule);
    Equip(1013, kModule);
    CfgUploadOutcome out;
    ASSERT_TRUE(Write(R"({"EquipCfgPack":[{"equip_no":13,"ycs":[{"yc_no":9}]},{"equip_no":"x"},
                         {},{"equip_no":14}]})",
                      out))
        << out.error;
    // Both numbered items are deleted, 14 included, but writing ends at the empty object, so only
    // 13 is written back and the non-numeric "x" is the single failure.
    EXPECT_EQ(out.deleted, (std::vector<uint32_t>{1013, 1014}));
    EXPECT_EQ(out.written, (std::vector<uint32_t>{1013}));
    EXPECT_EQ(out.failed.size(), 1u);
    // 1013's old YC 1 went with the deletion; its new YC 9 follows 1010's YC in the renumbering.
    EXPECT_EQ(Column("SELECT GROUP_CONCAT(equip_no,'.',yc_no,':',minor_instruction ORDER BY "
                     "equip_no, yc_no) FROM ycp"),
              "1010.1:0,1013.9:1");

    // A full package with nothing to write removes nothing either.
    CfgUploadOutcome none;
    // With no numbered item the write reports false and no deletion takes place.
    EXPECT_FALSE(Write(R"({"AllEquipCfgPack":[{"equip_nm":"x"}]})", none));
    EXPECT_EQ(Column("SELECT GROUP_CONCAT(equip_no ORDER BY equip_no) FROM equip"), "1010,1013");
}

TEST_F(CfgUpload, RefusedRenumberingKeepsTheOldConfiguration)
{
    Equip(1010, kModule);
    Equip(1011, kModule);
    // Refuses any YC update that changes minor_instruction, which the renumbering step does after
    // the deletions and inserts.
    db.exec("CREATE TRIGGER cfg_upload_refuse BEFORE UPDATE ON ycp FOR EACH ROW "
            "IF NEW.minor_instruction <> OLD.minor_instruction THEN "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
    CfgUploadOutcome out;
    // The failure carries the trigger's message text in out.error.
    EXPECT_FALSE(Write(kFull, out));
    EXPECT_NE(out.error.find("refused"), std::string::npos) << out.error;
    EXPECT_EQ(Column("SELECT GROUP_CONCAT(equip_no,':',equip_nm ORDER BY equip_no) FROM equip"),
              "1010:old,1011:old");
    // Old names and two YC rows remain: the deletions and inserts were rolled back together with
    // the refused update.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM ycp"), "2");
}

}  // namespace
}  // namespace farstation_test
