// The duty roster read from the private database: who receives which events, the duty test
// at chosen moments (over midnight, one-minute windows, days without a window), validity
// dates, the 8-bit duty id and the first covering right.
#include <gtest/gtest.h>

#include "admin_doc.h"
#include "alarm_proc_app.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace alertdial;
using alertdial_test::AdminRow;

namespace {

// 2024-05-06 is a Monday.
CTime At(int day, int hour, int minute, int second = 0)
{
    return CTime(2024, 5, day, hour, minute, second);
}

std::vector<std::string> Names(const std::vector<const CAdminItem*>& admins)
{
    std::vector<std::string> out;
    for (const CAdminItem* a : admins)
        out.push_back(a->administrator);
    return out;
}

class Roster : public ::testing::Test {
protected:
    void SetUp() override
    {
        rows.clear();
        app.SetModuleName("libalertdial.so");
        app.Init();
        // Monday 22:00-06:00, Tuesday 08:00-08:00, Wednesday none (0 to 0), Thursday a time
        // group that does not exist, Friday a value above 255.
        rows.timeGroup(1, "22:00", "06:00");
        rows.timeGroup(2, "08:00", "08:00");
        rows.weekGroup(44, {1, 2, 0, 9, 257, 0, 0});
        rows.group(1, 0);  // equipment rights only
        rows.equipRight(1, 10, 1, 1, 10, 4);
        rows.group(2, 2);  // system events, no equipment items
        rows.group(3, 1);  // super group: the first covering item has no event right
        rows.equipRight(3, 31, 1, 1, 10, 1);
        rows.equipRight(3, 32, 1, 5, 5, 4);
        rows.admin({"1", "甲", "13800000001", 1, 300, 0});  // duty_id 300 is stored as 44
        rows.admin({"2", "乙", "13800000002", 2, 44, 0});
        rows.admin({"3", "丙", "13800000003", 3, 44, 0});
        rows.admin({"4", "丁", "13800000004", 9, 44, 0});  // a group that does not exist
    }

    const CAdminItem& Admin(const CAdminDoc& doc, const std::string& name)
    {
        const CAdminItem* a = doc.GetAdminList().GetUser(name);
        EXPECT_NE(a, nullptr) << name;
        return *a;
    }

    kel::test::TestDb db;
    alertdial_test::RosterRows rows{db};
    CAlarmProcApp app;
};

TEST_F(Roster, EquipmentAndSystemRecipients)
{
    CAdminDoc doc;
    doc.Retrieve(app.getDbHold(), At(6, 10, 0));
    ASSERT_EQ(doc.GetAdminList().Count(), 4u);
    std::vector<const CAdminItem*> out;
    EXPECT_EQ(Names((doc.AdminForEquipEventPush(out, 1, 5), out)), std::vector<std::string>{"甲"});
    out.clear();
    // Group 3's first item covering equipment 7 has no event right; later items do not count.
    EXPECT_EQ(doc.AdminForEquipEventPush(out, 1, 7), 1u);
    out.clear();
    EXPECT_EQ(doc.AdminForEquipEventPush(out, 2, 5), 0u);
    EXPECT_EQ(Names((doc.AdminForSysEvent(out), out)), (std::vector<std::string>{"乙", "丙"}));
    EXPECT_EQ(doc.AdminNameWithMobile("13800000003"), "丙");
    EXPECT_EQ(doc.AdminNameWithMobile("3800000003"), "");
    EXPECT_EQ(Admin(doc, "甲").dutyId, 44);
}

TEST_F(Roster, DutyWindows)
{
    CAdminDoc doc;
    doc.Retrieve(app.getDbHold(), At(6, 10, 0));
    const CAdminItem& admin = Admin(doc, "甲");
    struct Case {
        int day, hour, minute, second;
        bool onDuty;
    };
    const Case cases[] = {
        {6, 23, 59, 59, true},  {6, 5, 30, 0, true},   {6, 6, 0, 59, true},  {6, 6, 1, 0, false},
        {6, 21, 59, 0, false},  {6, 22, 0, 0, true},   {7, 8, 0, 0, true},   {7, 8, 0, 59, true},
        {7, 8, 1, 0, false},    {7, 7, 59, 59, false}, {8, 0, 0, 30, true},  {8, 0, 1, 0, false},
        {9, 0, 0, 0, true},     {10, 0, 0, 0, true},   {10, 23, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "May " << c.day << " " << c.hour << ":" << c.minute << ":" << c.second);
        EXPECT_EQ(doc.OnDuty(admin, At(c.day, c.hour, c.minute, c.second)), c.onDuty);
    }
}

TEST_F(Roster, ValidityDates)
{
    rows.admin({"5", "戊", "13800000005", 2, 44, 0, std::nullopt, std::nullopt});
    rows.admin({"6", "己", "13800000006", 2, 44, 0, std::nullopt, "2024-05-07 00:00:00"});
    rows.admin({"7", "庚", "13800000007", 2, 44, 0, "2024-05-06 23:00:00", "2099-01-01 00:00:00"});
    CAdminDoc doc;
    const CTime loaded = At(6, 22, 30);
    doc.Retrieve(app.getDbHold(), loaded);
    // No end date: valid at the moment of reading only.
    EXPECT_TRUE(doc.OnDuty(Admin(doc, "戊"), loaded));
    EXPECT_FALSE(doc.OnDuty(Admin(doc, "戊"), At(6, 22, 31)));
    // No begin date with a later end: valid from the reading on.
    EXPECT_TRUE(doc.OnDuty(Admin(doc, "己"), At(6, 23, 0)));
    EXPECT_FALSE(doc.OnDuty(Admin(doc, "己"), At(6, 22, 29)));
    EXPECT_FALSE(doc.OnDuty(Admin(doc, "庚"), At(6, 22, 59)));
    EXPECT_TRUE(doc.OnDuty(Admin(doc, "庚"), At(6, 23, 0)));
}

TEST_F(Roster, WithoutTimeGroupsNobodyIsOnDuty)
{
    db.exec("DELETE FROM admin_timeg");
    CAdminDoc doc;
    doc.Retrieve(app.getDbHold(), At(6, 10, 0));
    EXPECT_EQ(doc.GetWeekGList().Count(), 0u);
    EXPECT_FALSE(doc.OnDuty(Admin(doc, "甲"), At(6, 23, 0)));
    EXPECT_FALSE(doc.OnDuty(Admin(doc, "甲"), At(8, 0, 0)));
}

TEST_F(Roster, NoPoolLeavesTheRosterEmpty)
{
    CAdminDoc doc;
    doc.Retrieve(app.getDbHold(), At(6, 10, 0));
    ASSERT_GT(doc.GetAdminList().Count(), 0u);
    doc.Retrieve(nullptr, At(6, 10, 0));
    EXPECT_EQ(doc.GetAdminList().Count(), 0u);
    EXPECT_EQ(doc.GetGroupList().Count(), 0u);
}

}  // namespace
