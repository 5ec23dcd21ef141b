// The equipment mirror loaded from the private database: the equipment query's order, the
// points of each in ascending number whatever order they were stored in, an equipment without
// points, a null row, and a reload in place after the rows changed.
#include <cppconn/connection.h>
#include <cppconn/resultset.h>
#include <cppconn/statement.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/db_borrow.h"
#include "equip_mirror.h"
#include "testsupport.h"
#include "twinsync_app.h"

namespace twinsync {
namespace {

// Collects each record's number in list order, so a test sees the order in which the mirror holds
// its points.
std::vector<uint32_t> Numbers(const std::vector<CYCRcord*>& list)
{
    std::vector<uint32_t> out;
    for (const CYCRcord* r : list)
        out.push_back(r->m_no);
    return out;
}

std::vector<uint32_t> Numbers(const std::vector<CYXRcord*>& list)
{
    std::vector<uint32_t> out;
    for (const CYXRcord* r : list)
        out.push_back(r->m_no);
    return out;
}

TEST(MirrorLoad, EquipmentInOrderWithTheirPointsAndReloadInPlace)
{
    kel::test::TestDb db;
    // Only the rows inserted below exist during the test; the same tables are emptied again at its
    // end.
    db.truncate({"equip", "ycp", "yxp"});
    // The equipment rows are stored out of order, and equipment 3's YC rows as 9, 2, 5, so the
    // test shows the query's ORDER BY and the mirror's ascending sort of points.
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (2,1,'c'),(1,7,'b'),(1,3,'a')");
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no) VALUES (1,3,9),(1,3,2),(1,3,5),(2,1,1)");
    db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no) VALUES (1,3,4),(1,3,1),(1,7,3)");

    CTwinSyncApp app;
    app.SetModuleName("libtwinsync.so");
    app.Init();
    CBorrowedConnection conn(app.getDbHold(), 8000);
    ASSERT_NE(conn.get(), nullptr);
    // Two statements: executing a query on a statement closes its previous result set, so the
    // point queries inside Initialize run on stmt while rowStmt keeps the equipment rows open.
    std::unique_ptr<sql::Statement> stmt(conn.get()->createStatement());
    std::unique_ptr<sql::Statement> rowStmt(conn.get()->createStatement());
    std::unique_ptr<sql::ResultSet> rows(rowStmt->executeQuery(std::string(kEquipQuery) + " ORDER BY sta_n, equip_no"));
    std::vector<std::unique_ptr<CEquip>> mirror;
    while (rows->next()) {
        mirror.push_back(std::make_unique<CEquip>(&app));
        ASSERT_EQ(mirror.back()->Initialize(stmt.get(), rows.get(), nullptr), 1);
    }
    ASSERT_EQ(mirror.size(), 3u);
    // Sorted by station and then equipment, the rows become (1,3), (1,7), (2,1).
    EXPECT_EQ(std::vector<uint32_t>({mirror[0]->m_sta, mirror[0]->m_equip, mirror[1]->m_equip, mirror[2]->m_sta}),
              (std::vector<uint32_t>{1, 3, 7, 2}));
    EXPECT_EQ(Numbers(mirror[0]->m_yc), (std::vector<uint32_t>{2, 5, 9}));
    EXPECT_EQ(Numbers(mirror[0]->m_yx), (std::vector<uint32_t>{1, 4}));
    // Equipment 7 has YX rows but no YC rows: its YC list is empty and its load still returns 1.
    EXPECT_TRUE(mirror[1]->m_yc.empty());
    EXPECT_EQ(Numbers(mirror[1]->m_yx), (std::vector<uint32_t>{3}));
    EXPECT_EQ(Numbers(mirror[2]->m_yc), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(mirror[2]->m_yx.empty());
    EXPECT_EQ(mirror[0]->m_pos, kNoPosition);

    // A null row changes nothing; a reload reads the points anew.
    EXPECT_EQ(mirror[0]->Initialize(stmt.get(), nullptr, nullptr), 0);
    EXPECT_EQ(mirror[0]->m_yc.size(), 3u);
    db.exec("DELETE FROM ycp WHERE sta_n=1 AND equip_no=3 AND yc_no=5");
    db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no) VALUES (1,3,2)");
    // Set to 1 here so that the check after the reload shows the reload resets it to 0.
    mirror[0]->m_dataValid = 1;
    std::unique_ptr<sql::ResultSet> one(
        rowStmt->executeQuery(std::string(kEquipQuery) + " WHERE sta_n=1 AND equip_no=3"));
    ASSERT_TRUE(one->next());
    ASSERT_EQ(mirror[0]->Initialize(stmt.get(), one.get(), nullptr), 1);
    EXPECT_EQ(Numbers(mirror[0]->m_yc), (std::vector<uint32_t>{2, 9}));
    // The inserted YX 2 lands between 1 and 4, not at the end.
    EXPECT_EQ(Numbers(mirror[0]->m_yx), (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(mirror[0]->m_dataValid, 0u);
    db.truncate({"equip", "ycp", "yxp"});
}

}  // namespace
}  // namespace twinsync
