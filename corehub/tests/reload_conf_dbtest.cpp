// The configuration reload against the private MariaDB with recording test drivers: the
// minor reload in place (same objects, no new rows, services restarted, events with station 0
// and the station), the full reload (new objects, new rows, values and alarms carried over,
// the configured guard winning), a driver that takes configuration changes forcing the full
// reload, "RESTART" asking the daemon to end, an equipment change waiting for a reload's
// tail, and the daemon's stop and release winning over a tail still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>

#include "corehub/core_app.h"
#include "corehub/core_entry.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/equip.h"
#include "corehub/equip_conf.h"
#include "corehub/equip_registry.h"
#include "corehub/reload_conf.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/yc_record.h"
#include "support/runtime_core.h"

using namespace kel::test;
using namespace std::chrono_literals;

namespace {

std::atomic<int> g_exitRequests{0};

void CountExitRequest()
{
    ++g_exitRequests;
}

// Fixture for the reload tests; it uses RuntimeCore's database, driver hosts, driver logs and
// captured events through helpers such as addEquip, bringUp, host and driverLog.
class ReloadDb : public RuntimeCore {
protected:
    // As the command entry does it: the loading mark, then the procedure; then the tail.
    void reload(const std::string& minor)
    {
        // The mark goes on before the procedure because the reload's tail clears it; the
        // minor-reload test checks that BeSysLoading reads 0 once the tail has run.
        GetWaitingExecProc()->SetSysLoading();
        BackgroundReloadConf(1, minor);
        // An ASSERT inside a helper only returns from the helper, so a test calling reload() keeps
        // running after a timeout and fails on its own checks.
        ASSERT_TRUE(WaitWhileReloading(30s));
    }
    static void push(unsigned equip, const std::string& values)
    {
        // Takes the equipment from the live registry, so the helper must run after bringUp and
        // only for rows it loaded.
        CEquip* e = _getEquip(1, equip);
        ASSERT_NE(e, nullptr);
        // Values go through the equipment's own driver as a comma list, one per point in order:
        // "55,120" gives YC 1 the value 55 and YC 2 the value 120.
        e->GetDrvIf()->SetParm(equip, "YC", "", values, nullptr);
    }
    // Returns GetYCValue's status word, which is 0 for a plain value; the full-reload test reads
    // flag bits such as 0x400 from it.
    static int yc(unsigned equip, unsigned point, float& value) { return GetYCValue(1, equip, point, value); }
    // Keeps the task queue's worker busy until the promise is kept (or dropped), so a reload's
    // tail waits behind it.
    static std::promise<void> holdWorker()
    {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // The task keeps its own copy of the shared future, so it waits on the shared state after
        // the returned promise has been moved out to the caller.
        getCoreHubApp()->postTask([released] { released.wait(); });
        return release;
    }
};

// "S<station>_<number>_RLD"
::testing::AssertionResult IsReloadEvent(const CEventItem& e, unsigned station, int level)
{
    // The identify must match as a whole; group 1 is the station checked here, and group 2 may be
    // any number.
    static const std::regex form(R"(S(\d+)_(\d+)_RLD)");
    std::smatch m;
    // Level and alarm scheme 3 are checked together with the station, so any one of them being off
    // fails the event.
    if (!std::regex_match(e.identify, m, form) || std::stoul(m[1]) != station || e.level != level ||
        e.alarmscheme != 3) {
        // The level is cast to int so that it prints as a number.
        return ::testing::AssertionFailure() << e.identify << " level " << int(e.level) << " scheme " << e.alarmscheme;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(ReloadDb, MinorReloadWorksInPlace)
{
    addEquip(1, 1, "libdrva.so");
    addYC(1, 1, 1);
    bringUp();
    CEquip* e = _getEquip(1, 1);
    // The record pointer is kept so the reload can be shown to reuse the same object.
    CYCRcord* point = e->GetYC(1);
    push(1, "55");
    // Equipment 2 is added to the table only after start-up, so it exists only as a row that a
    // full reload would read.
    addEquip(1, 2, "libdrva.so");
    // The point is renamed in the table to show that a minor reload reads existing rows again
    // without rebuilding them.
    db.exec("UPDATE ycp SET yc_nm='压力' WHERE equip_no=1 AND yc_no=1");
    // Events from start-up are dropped so only the reload's start and end texts are counted.
    events.Clear();

    reload("");
    EXPECT_EQ(_getEquip(1, 1), e) << "the same equipment object";
    EXPECT_EQ(e->GetYC(1), point) << "the same point record";
    EXPECT_EQ(point->Name(), "压力") << "with its row read again";
    EXPECT_EQ(_getEquip(1, 2), nullptr) << "a minor reload adds nothing";
    float v = 0;
    EXPECT_EQ(yc(1, 1, v), 0);
    EXPECT_EQ(v, 55);
    EXPECT_EQ(GetWaitingExecProc()->BeSysLoading(), 0) << "the tail cleared the loading mark";
    const std::string log = driverLog(host("libdrva.so"));
    // A minor reload stops the driver and starts it again without releasing or initializing it.
    EXPECT_NE(log.find("Stop\nStart\n"), std::string::npos) << log;

    std::vector<CEventItem> start = events.WithText("重载系统配置...");
    std::vector<CEventItem> end = events.WithText("重载系统配置完成");
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    // The start event names station 0 at level 2; the end event names station 1 at level 1.
    EXPECT_TRUE(IsReloadEvent(start[0], 0, 2));
    EXPECT_TRUE(IsReloadEvent(end[0], 1, 1)) << "the minor reload's end names the station";
}

TEST_F(ReloadDb, FullReloadLoadsAgainAndCarriesValuesOver)
{
    addEquip(1, 1, "libdrva.so");
    addYC(1, 1, 1);
    addYC(1, 1, 2);
    bringUp();
    CEquip* before = _getEquip(1, 1);
    push(1, "55,120");
    // The guard is turned on in memory just before the full reload, and the test expects IsGuardOn
    // to be true on the rebuilt object afterwards.
    before->GuardOn("E", "", 0);  // in memory only: the table still says guarded
    addEquip(1, 2, "libdrva.so");
    events.Clear();

    reload("ALL");
    CEquip* after = _getEquip(1, 1);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(_getEquip(1, 2), nullptr) << "new rows are loaded";
    float v = 0;
    EXPECT_EQ(yc(1, 1, v), 0);
    EXPECT_EQ(v, 55);
    // Point 2 held 120 before the reload; its status must still carry bit 0x400 on the new object.
    EXPECT_EQ(yc(1, 2, v) & 0x400, 0x400) << "the alarm came back";
    EXPECT_EQ(v, 120);
    EXPECT_TRUE(after->IsGuardOn()) << "the configured guard wins";
    // The rebuilt equipment is attached to the same driver host object, which is initialized again
    // instead of being replaced.
    EXPECT_EQ(after->GetDrvIf(), host("libdrva.so"));
    EXPECT_EQ(after->GetDrvIf()->Started(), 1);
    const std::string log = driverLog(host("libdrva.so"));
    // Unlike the minor reload, the full reload releases the driver, initializes it and starts it
    // again, in that order.
    EXPECT_NE(log.find("ReleaseAll\nInitialize\nStart\n"), std::string::npos) << log;

    std::vector<CEventItem> end = events.WithText("重载系统配置完成");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_TRUE(IsReloadEvent(end[0], 0, 1)) << "the full reload's end names station 0";
}

TEST_F(ReloadDb, ADriverThatTakesConfigurationChangesForcesTheFullReload)
{
    addEquip(1, 1, "libcfgupd_drv.so");
    bringUp();
    // Loading this driver alone makes DrvConfigUpdatable true before the reload runs.
    EXPECT_TRUE(DrvConfigUpdatable());
    addEquip(1, 2, "libcfgupd_drv.so");
    // An empty minor instruction would normally keep equipment 2 out; here it is loaded, so the
    // reload ran as a full one.
    reload("");
    EXPECT_NE(_getEquip(1, 2), nullptr);
}

TEST_F(ReloadDb, RestartAsksTheDaemonToEndAndReloadsNothing)
{
    addEquip(1, 1, "libdrva.so");
    bringUp();
    CEquip* e = _getEquip(1, 1);
    events.Clear();
    g_exitRequests = 0;
    // Neither the loading mark nor a wait is needed here: a restart request ends in the entry
    // without starting a reload.
    BackgroundReloadConf(1, "restart");  // no exit callback handed in: nothing at all
    fpSignalExit = &CountExitRequest;
    // The instruction matches in any letter case, and the call goes through the exit callback
    // once.
    BackgroundReloadConf(1, "ReStArT");
    // The callback is cleared right away so no later test calls a function that counts into this
    // test's counter.
    fpSignalExit = nullptr;
    EXPECT_EQ(g_exitRequests, 1);
    // Nothing was reloaded: the same object, a driver still started once, and no event identify
    // ending in "_RLD".
    EXPECT_FALSE(BeReloading());
    EXPECT_EQ(_getEquip(1, 1), e);
    EXPECT_EQ(host("libdrva.so")->Started(), 1);
    EXPECT_TRUE(events.EndingWith("_RLD").empty());
}

TEST_F(ReloadDb, AnEquipmentChangeWaitsForTheReloadToFinish)
{
    addEquip(1, 1, "libdrva.so");
    bringUp();
    // Equipment 2 uses a different driver module, so the test can later check that the reload also
    // set up a new host.
    addEquip(1, 2, "libdrvc.so");

    // The worker is held before the reload starts, so the reload's tail can only queue behind the
    // held task.
    std::promise<void> release = holdWorker();
    GetWaitingExecProc()->SetSysLoading();
    BackgroundReloadConf(1, "ALL");
    EXPECT_TRUE(BeReloading());

    // The equipment change runs on its own thread because it blocks until the reload's tail has
    // run.
    std::future<int> added = std::async(std::launch::async, [] {
        return equip_config_add(std::string(R"([{"sta_n":1,"equip_no":2}])"));
    });
    // Within 300 ms the call is still blocked, because the tail cannot run while the worker is
    // held.
    EXPECT_EQ(added.wait_for(300ms), std::future_status::timeout) << "it waits for the tail";
    release.set_value();
    ASSERT_EQ(added.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(added.get(), 0) << "equipment 2 was loaded by the reload itself";
    EXPECT_FALSE(BeReloading());
    ASSERT_NE(_getEquip(1, 2), nullptr);
    // The reload gave equipment 2 a host of its own driver module and started it once.
    EXPECT_EQ(_getEquip(1, 2)->GetDrvIf(), host("libdrvc.so"));
    EXPECT_EQ(host("libdrvc.so")->Started(), 1);
}

TEST_F(ReloadDb, TheDaemonsReleaseWinsOverATailStillQueued)
{
    addEquip(1, 1, "libdrva.so");
    // Each pass starts a fresh runtime, because the ReleaseAll at the end of a pass tears down
    // everything the next pass needs.
    for (const std::string minor : {"", "ALL"}) {
        SCOPED_TRACE("minor '" + minor + "'");
        bringUp();
        std::promise<void> release = holdWorker();
        GetWaitingExecProc()->SetSysLoading();
        BackgroundReloadConf(1, minor);
        // Stop and release both happen while the tail waits in the queue; stopping returns 1 and
        // releasing returns 0.
        EXPECT_EQ(StopService(), 1);
        EXPECT_EQ(ReleaseAll(), 0);
        release.set_value();
        // After the worker is freed the tail runs, and all the checks below require that it built
        // nothing again: the registries stay empty and each global pointer stays null.
        ASSERT_TRUE(WaitWhileReloading(30s)) << "the tail ran";

        EXPECT_TRUE(EquipArray.empty());
        EXPECT_TRUE(DrvIfArray.empty());
        EXPECT_EQ(pGlbProcMng.load(), nullptr);
        EXPECT_EQ(pGlbAlarmProc.load(), nullptr);
        EXPECT_EQ(pGlbCurIdxProc.load(), nullptr);
        EXPECT_EQ(pGlbWatchProc.load(), nullptr);
        EXPECT_EQ(pGlbVisitMng.load(), nullptr);
        EXPECT_EQ(pGlbWorkMode.load(), nullptr);
        EXPECT_EQ(pGlbEventProc.load(), nullptr);
        EXPECT_EQ(pGlbEventDump.load(), nullptr);
        EXPECT_EQ(pGlbWaitingExecProc.load(), nullptr);
    }
}

TEST_F(ReloadDb, ServicesATailStartedAfterTheDaemonsStopStopBeforeTheRelease)
{
    addEquip(1, 1, "libdrva.so");
    bringUp();
    // Here only the stop comes before the queued tail; the release comes after it.
    std::promise<void> release = holdWorker();
    GetWaitingExecProc()->SetSysLoading();
    BackgroundReloadConf(1, "");
    EXPECT_EQ(StopService(), 1);
    release.set_value();
    ASSERT_TRUE(WaitWhileReloading(30s));
    CDrvIf* drv = host("libdrva.so");
    ASSERT_NE(drv, nullptr);
    // The tail ran after the stop and started the driver again, so the later release must stop the
    // driver itself.
    EXPECT_EQ(drv->Started(), 1) << "the tail started the driver again";
    // The log is cleared so that only what the release records is read below.
    clearLog(drv);

    EXPECT_EQ(ReleaseAll(), 0);
    // The driver module stays open in the core's cache: a fresh host reads what it recorded.
    CDrvIf reader("libdrva.so");
    // A second host on the same module, initialized with station 1, reads the log that the
    // released host left behind.
    ASSERT_EQ(reader.Initialize(1, nullptr), 1);
    const std::string log = driverLog(&reader);
    reader.ReleaseAll();
    // A prefix check: the recorded log must begin with a stop followed by the release.
    EXPECT_EQ(log.rfind("Stop\nReleaseAll\n", 0), 0u) << log;
}
