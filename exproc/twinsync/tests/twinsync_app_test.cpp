// The pair plug-in's application object without a database: the words it hands back when a
// standing-by machine is released, its own events, the commands it takes without the
// replication manager, and the machine monitor's thread with a test and period of the test's
// own. Settings come from texts against a machine of fake interfaces. The words at Initialized
// are tested through the loaded module (twinsync_host_dbtest.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "common/event_item.h"
#include "common/exproc_callbacks.h"
#include "common/msg_rtn.h"
#include "fake_interfaces.h"
#include "machine_monitor.h"
#include "realtime_mng.h"
#include "relay_mng.h"
#include "testsupport.h"
#include "twinsync_app.h"

namespace twinsync {
namespace {

using namespace std::chrono_literals;
using kel::test::waitFor;

// The core's work-mode and event functions, recording.
struct CoreRecord {
    std::mutex lock;
    std::vector<unsigned> words;
    std::vector<std::string> events;
};
CoreRecord g_core;

unsigned RecordWord(unsigned word)
{
    std::lock_guard<std::mutex> lock(g_core.lock);
    g_core.words.push_back(word);
    return word;
}

int RecordEvent(unsigned toSystem, unsigned char* json, unsigned len)
{
    std::lock_guard<std::mutex> lock(g_core.lock);
    g_core.events.push_back(std::to_string(toSystem) + ":" + std::string(reinterpret_cast<char*>(json), len));
    return 1;
}

class TwinSyncAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_core.lock);
            g_core.words.clear();
            g_core.events.clear();
        }
        exproc::fpUpdateGateWorkMode = &RecordWord;
        exproc::fpUpEvent = &RecordEvent;
        net.add("eth0", "10.77.0.1", "020000000A01");
        app = std::make_unique<CTwinSyncApp>();
        app->SetModuleName("libtwinsync.so");
        app->SetNetQuery(&net);
    }
    void TearDown() override
    {
        app.reset();
        exproc::fpUpdateGateWorkMode = nullptr;
        exproc::fpUpEvent = nullptr;
    }
    static std::vector<unsigned> Words()
    {
        std::lock_guard<std::mutex> lock(g_core.lock);
        return g_core.words;
    }
    // svrip without an address: no guard client needs a daemon.
    static std::string Parm(const std::string& extra)
    {
        return R"({"ippair":[{"ip":"10.77.0.1"},{"ip":"10.77.0.2"}],"svrip":{"ip":"","mask":""})" +
               (extra.empty() ? "" : "," + extra) + "}";
    }
    test::FakeInterfaces net;
    std::unique_ptr<CTwinSyncApp> app;
};

TEST_F(TwinSyncAppTest, ReleaseHandsFullServiceBackFromAStandingByMachine)
{
    const struct {
        unsigned last;
        std::vector<unsigned> sent;
    } cases[] = {
        {0x80000104, {0x1FB}},
        {0x82000304, {0x020001FB}},
        {0x87000104, {0x070001FB}},
        {0x800001FB, {}},  // running: nothing
        {0x000001FA, {}},  // not a hot-standby word
    };
    for (const auto& c : cases) {
        app->UpdateGateWorkMode(c.last);
        const size_t before = Words().size();
        EXPECT_EQ(app->ReleaseAll(), 0);
        const std::vector<unsigned> all = Words();
        EXPECT_EQ(std::vector<unsigned>(all.begin() + static_cast<long>(before), all.end()), c.sent)
            << std::hex << c.last;
    }
    // Without the core's function nothing is sent and the word is not changed.
    exproc::fpUpdateGateWorkMode = nullptr;
    EXPECT_EQ(app->UpdateGateWorkMode(0x80000304), 0);
    EXPECT_EQ(app->GateMode(), 0x1FAu);
}

TEST_F(TwinSyncAppTest, OwnEventAndCommandsWithoutManager)
{
    ASSERT_TRUE(app->ApplyPairParmText(Parm("")));
    app->ReportEvent(3, "遥测量无效");
    std::vector<std::string> events;
    {
        std::lock_guard<std::mutex> lock(g_core.lock);
        events = g_core.events;
    }
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].rfind("1:", 0), 0u) << events[0];
    std::unique_ptr<CEventItem> e(CEventItem::fromJson(events[0].substr(2)));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->identify, "S3_libtwinsync.so");
    EXPECT_EQ(e->event, ":遥测量无效");  // no proc name without a row
    EXPECT_EQ(e->level, 4);
    EXPECT_EQ(e->alarmscheme, 7u);
    EXPECT_EQ(e->flag & 0xF00, 0x500u);
    EXPECT_EQ(e->proc, "请与供应商联系");

    CMsgRtn rtn;
    EXPECT_EQ(app->SetParm("frobnicate", "", "", &rtn), 0);
    ASSERT_EQ(rtn.MsgCount(), 1);
    EXPECT_STREQ(rtn.GetMsg(0), "\"\"不支持该命令:frobnicate");
    EXPECT_EQ(app->SetParm("debugon", "", "", &rtn), 0);
    EXPECT_TRUE(app->isDebug());
    EXPECT_EQ(app->SetParm("DEBUGOFF", "", "", &rtn), 0);
    EXPECT_FALSE(app->isDebug());
    EXPECT_EQ(app->SetParm("EQUIPCONF", "ADD_EQUIP", "[]", &rtn), 0);

    CEventItem text;
    text.flag = 0x400;
    EXPECT_EQ(app->OnEvent(text), 0);  // no replication manager yet
    text.confirm = 1;
    EXPECT_EQ(app->OnEvent(text), 0);
    EXPECT_EQ(app->ProcEvent("", 0), 0);
    EXPECT_EQ(app->ProcEvent(nullptr, 5), 0);
}

TEST_F(TwinSyncAppTest, CommandsForTheTwinGoToTheRelayInPlace)
{
    EXPECT_EQ(app->DownPassSetParm(0, "admin", 1, 5, "SETC", "1", "on"), 0);  // no relay
    auto relay = std::make_shared<CCommandRelay>(1, [](const std::string&) {});
    app->SetRelay(relay);
    EXPECT_EQ(app->DownPassSetParm(0, "admin", 1, 5, "SETC", "1", "on"), 1);
    EXPECT_EQ(app->DownPassSetParm(0, nullptr, 1, 0, "EQUIPCONF-PAIR", "ADD_EQUIP", "[]"), 0);
    EXPECT_EQ(relay->Queue().Size(), 2u);
    app->SetRelay(nullptr);
    EXPECT_EQ(app->DownPassSetParm(0, "admin", 1, 5, "SETC", "1", "on"), 0);
    EXPECT_EQ(relay->Queue().Size(), 2u);
}

// The core of a StandBy gateway passes the command it runs for the twin down to the pair again
// (once: both gateways of the test share this core).
CTwinSyncApp* g_passDownApp = nullptr;
std::atomic<int> g_passedDown{0};
int PassDownAgain(unsigned, const char* user, unsigned sta, unsigned equip, const char* main, const char* minor,
                  const char* value)
{
    if (g_passedDown.load() == 0)
        g_passedDown += g_passDownApp->DownPassSetParm(0, user, sta, equip, main, minor, value);
    return 1;
}

// A relayed command passed down again from the replication thread while a "RELOAD" holds the
// entry lock: the command is queued and the replication thread can still be joined.
TEST_F(TwinSyncAppTest, ACommandPassedDownFromTheReplicationThreadNeedsNoEntryLock)
{
    CReplicationState stateA, stateB;
    auto quiet = [](const std::string&) {};
    CRealTimeMng a(1, stateA, quiet), b(1, stateB, quiet);
    app->SetRelay(b.RelayHandle());
    g_passDownApp = app.get();
    g_passedDown = 0;
    exproc::fpUpSetParam = &PassDownAgain;
    const uint16_t portA = kel::test::freeUdpPort();
    const uint16_t portB = kel::test::freeUdpPort();
    ASSERT_EQ(a.Start("127.0.0.1", portB, portA, 200), 1);
    ASSERT_EQ(b.Start("127.0.0.1", portA, portB, 200), 1);
    {
        std::lock_guard<std::recursive_mutex> lock(app->EntryLock());
        a.Relay().AddSetParm(5, "admin", "SETC", "1", "on");
        EXPECT_TRUE(waitFor([] { return g_passedDown.load() == 1; }, 5s));
        b.Stop();
    }
    a.Stop();
    exproc::fpUpSetParam = nullptr;
    app->SetRelay(nullptr);
    EXPECT_EQ(g_passedDown.load(), 1);
}

TEST(MachineMonitor, TestsAtStartThenEveryPeriodAndStopsQuickly)
{
    std::atomic<uint32_t> fault{7};
    std::atomic<bool> down{true};
    std::atomic<int> tests{0};
    CMachineMonitor monitor(
        [&] {
            ++tests;
            return down.load();
        },
        fault, 40ms);
    EXPECT_EQ(monitor.Stop(), 1);  // never started: at once
    EXPECT_FALSE(monitor.Running());
    EXPECT_EQ(monitor.Start(), 1);
    EXPECT_TRUE(waitFor([&] { return fault.load() == 1; }, 2s));
    down = false;
    EXPECT_TRUE(waitFor([&] { return fault.load() == 0; }, 2s));
    EXPECT_EQ(monitor.Stop(), 1);
    EXPECT_FALSE(monitor.Running());
    const int after = tests.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(tests.load(), after);  // nothing runs after Stop

    // The period counts: with a long one only the first test runs.
    std::atomic<int> slow{0};
    CMachineMonitor once(
        [&] {
            ++slow;
            return false;
        },
        fault, std::chrono::hours(1));
    once.Start();
    EXPECT_TRUE(waitFor([&] { return slow.load() == 1; }, 2s));
    std::this_thread::sleep_for(250ms);  // two more 100 ms turns
    EXPECT_EQ(slow.load(), 1);
}

}  // namespace
}  // namespace twinsync
