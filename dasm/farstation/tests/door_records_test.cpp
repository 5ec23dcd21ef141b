// Door records and command packs without a database: the "GetDoorRec" request in the
// station's numbering with its one-hour reach, which records of an upload count, the insert of
// each database kind with every value bound, and command packs handed to the relay (an empty
// one never) with their outcome.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>

#include "door_records.h"
#include "link_bench.h"
#include "relay_services.h"
#include "remote_proxy.h"
#include "remote_station.h"
#include "remote_station_mng.h"

namespace farstation_test {
namespace {

using farstation::CfgSqlDialect;
using farstation::DoorRecord;

// Parses text into a JSON value and records a failure naming the text if it does not parse.
// Comparing parsed values instead of strings makes key order and spacing irrelevant.
Json::Value Parsed(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
    return v;
}

TEST(DoorRecRequest, AsksInTheStationsNumberingUntilAnHourAhead)
{
    // The newest stored time becomes DateFrom, written with slashes. DateTo is now plus one hour,
    // so 2026-12-31 23:30:00 rolls over the year to 2027/01/01 00:30:00.
    const CTime from(2026, 1, 5, 7, 8, 9), now(2026, 12, 31, 23, 30, 0);
    farstation::CDoorRecBook book(105);
    book.SetNewest(from);
    // The book was made for equipment 105 and the station's base is 100, so the request names
    // EquipNo 5.
    const Json::Value v = Parsed(book.Request(100, now));
    EXPECT_EQ(v, Parsed(R"({"CmdBody":{"Command":"GetDoorRec","EquipNo":5,)"
                        R"("DateFrom":"2026/01/05 07:08:09","DateTo":"2027/01/01 00:30:00"}})"));
}

TEST(DoorRecPack, WhichRecordsCount)
{
    std::vector<DoorRecord> out;
    // Refused are empty text, a top-level array, an empty or non-array DoorRecPack, a missing
    // DoorRecPack and text that is not JSON.
    for (const char* refused : {"", "[]", R"({"DoorRecPack":[]})", R"({"DoorRecPack":{}})",
                                R"({"Other":[{"card_id":1}]})", "not json"})
        EXPECT_FALSE(farstation::ReadDoorRecPack(refused, 100, out)) << refused;

    // Of the nine entries only the first and the eighth are kept. Each of these is skipped: a
    // zero, negative or text card_id, a zero equip_no, an empty door_id or time, and an entry that
    // is not an object.
    ASSERT_TRUE(farstation::ReadDoorRecPack(
        R"({"DoorRecPack":[
            {"card_id":7,"equip_no":5,"door_id":"D1","time":"2026-01-05 10:00:00","action":"in",
             "actiontype":"card"},
            {"card_id":0,"equip_no":5,"door_id":"D1","time":"2026-01-05 10:00:01"},
            {"card_id":7,"equip_no":0,"door_id":"D1","time":"2026-01-05 10:00:02"},
            {"card_id":7,"equip_no":5,"door_id":"","time":"2026-01-05 10:00:03"},
            {"card_id":7,"equip_no":5,"door_id":"D1","time":""},
            {"card_id":"7","equip_no":5,"door_id":"D1","time":"2026-01-05 10:00:04"},
            {"card_id":-7,"equip_no":5,"door_id":"D1","time":"2026-01-05 10:00:05"},
            {"card_id":8,"equip_no":6,"door_id":"D2","time":"2026/1/5 10:00:06","action":1},
            3]})",
        100, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].cardId, 7u);
    // The base 100 is added to the station's numbering: 5 becomes 105 here and 6 becomes 106
    // below.
    EXPECT_EQ(out[0].equipNo, 105u);
    EXPECT_EQ(out[0].doorId, "D1");
    EXPECT_EQ(out[0].time, CTime(2026, 1, 5, 10, 0, 0));
    EXPECT_EQ(out[0].action, "in");
    EXPECT_EQ(out[0].actionType, "card");
    EXPECT_EQ(out[1].equipNo, 106u);
    // The slashed, unpadded 2026/1/5 10:00:06 is read like the dashed form.
    EXPECT_EQ(out[1].time, CTime(2026, 1, 5, 10, 0, 6));
    EXPECT_EQ(out[1].action, "");  // not a text
    // A missing actiontype, like a non-text action, leaves an empty string.
    EXPECT_EQ(out[1].actionType, "");
}

TEST(DoorRecInsert, EveryKindBindsEveryValue)
{
    auto quote = [](const std::string& id) { return "\"" + id + "\""; };
    DoorRecord r;
    r.cardId = 7;
    r.equipNo = 105;
    // The apostrophe and backslash come back unchanged among the parameters and never appear in
    // the SQL, so the value is bound rather than written into the statement.
    r.doorId = "O'Neil\\";
    r.time = CTime(2026, 1, 5, 10, 0, 0);
    r.action = "in";
    r.actionType = "card";
    const std::vector<std::string> row{"7", "105", "O'Neil\\", "2026-01-05 10:00:00", "in", "card"};

    // Only "time" and "action" come out quoted. MySQL skips duplicates with INSERT IGNORE, and
    // Kingbase with ON CONFLICT on the five key columns.
    EXPECT_EQ(farstation::DoorRecInsertSql(CfgSqlDialect::MySQL, quote),
              R"(INSERT IGNORE INTO acs_drgrdrcd (card_id,equip_no,door_id,"time","action",actiontype) VALUES (?, ?, ?, ?, ?, ?))");
    EXPECT_EQ(farstation::DoorRecInsertParams(CfgSqlDialect::MySQL, r), row);
    EXPECT_EQ(farstation::DoorRecInsertSql(CfgSqlDialect::Kingbase, quote),
              R"(INSERT INTO acs_drgrdrcd (card_id,equip_no,door_id,"time","action",actiontype) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (card_id, equip_no, door_id, "time", "action") DO NOTHING)");
    EXPECT_EQ(farstation::DoorRecInsertParams(CfgSqlDialect::Kingbase, r), row);
    const std::string merge =
        R"(MERGE INTO acs_drgrdrcd AS t USING (SELECT CAST(? AS bigint) as card_id, CAST(? AS bigint) as equip_no, CAST(? AS varchar(64)) as door_id, CAST(? AS timestamp) as "time", CAST(? AS varchar(64)) as "action") AS u ON (t.card_id=u.card_id AND t.equip_no=u.equip_no AND t.door_id=u.door_id AND t."time"=u."time" AND t."action"=u."action") WHEN NOT MATCHED THEN INSERT (card_id,equip_no,door_id,"time","action",actiontype) VALUES (?, ?, ?, ?, ?, ?))";
    // MERGE binds the five key columns once in its USING select and all six again in its INSERT.
    // So the parameters are the row's first five followed by the whole row: 5 + 6 = 11
    // placeholders.
    std::vector<std::string> merged(row.begin(), row.begin() + 5);
    merged.insert(merged.end(), row.begin(), row.end());
    for (CfgSqlDialect d : {CfgSqlDialect::Dameng, CfgSqlDialect::Other}) {
        const std::string sql = farstation::DoorRecInsertSql(d, quote);
        EXPECT_EQ(sql, merge);
        EXPECT_EQ(farstation::DoorRecInsertParams(d, r), merged);
        EXPECT_EQ(std::count(sql.begin(), sql.end(), '?'), 11);
    }
}

TEST(CmdPack, HandedToTheRelayUnlessEmpty)
{
    ManualClock clock;
    // The manager and the proxy share the manual clock, so expiry below follows Advance rather
    // than real time.
    farstation::CRemoteStationMng mng(1, {}, clock.fn());
    std::shared_ptr<farstation::CRemoteStation> station = mng.GetStation(7, true);
    station->LearnEndpoint(
        farstation::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 4000), 1);
    farstation::RemoteProxy::Options o;
    o.clock = clock.fn();
    auto proxy = std::make_shared<farstation::RemoteProxy>(o);
    farstation::CRelayServices services(proxy);

    int outcome = 0;
    // An empty pack is refused with 0 and puts nothing on the proxy.
    EXPECT_EQ(services.SendCmdPack(station, "", [&](int code) { outcome = code; }), 0);
    EXPECT_EQ(proxy->Queued(), 0u);
    const std::string pack = R"({"command":"UpdateMember","equip_no":5})";
    // An accepted pack returns 1, leaving one identify entry in the proxy and one item in the
    // station's queue.
    EXPECT_EQ(services.SendCmdPack(station, pack, [&](int code) { outcome = code; }), 1);
    ASSERT_EQ(proxy->Identifies().size(), 1u);
    EXPECT_EQ(station->SetParmQueue().Count(), 1u);  // the announcement
    // What the station fetches is the driver's GET test; a pack dropped unacknowledged
    // reports it.
    clock.Advance(4001);
    // Expiry is only checked on this call, so moving the clock alone does not reach the callback.
    station->SetParmQueue().ExpireItems();
    EXPECT_EQ(outcome, farstation::RemoteProxy::kDropped);
}

}  // namespace
}  // namespace farstation_test
