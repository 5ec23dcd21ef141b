// What an instance leaves to the next one on disk (alarm_carry.h): queued SMS and alarms that
// wait for a roster, kept in a file of the row's own name and taken back with every field; a
// file that cannot be written, and records that are no SMS of the plug-in, logged with their
// content. A kept file stays until each of its SMS is done: an instance dropped without its
// release (as a kill leaves it) leaves exactly the rest to the next one, and a release keeps
// each SMS once, in its file or in the new one. The hand-over in memory is in alarm_mng_test.cpp
// and alarm_queue_test.cpp; the whole road through the module's exports in
// alertdial_module_test.cpp, and a kill of hubd in modem_e2e_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "alarm_carry.h"
#include "alarm_doubles.h"
#include "log_lines.h"
#include "roster_rows.h"
#include "testsupport.h"

using namespace alertdial;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

CTime At(int hour, int minute)
{
    return CTime(2024, 5, 6, hour, minute, 7);
}

// Queued at 10:01:07.25: the wait of an SMS counts from its queue time, to the fraction.
const CTime kQueued(At(10, 1).GetTimePoint() + 250ms);

std::unique_ptr<CAlarmItem> Item(const std::string& mobile, const std::string& text, uint8_t level,
                                 const CTime& queued = kQueued)
{
    CAdminItem admin;
    admin.adminId = "7";
    admin.administrator = "值班\t甲";  // a tab and a line end survive the file
    admin.mobile = mobile;
    auto item = std::make_unique<CAlarmItem>(admin, 12, level, At(9, 58), text, "开空调", "/srv/waves/a.wav", queued);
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
    EXPECT_TRUE(first.queueTime == kQueued);
    EXPECT_TRUE(first.eventTime == At(9, 58));
    EXPECT_EQ(first.GetAlarmDescribe(), "(值班\t甲-13800000001)：10:00  温度高\n第二行");
    EXPECT_EQ(back.waiting[0].event.identify, "X1_5_3");
    EXPECT_EQ(back.waiting[0].event.level, 5);
    EXPECT_TRUE(back.waiting[0].event.time == At(10, 0));
    EXPECT_TRUE(back.waiting[0].arrived == At(10, 2));

    // Taken once by the instances of one load ("RELOAD" carries them in memory).
    back.TakeKept(row1);
    EXPECT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.waiting.size(), 1u);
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

// An instance of the row on a scripted driver: its manager takes what the carry and the kept
// files hold, as the plug-in's start does. Dropping it without Release is what a kill leaves.
struct Instance : alertdial_test::ScriptedAlarm {
    Instance(CAlarmCarry& carry, CKeptFiles& files)
    {
        carry.TakeKept(files);
        mng->TakeOver(carry);
    }
    // Handles up to n queued SMS in queue order (sent, or given up); the texts that went out.
    std::vector<std::string> Send(size_t n = SIZE_MAX)
    {
        const size_t before = Driver().count("send");
        for (size_t i = 0; i < n && Driver().Alarm([] { return false; }) != 0; ++i) {
        }
        std::vector<std::string> out;
        const auto sent = Driver().sent();
        for (size_t i = before; i < sent.size(); ++i)
            out.push_back(sent[i].substr(sent[i].find(' ') + 1));
        return out;
    }
    // Stop and Release, as the plug-in does them.
    bool Release(CAlarmCarry& carry, CKeptFiles& files)
    {
        mng->Stop();
        mng->HandOver(carry);
        return carry.Keep(files);
    }
};

std::multiset<std::string> Texts(const std::vector<std::string>& sent)
{
    return {sent.begin(), sent.end()};
}

// A kept file is marked as its SMS are done, sent or given up (out of order too: the file counts
// the run from its front): an instance dropped without its release leaves exactly the rest to
// the next one. An SMS removed by "REMOVEALARMS" is done as well, and the file then goes.
TEST_F(KeptCarry, AnInstanceDroppedWithoutItsReleaseLeavesExactlyTheRest)
{
    CKeptFiles files = Files(1);
    {
        // An earlier release, in queue order: levels 5 and 4, then three of level 3, the first
        // queued too long ago to be sent.
        CAlarmCarry carry;
        carry.items.push_back(Item("13800000001", "甲", 5));
        carry.items.push_back(Item("13800000001", "乙", 4));
        carry.items.push_back(Item("13800000001", "丙", 3, At(8, 0)));
        carry.items.push_back(Item("13800000001", "丁", 3));
        carry.items.push_back(Item("13800000001", "戊", 3));
        ASSERT_TRUE(carry.Keep(files));
    }
    {
        CAlarmCarry carry;
        Instance first(carry, files);
        EXPECT_EQ(first.Send(3), (std::vector<std::string>{"甲", "乙"}));  // 丙 given up unsent
    }
    ASSERT_TRUE(files.Waiting());
    {
        CAlarmCarry carry;
        Instance second(carry, files);
        EXPECT_EQ(second.Driver().QueuedAlarms(), 2u);
        EXPECT_EQ(second.Send(1), std::vector<std::string>{"丁"});
        EXPECT_EQ(second.mng->ProcInstruction("REMOVEALARMS"), 1);
    }
    EXPECT_FALSE(files.Waiting());
}

// "RELOAD" carries the SMS taken from a kept file in memory, with the file; the release then
// keeps each SMS not done exactly once: those of the file stay in it (shortened to them), those
// that lived in memory only go into a new file.
TEST_F(KeptCarry, AReleaseKeepsEachSmsNotDoneOnce)
{
    CKeptFiles files = Files(1);
    {
        CAlarmCarry carry;  // not in queue order: the level 5 one goes first
        for (const auto& [text, level] : std::vector<std::pair<std::string, uint8_t>>{
                 {"文一", 3}, {"文二", 3}, {"文三", 5}, {"文四", 3}})
            carry.items.push_back(Item("13800000001", text, level));
        ASSERT_TRUE(carry.Keep(files));
    }
    CAdminItem admin;
    admin.administrator = "值班";
    admin.mobile = "13800000002";
    CAlarmCarry carry;
    {
        Instance before(carry, files);
        ASSERT_EQ(before.Driver().AddAlarmItem(&admin, 1, 0, 4, nullptr, "内存一", "", ""), 1);
        EXPECT_EQ(before.Send(1), std::vector<std::string>{"文三"});
        before.mng->Stop();
        before.mng->HandOver(carry);
    }
    {
        Instance reloaded(carry, files);
        EXPECT_EQ(reloaded.Driver().QueuedAlarms(), 4u) << "the file is not taken again";
        EXPECT_EQ(reloaded.Send(1), std::vector<std::string>{"内存一"});
        ASSERT_EQ(reloaded.Driver().AddAlarmItem(&admin, 1, 0, 3, nullptr, "内存二", "", ""), 1);
        EXPECT_TRUE(reloaded.Release(carry, files));
    }
    CAlarmCarry next;
    Instance after(next, files);
    EXPECT_EQ(Texts(after.Send()), (std::multiset<std::string>{"内存二", "文一", "文二", "文四"}));
    EXPECT_FALSE(files.Waiting());
}

// An alarm kept while it waited for a first roster stays in its file until the SMS routed from
// it are done: dropped after the routing, the next instance routes it again; released after it,
// its SMS are kept in the new file and the alarm is done.
TEST_F(KeptCarry, AKeptAlarmIsDoneOnceTheSmsRoutedFromItAre)
{
    kel::test::TestDb db;
    alertdial_test::RosterRows rows{db};
    rows.clear();
    rows.alwaysOnDuty(1);
    rows.group(2, 2);
    rows.admin({"2", "值班", "13800000002", 2, 1, 0});
    CKeptFiles files = Files(1);
    {
        CAlarmCarry carry;
        carry.waiting.push_back(Waiting("S1_x", "烟感"));
        carry.waiting.back().arrived = CTime(2024, 5, 6, 9, 59, 0);  // a minute before the instances' clock
        ASSERT_TRUE(carry.Keep(files));
    }
    for (int drop = 0; drop < 2; ++drop) {
        CAlarmCarry carry;
        Instance routing(carry, files);
        EXPECT_EQ(routing.mng->WaitingAlarms(), 1u);
        ASSERT_TRUE(routing.mng->InitAdminDoc());
        EXPECT_EQ(routing.Driver().QueuedAlarms(), 1u);
        if (drop == 0)
            continue;
        EXPECT_TRUE(routing.Release(carry, files));
    }
    CAlarmCarry carry;
    Instance last(carry, files);
    EXPECT_EQ(last.mng->WaitingAlarms(), 0u);
    EXPECT_EQ(last.Send(), std::vector<std::string>{"10:00  烟感"});
    EXPECT_FALSE(files.Waiting());
}

}  // namespace
