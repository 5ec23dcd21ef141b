// The replication manager's mirror against the private database: loading, and the equipment
// configuration changes ("EQUIPCONF") applied to a running mirror lay it out exactly as a
// fresh load of the changed rows does (so both gateways of a pair, each told of the same
// change, agree on every offset); the changes that change nothing; a failure part-way that
// takes back what it added; images held back for the quiet time after a change, and urgent data
// waiting meanwhile for an equipment whose status is not known yet.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/exproc_callbacks.h"
#include "core_values.h"
#include "realtime_mng.h"
#include "testsupport.h"
#include "twin_codec.h"
#include "twinsync_app.h"

namespace twinsync {
namespace {

using Clock = CReplicationState::Clock;
// Per equipment: station, number, YC base, YC count, YX base, YX count.
using Placed = std::tuple<uint32_t, uint32_t, uint32_t, size_t, uint32_t, size_t>;

struct Layout {
    std::vector<Placed> equipment;
    uint32_t ycTotal = 0;
    uint32_t yxTotal = 0;
    size_t status = 0;
    bool operator==(const Layout& o) const
    {
        return equipment == o.equipment && ycTotal == o.ycTotal && yxTotal == o.yxTotal && status == o.status;
    }
};

std::ostream& operator<<(std::ostream& out, const Layout& l)
{
    out << "yc " << l.ycTotal << " yx " << l.yxTotal << " status " << l.status << ":";
    for (const Placed& p : l.equipment)
        out << " (" << std::get<0>(p) << "," << std::get<1>(p) << " yc@" << std::get<2>(p) << "x" << std::get<3>(p)
            << " yx@" << std::get<4>(p) << "x" << std::get<5>(p) << ")";
    return out;
}

class MirrorConf : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.truncate({"equip", "ycp", "yxp"});
        // Two stations share equipment number 1.
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1,1,'a'),(1,3,'b'),(2,1,'c')");
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no) VALUES (1,1,1),(1,1,2),(1,3,1),(2,1,1),(2,1,2),(2,1,3)");
        db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no) VALUES (1,1,1),(1,3,1),(1,3,2)");
        app.SetModuleName("libtwinsync.so");
        app.Init();
    }
    void TearDown() override { db.truncate({"equip", "ycp", "yxp"}); }

    std::unique_ptr<CRealTimeMng> Loaded()
    {
        auto m = std::make_unique<CRealTimeMng>(&app, 1, ReplicaLink{}, [](const std::string&) {});
        EXPECT_EQ(m->LoadMirror(nullptr), 0);
        return m;
    }
    static Layout Of(const CRealTimeMng& m)
    {
        Layout l;
        l.ycTotal = m.m_ycTotal;
        l.yxTotal = m.m_yxTotal;
        l.status = m.m_status.size();
        for (const auto& key : m.EquipmentList()) {
            int pos = 0;
            const CEquip* e = m._getEquip(key.first, key.second, pos);
            l.equipment.emplace_back(e->m_sta, e->m_equip, e->m_ycBase, e->m_yc.size(), e->m_yxBase, e->m_yx.size());
        }
        return l;
    }

    kel::test::TestDb db;
    CTwinSyncApp app;
};

TEST_F(MirrorConf, AddUpdateRemoveLayTheMirrorOutAsAFreshLoadOfTheSameRows)
{
    std::unique_ptr<CRealTimeMng> running = Loaded();
    EXPECT_EQ(Of(*running).equipment.size(), 3u);
    EXPECT_EQ(running->QuietMs(), 2000u);

    // Two new equipment, named out of order.
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1,5,'e'),(1,2,'d')");
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no) VALUES (1,2,1),(1,2,2),(1,5,1)");
    db.exec("INSERT INTO yxp (sta_n, equip_no, yx_no) VALUES (1,5,1)");
    EXPECT_EQ(running->EquipConf("ADD_EQUIP", R"([{"equip_no":5},{"sta_n":1,"equip_no":2}])", nullptr), 0);
    EXPECT_EQ(Of(*running), Of(*Loaded()));

    // A point more on 3, equipment 5 renumbered to 4, 3 named twice (reloaded once).
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no) VALUES (1,3,7)");
    db.exec("UPDATE equip SET equip_no=4 WHERE sta_n=1 AND equip_no=5");
    db.exec("UPDATE ycp SET equip_no=4 WHERE sta_n=1 AND equip_no=5");
    db.exec("UPDATE yxp SET equip_no=4 WHERE sta_n=1 AND equip_no=5");
    EXPECT_EQ(running->EquipConf("UPDATE_EQUIP",
                                 R"([{"equip_no":3,"update":{"equip_nm":"x"}},{"equip_no":5,"update":{"equip_no":4}},)"
                                 R"({"equip_no":3,"update":{"val_trait":1}}])",
                                 nullptr),
              0);
    EXPECT_EQ(Of(*running), Of(*Loaded()));

    // Station 2's equipment 1 is another equipment: it stays.
    db.exec("DELETE FROM equip WHERE sta_n=1 AND equip_no=1");
    EXPECT_EQ(running->EquipConf("RMV_EQUIP", R"([{"equip_no":1}])", nullptr), 0);
    const Layout after = Of(*running);
    EXPECT_EQ(after, Of(*Loaded()));
    ASSERT_EQ(after.equipment.size(), 4u);
    EXPECT_EQ(std::get<0>(after.equipment.back()), 2u);
    EXPECT_EQ(after.ycTotal, 2u + 2u + 1u + 3u);
}

TEST_F(MirrorConf, ChangesThatChangeNothingKeepTheLayout)
{
    std::unique_ptr<CRealTimeMng> m = Loaded();
    const struct {
        const char* minor;
        const char* value;
    } cases[] = {
        {"add_equip", R"([{"equip_no":9}])"},                                    // lower case
        {"ADD_EQUIP", R"([{"equip_no":3}])"},                                    // already there
        {"ADD_EQUIP", R"([{"equip_no":8}])"},                                    // no such row
        {"UPDATE_EQUIP", R"([{"equip_no":3,"update":{"communication_drv":"x"}}])"},  // a column not mirrored
        {"UPDATE_EQUIP", R"([{"equip_no":3,"update":{"equip_no":6}}])"},         // renumbered to no row
        {"RMV_EQUIP", R"([{"equip_no":6}])"},                                    // not there
        {"RMV_EQUIP", R"([])"},
        {"ADD_EQUIP", R"({"equip_no":9})"},                                      // not a list
        {"ADD_EQUIP", R"([{"equip_no":9)"},                                      // not JSON
        {"MOVE_EQUIP", R"([{"equip_no":3}])"},
    };
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1,9,'i')");
    const Layout before = Of(*m);
    const uint32_t identity = CRealTimeMng::m_uMemIdenti;
    for (const auto& c : cases) {
        EXPECT_EQ(m->EquipConf(c.minor, c.value, nullptr), -1) << c.minor << " " << c.value;
        EXPECT_EQ(Of(*m), before) << c.minor << " " << c.value;
    }
    EXPECT_EQ(CRealTimeMng::m_uMemIdenti, identity);
    EXPECT_FALSE(m->Quiet(Clock::now()));
}

TEST_F(MirrorConf, AnAdditionCutShortByTheDatabaseAddsNothing)
{
    std::unique_ptr<CRealTimeMng> m = Loaded();
    const Layout before = Of(*m);
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1,6,'f'),(1,7,'g')");
    db.exec("RENAME TABLE yxp TO yxp_away");
    const int result = m->EquipConf("ADD_EQUIP", R"([{"equip_no":6},{"equip_no":7}])", nullptr);
    db.exec("RENAME TABLE yxp_away TO yxp");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Of(*m), before);
    for (const Placed& p : before.equipment)
        EXPECT_NE(std::get<2>(p), kNoPosition);
    // Once the table is back the same change goes through.
    EXPECT_EQ(m->EquipConf("ADD_EQUIP", R"([{"equip_no":6},{"equip_no":7}])", nullptr), 0);
    EXPECT_EQ(Of(*m).equipment.size(), 5u);
}

TEST_F(MirrorConf, NoImageDuringTheQuietTimeAfterAChange)
{
    // 60 points more: the quiet time grows by 3 ms (2000 + 0.05 per point).
    for (int i = 10; i < 70; ++i)
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no) VALUES (1,3," + std::to_string(i) + ")");
    std::unique_ptr<CRealTimeMng> m = Loaded();
    EXPECT_EQ(m->QuietMs(), 2000u + (66u + 3u) / 20u);
    // The manager was made 2000 ms "after" its last change: the 3 ms more run out first.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto segments = [&] {
        return m->SendImage([](const uint8_t*, uint32_t) {}, [](uint32_t) { return true; }, 1000);
    };
    EXPECT_EQ(segments(), 3u);
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1,4,'d')");
    ASSERT_EQ(m->EquipConf("ADD_EQUIP", R"([{"equip_no":4}])", nullptr), 0);
    EXPECT_TRUE(m->Quiet(Clock::now()));
    EXPECT_EQ(segments(), 0u);
    EXPECT_FALSE(m->Quiet(Clock::now() + std::chrono::milliseconds(m->QuietMs())));
}

// Equipment 4 is unknown to the core for its first few questions; every other is online.
std::atomic<int> g_unknownFor{0};
unsigned StatusOnceKnown(unsigned, unsigned equip)
{
    return equip == 4 && g_unknownFor.fetch_sub(1) > 0 ? kEquipUnknown : 0x40;
}

TEST_F(MirrorConf, UrgentDataWaitsForAJustAddedEquipmentDuringTheQuietTime)
{
    exproc::fpUpGetEquipStatus = &StatusOnceKnown;
    exproc::fpUpGetYCValue = &test::CoreYC;
    exproc::fpUpGetYXStatus = &test::CoreYX;
    std::unique_ptr<CRealTimeMng> m = Loaded();
    db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm) VALUES (1,4,'d')");
    db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no) VALUES (1,4,1)");
    ASSERT_EQ(m->EquipConf("ADD_EQUIP", R"([{"equip_no":4}])", nullptr), 0);
    int pos = 0;
    CEquip* e = m->_getEquip(1, 4, pos);
    ASSERT_NE(e, nullptr);
    e->m_urgentEquip = 1;
    g_unknownFor = 3;
    m->ArmUrgent(Clock::now() - std::chrono::seconds(2));
    std::vector<test::Bytes> sent;
    EXPECT_EQ(m->SendUrgentData([&](const uint8_t* b, uint32_t n) { sent.emplace_back(b, b + n); }, Clock::now()), 1u);
    exproc::fpUpGetEquipStatus = nullptr;
    exproc::fpUpGetYCValue = nullptr;
    exproc::fpUpGetYXStatus = nullptr;
    const std::vector<Json::Value> d = test::Decode(sent);
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0]["records"].size(), 1u);
    EXPECT_EQ(d[0]["records"][0]["pos"].asInt(), pos);
    // Asked again until known: the status sent is the core's, not "unknown".
    EXPECT_EQ(d[0]["records"][0]["status"].asInt(), 0x40);
    EXPECT_LT(g_unknownFor.load(), 0);
}

}  // namespace
}  // namespace twinsync
