// The configuration comparison of local equipment with what station 7 announced: grades
// NORMAL and STRONG, YC counts with equal and unequal equipment counts, a record of another
// equipment (16), records shorter than 24 bytes refused, the hold of a station's following
// equipment in the scan pass, the count difference reported once per appearance, and the
// synchronisation the round step and a forced request ask of the station services.
#include <gtest/gtest.h>

#include "equip_base.h"
#include "link_args.h"
#include "remote_station_mng.h"
#include "station_rig.h"
#include "station_services.h"

namespace farstation_test {
namespace {

using farstation::CEquipBase;
using farstation::CRemoteStation;
using kel::test::TestDb;

class Compare : public ::testing::Test {
protected:
    void SetUp() override { EmptyDriverTables(db); }

    // Equipment no at slot of station sta with one YC and one YX at the given indices.
    void Equip(uint32_t no, uint32_t slot, uint32_t sta = 7, uint32_t index = 0)
    {
        const std::string n = std::to_string(no), s = std::to_string(sta), i = std::to_string(index);
        InsertRow(db, "equip", {{"sta_n", "1"}, {"equip_no", n}, {"equip_nm", "设备" + n},
                                {"remote_addr", s}, {"equip_addr", std::to_string(slot)},
                                {"communication_time_param", "1000/4"}});
        InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", n}, {"yc_no", "1"}, {"yc_nm", "温度"},
                              {"main_instruction", s}, {"minor_instruction", i}});
        InsertRow(db, "yxp", {{"sta_n", "1"}, {"equip_no", n}, {"yx_no", "1"}, {"yx_nm", "门"},
                              {"main_instruction", s}, {"minor_instruction", i}});
    }

    // Station 7 in grade STRONG, whose equipment numbers are the local ones less 100, with
    // equipment 101 at slot 0.
    void OffsetStation()
    {
        StationRow(db, 7, {{"cfgsynchrmode", "UP"}, {"cfgsynchrgrade", "STRONG"}, {"eqpnoinc", "100"}});
        Equip(101, 0);
    }

    TestDb db;
};

std::vector<kel::test::Call> EventsOf(kel::test::Recorder& rec, unsigned code)
{
    std::vector<kel::test::Call> out;
    for (const kel::test::Call& c : rec.events()) {
        if (c.code == code)
            out.push_back(c);
    }
    return out;
}

TEST_F(Compare, NormalComparesThreeKeysStrongAllSix)
{
    for (const char* grade : {"NORMAL", "STRONG"}) {
        SCOPED_TRACE(grade);
        EmptyDriverTables(db);
        StationRow(db, 7, {{"cfgsynchrmode", "MANUAL"}, {"cfgsynchrgrade", grade}});
        Equip(1, 0);
        StationRig rig;
        CEquipBase* e = rig.Load(1);
        ASSERT_NE(e, nullptr);
        CRemoteStation& st = *rig.bench.station;
        Json::Value record = rig.Identity(1);
        rig.Announce(1, {{1, 1}}, {record});
        EXPECT_EQ(st.CompareEquipCfg(*e), 0);

        // Only the attribute key differs: a difference for STRONG alone.
        record["attr_key"] = record["attr_key"].asUInt() ^ 1;
        rig.Announce(1, {{1, 1}}, {record});
        const bool strong = std::string(grade) == "STRONG";
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(st.CompareEquipCfg(*e), strong ? 1 : 0);
        EXPECT_EQ(e->GetCfgMatching(), strong ? 0 : 1);
        std::vector<kel::test::Call> notices = EventsOf(rig.rec, 25);
        ASSERT_EQ(notices.size(), strong ? 1u : 0u);  // raised once per fall
        if (strong) {
            EXPECT_EQ(notices[0].text, "\"设备1\"远程站配置与本站配置有差异");
        }

        // A differing name key is a difference for both.
        record["name_key"] = record["name_key"].asUInt() ^ 1;
        rig.Announce(1, {{1, 1}}, {record});
        EXPECT_EQ(st.CompareEquipCfg(*e), 1);
    }
}

TEST_F(Compare, YCCountsCountOnlyWhileTheEquipmentCountsAgree)
{
    for (uint32_t announced : {2u, 3u}) {
        SCOPED_TRACE(announced);
        EmptyDriverTables(db);
        StationRow(db, 7, {{"cfgsynchrmode", "UP"}, {"cfgsynchrgrade", "NORMAL"}});
        Equip(1, 0);
        Equip(2, 1, 7, 1);
        StationRig rig;
        CEquipBase* e = rig.Load(1);
        ASSERT_NE(rig.Load(2), nullptr);
        CRemoteStation& st = *rig.bench.station;
        std::vector<Json::Value> records{rig.Identity(1), rig.Identity(2)};
        rig.Announce(announced, {{3, 1}, {1, 1}}, records);
        const int expected = announced == 2 ? 4 : 0;
        EXPECT_EQ(st.CompareEquipCfg(*e), expected);
        EXPECT_EQ(st.CompareEquipCfg(*e), expected);
        EXPECT_EQ(e->GetYCMatching(), announced == 2 ? 0 : 1);
        std::vector<kel::test::Call> notices = EventsOf(rig.rec, 25);
        if (announced == 2) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].equip, 1u);
            EXPECT_EQ(notices[0].text, "\"设备1\"远程站遥测数3不等于本站配置的遥测数1");
            // Agreeing again: the flag rises without a word.
            rig.Announce(2, {{1, 1}, {1, 1}}, records);
            EXPECT_EQ(st.CompareEquipCfg(*e), 0);
            EXPECT_EQ(e->GetYCMatching(), 1);
            EXPECT_EQ(EventsOf(rig.rec, 25).size(), 1u);
        } else {
            EXPECT_TRUE(notices.empty());
        }
    }
}

TEST_F(Compare, ARecordOfAnotherEquipmentGivesSixteenAlone)
{
    OffsetStation();
    StationRig rig;
    CEquipBase* e = rig.Load(101);
    ASSERT_NE(e, nullptr);
    CRemoteStation& st = *rig.bench.station;
    Json::Value record = rig.Identity(101, "", 1, 100);  // the station's 1 + offset 100
    rig.Announce(1, {{2, 1}}, {record});
    EXPECT_EQ(st.CompareEquipCfg(*e), 4);
    ASSERT_EQ(e->GetYCMatching(), 0);

    record["equip_no"] = 5;
    rig.Announce(1, {{1, 1}}, {record});
    EXPECT_EQ(st.CompareEquipCfg(*e), 16);
    EXPECT_EQ(e->GetYCMatching(), 0);  // left as it was
    EXPECT_EQ(e->GetCfgMatching(), 1);
}

TEST_F(Compare, AnIdentityRecordShorterThanItsTwentyFourBytesIsRefused)
{
    // The YX keys sit at bytes 20 to 23, so no shorter record is read at all. Each length is
    // handed over in a buffer of exactly that size, so a read past it is a fault of its own.
    OffsetStation();
    StationRig rig;
    CEquipBase* e = rig.Load(101);
    ASSERT_NE(e, nullptr);
    rig.Announce(1, {{1, 1}}, {rig.Identity(101, "", 1, 100)});
    uint8_t record[farstation::EquipIdentity::kSize + 8] = {};
    ASSERT_EQ(rig.bench.station->GetEquipDistinguishCode(0, record, sizeof record), 24);
    for (uint16_t len = 0; len <= 24; ++len) {
        SCOPED_TRACE(len);
        const std::vector<uint8_t> exact(record, record + len);
        const bool whole = len == 24;
        EXPECT_EQ(e->SameDistinguishCode(exact.data(), len, 0), whole);
        EXPECT_EQ(e->SameDistinguishCode(exact.data(), len, 1), whole);
        EXPECT_EQ(e->SameDistinguishEquipNo(exact.data(), len, 100), whole);
    }
}

// The first equipment's YC count differs: it is not refreshed, nor is the station's next
// equipment in that round; the equipment of another station is.
TEST_F(Compare, AMismatchHoldsTheStationsFollowingEquipment)
{
    StationRow(db, 7, {{"cfgsynchrmode", "UP"}, {"cfgsynchrgrade", "NORMAL"}});
    Equip(1, 0);
    Equip(2, 1, 7, 1);
    Equip(3, 0, 9);  // station 9, whose datagrams the simulator sends under that number
    StationRig rig;
    for (uint32_t no : {1, 2, 3})
        ASSERT_NE(rig.Load(no), nullptr);
    std::vector<Json::Value> records{rig.Identity(1), rig.Identity(2)};
    rig.Announce(2, {{3, 1}, {1, 1}}, records);
    rig.Status({0, 0});
    rig.Values(0, {21.5, 22.5}, 0, {1, 0});
    const Json::Value nine = J({{"sta", 9}});
    rig.bench.Send("sizes", With(nine, {{"equip_count", 1}, {"yc_total", 1}, {"yx_total", 1},
                                        {"counts", Pairs({{1, 1}})}}));
    rig.bench.Send("identity", With(nine, {{"equip_count", 1}, {"records", [&] {
                                                Json::Value l(Json::arrayValue);
                                                l.append(rig.Identity(3, "", 0));
                                                return l;
                                            }()}}));
    rig.bench.Send("status", With(nine, {{"first_slot", 0}, {"states", UIntArray({0})}}));
    for (int i = 0; i < 2; ++i) {
        rig.bench.Send("yc", With(nine, {{"first_index", 0}, {"values", Floats({5})}}));
        rig.bench.Send("yx", With(nine, {{"first_index", 0}, {"states", UIntArray({1})}}));
    }

    rig.Visit(6);  // two rounds
    EXPECT_TRUE(rig.rec.yc(1).empty());
    EXPECT_TRUE(rig.rec.yc(2).empty());
    EXPECT_EQ(rig.rec.yc(3).size(), 2u);
    EXPECT_EQ(rig.rec.statuses(3), std::vector<unsigned>{0});

    // The station agrees again: the next round refreshes both.
    rig.Announce(2, {{1, 1}, {1, 1}}, records);
    rig.Visit(3);
    ASSERT_EQ(rig.rec.yc(1).size(), 1u);
    EXPECT_EQ(rig.rec.yc(1)[0].yc, std::vector<float>{21.5f});
    ASSERT_EQ(rig.rec.yc(2).size(), 1u);
    EXPECT_EQ(rig.rec.yc(2)[0].yc, std::vector<float>{22.5f});
}

// The synchronisation the station services are asked for.
class RecordingServices : public farstation::CStationServices {
public:
    void CfgSynchrUp(farstation::CRemoteStationMng&, const std::shared_ptr<CRemoteStation>& station,
                     bool force) override
    {
        calls.push_back("up " + std::to_string(station->StaNo()) + (force ? " forced" : ""));
    }
    void CfgSynchrDown(farstation::CRemoteStationMng&, const std::shared_ptr<CRemoteStation>& station,
                       bool force) override
    {
        calls.push_back("down " + std::to_string(station->StaNo()) + (force ? " forced" : ""));
    }
    std::vector<std::string> calls;
};

// The station announces three equipment where two are configured: from the round after, the
// station is held, message 108 comes once, and the round step asks for an upload (mode UP);
// a forced download runs at the station's next visit.
TEST_F(Compare, ACountDifferenceHoldsTheStationAndIsReportedOnce)
{
    StationRow(db, 7, {{"cfgsynchrmode", "UP"}, {"cfgsynchrgrade", "NORMAL"}});
    Equip(1, 0);
    Equip(2, 1, 7, 1);
    StationRig rig;
    auto services = std::make_shared<RecordingServices>();
    rig.bench.mng.SetServices(services);
    ASSERT_NE(rig.Load(1), nullptr);
    ASSERT_NE(rig.Load(2), nullptr);
    std::vector<Json::Value> records{rig.Identity(1), rig.Identity(2)};
    rig.Announce(3, {{1, 1}, {1, 1}}, records);
    rig.Status({0, 0});
    rig.Values(0, {1, 2}, 0, {0, 0});

    rig.Visit(2);  // first round: the round start sets every pending byte to 2
    EXPECT_EQ(rig.bench.station->GetEquipSynchrTmp(-1), 2);
    EXPECT_TRUE(rig.rec.yc(1).empty());
    EXPECT_TRUE(rig.rec.yc(2).empty());
    EXPECT_TRUE(services->calls.empty());
    rig.Visit(6);
    std::vector<kel::test::Call> notices = EventsOf(rig.rec, 25);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].equip, 0u);
    EXPECT_EQ(notices[0].sta, 1u);
    EXPECT_EQ(notices[0].text, "\"站7\"远程站设备数与本站不一致，本站设备数2，远程站设备数3");
    EXPECT_EQ(services->calls, (std::vector<std::string>{"up 7", "up 7", "up 7"}));
    EXPECT_TRUE(rig.rec.yc(1).empty());

    services->calls.clear();
    EXPECT_EQ(rig.bench.station->DrawForceSynChrCmd("down"), 1);
    rig.Visit(1);
    EXPECT_EQ(services->calls, (std::vector<std::string>{"up 7", "down 7 forced"}));
    EXPECT_EQ(rig.bench.station->ForcedSynchr(), 0);
}

}  // namespace
}  // namespace farstation_test
