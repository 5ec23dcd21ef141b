// Station event packs (type 8) from the simulator over UDP to station 7 (prefix "S7_",
// equipment offset 100): plain text events raised under the gateway's station on the right
// equipment (or at station level for a number that is not the station's), the door guard's
// record flag, the pack's limits; confirmations matched against stored ycyxevt rows within
// their window and handed to the core as "EVTPROCDESCR".
#include <gtest/gtest.h>
#include <json/json.h>

#include "dasm/common/driver_callbacks.h"
#include "equip_base.h"
#include "link_args.h"
#include "station_events.h"
#include "station_rig.h"

namespace farstation_test {
namespace {

using kel::test::Recorder;
using kel::test::TestDb;

// Rec builds one record of an events pack. The flag sets the record's kind: 0x100 for equipment,
// 0x200 for YC, 0x300 for YX, and 0x400 or 0x500 for text here. The handling time becomes the
// confirmation's procTime.
Json::Value Rec(unsigned level, unsigned scheme, unsigned flag, unsigned confirm,
                const std::string& text, const std::string& eventTime = "2026-01-05 10:00:00",
                const std::string& handlingTime = "2026-01-05 10:05:00")
{
    return J({{"level", level}, {"scheme", scheme}, {"flag", flag}, {"confirm", confirm},
              {"event_time", eventTime}, {"handling_time", handlingTime}, {"text", text}});
}

// The JSON is written on one line with raw UTF-8, so texts built here compare byte for byte with
// what the driver sends on.
std::string Compact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

// Station 7 has prefix "S7_" and offset 100, so its equipment 5 is local 105. Equipment 106 has
// the number station 7's equipment 6 would get, but it belongs to station 8.
class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        EmptyDriverTables(db);
        db.truncate({"ycyxevt"});
        StationRow(db, 7, {{"varprefix", "S7_"}, {"eqpnoinc", "100"}});
        InsertRow(db, "equip", {{"sta_n", "1"}, {"equip_no", "105"}, {"equip_nm", "门禁"},
                                {"remote_addr", "7"}, {"equip_addr", "5"},
                                {"communication_time_param", "1000/5"},
                                {"option", R"({"type":"door"})"}});
        // Numbered as station 7's equipment 6 would be, but fed by station 8.
        StationRow(db, 8);
        InsertRow(db, "equip", {{"sta_n", "1"}, {"equip_no", "106"}, {"equip_nm", "别站"},
                                {"remote_addr", "8"}, {"equip_addr", "6"}});
        rig = std::make_unique<StationRig>();
        door = rig->Load(105);
        ASSERT_NE(door, nullptr);
        ASSERT_NE(rig->Load(106), nullptr);
        // The event handler finds local equipment by number through the channel and runs the given
        // function on it. It returns what the channel's lookup returns.
        rig->bench.mng.SetEventHandler(std::make_shared<farstation::CStationEvents>(
            [this](unsigned no, const std::function<void(farstation::CEquipBase&)>& fn) {
                return rig->channel->some(no, [&](farstation::CEquipBase* e) { fn(*e); });
            }));
        // Confirmations reach the core through fpUpSetParam, so the recorder captures them as
        // commands. TearDown clears the pointer so no later test reaches this fixture's recorder.
        fpUpSetParam = &Recorder::UpSetParam;
    }
    void TearDown() override { fpUpSetParam = nullptr; }

    // An empty list still sends an empty "records" array rather than leaving the member out.
    void Pack(std::vector<Json::Value> records, Json::Value extra = Json::objectValue)
    {
        Json::Value args = extra;
        for (Json::Value& r : records)
            args["records"].append(r);
        if (records.empty())
            args["records"] = Json::Value(Json::arrayValue);
        rig->bench.Send("events", args);
    }

    // A stored ycyxevt row with a timeproc value counts as already handled.
    void StoredEvent(const std::string& equip, const std::string& no, const std::string& type,
                     const std::string& time, const std::string& level = "3",
                     const char* timeproc = nullptr)
    {
        Columns c{{"sta_n", "1"}, {"equip_no", equip}, {"ycyx_no", no}, {"ycyx_type", type},
                  {"lvl_level", level}, {"time", time}, {"event", "stored"}};
        if (timeproc != nullptr)
            c.push_back({"timeproc", timeproc});
        InsertRow(db, "ycyxevt", c);
    }

    TestDb db;
    std::unique_ptr<StationRig> rig;
    farstation::CEquipBase* door = nullptr;
};

TEST_F(Events, PlainTextEventsAreRaisedUnderTheGatewaysStation)
{
    const std::string package =
        R"({"EquipEventPackage":{"StaNo":7,"EquipNo":5,"EquipNm":"门","Event":"内层"}})";
    Json::Value wrapped;
    wrapped["EquipEvt"]["StaNo"] = 7;
    wrapped["EquipEvt"]["EquipNo"] = 5;
    wrapped["EquipEvt"]["Event"] = package;
    const std::string noText = R"({"EquipEvt":{"StaNo":7,"EquipNo":5}})";
    // Level 2 with scheme 3 gives code (3 << 3) | 2 = 26. The 0x500 record reaches equipment 105
    // although its text names StaNo 99. A text without "Event" is raised whole. A nested package
    // gives its inner "Event".
    Pack({Rec(3, 3, 0x100, 0, "设备事件"),  // the core raises these itself
          Rec(3, 3, 0x300, 0, "遥信事件"),
          Rec(9, 1, 0x400, 0, "停电"),
          Rec(2, 3, 0x500, 0, R"({"EquipEvt":{"StaNo":99,"EquipNo":5,"Event":"门开"}})"),
          Rec(2, 3, 0x400, 0, noText),
          Rec(2, 3, 0x400, 0, Compact(wrapped)),
          Rec(2, 3, 0x400, 0, R"({"EquipEvt":{"StaNo":7,"EquipNo":6,"Event":"越界"}})")});
    std::vector<std::tuple<unsigned, unsigned, unsigned, std::string>> got;
    for (const kel::test::Call& c : rig->rec.events())
        got.emplace_back(c.sta, c.equip, c.code, c.text);
    const std::vector<std::tuple<unsigned, unsigned, unsigned, std::string>> expected{
        {1, 0, 9, "S7_停电"},  // level 9 keeps its low bits: (1 << 3) | 1
        {1, 105, 26, "S7_门开"},
        {1, 105, 26, "S7_" + noText},
        {1, 105, 26, "S7_内层"},
        {1, 0, 26, "S7_越界"},  // equipment 106 is station 8's
    };
    EXPECT_EQ(got, expected);
    // An event on the door guard leaves its record synchronisation pending.
    EXPECT_TRUE(door->DoorRecSynPending());
    // No record asks for confirmation, so no command goes out.
    EXPECT_TRUE(rig->rec.commands().empty());
}

TEST_F(Events, APackStopsAtABadRecordAndAlwaysCountsAsLife)
{
    // Sixteen records: none read, and the station is heard.
    Pack({Rec(1, 1, 0x400, 0, "a")}, J({{"count", 16}}));
    // A count of 16 makes the whole pack unread, yet the station still counts as heard: link state
    // 0.
    EXPECT_TRUE(rig->rec.events().empty());
    EXPECT_EQ(rig->bench.station->LinkState(), 0u);

    Json::Value longTime = Rec(1, 1, 0x400, 0, "b", "2026-01-05 10:00:00.5");
    Json::Value huge = Rec(1, 1, 0x400, 0, "c");
    huge["lengths"] = Json::Value(Json::arrayValue);
    for (Json::UInt n : {19u, 19u, 0xFFFFFFFFu})
        huge["lengths"].append(n);
    // Reading stops at the first bad record. After "first", neither the 480-character text, nor
    // the time with a fraction, nor anything behind them is raised. In the next pack, a length of
    // 0xFFFFFFFF stops it after "second".
    Pack({Rec(1, 1, 0x400, 0, "first"), Rec(1, 1, 0x400, 0, std::string(480, 'x')), longTime,
          Rec(1, 1, 0x400, 0, "never")});
    Pack({Rec(1, 1, 0x400, 0, "second"), huge, Rec(1, 1, 0x400, 0, "never")});
    std::vector<std::string> texts;
    for (const kel::test::Call& c : rig->rec.events())
        texts.push_back(c.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"S7_first", "S7_second"}));
}

TEST_F(Events, ConfirmationsFindTheirStoredEventWithinTheWindow)
{
    // YC 2 of equipment 105: a handled event inside the window is skipped, the unhandled one
    // at 10:00:04 (window 09:59:59 - 10:00:05 for tolerance 0) is the match.
    StoredEvent("105", "2", "C", "2026-01-05 10:00:01", "3", "2026-01-05 10:02:00");
    StoredEvent("105", "2", "C", "2026-01-05 10:00:04");
    // This YX row lies at 10:00:06, outside the window of 09:59:59 to 10:00:05. The YX
    // confirmation therefore keeps the record's own time and an empty identify.
    StoredEvent("105", "3", "X", "2026-01-05 10:00:06");
    // The equipment's own events: 1000 ms x 5 failures make the window 10:00:04 - 10:00:10.
    StoredEvent("105", "0", "E", "2026-01-05 10:00:09");
    // This row shares equipment 105's point numbers but belongs to 106, so it never matches.
    StoredEvent("106", "2", "C", "2026-01-05 10:00:04");
    const auto yc = [](unsigned equip, const char* handling) {
        Json::Value v;
        v["YCEvt"] = J({{"StaNo", 7}, {"EquipNo", equip}, {"YCNo", 2}, {"handling", handling},
                        {"handlingdesc", "已处理"}, {"Event", "温度高"}});
        return Compact(v);
    };
    Pack({Rec(3, 3, 0x200, 1, yc(5, "张三")),
          Rec(3, 3, 0x300, 1, R"({"YXEvt":{"StaNo":7,"EquipNo":5,"YXNo":3,"handling":"李四","Event":"门磁"}})"),
          Rec(3, 3, 0x100, 1, R"({"EquipEvt":{"StaNo":7,"EquipNo":5,"handling":"王五","Event":"x"}})"),
          Rec(3, 3, 0x200, 1, yc(5, "")),   // no one named: not sent
          Rec(3, 3, 0x200, 1, yc(6, "赵六")),  // station 8's equipment: passed over
          Rec(2, 4, 0x400, 1, R"({"TxtEvt":{"identify":"T42","handling":"钱七","handlingdesc":"","Event":"文本"}})")});

    // Of the six confirmations, the one that names no one and the one for station 8's equipment
    // send nothing, which leaves four.
    const std::vector<kel::test::RaisedCommand> cmds = rig->rec.commands();
    ASSERT_EQ(cmds.size(), 4u);
    // The identify is built from the stored row: "C1_105_2" is type C, station 1, equipment 105,
    // point 2, and "E1_105" is the equipment's own. A text event keeps its own "T42" under station
    // 0.
    struct Want {
        const char* duty;
        unsigned sta;
        const char* identify;
        const char* event;
        const char* time;
    } want[] = {
        {"张三", 1, "C1_105_2", "S7_温度高", "2026-01-05 10:00:04"},
        {"李四", 1, "", "S7_门磁", "2026-01-05 10:00:00"},  // 10:00:06 lies outside
        {"王五", 1, "E1_105", "S7_" R"({"EquipEvt":{"StaNo":7,"EquipNo":5,"handling":"王五","Event":"x"}})",
         "2026-01-05 10:00:09"},
        {"钱七", 0, "T42", "S7_文本", "2026-01-05 10:00:00"},
    };
    for (size_t i = 0; i < cmds.size(); ++i) {
        SCOPED_TRACE(want[i].duty);
        EXPECT_EQ(cmds[i].type, 0u);
        EXPECT_EQ(cmds[i].user, want[i].duty);
        EXPECT_EQ(cmds[i].sta, want[i].sta);
        EXPECT_EQ(cmds[i].target, 0u);
        EXPECT_EQ(cmds[i].main, "EVTPROCDESCR");
        EXPECT_EQ(cmds[i].minor, "");
        Json::Value v;
        ASSERT_TRUE(Json::Reader().parse(cmds[i].value, v)) << cmds[i].value;
        EXPECT_EQ(v["identify"].asString(), want[i].identify);
        EXPECT_EQ(v["event"].asString(), want[i].event);
        EXPECT_EQ(v["time"].asString(), want[i].time);
        EXPECT_EQ(v["duty"].asString(), want[i].duty);
        // procTime is the record's handling time, not the time of the stored event.
        EXPECT_EQ(v["procTime"].asString(), "2026-01-05 10:05:00");
    }
    // The first confirmation also carries the record's level, flag and scheme, with handlingdesc
    // as "proc".
    Json::Value first;
    Json::Reader().parse(cmds[0].value, first);
    EXPECT_EQ(first["level"].asUInt(), 3u);
    EXPECT_EQ(first["flag"].asUInt(), 0x200u);
    EXPECT_EQ(first["alarmscheme"].asUInt(), 3u);
    EXPECT_EQ(first["proc"].asString(), "已处理");
    // Confirmations raise no events of their own.
    EXPECT_TRUE(rig->rec.events().empty());
}

}  // namespace
}  // namespace farstation_test
