// The gateway end to end with a remote station: the real hubd, core, remote-station driver
// and pool against the private MariaDB, and our station simulator on UDP. The station
// announces its two equipment with identity keys it computes itself over the same rows, so
// the driver's comparison (grade NORMAL) lets them through; its values raise an alarm and
// restore it (console and ycyxevt); the alarm's linkage command leaves for the station as a
// type-4 datagram, is acknowledged and followed (setevt, no time-out row); malformed,
// truncated and foreign datagrams and a flood change no value; Ctrl-C stops the daemon
// cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "gateway_process.h"
#include "station_sim_peer.h"
#include "station_sim_rows.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using farstation_test::Array;
using farstation_test::Obj;
using farstation_test::StationSimPeer;
using kel::test::CountLines;
using kel::test::GatewayProcess;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;  // the database wait and start-up included; a guard, not a pace

class FarstationGateway : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc",
                     "ycyxevt", "sysevt", "setevt", "yx_rec", "subsidiary", "acs_drgrdrcd"});
        port = kel::test::freeUdpPort();
        db.exec("INSERT INTO subsidiary (subsidiaryno, subsidiarynm, cfgsynchrmode, "
                "cfgsynchrgrade) VALUES (7, '一号站', 'MANUAL', 'NORMAL')");
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv, local_addr, "
                "remote_addr, equip_addr, communication_time_param, alarm_scheme) VALUES "
                "(1, 1, '配电室', 'libfarstation.so', ?, '7', '0', '100/4', 7), "
                "(1, 2, '空调', 'libfarstation.so', ?, '7', '1', '100/4', 7)",
                {std::to_string(port), std::to_string(port)});
        db.exec("INSERT INTO ycp (sta_n, equip_no, yc_no, yc_nm, unit, val_min, val_max, "
                "restore_min, restore_max, lvl_level, alarm_scheme, outmin_evt, outmax_evt, "
                "main_instruction, minor_instruction, set_no) VALUES "
                "(1, 1, 1, '温度', '℃', 10, 32, 14.4, 27.6, 3, 3, '过低：%.1f', '过高：%.1f', "
                "'7', '0', 0), "
                "(1, 2, 1, '设定温度', '℃', 0, 100, 10, 90, 0, 3, '', '', '7', '1', 1)");
        db.exec("INSERT INTO setparm (sta_n, equip_no, set_no, set_nm, set_type, "
                "main_instruction, minor_instruction, record, action, value, reactive_time) "
                "VALUES (1, 2, 1, '给定', 'C', 'SETC', '1', 1, '', '', 2)");
        db.exec("INSERT INTO triggers (sta_n, iequip_no, iycyx_no, iycyx_type, delay, "
                "oequip_no, oycyx_no, oycyx_type, value, oorder) VALUES "
                "(1, 1, 1, 'C', 0, 2, 1, 'C', '42', 1)");
        gateway = std::make_unique<GatewayProcess>(kel::test::IniSections{},
                                                   std::vector<std::string>{"libfarstation.so"});
        gateway->AddEnv("KEL_RELAY_PORT=0");  // the command relay on a free port
    }

    // The station announces both equipment with its own keys, reports them communicating
    // and sends values that raise the temperature alarm.
    void Announce(StationSimPeer& sim)
    {
        Json::Value records(Json::arrayValue);
        for (uint32_t no : {1u, 2u})
            records.append(farstation_test::IdentityRecord(sim, db, no));
        sim.Send("sizes", port, Obj({{"equip_count", 2}, {"yc_total", 2}, {"yx_total", 0},
                                     {"counts", Array({Array({1, 0}), Array({1, 0})})}}));
        sim.Send("identity", port, Obj({{"equip_count", 2}, {"records", records}}));
        sim.Send("status", port, Obj({{"first_slot", 0}, {"states", Array({0, 0})}}));
        Values(sim, 40, 20);
    }

    // Both YC values of the station, twice, so they count as received.
    void Values(StationSimPeer& sim, double temperature, double setpoint)
    {
        for (int i = 0; i < 2; ++i)
            sim.Send("yc", port, Obj({{"first_index", 0},
                                      {"values", Array({temperature, setpoint})}}));
    }

    long rows(const std::string& sql) { return std::stol(db.scalar(sql).value_or("0")); }
    std::string console() { return gateway->Console(); }

    TestDb db;
    uint16_t port = 0;
    std::unique_ptr<GatewayProcess> gateway;
};

TEST_F(FarstationGateway, StationValuesAlarmsLinkageAndBadDatagrams)
{
    ASSERT_TRUE(gateway->Start());
    ASSERT_TRUE(gateway->WaitStarted(kPatience)) << console();

    StationSimPeer sim(7);
    sim.Call(Obj({{"cmd", "autoack"}, {"on", true}}));
    Announce(sim);

    // The station's temperature is too high: printed and stored.
    EXPECT_TRUE(waitFor([&] { return CountLines(console(), {"] 温度过高：40.0", "℃"}) == 1; },
                        kPatience))
        << console();
    EXPECT_TRUE(waitFor([&] {
        return rows("SELECT COUNT(*) FROM ycyxevt WHERE sta_n=1 AND equip_no=1 AND ycyx_no=1 "
                    "AND ycyx_type='C' AND lvl_level=3 AND `event` LIKE '温度过高：40.0%'") == 1;
    }, kPatience));

    // Its linkage command goes to the station: equipment slot 1, acknowledged at once.
    std::optional<Json::Value> sent = sim.NextEvent(kPatience);
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ((*sent)["event"].asString(), "setparm");
    const Json::Value& item = (*sent)["items"][0];
    EXPECT_EQ(item["equip"].asUInt(), 1u);
    EXPECT_EQ(item["main"].asString(), "SETC");
    EXPECT_EQ(item["minor"].asString(), "1");
    EXPECT_DOUBLE_EQ(std::stod(item["value"].asString()), 42);  // the core writes "42.000000"
    // The station follows it and the temperature goes back to normal.
    Values(sim, 25, 42);
    EXPECT_TRUE(waitFor([&] {
        return CountLines(console(), {"] 温度恢复正常，当前值：25.0", "℃"}) == 1;
    }, kPatience)) << console();
    EXPECT_TRUE(waitFor([&] {
        return rows("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=1 AND `event` LIKE "
                    "'温度恢复正常，当前值：25.0%'") == 1;
    }, kPatience));
    EXPECT_TRUE(waitFor([&] {
        return rows("SELECT COUNT(*) FROM setevt WHERE equip_no=2 AND ycyx_no=1 AND "
                    "`event`='给定42' AND `operator`='联动'") == 1;
    }, kPatience));

    // Datagrams that must change nothing: a bad checksum, a cut one, one too short, another
    // station's, an unknown type and a flood from many sockets; all carry an alarming value
    // where they carry one. Meanwhile the reactive time of the command (2 s) runs out.
    const Json::Value alarming = Obj({{"first_index", 0}, {"values", Array({99.0, 42.0})}});
    auto with = [&](Json::Value v, const char* key, Json::Value value) {
        v[key] = value;
        return v;
    };
    sim.Send("yc", port, with(alarming, "bad_crc", true));
    sim.Send("yc", port, with(alarming, "cut", 3));
    sim.Send("yc", port, with(alarming, "total", 16));
    sim.Send("yc", port, with(alarming, "sta", 8));
    sim.Send("yc", port, with(alarming, "type", 42));
    sim.Call(Obj({{"cmd", "burst"}, {"to", port}, {"sockets", 8}, {"count", 400}, {"type", 1}}));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=1 AND `event` LIKE '%过高%'"), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM setevt"), 1) << "the command timed out";

    // The link still works: a good alarming value after all that is taken.
    Values(sim, 35, 42);
    EXPECT_TRUE(waitFor([&] { return CountLines(console(), {"] 温度过高：35.0", "℃"}) == 1; },
                        kPatience))
        << console();

    // Ctrl-C: an orderly stop (exit status 0), nothing left behind by a crash.
    EXPECT_EQ(gateway->Interrupt(kPatience), 0) << console();
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sysevt WHERE sta_n=1 AND `event`='退出监控'"), 1);
    EXPECT_FALSE(fs::exists(gateway->Root() / "run" / "log_fault.txt"));
}

// Type 8 and the command relay: the station's plain text event is printed and stored with
// the station's name before it; its confirmation of the stored temperature alarm sets that
// row's handling; the clock offer is announced and its body fetched over HTTP.
TEST_F(FarstationGateway, StationEventsConfirmationsAndTheClockOverTheRelay)
{
    db.exec("UPDATE subsidiary SET timesynchr=1 WHERE subsidiaryno=7");
    ASSERT_TRUE(gateway->Start());
    ASSERT_TRUE(gateway->WaitStarted(kPatience)) << console();
    StationSimPeer sim(7);
    sim.Call(Obj({{"cmd", "autoack"}, {"on", true}}));
    Announce(sim);
    EXPECT_TRUE(waitFor([&] {
        return rows("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=1 AND ycyx_no=1 AND "
                    "`event` LIKE '温度过高：40.0%'") == 1;
    }, kPatience)) << console();

    // The clock offer, announced once the station communicates; the answer is made at the
    // fetch.
    Json::Value offer;
    while (std::optional<Json::Value> e = sim.NextEvent(kPatience)) {
        for (const Json::Value& item : (*e)["items"]) {
            if (item["main"].asString() == "ServiceRequest")
                offer = item;
        }
        if (!offer.isNull())
            break;
    }
    ASSERT_FALSE(offer.isNull()) << console();
    Json::Value where;
    ASSERT_TRUE(Json::Reader().parse(offer["minor"].asString(), where));
    EXPECT_EQ(where["method"].asString(), "GET");
    EXPECT_EQ(offer["value"].asString(), R"({"CmdBody":{"Command":"TimerSyn"}})");
    const kel::test::ProcessResult fetched = kel::test::runProcess(
        {"curl", "-s", "-H", "identify: " + std::to_string(where["identify"].asUInt()), "-H",
         "filter: 1", "http://127.0.0.1:" + std::to_string(where["port"].asUInt()) + "/download"},
        kPatience);
    Json::Value clock;
    ASSERT_TRUE(Json::Reader().parse(fetched.out, clock)) << fetched.out << fetched.err;
    EXPECT_EQ(clock["time"].asString().size(), 19u);
    EXPECT_TRUE(clock["milliseconds"].isInt());
    EXPECT_TRUE(waitFor([&] {
        return CountLines(console(), {"\"一号站\"远程站时钟同步完成("}) == 1;
    }, kPatience)) << console();

    // A plain text event of the station's equipment 1.
    const std::string now = db.scalar("SELECT DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i:%s')").value_or("");
    auto record = [&](unsigned level, unsigned flag, unsigned confirm, const std::string& at,
                      const std::string& text) {
        return Obj({{"level", level}, {"scheme", 3}, {"flag", flag}, {"confirm", confirm},
                    {"event_time", at}, {"handling_time", now}, {"text", text}});
    };
    sim.Send("events", port, Obj({{"records", Array({record(2, 0x400, 0, now,
        R"({"EquipEvt":{"StaNo":7,"EquipNo":1,"Event":"门被打开"}})")})}}));
    EXPECT_TRUE(waitFor([&] { return CountLines(console(), {"一号站门被打开"}) == 1; }, kPatience))
        << console();
    EXPECT_TRUE(waitFor([&] {
        return rows("SELECT COUNT(*) FROM ycyxevt WHERE sta_n=1 AND equip_no=1 AND "
                    "`event` LIKE '一号站门被打开%'") == 1;
    }, kPatience));

    // The person on duty at the station confirms the temperature alarm stored here.
    const std::string alarmAt = db.scalar(
        "SELECT DATE_FORMAT(`time`, '%Y-%m-%d %H:%i:%s') FROM ycyxevt WHERE equip_no=1 AND "
        "`event` LIKE '温度过高：40.0%'").value_or("");
    ASSERT_FALSE(alarmAt.empty());
    sim.Send("events", port, Obj({{"records", Array({record(3, 0x200, 1, alarmAt,
        R"({"YCEvt":{"StaNo":7,"EquipNo":1,"YCNo":1,"handling":"值班员","handlingdesc":"已复位","Event":"温度过高"}})")})}}));
    EXPECT_TRUE(waitFor([&] {
        return rows("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=1 AND `event` LIKE "
                    "'温度过高：40.0%' AND timeproc IS NOT NULL AND administrator='值班员' AND "
                    "proc_rec='已复位'") == 1;
    }, kPatience)) << console();

    EXPECT_EQ(gateway->Interrupt(kPatience), 0) << console();
}

// Configuration upload end to end. Station 7 (mode UP) announces three equipment where two
// are configured; the driver asks it for its whole configuration over the relay, and the
// simulator posts a package that keeps equipment 1, drops 2 and adds 3. The tables are
// rewritten and renumbered, the core and the driver drop 2 and take 3 on, and once the
// station announces its new configuration the values at index 1 reach equipment 3.
TEST_F(FarstationGateway, AFullUploadAddsRenumbersAndRemovesEquipment)
{
    db.exec("UPDATE subsidiary SET cfgsynchrmode='UP' WHERE subsidiaryno=7");
    ASSERT_TRUE(gateway->Start());
    ASSERT_TRUE(gateway->WaitStarted(kPatience)) << console();

    auto yc = [](const char* name, const char* unit, double low, double high) {
        return Obj({{"yc_no", 1}, {"yc_nm", name}, {"unit", unit}, {"val_min", low},
                    {"val_max", high}, {"restore_min", low}, {"restore_max", high},
                    {"lvl_level", 3}, {"alarm_scheme", 3}, {"outmin_evt", "过低：%.1f"},
                    {"outmax_evt", "过高：%.1f"}});
    };
    const Json::Value package = Obj({{"AllEquipCfgPack", Array({
        Obj({{"equip_no", 1}, {"equip_nm", "配电室"}, {"alarm_scheme", 7},
             {"ycs", Array({yc("温度", "℃", 10, 32)})}}),
        Obj({{"equip_no", 3}, {"equip_nm", "水泵房"}, {"alarm_scheme", 7},
             {"ycs", Array({yc("水位", "m", 0, 5)})}})})}});
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    StationSimPeer sim(7);
    sim.Call(Obj({{"cmd", "autoack"}, {"on", true}}));
    sim.Call(Obj({{"cmd", "relay"}, {"on", true},
                  {"answers", Obj({{"GetAllEquipCfg", Json::writeString(compact, package)}})}}));
    Json::Value records(Json::arrayValue);
    for (uint32_t no : {1u, 2u})
        records.append(farstation_test::IdentityRecord(sim, db, no));
    sim.Send("sizes", port, Obj({{"equip_count", 3}, {"yc_total", 2}, {"yx_total", 0},
                                 {"counts", Array({Array({1, 0}), Array({1, 0}), Array({0, 0})})}}));
    sim.Send("identity", port, Obj({{"equip_count", 3}, {"records", records}}));

    // The first synchronisation comes 8 s after the station object: the station answers.
    Json::Value posted;
    while (std::optional<Json::Value> e = sim.NextEvent(kPatience)) {
        if ((*e)["event"].asString() == "posted") {
            posted = *e;
            break;
        }
    }
    ASSERT_FALSE(posted.isNull()) << console();
    EXPECT_EQ(posted["command"].asString(), "GetAllEquipCfg");
    EXPECT_EQ(posted["status"].asInt(), 200);
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(equip_no,':',equip_addr ORDER BY equip_no) FROM equip "
                        "WHERE sta_n=1").value_or(""),
              "1:0,3:1");
    EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(equip_no,':',minor_instruction ORDER BY equip_no) "
                        "FROM ycp WHERE sta_n=1").value_or(""),
              "1:0,3:1");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM setparm WHERE equip_no=2"), 0);

    // The station announces its new configuration; what it sends within 20 s of the request
    // is ignored, so it repeats until equipment 3 alarms on the value at index 1.
    Json::Value now(Json::arrayValue);
    for (uint32_t no : {1u, 3u})
        now.append(farstation_test::IdentityRecord(sim, db, no));
    const bool alarmed = waitFor([&] {
        sim.Send("sizes", port, Obj({{"equip_count", 2}, {"yc_total", 2}, {"yx_total", 0},
                                     {"counts", Array({Array({1, 0}), Array({1, 0})})}}));
        sim.Send("identity", port, Obj({{"equip_count", 2}, {"records", now}}));
        sim.Send("status", port, Obj({{"first_slot", 0}, {"states", Array({0, 0})}}));
        Values(sim, 25, 6.5);
        return rows("SELECT COUNT(*) FROM ycyxevt WHERE sta_n=1 AND equip_no=3 AND ycyx_no=1 "
                    "AND `event` LIKE '水位过高：6.5%'") == 1;
    }, 60s, 1s);
    EXPECT_TRUE(alarmed) << console();
    EXPECT_TRUE(waitFor([&] { return CountLines(console(), {"] 水位过高：6.5", "m"}) == 1; },
                        kPatience))
        << console();
    // Equipment 1 kept its place and stays normal; nothing is raised for equipment 2.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ycyxevt WHERE equip_no IN (1, 2)"), 0);

    EXPECT_EQ(gateway->Interrupt(kPatience), 0) << console();
}

}  // namespace
