// Events handed back by a driver that keeps history ("GetEquipEvent", tests/plugins/histdrv)
// against the private MariaDB: stored unless the same point, kind and text is stored within
// 20 s; texts with quotes are looked up as they are; malformed elements skipped; nothing
// stored for an equipment whose alarm scheme does not store events.
#include <gtest/gtest.h>

#include <json/json.h>

#include "common/event_item.h"
#include "common/time_text.h"
#include "corehub/core_globals.h"
#include "corehub/equip.h"
#include "corehub/work_mode.h"
#include "support/history_fixture.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

class EquipSynchrDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        GetWorkMode()->InitWorkMode();
        db.truncate({"ycyxevt"});
    }
    void TearDown() override
    {
        driver.Send("JOIN");  // no answer may reach the event store after it is gone
        ReleaseEventStore();
    }

    // An equipment with the given alarm scheme, bound to the driver, whose event reply is list.
    CEquip* Equip(uint32_t no, uint32_t scheme, const Json::Value& list)
    {
        MemEquipSource src;
        src.yc.push_back(MakeYC(1));
        EquipRow row = MakeEquipRow(1, no);
        row.alarm_scheme = scheme;
        CEquip* e = reg.Add(LoadEquip(row, src));
        e->AttachDrv(driver.host());
        Json::Value reply;
        reply["EventList"] = list;
        driver.Send("EVENTS", WriteCompactJson(reply));
        return e;
    }
    long long Count(const std::string& sql, const std::vector<Value>& params = {})
    {
        return std::stoll(db.scalar(sql, params).value_or("0"));
    }

    EventCapture events;
    HistoryDriver driver{"libhist_events.so"};
    RegistryScope reg;
    TestDb db;
};

Json::Value Event(unsigned point, const std::string& kind, const std::string& text, const std::string& time,
                  unsigned level = 3)
{
    Json::Value v;
    v["ycyx_no"] = point;
    v["ycyx_type"] = kind;
    v["event"] = text;
    v["time"] = time;
    v["lvl_level"] = level;
    return v;
}

}  // namespace

TEST_F(EquipSynchrDb, ReceivedEventsAreStoredUnlessAlreadyThere)
{
    // Recent times: the event store's retention leaves them alone.
    const CTime base(static_cast<unsigned>(CTime::GetCurrentTime().GetTime() / 60 * 60 - 3600));
    const std::string at = TimeToStr(base);
    auto later = [&](int s) { return TimeToStr(base + CTimeSpan(s)); };
    const std::string quoted = "温度'过高\" OR 1=1 --";
    db.exec("INSERT INTO ycyxevt (sta_n,equip_no,ycyx_no,ycyx_type,`event`,`time`,lvl_level) VALUES (1,40,3,'C',?,?,3)",
            {quoted, at});

    Json::Value list(Json::arrayValue);
    list.append(Event(3, "C", quoted, later(15)));          // the stored one, 15 s later: a duplicate
    list.append(Event(3, "C", quoted, later(30)));          // 30 s later: a new event
    list.append(Event(3, "X", quoted, later(15)));          // another kind
    list.append(Event(0, "E", "通讯中断", later(5), 5));     // an equipment event
    Json::Value noLevel = Event(4, "C", "no level", later(5));
    noLevel.removeMember("lvl_level");
    list.append(noLevel);
    list.append(Event(5, "C", "", later(5)));               // no text
    list.append(Json::Value("not an object"));
    CEquip* e = Equip(40, 7, list);
    EXPECT_EQ(e->SynchredEvent(base - CTimeSpan(60), base + CTimeSpan(60)), 1);
    driver.Send("JOIN");

    EXPECT_TRUE(waitFor([&] { return Count("SELECT COUNT(*) FROM ycyxevt") == 4; }, 20s, 20ms));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt WHERE ycyx_type='C' AND `event`=?", {quoted}), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt WHERE ycyx_type='X' AND `event`=? AND `time`=?", {quoted, later(15)}), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt WHERE ycyx_type='E' AND lvl_level=5"), 1);
}

TEST_F(EquipSynchrDb, NothingIsStoredForAnEquipmentThatDoesNotStoreEvents)
{
    const CTime base(static_cast<unsigned>(CTime::GetCurrentTime().GetTime() / 60 * 60 - 3600));
    Json::Value list(Json::arrayValue);
    list.append(Event(1, "C", "过高", TimeToStr(base)));
    CEquip* e = Equip(41, 1, list);
    EXPECT_EQ(e->SynchredEvent(base - CTimeSpan(60), base + CTimeSpan(60)), 1);
    driver.Send("JOIN");

    // A second equipment that does store, so there is something to wait for.
    Json::Value other(Json::arrayValue);
    other.append(Event(1, "C", "过高", TimeToStr(base)));
    CEquip* storing = Equip(42, 7, other);
    EXPECT_EQ(storing->SynchredEvent(base - CTimeSpan(60), base + CTimeSpan(60)), 1);
    driver.Send("JOIN");
    EXPECT_TRUE(waitFor([&] { return Count("SELECT COUNT(*) FROM ycyxevt") > 0; }, 20s, 20ms));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=41"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ycyxevt WHERE equip_no=42"), 1);
}
