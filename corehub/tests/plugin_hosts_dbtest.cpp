// Both plug-in hosts in the core's lifecycle, against the private MariaDB: alarm plug-ins load
// before the processors, processors learn the hot-standby choice after all initialised, the
// services start and stop them in their order, a flip of the data-acquisition bit keeps the
// hot-standby processor and the standby row running, and release goes processors first.
// Plug-ins that command their own host from their threads: a processor that changes the work
// mode from ProcEvent while the services stop and start, and an alarm plug-in that keeps
// reloading itself while the configuration reloads (the alarm host released and made anew).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/event_item.h"
#include "corehub/core_entry.h"
#include "corehub/core_globals.h"
#include "corehub/proc_mng.h"
#include "corehub/set_param.h"
#include "corehub/work_mode.h"
#include "support/core_folder.h"
#include "support/daemon_events.h"
#include "support/host_probe.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

class PluginHostsLifecycleDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.Add("testplugins/libtestalarm.so", "libtestalarm.so");
        folder.Add("testplugins/libtestproc.so", "libtestproc.so");
        folder.Add("testplugins/libtestproc.so", "libtestproc_hot.so");
        db.truncate({"equip", "exproc", "alarmproc"});
        CProcMng::ClearEvents();  // what earlier tests left for a processor host
    }

    void TearDown() override
    {
        ReleaseAll();
        db.truncate({"exproc", "alarmproc", "sysevt"});
    }

    // The lifecycle calls traced from index from on, in order (events arrive on the hosts'
    // own threads, at their own pace, and are left out).
    std::vector<std::string> Since(size_t from) const
    {
        std::vector<std::string> calls;
        const std::vector<std::string> lines = trace.Lines();
        for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find(" event ") == std::string::npos)
                calls.push_back(lines[i]);
        }
        return calls;
    }

    // Whether every thread an instance started has ended.
    bool ThreadsEnded(unsigned code) const
    {
        const std::string prefix = std::to_string(code) + " thread ";
        return trace.Count(prefix + "begin") == trace.Count(prefix + "end");
    }

    ScopedCoreFolder folder;
    PluginTrace trace;
    DaemonEvents events;
    TestDb db;
};

}  // namespace

TEST_F(PluginHostsLifecycleDb, HostsComeUpSwitchAndGoDownInTheCoresOrder)
{
    db.exec("INSERT INTO alarmproc (proc_code, proc_module, proc_name) VALUES (16, 'libtestalarm.so', 'sms')");
    db.exec("INSERT INTO exproc (proc_code, proc_module, proc_name, required) VALUES "
            "(1, 'libtestproc_hot.so', 'pair', 0), (2, 'libtestproc.so', 'web', 2), (3, 'libtestproc.so', 'report', NULL)");

    EXPECT_EQ(InitCoreHub(1), 0);
    EXPECT_EQ(Since(0), (std::vector<std::string>{"16 init", "1 init", "2 init", "3 init", "1 initialized",
                                                       "2 initialized", "3 initialized"}));
    const uint32_t pair = GetWorkMode()->GetWorkMode();
    EXPECT_EQ(pair, CWorkMode::kInitialWord | CWorkMode::kPrimSub) << "the hot-standby processor switched pair mode on";

    size_t mark = trace.Lines().size();  // the index the next lines get
    EXPECT_EQ(StartService(), 1);
    EXPECT_EQ(Since(mark), (std::vector<std::string>{"16 start", "1 start", "2 start", "3 start"}));

    // Data acquisition off: everything stops but the hot-standby processor and the standby row;
    // back on, what is not running starts again.
    mark = trace.Lines().size();
    GetWorkMode()->SetWorkMode(pair & ~CWorkMode::kDataAqu);
    EXPECT_EQ(Since(mark), (std::vector<std::string>{"3 stop", "16 stop"}));
    mark = trace.Lines().size();
    GetWorkMode()->SetWorkMode(pair);
    EXPECT_EQ(Since(mark), (std::vector<std::string>{"16 start", "3 start"}));

    mark = trace.Lines().size();
    EXPECT_EQ(StopService(), 1);
    EXPECT_EQ(Since(mark), (std::vector<std::string>{"1 stop", "2 stop", "3 stop", "16 stop"}));
    mark = trace.Lines().size();
    EXPECT_EQ(ReleaseAll(), 0);
    EXPECT_EQ(Since(mark), (std::vector<std::string>{"1 release", "2 release", "3 release", "16 release"}));
    EXPECT_EQ(pGlbProcMng.load(), nullptr);
    EXPECT_EQ(pGlbAlarmProc.load(), nullptr);
}

TEST_F(PluginHostsLifecycleDb, AProcessorChangingTheWorkModeFromProcEventNeverBlocksTheServices)
{
    folder.Add("testplugins/libtestproc.so", "libtestproc_flip.so");
    db.exec("INSERT INTO alarmproc (proc_code, proc_module, proc_name) VALUES (16, 'libtestalarm.so', 'sms')");
    db.exec("INSERT INTO exproc (proc_code, proc_module, proc_name, required) VALUES "
            "(1, 'libtestproc_flip.so', 'flip', 0), (2, 'libtestproc.so', 'web', 0)");
    ASSERT_EQ(InitCoreHub(1), 0);
    ASSERT_EQ(StartService(), 1);
    const auto raise = [](const char* identify) {
        CEventItem event;
        event.identify = identify;
        GetProcMng()->ProcEvent(&event);
    };
    // The delivery thread is inside the processor while it asks; the services stop and start
    // on another thread all the while, as the daemon and reloads do.
    RunWithin(std::chrono::seconds(60), "work mode changes from ProcEvent while the services switch", [&] {
        std::atomic<bool> done{false};
        std::thread lifecycle([&] {
            while (!done.load()) {
                StopService();
                StartService();
            }
        });
        for (int round = 0; round < 5; ++round) {
            raise("S1_FLIPOFF");
            EXPECT_TRUE(waitFor([] { return !GetWorkMode()->BeDataAqu(); }, std::chrono::seconds(10))) << round;
            raise("S1_FLIPON");
            EXPECT_TRUE(waitFor([] { return GetWorkMode()->BeDataAqu(); }, std::chrono::seconds(10))) << round;
        }
        done = true;
        lifecycle.join();
    });
    // Answered with the word still in force: the change came later, on the queue's thread.
    EXPECT_EQ(trace.Count("1 flip answered " + std::to_string(CWorkMode::kInitialWord)), 5u);
    RunWithin(std::chrono::seconds(20), "release", [] {
        StopService();
        ReleaseAll();
    });
    EXPECT_TRUE(ThreadsEnded(1));
}

TEST_F(PluginHostsLifecycleDb, AnAlarmPlugInReloadingItselfWhileTheConfigurationReloadsNeverBlocks)
{
    folder.Add("testplugins/libtestalarm.so", "libtestalarm_selfreload.so");
    db.exec("INSERT INTO alarmproc (proc_code, proc_module, proc_name) VALUES "
            "(16, 'libtestalarm_selfreload.so', 'sms')");
    ASSERT_EQ(InitCoreHub(1), 0);
    ASSERT_EQ(StartService(), 1);
    // Its thread's commands reach it through the queue: it reloads itself over and over.
    ASSERT_TRUE(waitFor([&] { return trace.Count("16 reloaded") >= 3; }, std::chrono::seconds(10)));
    EXPECT_TRUE(trace.Has("16 reload sent 1"));

    // Each full reload releases the alarm host, with the plug-in, and makes both anew, while
    // the plug-in's commands for its old instance are still queued.
    RunWithin(std::chrono::seconds(120), "full reloads while an alarm plug-in reloads itself", [&] {
        for (int round = 0; round < 3; ++round) {
            const size_t ended = events.WithText("重载系统配置完成").size();
            EXPECT_EQ(SetParam("op", 1, 0, "RELOADCONF", "ALL", ""), 1);
            EXPECT_TRUE(waitFor([&] { return events.WithText("重载系统配置完成").size() > ended; },
                                std::chrono::seconds(30)))
                << round;
        }
    });
    EXPECT_EQ(trace.Count("16 init"), 4u) << "loaded at start and by each reload";
    // The last instance is back and serves its own reloads again.
    const size_t reloads = trace.Count("16 reloaded");
    EXPECT_TRUE(waitFor([&] { return trace.Count("16 reloaded") > reloads; }, std::chrono::seconds(10)));
    RunWithin(std::chrono::seconds(20), "release", [] {
        StopService();
        ReleaseAll();
    });
    EXPECT_EQ(trace.Count("16 release"), 4u);
    EXPECT_TRUE(ThreadsEnded(16));
}
