// CWorkMode: which word changes stop or start the services, which pair-state changes raise
// which events (identify, level, text, flag word), the shared running-number slot, and the
// identify test the alarm host uses. A recording double stands in for the services, the
// running numbers and the router.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corehub/core_globals.h"
#include "corehub/work_mode.h"

namespace {

struct Raised {
    std::string identify;
    unsigned level;
    std::string text;
    uint32_t flag;
};

class RecordingWorkMode : public CWorkMode {
public:
    std::vector<std::string> calls;  // "stop", "start", or "event <identify>" in order
    std::vector<Raised> events;
    std::vector<int> switchingSeen;
    // Pre-incremented by NextRunningNumber, so the first running number handed out is 41. That is
    // why the first pair-state event in a test is named S3_41_WorkMode.
    uint32_t nextNumber = 40;

protected:
    void StopServices() override
    {
        calls.push_back("stop");
        // Records BeSwitchingMode at the moment of the stop. The tests expect 1 here and 0 once
        // SetWorkMode has returned, so the flag is raised only around the service switch.
        switchingSeen.push_back(BeSwitchingMode());
    }
    void StartServices() override
    {
        calls.push_back("start");
        switchingSeen.push_back(BeSwitchingMode());
    }
    uint32_t NextRunningNumber() override { return ++nextNumber; }
    void RaiseWorkModeEvent(const std::string& identify, uint8_t level, const std::string& text,
                            uint32_t flag) override
    {
        // Events share the calls list with stop and start, so the tests can check that a service
        // switch comes before the events of the same change.
        calls.push_back("event " + identify);
        events.push_back({identify, level, text, flag});
    }
};

// System type (5 in bits 8-11), phase, high level 6, low level 2.
constexpr uint32_t kRestoreFlag = 0x500 | 0x1000 | (6u << 2) | (2u << 5);
// The alarm differs from the restore only by bit 0x2000. The restore is 0x500 | 0x1000 | 0x18 |
// 0x40 = 0x1558, and the alarm is 0x3558.
constexpr uint32_t kAlarmFlag = kRestoreFlag | 0x2000;

class WorkMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // uGlbStaNo is a process-wide global that becomes the S3_ prefix of the identifies.
        // TearDown puts the old value back so that later tests see it unchanged.
        savedStation = uGlbStaNo;
        uGlbStaNo = 3;
    }
    void TearDown() override { uGlbStaNo = savedStation; }
    uint32_t savedStation = 0;
    RecordingWorkMode mode;
};

// 507 is 0x1FB. Checked is expected to hold only when every bit of its mask is set, so 0x1FF fails
// on the clear bit 0x4.
TEST_F(WorkMode, StartsAs507WithItsTests)
{
    EXPECT_EQ(mode.GetWorkMode(), 507u);
    EXPECT_TRUE(mode.BePrimary());
    EXPECT_TRUE(mode.BeDataAqu());
    EXPECT_FALSE(mode.BeSetParmTrans());
    EXPECT_TRUE(mode.BeEventDump());
    EXPECT_TRUE(mode.BeTriggerProc());
    EXPECT_TRUE(mode.BeAlarmProc());
    EXPECT_FALSE(mode.BePrimSub());
    EXPECT_TRUE(mode.Checked(0x1FB));
    EXPECT_FALSE(mode.Checked(0x1FF));
    EXPECT_EQ(mode.BeSwitchingMode(), 0);
}

TEST_F(WorkMode, OnlyAFlipOfDataAcquisitionStopsOrStartsTheServices)
{
    struct Case {
        uint32_t from, to;
        std::vector<std::string> calls;
    };
    // Only bit 0x2 matters. Clearing it (507 to 505) stops the services, and setting it (505 to
    // 507, or 0 to 2) starts them. Changing any other bit, alone or together, calls neither.
    const Case cases[] = {
        {507, 507, {}},
        {507, 507 | 0x4 | 0x80000000u | 0x8000, {}},  // other bits, no pair-state bit
        {507, 507 & ~0x2u, {"stop"}},
        {505, 507, {"start"}},
        {505, 505 & ~0x8u, {}},
        {0, 0x2, {"start"}},
    };
    for (const Case& c : cases) {
        RecordingWorkMode m;
        m.SetWorkMode(c.from);
        // The first SetWorkMode may itself stop or start the services, so its records are dropped
        // before the change under test.
        m.calls.clear();
        m.switchingSeen.clear();
        // SetWorkMode returns the word it replaced.
        EXPECT_EQ(m.SetWorkMode(c.to), c.from);
        EXPECT_EQ(m.GetWorkMode(), c.to);
        EXPECT_EQ(m.calls, c.calls) << c.from << " -> " << c.to;
        for (int seen : m.switchingSeen)
            EXPECT_EQ(seen, 1) << "the switching flag is raised while the services switch";
        EXPECT_EQ(m.BeSwitchingMode(), 0);
    }
}

TEST_F(WorkMode, EachPairStateBitRaisesItsAlarmAndRestore)
{
    struct Case {
        uint32_t bit;
        std::string alarm, restore;
    };
    const Case cases[] = {
        {CWorkMode::kPairSerialFail, "双机热备串口通讯失败", "双机热备串口通讯恢复"},
        {CWorkMode::kPairNetFail, "双机热备网络通讯失败", "双机热备网络通讯恢复"},
        {CWorkMode::kPairDbFail, "双机热备系统数据库联结失败", "双机热备系统数据库联结恢复"},
        {CWorkMode::kPairSendTimeout, "双机热备发送数据超时", "双机热备发送数据恢复"},
        {CWorkMode::kPairRecvTimeout, "双机热备接收数据超时", "双机热备接收数据恢复"},
    };
    for (const Case& c : cases) {
        RecordingWorkMode m;
        // Setting the bit raises the alarm and clearing it raises the restore. Bit 0x2 stays set
        // in both words, so the two events are the only calls.
        m.SetWorkMode(507 | c.bit);
        m.SetWorkMode(507);
        ASSERT_EQ(m.events.size(), 2u) << c.bit;
        const Raised& alarm = m.events[0];
        const Raised& restore = m.events[1];
        // The identify is S, then station 3, then the first running number 41, then _WorkMode. The
        // alarm carries the high level and the restore the low one.
        EXPECT_EQ(alarm.identify, "S3_41_WorkMode");
        EXPECT_EQ(alarm.level, 6u);
        EXPECT_EQ(alarm.text, c.alarm);
        EXPECT_EQ(alarm.flag, kAlarmFlag);
        EXPECT_EQ(restore.identify, "S3_41_WorkMode") << "the restore carries the alarm's number";
        EXPECT_EQ(restore.level, 2u);
        EXPECT_EQ(restore.text, c.restore);
        EXPECT_EQ(restore.flag, kRestoreFlag);
        // The slot keeps its number after the restore.
        EXPECT_EQ(m.SlotNumber(c.bit), 41u);
        EXPECT_TRUE(m.calls.size() == 2) << "no service switch";
    }
}

TEST_F(WorkMode, ServicesSwitchBeforeTheEventsOfTheSameChange)
{
    // One call both clears 0x2 and sets a pair-state bit. The stop is recorded before the alarm.
    mode.SetWorkMode((507 & ~0x2u) | CWorkMode::kPairSerialFail);
    EXPECT_EQ(mode.calls, (std::vector<std::string>{"stop", "event S3_41_WorkMode"}));
}

TEST_F(WorkMode, BitsTwentySixTwentyEightAndTwentyNineShareOneSlot)
{
    // Both bits set in one call take the numbers 41 and 42. The shared slot ends with the later
    // one, 42, and the restore of bit 26 then uses it.
    mode.SetWorkMode(507 | CWorkMode::kPairDbFail | CWorkMode::kPairSendTimeout);  // 41, 42
    mode.SetWorkMode(507 | CWorkMode::kPairSendTimeout);
    ASSERT_EQ(mode.events.size(), 3u);
    EXPECT_EQ(mode.events[0].identify, "S3_41_WorkMode");
    EXPECT_EQ(mode.events[1].identify, "S3_42_WorkMode");
    EXPECT_EQ(mode.events[2].identify, "S3_42_WorkMode") << "bit 26 restores with bit 28's number";
    EXPECT_EQ(mode.events[2].text, "双机热备系统数据库联结恢复");

    // Slots A and B are their own.
    mode.SetWorkMode(507 | CWorkMode::kPairSerialFail | CWorkMode::kPairSendTimeout);  // A: 43
    // Serial failure took 43 into slot A. This call restores it under 43 and gives the network
    // failure in slot B the number 44. Bit 29 still reads the shared slot's 42.
    mode.SetWorkMode(507 | CWorkMode::kPairSendTimeout | CWorkMode::kPairNetFail);     // B: 44
    EXPECT_EQ(mode.SlotNumber(CWorkMode::kPairSerialFail), 43u);
    EXPECT_EQ(mode.SlotNumber(CWorkMode::kPairNetFail), 44u);
    EXPECT_EQ(mode.SlotNumber(CWorkMode::kPairRecvTimeout), 42u);
    // A bit outside the pair-state slots reports 0.
    EXPECT_EQ(mode.SlotNumber(CWorkMode::kDataAqu), 0u);
}

TEST_F(WorkMode, OneChangeMayRaiseAnAlarmAndARestore)
{
    mode.SetWorkMode(507 | CWorkMode::kPairSendTimeout);
    mode.events.clear();
    mode.SetWorkMode(507 | CWorkMode::kPairSerialFail);
    ASSERT_EQ(mode.events.size(), 2u);
    EXPECT_EQ(mode.events[0].text, "双机热备串口通讯失败");  // bit 24 comes first
    EXPECT_EQ(mode.events[0].flag, kAlarmFlag);
    EXPECT_EQ(mode.events[1].text, "双机热备发送数据恢复");
    EXPECT_EQ(mode.events[1].flag, kRestoreFlag);
}

TEST_F(WorkMode, InitWorkModeResetsTheWordQuietly)
{
    // This word lacks 0x2, so the call stops the services and raises the database alarm before the
    // records are cleared.
    mode.SetWorkMode(0x80000000u | CWorkMode::kPairDbFail);
    mode.calls.clear();
    // InitWorkMode goes back to 507 without calling StartServices, although 0x2 returns. It raises
    // no restore for the cleared database bit either.
    mode.InitWorkMode();
    EXPECT_EQ(mode.GetWorkMode(), 507u);
    EXPECT_TRUE(mode.calls.empty());
}

// The first occurrence of WorkMode must end the string. WorkModeWorkMode fails because its first
// match starts at 0. The match is case-sensitive, and an empty or null identify yields false.
TEST(WorkModeIdentify, EndsWithWorkModeAtItsFirstOccurrence)
{
    struct Case {
        const char* identify;
        bool yes;
    };
    const Case cases[] = {
        {"S1_7_WorkMode", true}, {"WorkMode", true},         {"S1_7_WorkModeX", false},
        {"S1_7_workmode", false}, {"WorkModeWorkMode", false}, {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWorkMode::BeWorkModeAlarm(c.identify), c.yes) << (c.identify ? c.identify : "null");
}

}  // namespace
