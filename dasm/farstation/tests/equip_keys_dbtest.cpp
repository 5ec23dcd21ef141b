// Loading an equipment from the private database: its points, retry interval and failure
// threshold, its six configuration keys checked against the station simulator's own
// computation over the same rows (prefix, empty and unparsable times, floats that round apart
// in single precision, a level beyond a byte, a station without synchronisation mode), the
// station whose equipment count it raises and lowers, the station number of its row, and
// rows the driver must survive.
#include <gtest/gtest.h>

#include "driver_entry.h"
#include "link_args.h"
#include "remote_station.h"
#include "station_rig.h"

namespace farstation_test {
namespace {

using farstation::CEquipBase;
using kel::test::TestDb;

class EquipLoad : public ::testing::Test {
protected:
    void SetUp() override { EmptyDriverTables(db); }

    void Equip(uint32_t no, const Columns& more = {})
    {
        InsertRow(db, "equip",
                  Merged({{"sta_n", "1"}, {"equip_no", std::to_string(no)},
                          {"equip_nm", "设备" + std::to_string(no)}, {"remote_addr", "7"},
                          {"equip_addr", "0"}, {"communication_time_param", "1000/4"}},
                         more));
    }

    TestDb db;
};

const char* const kKeys[] = {"name_key", "attr_key", "yc_key", "yc_detail_key", "yx_key",
                             "yx_detail_key"};

Json::Value KeysOf(const CEquipBase& e)
{
    const farstation::EquipKeys& k = e.Keys();
    const uint16_t values[] = {k.name, k.attr, k.yc, k.ycDetail, k.yx, k.yxDetail};
    Json::Value out(Json::objectValue);
    for (size_t i = 0; i < 6; ++i)
        out[kKeys[i]] = values[i];
    return out;
}

TEST_F(EquipLoad, KeysAgreeWithTheSimulatorsOverTheSameRows)
{
    struct Case {
        const char* what;
        const char* mode;
        const char* prefix;
        Columns equip;
        std::vector<Columns> ycs;
        std::vector<Columns> yxs;
    } cases[] = {
        {"names lose the prefix", "UP", "S1_", {{"equip_nm", "S1_冷冻泵"}, {"val_trait", "3"},
                                                {"out_of_contact", "中断"}, {"attrib", "9"}},
         {{{"yc_nm", "S1_温度"}, {"outmax_evt", "过高"}, {"outmin_evt", "过低"}}},
         {{{"yx_nm", "S1_门"}, {"evt_01", "开"}, {"evt_10", "关"}}}},
        {"a name equal to the prefix", "MANUAL", "S1_", {{"equip_nm", "S1_"}}, {{{"yc_nm", "S1_"}}}, {}},
        {"times: empty, unparsable, valid, rolling over", "DOWN", "",
         {},
         {{{"safe_bgn", ""}, {"safe_end", "08:00"}},
          {{"safe_bgn", "2024-05-06 08:00:00"}, {"safe_end", "2023-02-30 10:00:00"}}},
         {{{"safe_bgn", "2024-5-6 7:8:9"}, {"safe_end", "2024/05/06 08:00:00"}}}},
        {"floats that round apart", "DUAL", "",
         {},
         {{{"val_max", "0.615"}, {"val_min", "-0.005"}, {"restore_max", "2.675"},
           {"restore_min", "1.005"}, {"curve_rcd", "7"}}},
         {}},
        {"a level beyond a byte, negative times", "UP", "",
         {},
         {{{"lvl_level", "300"}, {"alarm_acceptable_time", "-5"}, {"set_no", "4"}}},
         {{{"level_r", "300"}, {"level_d", "2"}, {"alarm_repeat_time", "-1"}, {"set_no_r", "9"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyDriverTables(db);
        StationRow(db, 7, {{"cfgsynchrmode", c.mode}, {"varprefix", c.prefix}});
        Equip(1, c.equip);
        uint32_t n = 0;
        for (const Columns& row : c.ycs) {
            Columns columns{{"sta_n", "1"}, {"equip_no", "1"}, {"yc_no", std::to_string(++n)},
                            {"main_instruction", "7"}, {"minor_instruction", std::to_string(n - 1)}};
            columns.insert(columns.end(), row.begin(), row.end());
            InsertRow(db, "ycp", columns);
        }
        n = 0;
        for (const Columns& row : c.yxs) {
            Columns columns{{"sta_n", "1"}, {"equip_no", "1"}, {"yx_no", std::to_string(++n)},
                            {"main_instruction", "7"}, {"minor_instruction", std::to_string(n - 1)}};
            columns.insert(columns.end(), row.begin(), row.end());
            InsertRow(db, "yxp", columns);
        }
        StationRig rig;
        CEquipBase* e = rig.Load(1);
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(e->Initialised());
        Json::Value sim = rig.SimKeys(1, c.prefix, 1);
        for (const char* key : kKeys)
            EXPECT_EQ(KeysOf(*e)[key].asUInt(), sim[key].asUInt()) << key;
        // Every point key of a kind the equipment has was computed.
        const bool has[] = {true, true, !c.ycs.empty(), !c.ycs.empty(), !c.yxs.empty(),
                            !c.yxs.empty()};
        for (size_t k = 1; k < 6; ++k)
            EXPECT_EQ(sim[kKeys[k]].asUInt() != 0xFFFFu, has[k]) << kKeys[k];
        EXPECT_EQ(e->YCCount(), c.ycs.size());
        EXPECT_EQ(e->YXCount(), c.yxs.size());
    }
}

TEST_F(EquipLoad, WithoutSynchronisationModeTheKeysStayUnset)
{
    StationRow(db, 7, {{"cfgsynchrmode", "up"}, {"cfgsynchrgrade", "STRONG"}});  // "up": none
    Equip(1);
    InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", "1"}, {"yc_no", "1"}, {"main_instruction", "7"}});
    StationRig rig;
    CEquipBase* e = rig.Load(1);
    ASSERT_NE(e, nullptr);
    Json::Value sim = rig.SimKeys(1, "", 0);
    for (const char* key : kKeys) {
        EXPECT_EQ(KeysOf(*e)[key].asUInt(), 0xFFFFu) << key;
        EXPECT_EQ(sim[key].asUInt(), 0xFFFFu) << key;
    }
}

TEST_F(EquipLoad, PointsTimesAndTheStationRead)
{
    StationRow(db, 7);
    Equip(1, {{"communication_time_param", "100/2"}, {"equip_addr", "3x"}});
    Equip(2, {{"communication_time_param", "1000/10"}, {"remote_addr", ""}});
    InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", "1"}, {"yc_no", "2"}, {"val_min", "10"},
                          {"val_max", "30"}, {"main_instruction", "7"}, {"minor_instruction", "5"}});
    InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", "1"}, {"yc_no", "1"}, {"val_min", "0"},
                          {"val_max", "8"}, {"val_trait", "1"}, {"main_instruction", "7"},
                          {"minor_instruction", "4"}});
    InsertRow(db, "yxp", {{"sta_n", "1"}, {"equip_no", "1"}, {"yx_no", "1"}, {"level_r", "1"},
                          {"level_d", "3"}, {"main_instruction", "7"}, {"minor_instruction", "9"}});
    StationRig rig;
    CEquipBase* one = rig.Load(1);
    CEquipBase* two = rig.Load(2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->RetryIntervalMs(), 400u);  // raised to the least
    EXPECT_EQ(one->FailThreshold(), 4u);
    EXPECT_EQ(two->RetryIntervalMs(), 1000u);
    EXPECT_EQ(two->FailThreshold(), 10u);
    EXPECT_EQ(one->MirrorSlot(), 3u);
    EXPECT_EQ(one->RemoteStaNo(), 7u);
    // Values before anything was read: the records' defaults in yc_no order, YX 1 where
    // level_r < level_d.
    EXPECT_EQ(one->YCValues(), (std::vector<float>{12, 20}));
    EXPECT_EQ(one->YXValues(), (std::vector<uint8_t>{1}));
    // Without remote_addr and points the equipment reads no station and counts in none.
    EXPECT_EQ(two->CountedStation(), nullptr);
    EXPECT_EQ(rig.bench.station->LocalEquipCount(), 1u);
}

// Fault mended: the count was raised on the station of remote_addr and lowered on the station
// of the last point's main instruction; one count wrapped, the other never reached 0.
TEST_F(EquipLoad, ReleaseLowersTheStationItRaised)
{
    StationRow(db, 7);
    Equip(1);  // remote_addr 7, its point names station 8
    Equip(2, {{"remote_addr", "8"}});
    InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", "1"}, {"yc_no", "1"},
                          {"main_instruction", "8"}, {"minor_instruction", "0"}});
    StationRig rig;
    CEquipBase* one = rig.Load(1);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(rig.Load(2), nullptr);
    auto seven = rig.bench.mng.GetStation(7, false);
    auto eight = rig.bench.mng.GetStation(8, false);
    ASSERT_TRUE(seven && eight);
    EXPECT_EQ(one->RemoteStaNo(), 8u);  // it reads the mirror its points name
    EXPECT_EQ(seven->LocalEquipCount(), 1u);
    EXPECT_EQ(eight->LocalEquipCount(), 1u);

    // Initialised again: still counted once.
    std::vector<CEquipBase*> list{one};
    one->Release();
    rig.channel->InitEquips(&list);
    EXPECT_EQ(seven->LocalEquipCount(), 1u);

    // Removed: station 7 has no equipment left and goes; station 8 keeps its one.
    EXPECT_TRUE(rig.channel->AddSetParm(1, "EQUIPCONF", "RMV_EQUIP", ""));
    EXPECT_FALSE(rig.channel->HasEquip(1));
    EXPECT_EQ(seven->LocalEquipCount(), 0u);
    EXPECT_EQ(rig.bench.mng.GetStation(7, false), nullptr);
    EXPECT_EQ(eight->LocalEquipCount(), 1u);
    EXPECT_TRUE(rig.channel->AddSetParm(2, "EQUIPCONF", "RMV_EQUIP", ""));
    EXPECT_EQ(eight->LocalEquipCount(), 0u);
}

// Fault mended: a row was read by its number alone, so another station's equipment of the
// same number could be taken.
TEST_F(EquipLoad, ARowIsReadByStationAndNumber)
{
    StationRow(db, 7);
    InsertRow(db, "equip", {{"sta_n", "0"}, {"equip_no", "5"}, {"equip_nm", "别站设备"},
                            {"remote_addr", "7"}, {"communication_time_param", "1000/4"}});
    Equip(5);
    InsertRow(db, "equip", {{"sta_n", "2"}, {"equip_no", "6"}, {"equip_nm", "别站设备"}});
    StationRig rig;
    CEquipBase* five = rig.Load(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->GetStaNo(), 1u);
    EXPECT_EQ(five->GetEquipName(), "设备5");
    EXPECT_EQ(rig.Load(6), nullptr);  // only station 2 has it
    EXPECT_EQ(rig.Load(5), nullptr);  // the channel holds it already
}

TEST_F(EquipLoad, BadRowsGetTheirFallbacks)
{
    StationRow(db, 7);
    Equip(1, {{"communication_time_param", "1000"}, {"option", "{not json"}});
    Equip(2, {{"remote_addr", "seven"}, {"equip_addr", "first"}, {"option", R"({"debug":true})"}});
    Equip(3, {{"communication_time_param", "1/2/3"}});
    StationRig rig;
    CEquipBase* one = rig.Load(1);
    CEquipBase* two = rig.Load(2);
    CEquipBase* three = rig.Load(3);
    ASSERT_TRUE(one && two && three);
    EXPECT_FALSE(one->Initialised());  // never refreshed; tried again at each visit
    EXPECT_FALSE(one->Debug());
    EXPECT_FALSE(three->Initialised());
    EXPECT_TRUE(two->Initialised());
    EXPECT_TRUE(two->Debug());
    EXPECT_EQ(two->RemoteStaNo(), 0u);
    EXPECT_EQ(two->MirrorSlot(), 0u);
    rig.Visit(6);
    EXPECT_EQ(rig.rec.statuses(1).size(), 0u);
    EXPECT_EQ(rig.rec.statuses(3).size(), 0u);
}

}  // namespace
}  // namespace farstation_test
