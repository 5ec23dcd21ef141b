// Door records and access-control packs against the private database: an upload stored once
// however often it comes, its texts verbatim, the newest time moved by this door's records
// only and only after the commit (a store whose connection dies before it keeps the old
// time), the newest time read back per door, and the packs read from the acs_ tables.
#include <gtest/gtest.h>
#include <json/json.h>

#include <thread>

#include "common/time_text.h"
#include "door_records.h"
#include "equip.h"
#include "station_rig.h"

namespace farstation_test {
namespace {

using namespace std::chrono_literals;
using kel::test::TestDb;

// Parses the text as JSON and fails the test, showing the text, when it does not parse. Packs are
// compared as parsed values, so key order and spacing do not matter.
Json::Value Parsed(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
    return v;
}

// Builds one record in the upload's form. An empty door leaves door_id out entirely, and the store
// skips such a record.
Json::Value Record(uint32_t card, uint32_t equip, const std::string& door, const std::string& time,
                   const std::string& action = "in")
{
    Json::Value r;
    r["card_id"] = card;
    r["equip_no"] = equip;
    if (!door.empty())
        r["door_id"] = door;
    r["time"] = time;
    r["action"] = action;
    r["actiontype"] = "card";
    return r;
}

// Wraps the records in a DoorRecPack array and writes them as compact JSON.
std::string Upload(const std::vector<Json::Value>& records)
{
    Json::Value v;
    for (const Json::Value& r : records)
        v["DoorRecPack"].append(r);
    return Json::FastWriter().write(v);
}

// Gives the time text that lies the given days and hours before CTime(). For example, Ago(0, 1) is
// one hour back.
std::string Ago(int days, int hours = 0)
{
    return TimeToStr(CTime() - CTimeSpan(days, hours, 0, 0));
}

// Each test starts with the five acs_ tables empty and without the stall trigger. The trigger is
// also dropped after each test, so one left behind by a failed stall test cannot hold up later
// inserts.
class DoorAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.truncate({"acs_drgrdrcd", "acs_dept", "acs_member", "acs_group", "acs_grouppermit"});
        db.exec("DROP TRIGGER IF EXISTS door_rec_stall");
    }
    void TearDown() override { db.exec("DROP TRIGGER IF EXISTS door_rec_stall"); }

    // Returns the row count as text, or an empty string when the query gives no value.
    std::string Count() { return db.scalar("SELECT COUNT(*) FROM acs_drgrdrcd").value_or(""); }

    TestDb db;
};

TEST_F(DoorAccess, AnUploadIsStoredOnceWithItsTextsVerbatim)
{
    // These texts carry quotes, a backslash and a statement fragment, and the stored row must hold
    // them unchanged.
    const std::string door = R"(Door "B" O'Neil\x)", action = R"('); DROP TABLE acs_drgrdrcd; --\)";
    // The upload's equip_no values are offset by Store's second argument: 5 + 100 gives this
    // book's 105, and 6 becomes 106.
    farstation::CDoorRecBook book(105);
    const CTime start = CTimeFromStr("2026-01-01 00:00:00");
    book.SetNewest(start);
    const std::string body =
        Upload({Record(7, 5, "D1", "2026-01-05 10:00:00"),
                Record(8, 5, "", "2026-01-05 10:00:01"),  // no door: skipped
                Record(9, 5, door, "2026-01-05 10:00:02", action),
                Record(9, 6, "D3", "2026-01-05 11:00:00")});  // another door controller's
    // Of the four records, the one without a door is skipped. The remaining three are stored,
    // including equipment 6's record as 106.
    EXPECT_EQ(book.Store(body, 100), 3u);
    // The newest of this door's records, not the other controller's later one.
    EXPECT_EQ(TimeToStr(book.Newest()), "2026-01-05 10:00:02");
    // Storing the same body again adds no rows, so the count stays at 3.
    book.Store(body, 100);
    EXPECT_EQ(Count(), "3");
    const kel::test::Rows rows = db.query(
        "SELECT card_id, equip_no, door_id, `time`, `action`, actiontype FROM acs_drgrdrcd "
        "ORDER BY `time`");
    ASSERT_EQ(rows.size(), 3u);
    // Rows are ordered by time: 10:00:00, then 10:00:02 with the odd texts, then 106's 11:00:00.
    EXPECT_EQ(rows[1], (kel::test::Row{"9", "105", door, "2026-01-05 10:00:02", action, "card"}));
    EXPECT_EQ(rows[2][1], "106");

    // Nothing readable stores nothing and keeps the time.
    for (const char* bad : {"", R"({"DoorRecPack":[]})", R"({"DoorRecPack":[{"card_id":1}]})"})
        EXPECT_EQ(book.Store(bad, 100), 0u) << bad;
    // The time is still the newest of the first store, untouched by the three bad bodies.
    EXPECT_EQ(TimeToStr(book.Newest()), "2026-01-05 10:00:02");
}

TEST_F(DoorAccess, AStoreThatDiesBeforeItsCommitKeepsTheNewestTime)
{
    // The second record stalls in a trigger; the test kills the store's connection meanwhile,
    // after the first record went in but before the commit.
    db.exec("CREATE TRIGGER door_rec_stall BEFORE INSERT ON acs_drgrdrcd FOR EACH ROW "
            "BEGIN IF NEW.door_id = 'stall' THEN DO SLEEP(19.75); END IF; END");
    // Book 105 starts from a known time so the test can check that the time is not moved.
    farstation::CDoorRecBook book(105);
    const CTime start = CTimeFromStr("2026-01-01 00:00:00");
    book.SetNewest(start);
    // The value 99 marks a Store that never returned. The expected result is 0.
    unsigned stored = 99;
    // Store runs on its own thread because it blocks in the trigger's sleep until its connection
    // is killed.
    std::thread store([&] {
        stored = book.Store(Upload({Record(7, 5, "D1", "2026-01-05 10:00:00"),
                                    Record(7, 5, "stall", "2026-01-05 10:00:01")}),
                            100);
    });
    std::string id;
    // Polls the process list for up to ten seconds for the trigger's sleeping statement; that
    // row's ID is the store's connection.
    EXPECT_TRUE(kel::test::waitFor([&] {
        const kel::test::Rows r = db.query(
            "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND "
            "INFO = 'DO SLEEP(19.75)'");  // the trigger's statement shows
        if (!r.empty())
            id = r[0][0].value_or("");
        return !id.empty();
    }, 10s));
    // If no connection was found, nothing is killed, and the join waits out the whole sleep.
    if (!id.empty())
        db.exec("KILL CONNECTION " + id);
    store.join();
    // The first insert was never committed, so the store reports nothing and the table stays
    // empty.
    EXPECT_EQ(stored, 0u);
    EXPECT_EQ(book.Newest(), start);  // asked for again next time
    EXPECT_EQ(Count(), "0");
}

// Door 105 has records one and five days back, so its newest is one day back. Door 106 has a
// single record an hour back. Door 107 has only a five-day-old record, which falls outside the
// three-day window.
TEST_F(DoorAccess, TheNewestTimeIsEachDoorsOwn)
{
    // Each time taken once: a second may pass between inserting and checking.
    const std::string dayAgo = Ago(1), hourAgo = Ago(0, 1), fiveDaysAgo = Ago(5);
    InsertRow(db, "acs_drgrdrcd", {{"card_id", "1"}, {"equip_no", "105"}, {"door_id", "D1"},
                                   {"time", dayAgo}});
    InsertRow(db, "acs_drgrdrcd", {{"card_id", "1"}, {"equip_no", "105"}, {"door_id", "D1"},
                                   {"time", fiveDaysAgo}});
    InsertRow(db, "acs_drgrdrcd", {{"card_id", "1"}, {"equip_no", "106"}, {"door_id", "D1"},
                                   {"time", hourAgo}});
    InsertRow(db, "acs_drgrdrcd", {{"card_id", "1"}, {"equip_no", "107"}, {"door_id", "D1"},
                                   {"time", fiveDaysAgo}});
    farstation::CDoorRecBook own(105), other(106), old(107);
    own.Refresh();
    other.Refresh();
    old.Refresh();
    EXPECT_EQ(TimeToStr(own.Newest()), dayAgo);
    EXPECT_EQ(TimeToStr(other.Newest()), hourAgo);
    // Nothing in the last three days: midnight three days back.
    const CTime midnight = CTimeFromStr(CTime().Format("%Y-%m-%d")) - CTimeSpan(3, 0, 0, 0);
    // An old record outside the window does not count, so door 107 falls back to midnight three
    // days back.
    EXPECT_EQ(old.Newest(), midnight);
}

TEST_F(DoorAccess, PacksFromTheAccessTables)
{
    // Equipment 105 with offset 100 appears in every pack head as equip_no 5.
    farstation::EquipRow row;
    row.equipNo = 105;
    farstation::CEquip equip(row);
    // Empty tables: the head only.
    EXPECT_EQ(Parsed(equip.GetACSDeptMemPack(100)), Parsed(R"({"command":"UpdateMember","equip_no":5})"));
    EXPECT_EQ(Parsed(equip.GetACSPermitPack(100)), Parsed(R"({"command":"UpdatePermit","equip_no":5})"));

    // Departments are inserted as 2, then 1, yet the pack lists them by dept_id. Department 2 has
    // no members and so carries no members key.
    InsertRow(db, "acs_dept", {{"dept_id", "2"}, {"dept_nm", "运维"}, {"card_id_bgn", "100"},
                               {"card_id_end", "199"}, {"group_id", "1"}, {"role_id", "3"}});
    InsertRow(db, "acs_dept", {{"dept_id", "1"}, {"dept_nm", "保安"}, {"card_id_bgn", "1"},
                               {"card_id_end", "99"}, {"group_id", "2"}, {"role_id", "4"}});
    const Columns member{{"card_code", "123456"}, {"pwd", "4321"}, {"tel", "555"},
                         {"addr", R"(A'B\C)"}, {"group_id", "2"}, {"role_id", "4"},
                         {"identification", "ID"}, {"visit", "1"}, {"dept_id", "1"}};
    // Members are inserted as cards 5, 3 and 4, and the pack lists 3 before 5. Card 4's department
    // 9 does not exist, so that member appears nowhere.
    InsertRow(db, "acs_member", Merged(member, {{"card_id", "5"}, {"name", "张三"}}));
    InsertRow(db, "acs_member", Merged(member, {{"card_id", "3"}, {"name", "李四"}, {"pwd", ""}}));
    InsertRow(db, "acs_member", Merged(member, {{"card_id", "4"}, {"name", "无部门"}, {"dept_id", "9"}}));
    // Holds the fields all members share. The backslash is escaped in the JSON text.
    const std::string m = R"("card_code":123456,"tel":"555","addr":"A'B\\C","group_id":2,"role_id":4,"identification":"ID","visit":1)";
    EXPECT_EQ(Parsed(equip.GetACSDeptMemPack(100)),
              Parsed(R"({"command":"UpdateMember","equip_no":5,"depts":[)"
                     R"({"dept_id":1,"dept_nm":"保安","card_id_bgn":1,"card_id_end":99,"group_id":2,"role_id":4,"members":[)"
                     R"({"card_id":3,"name":"李四","pwd":"",)" + m + "},"
                     R"({"card_id":5,"name":"张三","pwd":"4321",)" + m + "}]},"
                     R"({"dept_id":2,"dept_nm":"运维","card_id_bgn":100,"card_id_end":199,"group_id":1,"role_id":3}]})"));

    // Group 2 has no permits, so it has no permits key and gets an empty comment.
    InsertRow(db, "acs_group", {{"group_id", "2"}, {"group_nm", "空"}});
    InsertRow(db, "acs_group", {{"group_id", "1"}, {"group_nm", "全部"}, {"comment", "白天"}});
    // Group 1's permits include equipment 103's permit, shown as 3. The pack orders them by
    // equipment number, then by door.
    for (const auto& [equipNo, door, permit] :
         std::vector<std::tuple<const char*, const char*, const char*>>{
             {"105", "D2", "p1"}, {"105", "D1", "p2"}, {"103", "D9", "p1"}})
        InsertRow(db, "acs_grouppermit", {{"group_id", "1"}, {"equip_no", equipNo},
                                          {"door_id", door}, {"permit_id", permit},
                                          {"valid_bgn", "2026-01-01 00:00:00"},
                                          {"valid_end", "2026-12-31 23:59:59"}});
    // Holds the validity span that every permit carries.
    const std::string valid = R"("valid_bgn":"2026-01-01 00:00:00","valid_end":"2026-12-31 23:59:59")";
    EXPECT_EQ(Parsed(equip.GetACSPermitPack(100)),
              Parsed(R"({"command":"UpdatePermit","equip_no":5,"groups":[)"
                     R"({"group_id":1,"group_nm":"全部","comment":"白天","permits":[)"
                     R"({"equip_no":3,"door_id":"D9","permit_id":"p1",)" + valid + "},"
                     R"({"equip_no":5,"door_id":"D1","permit_id":"p2",)" + valid + "},"
                     R"({"equip_no":5,"door_id":"D2","permit_id":"p1",)" + valid + "}]},"
                     R"({"group_id":2,"group_nm":"空","comment":""}]})"));
}

}  // namespace
}  // namespace farstation_test
