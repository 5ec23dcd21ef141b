// The delayed-command queue on a clock that moves only when told: when a command falls due,
// the order of a pass, the covering of reloads, dropping by word, pausing and discarding, the
// direct road to the driver with its watch, the fall-back to the command entry, and a command
// that meets the equipment lock held: queued again with its flags, no busy pass.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/event_item.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/equip.h"
#include "corehub/set_param.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/watch_proc.h"
#include "support/command_fixture.h"
#include "support/equip_fixture.h"
#include "testsupport.h"

using namespace kel::test;
using namespace std::chrono_literals;

namespace {

class WaitingExecProcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue = std::make_unique<CWaitingExecProc>(clock.Seam());
        queue->Stop();  // passes only when the test runs them
        MemEquipSource src;
        src.yc = {MakeYC(1)};
        CEquip* e = reg.Add(LoadEquip(MakeEquipRow(1, 5), src));
        e->AttachDrv(driver.host());
    }
    void TearDown() override { ReleaseEventStore(); }

    // An equipment command that needs no write right, as a linkage rule sends it.
    int Add(const std::string& main, unsigned delay, unsigned flags = kCmdNoRightCheck, unsigned equip = 5)
    {
        return queue->AddProc("联动", false, 1, equip, main, "", "v", "send-" + main, delay, flags, nullptr);
    }
    void Pass(long long ms)
    {
        clock.Advance(ms);
        queue->TimerProc();
    }

    ScopedWorkMode mode{CWorkMode::kInitialWord & ~CWorkMode::kEventDump};
    ManualClock clock;
    CmdDriver driver;
    RegistryScope reg;
    EventCapture events;
    std::unique_ptr<CWaitingExecProc> queue;
};

using Received = std::vector<std::string>;

TEST_F(WaitingExecProcTest, CommandRunsOnTheFirstPassAfterItsDelay)
{
    Add("LATE", 200);
    Add("NOW", 0);
    Pass(1);
    EXPECT_EQ(driver.Received(), Received({"5|NOW||send-NOW"}));
    Pass(199);  // 200 ms: not yet
    EXPECT_EQ(driver.Received().size(), 1u);
    Pass(1);
    EXPECT_EQ(driver.Received().back(), "5|LATE||send-LATE");
    EXPECT_EQ(queue->Count(), 0u);
}

TEST_F(WaitingExecProcTest, DueCommandsRunInOnePassInArrivalOrder)
{
    Add("FIRST", 300);
    Add("SECOND", 100);
    Add("THIRD", 5000);
    Pass(301);
    EXPECT_EQ(driver.Received(), Received({"5|FIRST||send-FIRST", "5|SECOND||send-SECOND"}));
    EXPECT_EQ(queue->Count(), 1u);
}

TEST_F(WaitingExecProcTest, PendingReloadCoversOnlyAnEqualOrShorterOne)
{
    EXPECT_EQ(queue->AddProc("u", false, 1, 0, "BACKGROUNDRELOADCONF", "AB", "", "", 0, 0, nullptr), 1);
    EXPECT_EQ(queue->AddProc("u", false, 1, 0, "BACKGROUNDRELOADCONF", "", "", "", 0, 0, nullptr), 0);
    EXPECT_EQ(queue->AddProc("u", false, 1, 0, "BACKGROUNDRELOADCONF", "XY", "", "", 0, 0, nullptr), 0);
    EXPECT_EQ(queue->AddProc("u", false, 1, 0, "BACKGROUNDRELOADCONF", "RESTART", "", "", 0, 0, nullptr), 1);
    EXPECT_EQ(queue->AddProc("u", false, 1, 7, "BACKGROUNDRELOADCONF", "", "", "", 0, 0, nullptr), 1);
    // Another spelling is neither covered nor covers.
    EXPECT_EQ(queue->AddProc("u", false, 1, 0, "backgroundreloadconf", "", "", "", 0, 0, nullptr), 1);
    EXPECT_EQ(queue->AddProc("u", false, 1, 0, "backgroundreloadconf", "", "", "", 0, 0, nullptr), 1);
    EXPECT_EQ(queue->Count(), 5u);
}

TEST_F(WaitingExecProcTest, ClrProcDropsTheWordInAnyCase)
{
    Add("SETWORKMODE", 0, 0, 0);
    Add("setWorkMode", 0, 0, 0);
    Add("KEEP", 0);
    queue->ClrProc("SETWORKMODE");
    std::vector<SetParmFields> left = queue->Pending();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].main, "KEEP");
}

TEST_F(WaitingExecProcTest, StopKeepsCommandsStartRunsThemDestructionDiscardsThem)
{
    Add("KEPT", 0);
    clock.Advance(1);
    queue->Start();
    EXPECT_TRUE(waitFor([&] { return driver.Received().size() == 1; }, 5s));
    queue->Stop();

    Add("DISCARDED", 0);
    clock.Advance(1);
    queue.reset();
    EXPECT_EQ(driver.Received(), Received({"5|KEPT||send-KEPT"}));
}

TEST_F(WaitingExecProcTest, DirectCommandGoesToTheDriverAndUnderWatch)
{
    CWatchProc* watch = new CWatchProc(clock.Seam());
    watch->Stop();
    CWatchProc* saved = pGlbWatchProc.exchange(watch);
    CSetParmItem item("开门", "1", 1, 5, 2, "X", "", 8);

    queue->AddProc("联动", true, 1, 5, "OPEN", "2", "1", "send", 0, kCmdNoRightCheck, &item);
    queue->AddProc("联动", true, 1, 5, "FAIL", "2", "1", "send", 0, kCmdNoRightCheck, &item);
    Pass(1);
    EXPECT_EQ(driver.Received(), Received({"5|OPEN|2|send", "5|FAIL|2|send"}));
    EXPECT_EQ(watch->Count(), 1u);  // the refused one is not watched
    EXPECT_EQ(events.Count(), 0u);  // nor are the driver's messages reported

    // Without such an equipment the command goes through the command entry.
    queue->AddProc("联动", true, 1, 9, "OPEN", "2", "1", "send", 0, kCmdNoRightCheck, &item);
    Pass(1);
    std::vector<CapturedEvent> got = events.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].identify, "E1_9_SetParm");
    EXPECT_EQ(watch->Count(), 1u);

    delete pGlbWatchProc.exchange(saved);
}

TEST_F(WaitingExecProcTest, CommandMeetingTheLockHeldWaitsWithItsFlags)
{
    CWaitingExecProc* saved = pGlbWaitingExecProc.exchange(queue.get());
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool release = false;
    std::thread writer([&] {
        EquipWriteGuard lock;  // what a reload holds
        std::unique_lock<std::mutex> l(m);
        held = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return held; });
    }

    // "联动" holds no write right: the command must keep the flag that spares it the test.
    Add("LINKED", 0);
    Pass(1);  // the pass ends although the command came straight back
    std::vector<SetParmFields> back = queue->Pending();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].delayMs, 200u);
    EXPECT_EQ(back[0].flags, kCmdNoRightCheck);
    EXPECT_TRUE(driver.Received().empty());

    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    writer.join();
    Pass(201);
    EXPECT_EQ(driver.Received(), Received({"5|LINKED||send-LINKED"}));
    pGlbWaitingExecProc.exchange(saved);
}

}  // namespace
