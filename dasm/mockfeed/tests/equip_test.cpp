// The simulated equipment driven one visit at a time, without threads or database: start and
// random values, alarm injection, the communication-state sequence, acc_cyc pacing, what is
// pushed when, the commands, the option switches and the failure limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver_recorder.h"
#include "sim_settings.h"
#include "test_equip.h"

namespace mockfeed_test {

using kel::test::Recorder;
namespace {

class EquipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fpUpdateEquipYC = &Recorder::UpdateEquipYC;
        fpUpdateEquipYX = &Recorder::UpdateEquipYX;
        fpUpdateEquipStatus = &Recorder::UpdateEquipStatus;
        fpUpdateEquipEvent = &Recorder::UpdateEquipEvent;
        setSimSettings(SimSettings{});
        clearImportantYCCount();
        clearImportantYXCount();
        Recorder::instance().clear();
    }
    void TearDown() override { setSimSettings(SimSettings{}); }

    static std::vector<unsigned> statuses(unsigned equip)
    {
        return Recorder::instance().statuses(equip);
    }
};

TEST_F(EquipTest, StartRandomAndAlarmValuesOfAPoint)
{
    CYCRcord p;
    p.SetAlarmValue(100, 20, 0);  // val_max, val_min
    EXPECT_FLOAT_EQ(p.DefaultVal(), 60);
    EXPECT_FLOAT_EQ(p.RandValue(0), 60);
    for (int r : {1, 12345, 1 << 30, 2147483647}) {
        float v = p.RandValue(r);
        EXPECT_GE(v, 60) << r;
        EXPECT_LE(v, 60 + 80 / 4.0f) << r;  // single precision reaches the bound at most
        EXPECT_GE(p.RandAlarmValue(r), 100 + 80 * 0.1f) << r;  // the core's limit check fires
    }

    CYCRcord inside;
    inside.SetAlarmValue(100, 20, 1);  // alarms inside its limits
    EXPECT_FLOAT_EQ(inside.DefaultVal(), 160);
    EXPECT_FLOAT_EQ(inside.RandValue(0), 160);

    CYCRcord held;
    held.SetAlarmValue(100, 20, 0);
    held.SetInstruction("hold", "12.5");
    EXPECT_TRUE(held.BeHoldVal());
    EXPECT_FALSE(held.BeRandVal());
    EXPECT_FLOAT_EQ(held.DefaultVal(), 12.5f);
}

TEST_F(EquipTest, MappingAndInversion)
{
    CYCRcord flat;
    flat.SetMapping(true, 5, 5, 0, 1000);  // yc_min = yc_max: no mapping possible
    EXPECT_FLOAT_EQ(flat.YCToPhysic(42), 42);
    CYCRcord mapped;
    mapped.SetMapping(true, 4, 20, 0, 100);
    EXPECT_FLOAT_EQ(mapped.YCToPhysic(12), 50);

    CYXRcord inv, plain;
    inv.SetInversion(true);
    EXPECT_EQ(inv.YXToPhysic(2), 0);
    EXPECT_EQ(inv.YXToPhysic(0), 1);
    EXPECT_EQ(plain.YXToPhysic(2), 2);

    CYXRcord alarmOnZero;
    alarmOnZero.SetLevel(3, 0);  // level_d 3, level_r 0
    EXPECT_EQ(alarmOnZero.DefaultVal(), 1);
    EXPECT_TRUE(alarmOnZero.BeImportant());
}

TEST_F(EquipTest, OptionSwitchesAndFailureLimit)
{
    struct Case {
        const char* option;
        bool randYC, randYX;
        int debug;
    } cases[] = {
        {"", true, true, 0},
        {R"({"debug":true})", true, true, 1},
        {R"({"mockfeed_remain_unchanged":{"yc":true}})", false, true, 0},
        {R"({"mockfeed_remain_unchanged":{"yx":true,"yc":false}})", true, false, 0},
        {R"({"mockfeed_remain_unchanged":{"yc":"yes"}})", true, true, 0},
        {"[1,2]", true, true, 0},
        {"not json", true, true, 0},
    };
    for (const Case& c : cases) {
        TestEquip e(1, 0, c.option);
        EXPECT_EQ(e.BeRandYC(), c.randYC) << c.option;
        EXPECT_EQ(e.BeRandYX(), c.randYX) << c.option;
        EXPECT_EQ(e.GetDebugging(), c.debug) << c.option;
    }

    struct Limit {
        const char* param;
        unsigned limit;
    } limits[] = {{"1/2/1/4", 3}, {"1/2/20/4", 20}, {"1/2/3", 16}, {"", 16}, {"a/b/x/d", 3}};
    for (const Limit& l : limits) {
        TestEquip e(1, 0, "", l.param);
        e.Load({}, {});
        EXPECT_EQ(e.FailureLimit(), l.limit) << l.param;
    }
}

TEST_F(EquipTest, CommunicationOffAndOnFollowsTheStateTable)
{
    TestEquip e(1);
    e.Load({{1, 0, 100}}, {});
    e.step();
    EXPECT_EQ(statuses(1), (std::vector<unsigned>{0}));  // the first visit reports 0

    EXPECT_EQ(e.command("SETEQP", "commu", "0"), 0);  // not a change of values
    EXPECT_EQ(e.CommuSwitch(), 0);
    size_t pushes = Recorder::instance().yc(1).size();
    e.step(2);
    EXPECT_EQ(statuses(1), (std::vector<unsigned>{0}));
    e.step();  // third failed visit
    EXPECT_EQ(statuses(1), (std::vector<unsigned>{0, 2}));
    e.step(13);  // sixteenth
    EXPECT_EQ(statuses(1), (std::vector<unsigned>{0, 2, 33}));
    e.step(20);
    EXPECT_EQ(statuses(1), (std::vector<unsigned>{0, 2, 33}));
    EXPECT_EQ(Recorder::instance().yc(1).size(), pushes);  // nothing pushed while off

    EXPECT_EQ(e.command("SETEQP", "COMMU", ""), 0);  // an empty value changes nothing
    EXPECT_EQ(e.CommuSwitch(), 0);
    e.command("SETEQP", "COMMU", "1");
    e.step();
    EXPECT_EQ(statuses(1), (std::vector<unsigned>{0, 2, 33, 0}));

    // One or two failed visits leave no trace.
    e.command("SETEQP", "COMMU", "0");
    e.step(2);
    e.command("SETEQP", "COMMU", "1");
    e.step();
    EXPECT_EQ(statuses(1).size(), 4u);
}

TEST_F(EquipTest, SmallestLimitAndNeverCommunicated)
{
    TestEquip e(2, 0, "", "0/0/1/0");  // limit 3
    e.Load({}, {{1}});
    e.command("SETEQP", "COMMU", "0");
    e.step(2);
    EXPECT_TRUE(statuses(2).empty());
    e.step();
    EXPECT_EQ(statuses(2), (std::vector<unsigned>{33}));  // no 2 before it, and no 0 ever
}

TEST_F(EquipTest, AccCycPacesTheSteps)
{
    TestEquip e(3, 3);
    e.Load({}, {{1}});
    std::vector<size_t> pushesAfter;
    for (int visit = 1; visit <= 9; ++visit) {
        e.step();
        pushesAfter.push_back(Recorder::instance().yx(3).size());
    }
    // YX states go out at every step: visits 3, 6 and 9.
    EXPECT_EQ(pushesAfter, (std::vector<size_t>{0, 0, 1, 1, 1, 2, 2, 2, 3}));
}

TEST_F(EquipTest, PushesFollowChangesAndCommands)
{
    TestEquip held(4);
    held.Load({{1, 0, 100, 0, 0, "HOLD", "12.5"}}, {});
    held.step(3);
    auto pushes = Recorder::instance().yc(4);
    ASSERT_EQ(pushes.size(), 1u);  // only in state 4
    EXPECT_FLOAT_EQ(pushes[0].yc[0], 12.5f);

    TestEquip two(5);
    two.Load({{1, 0, 100}, {2, 0, 100}}, {});
    two.step();
    float second = Recorder::instance().yc(5).back().yc[1];
    EXPECT_EQ(two.command("SETYC", "1", "42"), 1);
    two.step();
    // The commanded value goes out without a random pass: point 2 is unchanged.
    auto after = Recorder::instance().yc(5).back().yc;
    EXPECT_FLOAT_EQ(after[0], 42);
    EXPECT_FLOAT_EQ(after[1], second);
    two.step(3);
    after = Recorder::instance().yc(5).back().yc;
    EXPECT_FLOAT_EQ(after[0], 42);  // a commanded point keeps its value
    EXPECT_NE(after[1], second);

    // With random YX off the states are still pushed at every step.
    TestEquip quiet(6, 0, R"({"mockfeed_remain_unchanged":{"yc":true,"yx":true}})");
    quiet.Load({{1, 0, 100}}, {{1, 0, 3}});
    quiet.step(4);
    EXPECT_EQ(Recorder::instance().yx(6).size(), 4u);
    EXPECT_EQ(Recorder::instance().yc(6).size(), 1u);
    quiet.command("INC", "1");
    quiet.step();
    EXPECT_EQ(Recorder::instance().yc(6).size(), 2u);
    EXPECT_FLOAT_EQ(Recorder::instance().yc(6).back().yc[0], 51);
}

TEST_F(EquipTest, AlarmTicksInjectAndClearAlarmValues)
{
    setSimSettings(SimSettings{0, 1, 1});  // every step is a tick
    TestEquip e(7);
    e.Load({{1, 0, 100, 3}, {2, 0, 100, 0}}, {{1, 0, 3}});
    ASSERT_EQ(CImportantYCCount::Instance().get(), 1);
    bool sawAlarm = false, sawNormalAfterAlarm = false, sawYXFlip = false;
    for (int i = 0; i < 200; ++i) {
        e.step();
        auto call = Recorder::instance().yc(7).back();
        EXPECT_LT(call.yc[1], 75.0f);  // an unimportant point is never hit
        if (call.yc[0] > 110)
            sawAlarm = true;
        else if (sawAlarm)
            sawNormalAfterAlarm = true;
        if (Recorder::instance().yx(7).back().yx[0] == 1)
            sawYXFlip = true;
    }
    EXPECT_TRUE(sawAlarm);
    EXPECT_TRUE(sawNormalAfterAlarm);
    EXPECT_TRUE(sawYXFlip);
    EXPECT_GT(Recorder::instance().yc(7)[0].yc[0], 110);  // k = 1: the first tick hits
}

TEST_F(EquipTest, CommandsTable)
{
    TestEquip e(8);
    e.Load({{1, 0, 100}}, {{1, 0, 0, true}, {2}});
    struct Case {
        const char* main;
        const char* minor;
        const char* value;
        int result;
        std::vector<unsigned char> yx;  // states afterwards
    } cases[] = {
        {"SETYX", "1", "2", 1, {0, 0}},     // inverted: 2 becomes 0
        {"setyx", "2", "2", 1, {0, 2}},     // taken as a byte without inversion
        {"SETYX", "1", "0", 1, {1, 2}},
        {"INV", "x", "", 0, {1, 2}},        // the minor must be "X" exactly
        {"INV", "X", "", 1, {0, 0}},
        {"SETYX", "", "1", 0, {0, 0}},      // no point number
        {"SETYX", "9", "1", 0, {0, 0}},     // no such point
        {"NOSUCH", "1", "1", 0, {0, 0}},
        {"SETEQP", "OTHER", "0", 0, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e.command(c.main, c.minor, c.value), c.result) << c.main << " " << c.minor;
        EXPECT_EQ(e.YXValues(), c.yx) << c.main << " " << c.minor;
    }
    EXPECT_EQ(e.CommuSwitch(), 1);
    EXPECT_EQ(e.command("DEC", "1"), 1);
    EXPECT_FLOAT_EQ(e.YCValues()[0], 49);
}

TEST_F(EquipTest, RebuiltEquipmentTakesOverRunTimeState)
{
    TestEquip old(9);
    old.Load({{1, 0, 100}}, {{1}});
    old.step();
    old.command("SETYC", "1", "77");
    old.command("SETYX", "1", "1");
    old.command("SETEQP", "COMMU", "0");
    old.step(16);  // no response
    ASSERT_EQ(old.GetCommuStat(), 33u);

    TestEquip same(9), fewer(9);
    same.Load({{1, 500, 600}}, {{1}});
    fewer.Load({}, {{1}, {2}});
    same.copyRTValue(old);
    fewer.copyRTValue(old);
    EXPECT_EQ(same.GetCommuStat(), 33u);
    EXPECT_EQ(same.CommuSwitch(), 0);
    EXPECT_FLOAT_EQ(same.YCValues()[0], 77);
    EXPECT_EQ(same.YXValues(), (std::vector<unsigned char>{1}));
    EXPECT_EQ(fewer.YXValues(), (std::vector<unsigned char>{0, 0}));  // counts differ: own values
    Recorder::instance().clear();
    same.step(5);
    EXPECT_TRUE(statuses(9).empty());  // still failed: no fresh "communicating"
}

TEST_F(EquipTest, ImportantCountsFollowLoadAndRelease)
{
    {
        TestEquip a(10), b(11);
        a.Load({{1, 0, 1, 3}, {2, 0, 1, 5}}, {{1, 3, 0}});
        b.Load({{1, 0, 1, 4}}, {});
        EXPECT_EQ(CImportantYCCount::Instance().get(), 3);
        EXPECT_EQ(CImportantYXCount::Instance().get(), 1);
        a.Load({{1, 0, 1, 0}}, {});  // reloaded with fewer important points
        EXPECT_EQ(CImportantYCCount::Instance().get(), 1);
        EXPECT_EQ(CImportantYXCount::Instance().get(), 0);
    }
    EXPECT_EQ(CImportantYCCount::Instance().get(), 0);
    // A failed load (no connection) gives nothing back twice.
    TestEquip c(12);
    c.Load({{1, 0, 1, 3}}, {});
    EXPECT_EQ(c.Initialize(nullptr, nullptr), 1);  // CEquip reports success anyway
    EXPECT_FALSE(c.GetInited());
    c.Release();
    EXPECT_EQ(CImportantYCCount::Instance().get(), 0);
}

}  // namespace
}  // namespace mockfeed_test
