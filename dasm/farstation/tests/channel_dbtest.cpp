// Channels and their equipment against the private database: rows of one port share a
// channel, commands for an equipment (debug switches in any case, a forced synchronisation
// and its refusal, a command for the station, removal), an update that rebuilds the
// equipment in place with its state, and a removal while the scan thread runs.
#include <gtest/gtest.h>

#include "common/module_app.h"
#include "driver_entry.h"
#include "equip_base.h"
#include "equip_load.h"
#include "link_args.h"
#include "remote_station_mng.h"
#include "station_rig.h"

namespace farstation_test {
namespace {

using namespace std::chrono_literals;
using farstation::CCommunication;
using farstation::CEquipBase;
using kel::test::TestDb;
using kel::test::waitFor;

class Channel : public ::testing::Test {
protected:
    void SetUp() override { EmptyDriverTables(db); }

    void Equip(uint32_t no, const std::string& local, const Columns& more = {})
    {
        Columns columns{{"sta_n", "1"}, {"equip_no", std::to_string(no)},
                        {"equip_nm", "设备" + std::to_string(no)},
                        {"communication_drv", getApp()->GetModuleName()}, {"local_addr", local},
                        {"remote_addr", "7"}, {"equip_addr", std::to_string(no - 1)},
                        {"communication_time_param", "1000/4"}};
        InsertRow(db, "equip", Merged(columns, more));
    }

    TestDb db;
};

TEST_F(Channel, RowsOfOnePortShareAChannel)
{
    const std::string p = std::to_string(freeUdpPort()), q = std::to_string(freeUdpPort());
    Equip(1, p);
    Equip(2, q);
    Equip(3, p, {{"option", R"({"type":"door"})"}});
    Equip(4, p, {{"communication_drv", "libmockfeed.so"}});  // another driver's
    auto stations = std::make_shared<farstation::CRemoteStationMng>(1);
    farstation::CCommMng mgr;
    farstation::LoadEquipment(mgr, stations, 1);
    ASSERT_EQ(mgr.LinkCount(), 2u);
    CCommunication* first = mgr.find([&](const CCommunication& c) { return c.BeLink(p); });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->EquipCount(), 2u);
    EXPECT_TRUE(first->HasEquip(1) && first->HasEquip(3));
    EXPECT_FALSE(first->HasEquip(4));
    EXPECT_EQ(first->LocalPort(), static_cast<uint16_t>(std::stoi(p)));
    EXPECT_TRUE(first->HasSocket());
    // The door controller knows the time of the newest door record (none: three days back).
    CEquipBase* door = first->GetEquipByEquipNo(3);
    EXPECT_TRUE(door->IsDoorGuard());
    EXPECT_FALSE(first->GetEquipByEquipNo(1)->IsDoorGuard());
    EXPECT_LT(door->LatestDoorRecTime(), CTime() - CTimeSpan(2, 0, 0, 0));
}

TEST_F(Channel, CommandsForAnEquipment)
{
    StationRow(db, 7);
    Equip(1, "x");
    StationRig rig;
    CEquipBase* e = rig.Load(1);
    ASSERT_NE(e, nullptr);
    CCommunication& ch = *rig.channel;

    EXPECT_TRUE(ch.AddSetParm(1, "DebugOn", "", ""));
    EXPECT_TRUE(e->Debug());
    EXPECT_TRUE(ch.AddSetParm(1, "debugoff", "", ""));
    EXPECT_FALSE(e->Debug());
    EXPECT_TRUE(ch.AddSetParm(1, "DEBUG", "", ""));  // no debug word: goes to the station
    EXPECT_FALSE(ch.AddSetParm(2, "DEBUGON", "", ""));

    EXPECT_TRUE(ch.AddSetParm(1, "Synchronization", "up", ""));
    EXPECT_EQ(rig.bench.station->ForcedSynchr(), 1);
    EXPECT_TRUE(rig.rec.events().empty());
    EXPECT_TRUE(ch.AddSetParm(1, "synchronization", "SIDEWAYS", ""));
    EXPECT_EQ(rig.bench.station->ForcedSynchr(), 0);
    ASSERT_EQ(rig.rec.events().size(), 1u);
    EXPECT_EQ(rig.rec.events()[0].code, 30u);
    EXPECT_EQ(rig.rec.events()[0].equip, 1u);
    EXPECT_EQ(rig.rec.events()[0].text,
              "!!!Error SetParm, Command Not Support [synchronization] [SIDEWAYS]");

    // Commands for the station wait in its queue, addressed by the equipment's slot.
    EXPECT_TRUE(ch.AddSetParm(1, "SETC", "3", "21.5"));
    EXPECT_EQ(rig.bench.station->SetParmQueue().Count(), 2u);  // with "DEBUG" above
    // "AsSyn" waits in the channel's queue for the scan thread.
    EXPECT_TRUE(ch.AddSetParm(1, "AsSyn", "UpdateMember", ""));
    EXPECT_EQ(ch.QueuedCommands(), 1u);
}

TEST_F(Channel, AnUpdateRebuildsTheEquipmentInPlaceWithItsState)
{
    StationRow(db, 7);
    Equip(1, "x");
    InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", "1"}, {"yc_no", "1"},
                          {"main_instruction", "7"}, {"minor_instruction", "0"}});
    StationRig rig;
    CEquipBase* e = rig.Load(1);
    ASSERT_NE(e, nullptr);
    rig.Announce(1, {{1, 0}}, {rig.Identity(1)});
    rig.Status({0});
    rig.Values(0, {42}, 0, {});
    rig.Visit();
    ASSERT_EQ(rig.rec.statuses(1), std::vector<unsigned>{0});

    // A change outside what the driver keeps: the same object stays.
    db.exec("UPDATE equip SET related_pic='a.png', equip_nm='新名' WHERE equip_no=1");
    EXPECT_TRUE(rig.channel->AddSetParm(1, "EQUIPCONF", "UPDATE_EQUIP",
                                        R"([{"sta_n":1,"equip_no":1,"update":{"related_pic":"a.png"}}])"));
    EXPECT_EQ(rig.channel->GetEquipByEquipNo(1), e);

    // A renumbering: rebuilt from the row under its new number, with the state of the old
    // one (the next refresh reports nothing new) and still counted once in its station.
    db.exec("UPDATE equip SET equip_no=5 WHERE equip_no=1");
    db.exec("UPDATE ycp SET equip_no=5 WHERE equip_no=1");
    EXPECT_TRUE(rig.channel->AddSetParm(1, "EQUIPCONF", "UPDATE_EQUIP",
                                        R"([{"sta_n":1,"equip_no":1,"update":{"equip_no":5}}])"));
    EXPECT_FALSE(rig.channel->HasEquip(1));
    CEquipBase* fresh = rig.channel->GetEquipByEquipNo(5);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetEquipName(), "新名");
    EXPECT_TRUE(fresh->Initialised());
    EXPECT_EQ(fresh->CommState(), 0u);
    EXPECT_EQ(fresh->YCValues(), std::vector<float>{42});
    EXPECT_EQ(rig.bench.station->LocalEquipCount(), 1u);
    EXPECT_EQ(rig.channel->GetEquipByStaAddr(7, 0), fresh);
}

TEST_F(Channel, ARemovalWhileRunningStopsTheRefreshAtOnce)
{
    StationRow(db, 7);
    Equip(1, "x");
    Equip(2, "x");
    StationRig rig;
    ASSERT_NE(rig.Load(1), nullptr);
    ASSERT_NE(rig.Load(2), nullptr);
    rig.channel->Start();
    ASSERT_TRUE(waitFor([&] { return rig.channel->TickMs() != 0; }, 5s));
    EXPECT_EQ(rig.channel->TickMs(), 200u);  // 400 ms default period, two equipment
    EXPECT_TRUE(rig.channel->AddSetParm(1, "EQUIPCONF", "RMV_EQUIP", ""));
    EXPECT_TRUE(rig.channel->isRemoving(1) || !rig.channel->HasEquip(1));
    EXPECT_TRUE(waitFor([&] { return !rig.channel->HasEquip(1); }, 5s));
    EXPECT_FALSE(rig.channel->isRemoving(1));
    EXPECT_TRUE(rig.channel->HasEquip(2));
    rig.channel->Stop();
    EXPECT_FALSE(rig.channel->isStarted());
    // Stopped: a removal runs at once on the caller's thread.
    EXPECT_TRUE(rig.channel->AddSetParm(2, "EQUIPCONF", "RMV_EQUIP", ""));
    EXPECT_EQ(rig.channel->EquipCount(), 0u);
    EXPECT_EQ(rig.bench.mng.GetStation(7, false), nullptr);  // its last equipment went
}

}  // namespace
}  // namespace farstation_test
