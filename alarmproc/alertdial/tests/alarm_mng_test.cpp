// Routing of events to the administrators on duty (roster in the private database, a
// scripted driver, a fixed clock): the identify forms, the equipment and system routes, the
// level filter with the flag word's high level, the plug-in's own reports, forwarded system
// SMS, the manager's commands, the roster loaded by Start before the alarm thread's first
// turn, alarms that wait for a first roster, and what a new manager takes from the last one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alarm_carry.h"
#include "alarm_doubles.h"
#include "alarm_mng.h"
#include "alarm_proc_app.h"
#include "common/event_item.h"
#include "log_lines.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace alertdial;

namespace {

const char* const kEquipAdmin = "13800000001";  // event rights for station 1, equipment 5; ack 4
const char* const kSysAdmin = "13800000002";    // system events; ack 0
const char* const kAck4Admin = "13800000004";   // system events; ack 4
const char* const kAck5Admin = "13800000005";   // system events; ack 5

std::unique_ptr<CEventItem> Event(const std::string& identify, uint8_t level = 4, uint8_t high = 0, int confirm = 0)
{
    auto e = std::make_unique<CEventItem>();
    e->identify = identify;
    e->level = level;
    e->event = "门开";
    e->confirm = confirm;
    if (high != 0)
        e->SetLevelH(high);
    return e;
}

class Routing : public ::testing::Test, protected alertdial_test::ScriptedAlarm {
protected:
    void SetUp() override
    {
        rows.clear();
        rows.alwaysOnDuty(1);
        rows.group(1, 0);
        rows.equipRight(1, 10, 1, 5, 5, 4);
        rows.group(2, 2);
        rows.admin({"1", "设备", kEquipAdmin, 1, 1, 4});
        rows.admin({"2", "系统", kSysAdmin, 2, 1, 0});
        rows.admin({"3", "无号", "", 2, 1, 0});
        rows.admin({"4", "四级", kAck4Admin, 2, 1, 4});
        rows.admin({"5", "五级", kAck5Admin, 2, 1, 5});
    }

    // Sends everything queued; the mobile numbers in sending order.
    std::vector<std::string> Drain()
    {
        const size_t before = Driver().count("send");
        while (Driver().Alarm([] { return false; }) != 0) {
        }
        std::vector<std::string> out;
        const auto sent = Driver().sent();
        for (size_t i = before; i < sent.size(); ++i)
            out.push_back(sent[i].substr(0, sent[i].find(' ')));
        return out;
    }

    kel::test::TestDb db;
    alertdial_test::RosterRows rows{db};
};

// A first start while the database is away: no roster can be read, so the alarms wait (none
// goes to nobody), and once the roster is read they are routed as usual.
TEST_F(Routing, AlarmsBeforeAnyRosterWaitAndAreRoutedOnceOneIsRead)
{
    EXPECT_TRUE(mng->ReloadWanted());
    {
        kel::test::ServerAway away;
        away.Stop();
        EXPECT_FALSE(mng->InitAdminDoc());
        EXPECT_EQ(mng->ProcEvent(Event("X1_5_3").get()), 0);
        clock.Advance(std::chrono::minutes(5));
        EXPECT_EQ(mng->ProcEvent(Event("S1_x").get()), 0);
        EXPECT_EQ(mng->WaitingAlarms(), 2u);
        EXPECT_EQ(Driver().QueuedAlarms(), 0u);
        clock.Advance(CAlarmMng::kRosterRetry);
        ASSERT_TRUE(mng->ReloadWanted());
        EXPECT_FALSE(mng->InitAdminDoc());
        EXPECT_EQ(mng->WaitingAlarms(), 2u);
    }
    clock.Advance(CAlarmMng::kRosterRetry);
    ASSERT_TRUE(mng->ReloadWanted());
    EXPECT_TRUE(mng->InitAdminDoc());
    EXPECT_EQ(mng->WaitingAlarms(), 0u);
    // The equipment event to its administrator, the system event to the three system
    // administrators its level 4 reaches.
    EXPECT_EQ(Drain(), (std::vector<std::string>{kEquipAdmin, kSysAdmin, kAck4Admin}));
    EXPECT_EQ(mng->ProcEvent(Event("X1_5_3").get()), 1);
    mng->LoadConfig("LOADUAC");
    EXPECT_TRUE(mng->ReloadWanted());
}

// At most 128 alarms wait, each at most an hour; beyond, each is logged with its content.
TEST_F(Routing, WaitingAlarmsAreBoundedInNumberAndTime)
{
    const std::string log = alertdial_test::ProgramLog();
    const std::string tooMany = "no duty roster read yet and 128 alarms wait for it already; not sent: 多余";
    const std::string tooOld = "min for the duty roster; not sent: 门开 (X1_5_3";
    const size_t manyBefore = alertdial_test::LinesWith(log, tooMany);
    const size_t oldBefore = alertdial_test::LinesWith(log, tooOld);
    for (size_t i = 0; i < CAlarmMng::kMaxWaiting; ++i)
        mng->ProcEvent(Event("X1_5_3").get());
    auto extra = Event("S1_x");
    extra->event = "多余";
    EXPECT_EQ(mng->ProcEvent(extra.get()), 0);
    EXPECT_EQ(mng->WaitingAlarms(), CAlarmMng::kMaxWaiting);
    EXPECT_EQ(alertdial_test::LinesWith(log, tooMany) - manyBefore, 1u);

    clock.Advance(std::chrono::seconds(kMaxAlarmAge) + std::chrono::seconds(1));
    auto late = Event("S1_x");
    late->event = "新来的";
    EXPECT_EQ(mng->ProcEvent(late.get()), 0);
    EXPECT_EQ(mng->WaitingAlarms(), 1u);
    EXPECT_EQ(alertdial_test::LinesWith(log, tooOld) - oldBefore, CAlarmMng::kMaxWaiting);
    ASSERT_TRUE(mng->InitAdminDoc());
    EXPECT_EQ(Drain(), (std::vector<std::string>{kSysAdmin, kAck4Admin}));
}

// "ALARMPROC" "RELOAD" makes a new manager: it takes the queued SMS in their order and the
// roster the last one read, which stays when the database is away at the new one's start.
TEST_F(Routing, ANewManagerTakesTheQueuedSmsAndTheRosterOfTheLastOne)
{
    ASSERT_TRUE(mng->InitAdminDoc());
    mng->ProcEvent(Event("S1_x", 3).get());
    clock.Advance(std::chrono::seconds(1));
    mng->ProcEvent(Event("X1_5_3", 5).get());
    ASSERT_EQ(Driver().QueuedAlarms(), 2u);
    CAlarmCarry carry;
    mng->HandOver(carry);
    EXPECT_EQ(carry.items.size(), 2u);
    EXPECT_TRUE(carry.roster);
    mng = std::make_unique<CAlarmMng>(app, nullptr, clock, [this](CAlarmMng& m, CMsgRtn*) {
        return std::make_unique<alertdial_test::ScriptedDriver>(m.App(), m, clock);
    });
    mng->TakeOver(carry);
    EXPECT_TRUE(carry.Empty());
    EXPECT_EQ(Driver().QueuedAlarms(), 2u);
    {
        kel::test::ServerAway away;
        away.Stop();
        Driver().holdCheck = true;  // the thread does not send yet
        ASSERT_EQ(mng->Start(), 1);
        EXPECT_EQ(mng->ProcEvent(Event("X1_5_3", 4).get()), 1);
        Driver().holdCheck = false;
        mng->Stop();
    }
    // In the queue's order, the carried ones among the new: the level 5 event, the new one of
    // level 4, the level 3 one to the system administrator it reaches (whether the thread
    // sent some before its stop or not).
    Drain();
    std::vector<std::string> mobiles;
    for (const std::string& sms : Driver().sent())
        mobiles.push_back(sms.substr(0, sms.find(' ')));
    EXPECT_EQ(mobiles, (std::vector<std::string>{kEquipAdmin, kEquipAdmin, kSysAdmin}));
}

TEST_F(Routing, StartLoadsTheRosterBeforeTheAlarmThreadsFirstTurn)
{
    // The alarm thread is still checking its modem: an alarm present at start is routed all
    // the same, and goes out once the thread turns.
    Driver().holdCheck = true;
    ASSERT_EQ(mng->Start(), 1);
    EXPECT_FALSE(mng->ReloadWanted());
    EXPECT_EQ(mng->ProcEvent(Event("X1_5_3").get()), 1);
    EXPECT_EQ(Driver().QueuedAlarms(), 1u);
    EXPECT_EQ(Driver().count("check"), 0u);
    Driver().holdCheck = false;
    EXPECT_TRUE(kel::test::waitFor([&] { return Driver().count("send") == 1; }, std::chrono::seconds(10)));
    ASSERT_EQ(Driver().sent().size(), 1u);
    EXPECT_EQ(Driver().sent()[0].rfind(kEquipAdmin, 0), 0u) << Driver().sent()[0];
    mng->Stop();
}

// A "LOADUAC" while the database is away keeps the roster read before (alarms still reach
// the administrators on duty) and reads it again once the database answers, paced.
TEST_F(Routing, ARosterReadThatFindsTheDatabaseAwayKeepsTheOneReadBefore)
{
    ASSERT_TRUE(mng->InitAdminDoc());
    {
        kel::test::ServerAway away;
        away.Stop();
        mng->LoadConfig("LOADUAC");
        ASSERT_TRUE(mng->ReloadWanted());
        EXPECT_FALSE(mng->InitAdminDoc());
        EXPECT_EQ(mng->ProcEvent(Event("X1_5_3").get()), 1);
        EXPECT_EQ(Drain(), std::vector<std::string>{kEquipAdmin});
        EXPECT_FALSE(mng->ReloadWanted());  // not on every turn of the alarm thread
        clock.Advance(CAlarmMng::kRosterRetry);
        EXPECT_TRUE(mng->ReloadWanted());
        EXPECT_FALSE(mng->InitAdminDoc());
    }
    // Back: what changed meanwhile is read at the next due try.
    rows.admin({"6", "新来", "13800000006", 1, 1, 4});
    EXPECT_FALSE(mng->ReloadWanted());
    clock.Advance(CAlarmMng::kRosterRetry);
    ASSERT_TRUE(mng->ReloadWanted());
    EXPECT_TRUE(mng->InitAdminDoc());
    EXPECT_FALSE(mng->ReloadWanted());
    mng->ProcEvent(Event("X1_5_3").get());
    EXPECT_EQ(Drain(), (std::vector<std::string>{kEquipAdmin, "13800000006"}));
}

TEST_F(Routing, IdentifyForms)
{
    struct Case {
        const char* identify;
        std::vector<std::string> recipients;
        unsigned station;  // 99: the station of the event before stays
    };
    const std::vector<std::string> sys = {kSysAdmin, kAck4Admin};
    const Case cases[] = {
        {"X1_5_3", {kEquipAdmin}, 1},
        {"C1_5_3", {kEquipAdmin}, 1},
        {"X1_6_3", sys, 1},  // nobody has event rights for it: the system route
        {"E1_0_COMM", sys, 1},
        {"C1-5-3", {}, 99},
        {"X12", {}, 99},
        {"X1_", {}, 99},
        {"X3000000000_5_1", {}, 99},  // negative as a signed 32-bit number
        {"S1_WorkMode", sys, 1},
        {"STA7", sys, 7},
        {"STA_7", sys, 0},
        {"S_8_x", sys, 8},
        {"P1_2_3", sys, 0},
        {"S0_ALM230_173", {}, 99},  // the plug-in's own report, back through the core
        {"S12_ALM", {}, 99},
        {"S1_AL", sys, 1},
        {"STA", {}, 99},  // shorter than 4
    };
    ASSERT_TRUE(mng->InitAdminDoc());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identify);
        mng->ProcEvent(Event("STA99").get());
        Drain();
        EXPECT_EQ(mng->ProcEvent(Event(c.identify).get()), c.recipients.empty() ? 0 : 1);
        EXPECT_EQ(mng->LastStation(), c.station);
        EXPECT_EQ(Drain(), c.recipients);
    }
}

TEST_F(Routing, LevelsConfirmationAndTheFlagWordsHighLevel)
{
    ASSERT_TRUE(mng->InitAdminDoc());
    mng->ProcEvent(Event("S1_x", 2).get());
    EXPECT_EQ(Drain(), std::vector<std::string>{kSysAdmin});
    // Bits 2 to 4 of the flag word raise the level the acknowledgement test sees.
    mng->ProcEvent(Event("S1_x", 2, 5).get());
    EXPECT_EQ(Drain(), (std::vector<std::string>{kSysAdmin, kAck4Admin, kAck5Admin}));
    // Levels 0 and 1 are never sent, whatever the high level; nor are confirmed events.
    EXPECT_EQ(mng->ProcEvent(Event("S1_x", 1, 5).get()), 0);
    EXPECT_EQ(mng->ProcEvent(Event("S1_x", 6, 0, 1).get()), 0);
    EXPECT_EQ(Drain(), std::vector<std::string>{});
}

TEST_F(Routing, OneItemPerAdministratorWithTheEventsTimeAndTexts)
{
    ASSERT_TRUE(mng->InitAdminDoc());
    auto e = Event("X1_5_3", 5);
    e->time = CTime(2024, 5, 6, 9, 7, 30);
    e->proc = "检查门锁";
    ASSERT_EQ(mng->ProcEvent(e.get()), 1);
    EXPECT_EQ(Driver().QueuedAlarms(), 1u);
    EXPECT_EQ(Driver().sent().size(), 0u);
    Drain();
    EXPECT_EQ(Driver().sent(), std::vector<std::string>{std::string(kEquipAdmin) + " 09:07  门开"});
}

TEST_F(Routing, ForwardedSystemSmsGoesToOnDutySystemAdministratorsUpToLevel3)
{
    ASSERT_TRUE(mng->InitAdminDoc());
    mng->ProcEvent(Event("STA3").get());
    Drain();
    Driver().onSend = [](CAlarmItem& item) {
        EXPECT_EQ(item.station, 3u);
        EXPECT_EQ(item.level, 3);
    };
    mng->TransmitSysSMS("运营商通知");
    // The administrator without a mobile number is skipped by the queue; ack 4 and 5 are out.
    EXPECT_EQ(Drain(), std::vector<std::string>{kSysAdmin});
    EXPECT_EQ(Driver().sent().back(), std::string(kSysAdmin) + " 运营商通知");
    EXPECT_EQ(mng->AdminNameWithTheMobile(kAck4Admin), "四级");
    EXPECT_EQ(mng->AdminNameWithTheMobile("1"), "");
}

TEST_F(Routing, RemoveAlarmsExactlyInUpperCase)
{
    ASSERT_TRUE(mng->InitAdminDoc());
    mng->ProcEvent(Event("S1_x").get());
    ASSERT_EQ(Driver().QueuedAlarms(), 2u);
    EXPECT_EQ(mng->ProcInstruction("removealarms"), 0);
    EXPECT_EQ(Driver().QueuedAlarms(), 2u);
    EXPECT_EQ(mng->ProcInstruction("REMOVEALARMS"), 1);
    EXPECT_EQ(Driver().QueuedAlarms(), 0u);
}

}  // namespace
