// Both plug-in hosts in the core's lifecycle, against the private MariaDB: alarm plug-ins load
// before the processors, processors learn the hot-standby choice after all initialised, the
// services start and stop them in their order, a flip of the data-acquisition bit keeps the
// hot-standby processor and the standby row running, and release goes processors first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corehub/core_entry.h"
#include "corehub/core_globals.h"
#include "corehub/proc_mng.h"
#include "corehub/work_mode.h"
#include "support/core_folder.h"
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

    ScopedCoreFolder folder;
    PluginTrace trace;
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
