// The configuration synchronisation of station 7 against the private database: a stored
// upload tells the core what it removed, updated and added ("EQUIPCONF", in that order; a
// partial one also the renumbered rows above it), leaves another driver's equipment alone,
// and tells nothing when the write fails (old rows kept, message 117) or another run waits;
// without the core's event function only the failure is still logged;
// the scan rounds ask the relay for the station's configuration (mode UP, a count
// difference) and hand it the local one (mode DOWN, a key difference), which the station
// simulator fetches over HTTP and whose fetch mutes the station for 900 s; a forced upload
// without differences asks nothing.
#include <gtest/gtest.h>

#include "cfg_synchr.h"
#include "common/equip_conf_items.h"
#include "common/module_app.h"
#include "common/module_frame.h"
#include "dasm/common/driver_callbacks.h"
#include "httpkit/http_types.h"
#include "link_args.h"
#include "relay_services.h"
#include "remote_proxy.h"
#include "remote_station_mng.h"
#include "station_datagram.h"
#include "station_rig.h"

namespace farstation_test {
namespace {

using namespace std::chrono_literals;
using farstation::CRemoteStation;
using kel::test::RaisedCommand;
using kel::test::Recorder;
using kel::test::TestDb;

const char kOtherDriver[] = "libother.so";

class CfgSynchr : public ::testing::Test {
protected:
    void SetUp() override
    {
        EmptyDriverTables(db);
        db.truncate({"setparm", "bms_floor"});
        db.exec("DROP TRIGGER IF EXISTS cfg_synchr_refuse");
        fpUpSetParam = &Recorder::UpSetParam;
    }
    void TearDown() override
    {
        db.exec("DROP TRIGGER IF EXISTS cfg_synchr_refuse");
        fpUpSetParam = nullptr;
    }

    // The station's row, then the rig (its station reads the row) heard once, so it knows
    // the port its equipment rows name.
    void Rig(const char* mode)
    {
        StationRow(db, 7, {{"cfgsynchrmode", mode}, {"cfgsynchrgrade", "NORMAL"}});
        rig = std::make_unique<StationRig>();
        rig->Status({0});
        station = rig->bench.station;
    }
    // Equipment no of station 7 at slot with one YC and one YX.
    void Equip(uint32_t no, uint32_t slot, const std::string& drv = "")
    {
        const std::string n = std::to_string(no), s = std::to_string(slot);
        InsertRow(db, "equip", {{"sta_n", "1"}, {"equip_no", n}, {"equip_nm", "设备" + n},
                                {"communication_drv", drv.empty() ? Module() : drv},
                                {"local_addr", std::to_string(rig->bench.port)},
                                {"remote_addr", "7"}, {"equip_addr", s},
                                {"communication_time_param", "1000/4"}});
        InsertRow(db, "ycp", {{"sta_n", "1"}, {"equip_no", n}, {"yc_no", "1"}, {"yc_nm", "温度"},
                              {"main_instruction", "7"}, {"minor_instruction", s}});
        InsertRow(db, "yxp", {{"sta_n", "1"}, {"equip_no", n}, {"yx_no", "1"}, {"yx_nm", "门"},
                              {"main_instruction", "7"}, {"minor_instruction", s}});
    }
    // Equipment 1 and 2 loaded on the rig's channel, and a relay for its manager that the
    // test answers through the relay's route handlers. Started, it serves on a free port of
    // the loopback address: never the driver's 6660, which a gateway on this machine may hold.
    std::shared_ptr<farstation::RemoteProxy> TwoEquipmentWithRelay(const char* mode)
    {
        Rig(mode);
        Equip(1, 0);
        Equip(2, 1);
        EXPECT_NE(rig->Load(1), nullptr);
        EXPECT_NE(rig->Load(2), nullptr);
        farstation::RemoteProxy::Options o;
        o.address = "127.0.0.1";
        o.port = 0;
        o.clock = rig->bench.clock.fn();
        auto proxy = std::make_shared<farstation::RemoteProxy>(o);
        rig->bench.mng.SetServices(std::make_shared<farstation::CRelayServices>(proxy));
        return proxy;
    }
    static std::string Module() { return getApp()->GetModuleName(); }
    void Reply(const std::string& text, uint8_t bits)
    {
        farstation::CfgUploadReply(*rig->bench.mng.CfgGate(), *station, text, bits);
    }
    // The commands raised, as "minor [numbers]" after checking their fixed parts.
    std::vector<std::string> Commands()
    {
        std::vector<std::string> out;
        for (const RaisedCommand& c : rig->rec.commands()) {
            EXPECT_EQ(c.type, 0u);
            EXPECT_EQ(c.user, "");
            EXPECT_EQ(c.sta, 1u);
            EXPECT_EQ(c.target, 0u);
            EXPECT_EQ(c.main, "EQUIPCONF");
            Json::Value items;
            EXPECT_TRUE(ParseEquipConfItems(c.value, items)) << c.value;
            std::string numbers;
            std::vector<std::pair<unsigned, unsigned>> pairs;
            for (const Json::Value& item : items) {
                numbers += (numbers.empty() ? "" : ",") + item["equip_no"].asString();
                pairs.emplace_back(1, item["equip_no"].asUInt());
            }
            EXPECT_EQ(c.value, makeEquipConfItems(pairs));
            out.push_back(c.minor + " " + numbers);
        }
        return out;
    }
    // The station-level notices (event 25 of equipment 0 of the gateway's station).
    std::vector<std::string> Notices()
    {
        std::vector<std::string> out;
        for (const kel::test::Call& c : rig->rec.events()) {
            if (c.code == kEvtCfgNotice && c.equip == 0) {
                EXPECT_EQ(c.sta, 1u);
                out.push_back(c.text);
            }
        }
        return out;
    }
    std::string Column(const std::string& sql) { return db.scalar(sql).value_or("NULL"); }
    std::string Addresses()
    {
        return Column("SELECT GROUP_CONCAT(equip_no,':',equip_addr ORDER BY equip_no) FROM equip "
                      "WHERE communication_drv='" + Module() + "'");
    }

    TestDb db;
    std::unique_ptr<StationRig> rig;
    std::shared_ptr<CRemoteStation> station;
};

const char kUploadPack[] = R"({"AllEquipCfgPack":[
    {"equip_no":12,"equip_nm":"十二","ycs":[{"yc_no":1}]},
    {"equip_no":10,"equip_nm":"十"},
    {"equip_no":20,"equip_nm":"theirs"}]})";

TEST_F(CfgSynchr, StoredUploadTellsTheCoreRemovedUpdatedAdded)
{
    Rig("UP");
    Equip(10, 0);
    Equip(11, 1);
    Equip(20, 2, kOtherDriver);
    rig->rec.clear();
    Reply(kUploadPack, CRemoteStation::kEquipCountDiffers);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"RMV_EQUIP 11", "UPDATE_EQUIP 10",
                                                     "ADD_EQUIP 12"}));
    EXPECT_EQ(Notices(), std::vector<std::string>{"\"站7\"配置已同步上载更新"});
    EXPECT_EQ(Addresses(), "10:0,12:1");
    // Another driver's equipment of a number the package names stays as it was.
    EXPECT_EQ(Column("SELECT CONCAT(communication_drv,'/',equip_nm,'/',equip_addr) FROM equip "
                     "WHERE equip_no=20"),
              std::string(kOtherDriver) + "/设备20/2");
    EXPECT_FALSE(station->UploadBusy());

    // A partial package for a YC count difference: every written equipment counts as
    // replaced, and the renumbered rows above the lowest one are updated too.
    rig->rec.clear();
    Equip(11, 5);
    Equip(13, 6);
    Reply(R"({"EquipCfgPack":[{"equip_no":10},{"equip_no":12,"ycs":[{"yc_no":2}]}]})",
          CRemoteStation::kYCCountDiffers);
    EXPECT_EQ(Commands(), std::vector<std::string>{"UPDATE_EQUIP 10,11,12,13"});
    EXPECT_EQ(Addresses(), "10:0,11:1,12:2,13:3");

    // A key difference alone: the package's equipment only.
    rig->rec.clear();
    Reply(R"({"EquipCfgPack":[{"equip_no":13}]})", CRemoteStation::kCfgKeysDiffer);
    EXPECT_EQ(Commands(), std::vector<std::string>{"UPDATE_EQUIP 13"});
    // Without differences remembered nothing is reported, though the package is stored.
    rig->rec.clear();
    Reply(R"({"EquipCfgPack":[{"equip_no":13,"equip_nm":"新"}]})", 0);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Column("SELECT equip_nm FROM equip WHERE equip_no=13"), "新");
}

TEST_F(CfgSynchr, FailedOrOverlappingStoreTellsTheCoreNothing)
{
    Rig("UP");
    Equip(10, 0);
    Equip(11, 1);
    rig->rec.clear();
    // The renumbering is refused after the package was written.
    db.exec("CREATE TRIGGER cfg_synchr_refuse BEFORE UPDATE ON equip FOR EACH ROW "
            "IF NEW.equip_addr <> OLD.equip_addr THEN "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
    Reply(kUploadPack, CRemoteStation::kEquipCountDiffers);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Notices(), std::vector<std::string>{"\"站7\"配置同步上载更新失败"});
    EXPECT_EQ(Addresses(), "10:0,11:1");
    EXPECT_EQ(Column("SELECT GROUP_CONCAT(equip_nm ORDER BY equip_no) FROM equip"), "设备10,设备11");
    EXPECT_FALSE(station->UploadBusy());

    // Not a package: nothing touched, nothing said.
    rig->rec.clear();
    for (const char* text : {"", "not json", "[]", R"({"EquipCfgPack":{}})"})
        Reply(text, CRemoteStation::kEquipCountDiffers);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(Notices().empty());

    // Another run waits meanwhile: this one is stored, but only the last run tells the core.
    db.exec("DROP TRIGGER cfg_synchr_refuse");
    std::shared_ptr<farstation::CfgStoreGate> gate = rig->bench.mng.CfgGate();
    ++gate->runs;
    Reply(kUploadPack, CRemoteStation::kEquipCountDiffers);
    --gate->runs;
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(Notices(), std::vector<std::string>{"\"站7\"配置已同步上载更新"});
    EXPECT_EQ(Addresses(), "10:0,12:1,20:2");
}

TEST_F(CfgSynchr, WithoutTheEventFunctionAFailedStoreIsStillLoggedAStoredOneNot)
{
    Rig("UP");
    Equip(10, 0);
    Equip(11, 1);
    LogWatch log;
    // Each occurrence of the two notices among the lines logged since the last call.
    auto logged = [&] {
        log_warn("%s", "uploads stored");  // a warning flushes the lines before it
        const std::string fresh = log.Take();
        auto count = [&](const std::string& text) {
            size_t n = 0;
            for (size_t at = fresh.find(text); at != std::string::npos; at = fresh.find(text, at + 1))
                ++n;
            return n;
        };
        return std::make_pair(count("\"站7\"配置已同步上载更新"), count("\"站7\"配置同步上载更新失败"));
    };
    using Counts = std::pair<size_t, size_t>;
    logged();  // what earlier tests logged and had not flushed yet

    fpUpdateEquipEvent = nullptr;  // the core gave none
    db.exec("CREATE TRIGGER cfg_synchr_refuse BEFORE UPDATE ON equip FOR EACH ROW "
            "IF NEW.equip_addr <> OLD.equip_addr THEN "
            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
    Reply(kUploadPack, CRemoteStation::kEquipCountDiffers);
    EXPECT_EQ(logged(), (Counts{0, 1}));
    db.exec("DROP TRIGGER cfg_synchr_refuse");
    Reply(kUploadPack, CRemoteStation::kEquipCountDiffers);
    EXPECT_EQ(logged(), (Counts{0, 0}));
    EXPECT_EQ(Addresses(), "10:0,12:1,20:2");  // stored all the same

    // With the event function the stored upload is raised and logged.
    fpUpdateEquipEvent = &Recorder::UpdateEquipEvent;
    rig->rec.clear();
    Reply(kUploadPack, CRemoteStation::kEquipCountDiffers);
    EXPECT_EQ(logged(), (Counts{1, 0}));
    EXPECT_EQ(Notices(), std::vector<std::string>{"\"站7\"配置已同步上载更新"});
}

// The station's POST of its answer to the relay's upload body.
httpkit::Request UploadRequest(uint32_t identify, std::string body)
{
    return httpkit::Request("POST", "/upload", "/upload", {{"identify", std::to_string(identify)}},
                            std::move(body), "127.0.0.1", 1);
}

TEST_F(CfgSynchr, ModeUpAsksForTheWholeConfigurationOnACountDifference)
{
    auto proxy = TwoEquipmentWithRelay("UP");
    ASSERT_EQ(station->LocalEquipCount(), 2u);
    rig->Announce(3, {{1, 1}, {1, 1}, {0, 0}}, {rig->Identity(1), rig->Identity(2)});
    rig->bench.clock.Advance(8000);  // the first synchronisation 8 s after the station came
    rig->rec.clear();
    // Round 1 finds the count difference, round 2 confirms it, round 3 asks.
    rig->Visit(4);
    EXPECT_EQ(proxy->Queued(), 0u);
    rig->Visit(2);
    ASSERT_EQ(proxy->Queued(), 1u);
    // The request made the station's announcements forgotten.
    EXPECT_FALSE(station->SizesReceived());
    EXPECT_EQ(station->GetEquipSynchr(-1) & CRemoteStation::kComparedBits, 0);

    httpkit::Response res;
    proxy->HandlePost(UploadRequest(proxy->Identifies()[0],
                                    R"({"AllEquipCfgPack":[{"equip_no":1},{"equip_no":2},
                                        {"equip_no":3,"ycs":[{"yc_no":1}]}]})"),
                      res);
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"UPDATE_EQUIP 1,2", "ADD_EQUIP 3"}));
    EXPECT_EQ(Addresses(), "1:0,2:1,3:2");

    // A forced upload while no difference was found again asks nothing.
    EXPECT_EQ(station->DrawForceSynChrCmd("up"), 1);
    rig->Visit(1);
    EXPECT_EQ(station->ForcedSynchr(), 0);
    EXPECT_EQ(proxy->Queued(), 0u);
}

TEST_F(CfgSynchr, ModeDownHandsAKeyDifferenceToTheStationAndMutesIt)
{
    auto proxy = TwoEquipmentWithRelay("DOWN");
    ASSERT_EQ(station->LocalEquipCount(), 2u);
    // Served on a free port, so that the simulator fetches the body over HTTP.
    proxy->Start();
    ASSERT_TRUE(kel::test::waitFor([&] { return proxy->ServingPort() != 0; }, 10s));
    rig->bench.sim.Call(J({{"cmd", "relay"}, {"on", true}}));
    Json::Value other = rig->Identity(2);
    other["name_key"] = other["name_key"].asUInt() ^ 1u;  // the station names it otherwise
    rig->Announce(2, {{1, 1}, {1, 1}}, {rig->Identity(1), other});
    rig->bench.clock.Advance(8000);
    rig->rec.clear();
    rig->Visit(6);
    ASSERT_EQ(proxy->Queued(), 1u);
    EXPECT_TRUE(Notices().empty());

    // The announcement goes out as the channel's sending pass would send it; the station
    // fetches what it announces.
    std::vector<uint8_t> items;
    const unsigned count = station->SetParmQueue().ComposeSendBuf(items);
    ASSERT_EQ(count, 1u);
    const std::vector<uint8_t> datagram = farstation::BuildSetParmDatagram(7, count, items);
    farstation::UdpEndpoint endpoint;
    uint16_t localPort = 0;
    ASSERT_TRUE(station->GetReplyEndpoint(endpoint, localPort));
    rig->bench.rcv.send(datagram.data(), datagram.size(), endpoint);
    Json::Value fetched;
    while (std::optional<Json::Value> e = rig->bench.sim.NextEvent(10s)) {
        if ((*e)["event"].asString() == "fetched") {
            fetched = *e;
            break;
        }
    }
    ASSERT_FALSE(fetched.isNull());
    EXPECT_EQ(fetched["command"].asString(), "UpdateEquipCfg");
    ASSERT_EQ(fetched["status"].asInt(), 200);
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(fetched["body"].asString(), body)) << fetched;
    ASSERT_EQ(body["equips"].size(), 1u);
    const Json::Value& e = body["equips"][0];
    EXPECT_EQ(e["equip_no"].asUInt(), 2u);
    EXPECT_EQ(e["equip_nm"].asString(), "设备2");
    EXPECT_EQ(e["ycs"][0]["yc_nm"].asString(), "温度");
    EXPECT_EQ(e["yxs"][0]["yx_nm"].asString(), "门");
    EXPECT_EQ(Notices(), std::vector<std::string>{"\"站7\"配置已同步下载更新"});

    // The station restarts with it: no silence for 900 s, counted again from then on.
    EXPECT_TRUE(station->Muted());
    rig->bench.clock.Advance(900000);
    EXPECT_EQ(station->InactiveMSs(), 0u);
    rig->bench.clock.Advance(1);
    EXPECT_EQ(station->InactiveMSs(), 0u);  // the mute ends here and the silence restarts
    EXPECT_FALSE(station->Muted());
    rig->bench.clock.Advance(5000);
    EXPECT_EQ(station->InactiveMSs(), 5000u);
}

}  // namespace
}  // namespace farstation_test
