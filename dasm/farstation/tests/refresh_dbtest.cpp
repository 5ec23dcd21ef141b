// The refresh of an equipment from station 7's mirror, one scan visit at a time with the
// hand-moved clock: values only once sizes, identities, status and two receptions are in,
// mapped and inverted; every third visit with acc_cyc 3; a failing status byte through states
// 2 and 33; silence through 35 to the lost link at the tenth check and back with 506 and 0;
// the mismatch bit of a differing configuration; urgent equipment refreshed at once.
#include <gtest/gtest.h>

#include "communication.h"
#include "equip_base.h"
#include "link_args.h"
#include "station_rig.h"

namespace farstation_test {
namespace {

using kel::test::TestDb;

class Refresh : public ::testing::Test {
protected:
    void SetUp() override { EmptyDriverTables(db); }

    // Equipment 1 at slot 0 of station 7 (a failure counts once per 400 ms, four make it
    // fail): YC 1 mapped from 0..100 to 0..10 (index 0), YC 2
    // plain (index 1), YX 1 inverted (index 0), YX 2 plain (index 1).
    void Rows(const std::string& accCyc = "0", const Columns& station = {})
    {
        StationRow(db, 7, station);
        InsertRow(db, "equip", {{"sta_n", "1"}, {"equip_no", "1"}, {"equip_nm", "配电柜"},
                                {"remote_addr", "7"}, {"equip_addr", "0"}, {"acc_cyc", accCyc},
                                {"communication_time_param", "400/4"}});
        InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", "1"}, {"yc_no", "1"}, {"mapping", "1"},
                              {"yc_min", "0"}, {"yc_max", "100"}, {"physic_min", "0"},
                              {"physic_max", "10"}, {"main_instruction", "7"},
                              {"minor_instruction", "0"}});
        InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", "1"}, {"yc_no", "2"},
                              {"main_instruction", "7"}, {"minor_instruction", "1"}});
        InsertRow(db, "yxp", {{"sta_n", "1"}, {"equip_no", "1"}, {"yx_no", "1"}, {"inversion", "1"},
                              {"main_instruction", "7"}, {"minor_instruction", "0"}});
        InsertRow(db, "yxp", {{"sta_n", "1"}, {"equip_no", "1"}, {"yx_no", "2"},
                              {"main_instruction", "7"}, {"minor_instruction", "1"}});
    }

    // Everything the equipment needs to be refreshed.
    static void Ready(StationRig& rig)
    {
        rig.Announce(1, {{2, 2}}, {rig.Identity(1)});
        rig.Status({0});
        rig.Values(0, {50, 7.5}, 0, {1, 1});
    }

    size_t EventCount(StationRig& rig, unsigned code)
    {
        size_t n = 0;
        for (const kel::test::Call& c : rig.rec.events())
            n += c.code == code ? 1 : 0;
        return n;
    }

    TestDb db;
};

TEST_F(Refresh, ValuesOnlyOnceEverythingArrivedMappedAndInverted)
{
    Rows();
    StationRig rig;
    ASSERT_NE(rig.Load(1), nullptr);
    rig.Visit();
    EXPECT_EQ(rig.rec.statuses(1), std::vector<unsigned>{35});  // nothing from the station yet

    rig.bench.Send("sizes", J({{"equip_count", 1}, {"yc_total", 2}, {"yx_total", 2},
                               {"counts", Pairs({{2, 2}})}}));
    rig.Visit();
    Json::Value records(Json::arrayValue);
    records.append(rig.Identity(1));
    rig.bench.Send("identity", J({{"equip_count", 1}, {"records", records}}));
    rig.Visit();
    rig.Status({0});
    rig.Visit();
    for (const char* kind : {"yc", "yx"}) {
        rig.bench.Send(kind, std::string(kind) == "yc"
                                 ? J({{"first_index", 0}, {"values", Floats({50, 7.5})}})
                                 : J({{"first_index", 0}, {"states", UIntArray({1, 1})}}));
    }
    rig.Visit();  // received once: not yet
    EXPECT_TRUE(rig.rec.yc(1).empty());
    EXPECT_TRUE(rig.rec.yx(1).empty());
    EXPECT_EQ(rig.rec.statuses(1), std::vector<unsigned>{35});

    rig.Values(0, {50, 7.5}, 0, {1, 1});
    rig.Visit();
    ASSERT_EQ(rig.rec.yc(1).size(), 1u);
    EXPECT_EQ(rig.rec.yc(1)[0].yc, (std::vector<float>{5, 7.5f}));
    ASSERT_EQ(rig.rec.yx(1).size(), 1u);
    EXPECT_EQ(rig.rec.yx(1)[0].yx, (std::vector<unsigned char>{0, 1}));
    EXPECT_EQ(rig.rec.statuses(1), (std::vector<unsigned>{35, 0}));
}

TEST_F(Refresh, EveryThirdVisitWithAccCycThree)
{
    Rows("3");
    StationRig rig;
    ASSERT_NE(rig.Load(1), nullptr);
    Ready(rig);
    rig.Visit(2);
    EXPECT_TRUE(rig.rec.yc(1).empty());
    rig.Visit(7);
    EXPECT_EQ(rig.rec.yc(1).size(), 3u);  // visits 3, 6 and 9
}

TEST_F(Refresh, AFailingStatusByteCountsOneFailurePerRetryInterval)
{
    Rows();
    StationRig rig;
    ASSERT_NE(rig.Load(1), nullptr);
    Ready(rig);
    rig.Visit();
    ASSERT_EQ(rig.rec.statuses(1), std::vector<unsigned>{0});

    rig.Status({0x20});
    rig.bench.clock.Advance(1000);
    rig.Visit(2);  // the second visit in the same interval counts nothing
    rig.bench.clock.Advance(400);
    rig.Visit();
    EXPECT_EQ(rig.rec.statuses(1), std::vector<unsigned>{0});
    rig.bench.clock.Advance(400);
    rig.Visit();
    EXPECT_EQ(rig.rec.statuses(1), (std::vector<unsigned>{0, 2}));  // the third failure
    rig.bench.clock.Advance(400);
    rig.Visit();
    EXPECT_EQ(rig.rec.statuses(1), (std::vector<unsigned>{0, 2, 33}));  // the threshold (4)
    rig.bench.clock.Advance(400);
    rig.Visit();
    EXPECT_EQ(rig.rec.statuses(1).size(), 3u);

    rig.Status({0});
    rig.Values(0, {50, 7.5}, 0, {1, 1});
    rig.Visit();
    EXPECT_EQ(rig.rec.statuses(1), (std::vector<unsigned>{0, 2, 33, 0}));
}

TEST_F(Refresh, SilenceMakesUnknownThenLosesTheLinkAtTheTenthCheck)
{
    Rows("0", {{"maxsilentsec", "1"}});
    StationRig rig;
    ASSERT_NE(rig.Load(1), nullptr);
    Ready(rig);
    rig.Visit();
    ASSERT_EQ(rig.rec.statuses(1), std::vector<unsigned>{0});

    rig.bench.clock.Advance(1000);
    rig.Visit();  // silent for exactly the maximum: nothing yet
    EXPECT_EQ(rig.rec.statuses(1), std::vector<unsigned>{0});
    rig.bench.clock.Advance(1);
    rig.Visit(9);
    EXPECT_EQ(rig.rec.statuses(1), (std::vector<unsigned>{0, 35}));
    EXPECT_EQ(EventCount(rig, 507), 0u);
    rig.Visit();
    ASSERT_EQ(EventCount(rig, 507), 1u);
    for (const kel::test::Call& c : rig.rec.events()) {
        if (c.code == 507) {
            EXPECT_EQ(c.sta, 1u);
            EXPECT_EQ(c.equip, 0u);
            EXPECT_EQ(c.text, "\"站7\"通讯中断");
        }
    }
    rig.Visit(3);
    EXPECT_EQ(EventCount(rig, 507), 1u);

    // Data again: the link is restored at once, the equipment at its next refresh.
    rig.Status({0});
    EXPECT_EQ(EventCount(rig, 506), 1u);
    rig.Values(0, {50, 7.5}, 0, {1, 1});
    rig.Visit();
    EXPECT_EQ(rig.rec.statuses(1), (std::vector<unsigned>{0, 35, 0}));
}

TEST_F(Refresh, ADifferingConfigurationAddsTheMismatchBit)
{
    Rows("0", {{"cfgsynchrmode", "MANUAL"}, {"cfgsynchrgrade", "NORMAL"}});
    StationRig rig;
    ASSERT_NE(rig.Load(1), nullptr);
    Json::Value record = rig.Identity(1);
    record["yx_key"] = record["yx_key"].asUInt() ^ 0x100;
    rig.Announce(1, {{2, 2}}, {record});
    rig.Status({0});
    rig.Values(0, {50, 7.5}, 0, {1, 1});
    rig.Visit();
    EXPECT_EQ(rig.rec.statuses(1), std::vector<unsigned>{0x10});
    EXPECT_EQ(rig.rec.yc(1).size(), 1u);  // a key difference alone holds nothing back

    rig.Announce(1, {{2, 2}}, {rig.Identity(1)});
    rig.Visit();
    EXPECT_EQ(rig.rec.statuses(1), (std::vector<unsigned>{0x10, 0}));
}

TEST_F(Refresh, UrgentEquipmentIsRefreshedAtOnce)
{
    Rows();
    StationRig rig;
    ASSERT_NE(rig.Load(1), nullptr);
    Ready(rig);
    rig.Visit();
    ASSERT_EQ(rig.rec.yc(1).size(), 1u);
    Json::Value item(Json::arrayValue);
    item.append(1);
    item.append(9.5);
    Json::Value yc(Json::arrayValue);
    yc.append(item);
    Json::Value records(Json::arrayValue);
    records.append(J({{"slot", 0}, {"yc", yc}}));
    rig.bench.Send("urgent", J({{"records", records}}));
    rig.channel->RefreshUrgentEquip();
    ASSERT_EQ(rig.rec.yc(1).size(), 2u);
    EXPECT_EQ(rig.rec.yc(1)[1].yc, (std::vector<float>{5, 9.5f}));
    rig.channel->RefreshUrgentEquip();  // taken: nothing more
    EXPECT_EQ(rig.rec.yc(1).size(), 2u);
}

}  // namespace
}  // namespace farstation_test
