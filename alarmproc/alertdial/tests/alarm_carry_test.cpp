// What an instance leaves to the next one on disk (alarm_carry.h): queued SMS and alarms that
// wait for a roster, kept in a file of the row's own name and taken back once with every field;
// a file that cannot be written, and records that are no SMS of the plug-in, logged with their
// content. The hand-over in memory is in alarm_mng_test.cpp and alarm_queue_test.cpp; the whole
// road through the module's exports in alertdial_module_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "alarm_carry.h"
#include "log_lines.h"
#include "testsupport.h"

using namespace alertdial;
namespace fs = std::filesystem;

namespace {

CTime At(int hour, int minute)
{
    return CTime(2024, 5, 6, hour, minute, 7);
}

std::unique_ptr<CAlarmItem> Item(const std::string& mobile, const std::string& text, uint8_t level)
{
    CAdminItem admin;
    admin.adminId = "7";
    admin.administrator = "值班\t甲";  // a tab and a line end survive the file
    admin.mobile = mobile;
    auto item = std::make_unique<CAlarmItem>(admin, 12, level, At(9, 58), text, "开空调", "/srv/waves/a.wav", At(10, 1));
    item->attempts = 2;
    return item;
}

WaitingAlarm Waiting(const std::string& identify, const std::string& text)
{
    WaitingAlarm alarm;
    alarm.arrived = At(10, 2);
    alarm.event.identify = identify;
    alarm.event.event = text;
    alarm.event.level = 5;
    alarm.event.alarmscheme = 3;
    alarm.event.time = At(10, 0);
    return alarm;
}

class KeptCarry : public ::testing::Test {
protected:
    CKeptFiles Files(unsigned procCode) { return CKeptFiles(fs::path(tmp.path()) / "kept", CAlarmCarry::KeptName(procCode)); }

    kel::test::TempDir tmp;
};

TEST_F(KeptCarry, KeptInTheRowsOwnFileAndTakenBackOnceWithEveryField)
{
    CAlarmCarry carry;
    carry.items.push_back(Item("13800000001", "10:00  温度高\n第二行", 5));
    carry.items.push_back(Item("13800000002", "门开", 3));
    carry.waiting.push_back(Waiting("X1_5_3", "烟感"));
    std::vector<KeptRecord> expected;
    for (const auto& item : carry.items)
        expected.push_back(RecordOfItem(*item));
    expected.push_back(RecordOfWaiting(carry.waiting[0]));
    CKeptFiles row1 = Files(1);
    ASSERT_TRUE(carry.Keep(row1));
    EXPECT_TRUE(carry.Empty());

    // The second row's instance finds nothing of the first's.
    CKeptFiles row2 = Files(2);
    CAlarmCarry other;
    other.TakeKept(row2);
    EXPECT_TRUE(other.Empty());

    CAlarmCarry back;
    back.TakeKept(row1);
    ASSERT_EQ(back.items.size(), 2u);
    ASSERT_EQ(back.waiting.size(), 1u);
    std::vector<KeptRecord> got;
    for (const auto& item : back.items)
        got.push_back(RecordOfItem(*item));
    got.push_back(RecordOfWaiting(back.waiting[0]));
    EXPECT_EQ(got, expected);
    const CAlarmItem& first = *back.items[0];
    EXPECT_EQ(first.admin.administrator, "值班\t甲");
    EXPECT_EQ(first.text, "10:00  温度高\n第二行");
    EXPECT_EQ(first.attempts, 2u);
    EXPECT_EQ(first.station, 12u);
    EXPECT_EQ(first.level, 5);
    EXPECT_TRUE(first.queueTime == At(10, 1));
    EXPECT_TRUE(first.eventTime == At(9, 58));
    EXPECT_EQ(first.GetAlarmDescribe(), "(值班\t甲-13800000001)：10:00  温度高\n第二行");
    EXPECT_EQ(back.waiting[0].event.identify, "X1_5_3");
    EXPECT_EQ(back.waiting[0].event.level, 5);
    EXPECT_TRUE(back.waiting[0].event.time == At(10, 0));
    EXPECT_TRUE(back.waiting[0].arrived == At(10, 2));

    CAlarmCarry again;
    again.TakeKept(row1);
    EXPECT_TRUE(again.Empty());
}

TEST_F(KeptCarry, WhatCannotBeKeptOrReadIsLoggedWithItsContent)
{
    const std::string log = alertdial_test::ProgramLog();
    // The folder's place is taken by a file: nothing can be written there.
    std::ofstream(tmp.file("blocked")) << "x";
    CKeptFiles blocked(fs::path(tmp.path()) / "blocked" / "kept", CAlarmCarry::KeptName(1));
    const std::string notKept = "not kept: sms (";
    const std::string content = "'13800000001', '无处可存', '开空调'";
    const size_t before = alertdial_test::LinesWith(log, notKept);
    const size_t contentBefore = alertdial_test::LinesWith(log, content);
    CAlarmCarry carry;
    carry.items.push_back(Item("13800000001", "无处可存", 5));
    EXPECT_FALSE(carry.Keep(blocked));
    EXPECT_TRUE(carry.Empty());
    EXPECT_EQ(alertdial_test::LinesWith(log, notKept) - before, 1u);
    EXPECT_EQ(alertdial_test::LinesWith(log, content) - contentBefore, 1u);

    // A file of this name whose records are of another shape: each is skipped, and named.
    CKeptFiles row = Files(1);
    ASSERT_TRUE(row.Save({KeptRecord{"sms", {int64_t{1}, std::string("短了")}},
                          KeptRecord{"alarm", {int64_t{1}, std::string("不是事件")}},
                          RecordOfItem(*Item("13800000003", "好的", 4))}));
    const std::string skipped = "a kept record that is no SMS of this plug-in is skipped: ";
    const size_t skippedBefore = alertdial_test::LinesWith(log, skipped);
    CAlarmCarry back;
    back.TakeKept(row);
    ASSERT_EQ(back.items.size(), 1u);
    EXPECT_EQ(back.items[0]->text, "好的");
    EXPECT_EQ(alertdial_test::LinesWith(log, skipped) - skippedBefore, 2u);
}

}  // namespace
