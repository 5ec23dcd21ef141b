// Linkage rules fired by a real value road: an alarm of YC 3 of equipment 7 drives YX 2 of
// equipment 9 through the recording driver at once, or after a delay through the queue on a
// clock the test moves; a guard rule acts on a target without driver; the linkage bit and
// unbound rules; and a rule fired from inside a driver's update callback that sends its
// command back into the same driver.
#include <gtest/gtest.h>

#include "common/msg_rtn.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/set_param.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/watch_proc.h"
#include "support/command_fixture.h"
#include "support/equip_fixture.h"

using namespace kel::test;

namespace {

using Received = std::vector<std::string>;

TriggerRow Rule(uint32_t inPoint, const std::string& inKind, uint32_t target, uint32_t outPoint,
                const std::string& outKind, const std::string& value, int32_t delay = 0)
{
    TriggerRow r;
    r.sta_n = 1;
    r.iequip_no = 7;
    r.iycyx_no = inPoint;
    r.iycyx_type = inKind;
    r.delay = delay;
    r.oequip_no = target;
    r.oycyx_no = outPoint;
    r.oycyx_type = outKind;
    r.value = value;
    return r;
}

class TriggerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        pGlbWatchProc.exchange(savedWatch);
        pGlbWaitingExecProc.exchange(savedQueue);
        ReleaseEventStore();
    }

    // Equipment 7 (YC 1..3, rules) and 9 (YX 2 driven by record 1 to 1 and record 2 to 0,
    // record 5 "GUARDOFF" of type "E"), both on the recording driver; 11 without driver.
    void Load(std::vector<TriggerRow> rules)
    {
        MemEquipSource in;
        in.yc = {MakeYC(1), MakeYC(2), MakeYC(3)};
        in.triggers = std::move(rules);
        MemEquipSource out;
        out.yx = {MakeYX(1), MakeYX(2)};
        out.yx[1].set_no_r = 1;
        out.yx[1].set_no_d = 2;
        out.setparm = {MakeSetParm(1, 9, 1, "X", "SETYX", "2", "1", false, "打开/关闭"),
                       MakeSetParm(1, 9, 2, "X", "SETYX", "2", "0", false, "打开/关闭"),
                       MakeSetParm(1, 9, 5, "E", "GUARDOFF", "E")};
        MemEquipSource bare;
        bare.setparm = {MakeSetParm(1, 11, 5, "E", "GUARDOFF", "E")};
        input = reg.Add(LoadEquip(MakeEquipRow(1, 7), in));
        target = reg.Add(LoadEquip(MakeEquipRow(1, 9), out));
        noDriver = reg.Add(LoadEquip(MakeEquipRow(1, 11), bare));
        input->AttachDrv(driver.host());
        target->AttachDrv(driver.host());
        EquipWriteGuard lock;
        for (CEquip* e : {input, target, noDriver}) {
            e->InitSubstruct();
        }
    }
    void Push(float yc3)
    {
        float v[] = {50, 50, yc3};
        input->UpdateEquipYC(v, 3);
    }
    // A queue and a watch on the test's clock, their threads stopped.
    void InstallQueueAndWatch()
    {
        queue = std::make_unique<CWaitingExecProc>(clock.Seam());
        queue->Stop();
        watch = std::make_unique<CWatchProc>(clock.Seam());
        watch->Stop();
        savedQueue = pGlbWaitingExecProc.exchange(queue.get());
        savedWatch = pGlbWatchProc.exchange(watch.get());
    }

    ScopedWorkMode mode{CWorkMode::kInitialWord & ~CWorkMode::kEventDump};
    FakePointClock pointClock;
    ManualClock clock;
    CmdDriver driver;
    RegistryScope reg;
    EventCapture events;
    std::unique_ptr<CWaitingExecProc> queue;
    std::unique_ptr<CWatchProc> watch;
    CWaitingExecProc* savedQueue = nullptr;
    CWatchProc* savedWatch = nullptr;
    CEquip* input = nullptr;
    CEquip* target = nullptr;
    CEquip* noDriver = nullptr;
};

TEST_F(TriggerTest, AlarmSendsTheTargetsStateCommandAtOnceRestoreSendsNothing)
{
    InstallQueueAndWatch();
    Load({Rule(3, "C", 9, 2, "X", "1")});
    Push(50);
    events.Take();
    Push(150);
    EXPECT_EQ(driver.Received(), Received({"9|SETYX|2|1"}));
    EXPECT_EQ(watch->Count(), 1u);
    // The alarm event carries the rule's command, expecting state 1.
    bool carried = false;
    for (const CapturedEvent& ev : events.Take()) {
        carried = carried || (ev.identify == "C1_7_3" && ev.expected == std::vector<std::string>{"1"});
    }
    EXPECT_TRUE(carried);

    Push(50);  // a restore: only rules of kind "c" run
    EXPECT_EQ(driver.Received().size(), 1u);
    EXPECT_EQ(queue->Count(), 0u);
}

TEST_F(TriggerTest, DelayedRuleRunsFromTheQueueAfterItsDelay)
{
    InstallQueueAndWatch();
    Load({Rule(3, "C", 9, 2, "X", "0", 500)});
    Push(50);
    Push(150);
    EXPECT_TRUE(driver.Received().empty());
    ASSERT_EQ(queue->Count(), 1u);
    EXPECT_TRUE(queue->Pending()[0].direct);
    EXPECT_EQ(queue->Pending()[0].flags, kCmdNoRightCheck);

    clock.Advance(500);
    queue->TimerProc();
    EXPECT_TRUE(driver.Received().empty());
    clock.Advance(1);
    queue->TimerProc();
    EXPECT_EQ(driver.Received(), Received({"9|SETYX|2|0"}));
    EXPECT_EQ(watch->Count(), 1u);
}

TEST_F(TriggerTest, GuardRuleActsOnTheTargetItselfAlsoWithoutDriver)
{
    Load({Rule(3, "C", 11, 0, "E", "5"), Rule(3, "C", 9, 0, "E", "5")});
    Push(50);
    ASSERT_FALSE(noDriver->BeNoGuard());
    Push(150);
    EXPECT_TRUE(noDriver->BeNoGuard());
    EXPECT_TRUE(target->BeNoGuard());
    // The weak synchronisation grade keeps it from the driver.
    EXPECT_TRUE(driver.Received().empty());
}

TEST_F(TriggerTest, NothingRunsWithoutTheLinkageBitOrABinding)
{
    Load({Rule(3, "C", 9, 2, "X", "1"),   // fires only with the bit
          Rule(3, "C", 9, 7, "X", "1"),   // no YX 7: unbound
          Rule(3, "C", 8, 2, "X", "1")});  // no equipment 8: unbound
    Push(50);
    mode.Set(CWorkMode::kInitialWord & ~CWorkMode::kEventDump & ~CWorkMode::kTriggerProc);
    Push(150);
    Push(50);
    EXPECT_TRUE(driver.Received().empty());
    mode.Set(CWorkMode::kInitialWord & ~CWorkMode::kEventDump);
    Push(150);
    EXPECT_EQ(driver.Received(), Received({"9|SETYX|2|1"}));
}

TEST_F(TriggerTest, RuleFiredInsideTheDriversUpdateReentersTheDriver)
{
    Load({Rule(3, "C", 9, 2, "X", "1")});
    Push(50);
    // The command entry holds the equipment lock shared while the driver runs the command; the
    // driver pushes values from inside it, the update takes the lock again, the rule a third
    // time, and its command comes back into the same driver.
    EXPECT_EQ(impSetParam("op", 1, 7, "YC", "", "50,50,150", kCmdNoRightCheck), 1);
    EXPECT_EQ(driver.Received(), Received({"7|YC||50,50,150", "9|SETYX|2|1"}));
}

}  // namespace
