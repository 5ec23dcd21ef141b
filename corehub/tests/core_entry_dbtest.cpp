// The core's lifecycle against the private MariaDB with real test drivers: one driver host per
// module name (whatever its letter case), the station-mismatch event raised once, a driver
// that fails to initialise dropped with its equipment left unknown and its texts raised as
// events, start and stop of the drivers, an unreadable equipment table, and a release that
// leaves nothing behind, twice.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/event_item.h"
#include "corehub/core_app.h"
#include "corehub/core_entry.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_registry.h"
#include "corehub/event_proc.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/work_mode.h"
#include "support/command_fixture.h"
#include "support/core_folder.h"
#include "support/daemon_events.h"
#include "testsupport.h"

using namespace kel::test;
using namespace std::chrono_literals;

namespace {

class CoreLifecycleDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The drivers are opened from the core's folder: here, a scratch folder with copies.
        drivers.Add("testplugins/libpushdrv.so", "libpushdrv.so");
        drivers.Add("testplugins/libpushdrv.so", "libfailinit_drv.so");

        db.truncate({"equip", "ycp", "yxp", "setparm", "triggers", "exproc", "alarmproc"});
    }

    void TearDown() override
    {
        ReleaseAll();
        db.truncate({"equip", "sysevt", "ycyxevt"});
    }

    void addEquip(unsigned sta, unsigned no, const std::string& drv)
    {
        db.exec("INSERT INTO equip (sta_n, equip_no, equip_nm, communication_drv) VALUES (?, ?, ?, ?)",
                {std::to_string(sta), std::to_string(no), "设备" + std::to_string(no), drv});
    }

    // The events whose text is exactly text.
    std::vector<CEventItem> EventsWithText(const std::string& text) const
    {
        return events.Where([&text](const CEventItem& e) { return e.event == text; });
    }

    ScopedCoreFolder drivers;
    TestDb db;
    DaemonEvents events;
};

TEST_F(CoreLifecycleDb, LoadsEquipmentAndDropsTheDriverThatFailsToInitialise)
{
    addEquip(1, 1, "libpushdrv.so");
    addEquip(1, 2, "LIBPUSHDRV.SO");  // the same module in other letters: the same host
    addEquip(1, 3, "libfailinit_drv.so");
    addEquip(2, 4, "libpushdrv.so");  // rows of another station: reported once, loaded
    addEquip(2, 5, "libpushdrv.so");

    EXPECT_EQ(InitCoreHub(1), 0);

    ASSERT_EQ(DrvIfArray.size(), 1u);
    CDrvIf* push = DrvIfArray[0];
    EXPECT_EQ(push->DrvName(), "libpushdrv.so");
    ASSERT_EQ(EquipArray.size(), 5u);
    for (CEquip* e : EquipArray) {
        if (e->EquipNo() == 3) {
            EXPECT_EQ(e->GetDrvIf(), nullptr);
            EXPECT_EQ(e->GetCommuStat(), 35u) << "left without a driver: unknown";
        } else {
            EXPECT_EQ(e->GetDrvIf(), push) << e->EquipNo();
        }
    }

    std::vector<CEventItem> mismatch = EventsWithText("数据库中的站点号（2）与配置文件的设置（1）不一致");
    ASSERT_EQ(mismatch.size(), 1u);
    EXPECT_TRUE(endsWith(mismatch[0].identify, "_CFG")) << mismatch[0].identify;
    EXPECT_TRUE(startsWith(mismatch[0].identify, "S1_")) << mismatch[0].identify;
    EXPECT_EQ(mismatch[0].level, 6);
    EXPECT_EQ(mismatch[0].alarmscheme, 3u);

    std::vector<CEventItem> failed = EventsWithText("pushdrv: no link configured");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(endsWith(failed[0].identify, "_libfailinit_drv.so")) << failed[0].identify;
    EXPECT_EQ(failed[0].flag & 0xF00, 0x400u) << "typed as a text event";

    EXPECT_EQ(StartService(), 1);
    EXPECT_EQ(push->Started(), 1);
    EXPECT_EQ(StopService(), 1);
    EXPECT_EQ(push->Started(), 0);
    EXPECT_EQ(StopService(), 1) << "a second stop finds nothing started";

    EXPECT_EQ(ReleaseAll(), 0);
    EXPECT_TRUE(DrvIfArray.empty());
    EXPECT_TRUE(EquipArray.empty());
    EXPECT_EQ(pGlbEventProc.load(), nullptr);
    EXPECT_EQ(pGlbEventDump.load(), nullptr);
    EXPECT_EQ(pGlbAlarmProc.load(), nullptr);
    EXPECT_EQ(pGlbProcMng.load(), nullptr);
    EXPECT_EQ(pGlbVisitMng.load(), nullptr);
    EXPECT_EQ(ReleaseAll(), 0) << "a second release finds nothing";
}

TEST_F(CoreLifecycleDb, AnUnreadableEquipmentTableLeavesTheCoreRunningEmpty)
{
    addEquip(1, 1, "libpushdrv.so");
    db.exec("RENAME TABLE equip TO equip_away");
    int loaded = 0;
    {
        ServiceLockGuard service;
        loaded = LoadAllEquip(1);
    }
    db.exec("RENAME TABLE equip_away TO equip");
    EXPECT_EQ(loaded, -1);
    EXPECT_TRUE(EquipArray.empty());

    EXPECT_EQ(InitCoreHub(1), 0) << "the table is back: initialisation loads it";
    EXPECT_EQ(EquipArray.size(), 1u);
}

TEST_F(CoreLifecycleDb, TheInnerReleaseOfAReloadKeepsAFreshRouter)
{
    addEquip(1, 1, "libpushdrv.so");
    ASSERT_EQ(InitCoreHub(1), 0);
    CEventProc* router = pGlbEventProc.load();
    ASSERT_NE(router, nullptr);

    EXPECT_EQ(InnerReleaseAll(false), 0);
    EXPECT_NE(pGlbEventProc.load(), nullptr);
    EXPECT_TRUE(EquipArray.empty());
    EXPECT_TRUE(DrvIfArray.empty());
    EXPECT_NE(pGlbEventDump.load(), nullptr) << "the store lives until ReleaseAll";

    EXPECT_EQ(InnerReleaseAll(true), 0);
    EXPECT_NE(pGlbEventProc.load(), nullptr) << "the final inner release leaves the router to ReleaseAll";
}

TEST_F(CoreLifecycleDb, ARouterMadeWhileTheDatabaseWasAwayReadsItsSpreadingCasesOnceItIsBack)
{
    db.exec("INSERT INTO evt_spread VALUES (1, 'comm', 'E(1,7,0)', 'X(1,7,1)')");
    stopServer();
    std::thread init([] { InitCoreHub(1); });
    // The first "waiting connection" event makes the router, with the database away.
    const bool madeWhileAway = waitFor([] { return pGlbEventProc.load() != nullptr; }, 30s);
    resumeServer();
    init.join();
    db.truncate({"evt_spread"});
    ASSERT_TRUE(madeWhileAway);
    EXPECT_EQ(GetEventProc()->SpreadingCases(), 1u);
}

// The core with one equipment on the recording command driver, and that driver's record.
class CoreCommandsDb : public CoreLifecycleDb {
protected:
    void SetUp() override
    {
        CoreLifecycleDb::SetUp();
        drivers.Add("testplugins/libcmddrv.so", "libcmddrv.so");
        addEquip(1, 1, "libcmddrv.so");
        ASSERT_EQ(InitCoreHub(1), 0);
        record = std::make_unique<CmdDrvRecord>();
    }

    std::vector<std::string> received() const { return record->Received(); }
    void clear() const { record->Clear(); }

    std::unique_ptr<CmdDrvRecord> record;
};

TEST_F(CoreCommandsDb, TheReleaseWaitsForADelayedCommandInsideItsDriver)
{
    clear();
    GetWaitingExecProc()->AddProc("test", true, 1, 1, "SLOW", "", "", "300", 0, 0, nullptr);
    ASSERT_TRUE(waitFor([&] { return !received().empty(); }, 30s));
    ReleaseAll();  // while the delayed-command thread is inside the driver
    const std::vector<std::string> expected = {"1|SLOW||300", "done SLOW", "ReleaseAll"};
    EXPECT_EQ(received(), expected) << "the host is released only after the command left it";
}

TEST_F(CoreCommandsDb, ServicesStartedByTheDelayedCommandsLastPassStopBeforeTheRelease)
{
    // The daemon's stop, with data acquisition off; then a pass of the delayed-command thread
    // that is inside the driver when the release begins and turns data acquisition back on.
    StartService();
    CWorkMode* mode = GetWorkMode();
    const uint32_t word = mode->GetWorkMode();
    mode->SetWorkMode(word & ~CWorkMode::kDataAqu);
    clear();
    const std::string on = std::to_string(word);
    GetWaitingExecProc()->AddProc("test", true, 1, 1, "SLOW", "", "", "300", 0, 0, nullptr);
    GetWaitingExecProc()->AddProc("", false, 0, 0, "SETWORKMODE", "", on, on, 0, 0, nullptr);
    ASSERT_TRUE(waitFor([&] { return !received().empty(); }, 30s));
    ReleaseAll();
    const std::vector<std::string> expected = {"1|SLOW||300", "done SLOW", "Start", "Stop", "ReleaseAll"};
    EXPECT_EQ(received(), expected) << "a driver started by the last pass is stopped before its release";
}

TEST_F(CoreLifecycleDb, WorkModeEventsTravelTheRouterToTheDaemon)
{
    ASSERT_EQ(InitCoreHub(1), 0);
    CWorkMode* mode = GetWorkMode();
    mode->SetWorkMode(507 | CWorkMode::kPairSerialFail);
    mode->SetWorkMode(507);

    std::vector<CEventItem> alarm = EventsWithText("双机热备串口通讯失败");
    std::vector<CEventItem> restore = EventsWithText("双机热备串口通讯恢复");
    ASSERT_EQ(alarm.size(), 1u);
    ASSERT_EQ(restore.size(), 1u);
    EXPECT_EQ(alarm[0].identify, "S1_" + std::to_string(mode->SlotNumber(CWorkMode::kPairSerialFail)) +
                                     "_WorkMode");
    EXPECT_EQ(restore[0].identify, alarm[0].identify);
    EXPECT_EQ(alarm[0].alarmscheme, 255u);
    EXPECT_EQ(alarm[0].level, 6);
    EXPECT_EQ(restore[0].level, 2);
}

}  // namespace
