// The processor manager against the private MariaDB with real processor modules: rows loaded
// with private copies (and the module itself again after a failed first instance), the
// hot-standby choice, start and stop by work mode, commands to one or all with "RELOAD" and
// "REMOVE", pass-down, service states, event delivery from the static queue, processor
// threads that call back into the host while it stops, reloads, removes and releases them,
// and processors that remove or reload themselves: through the delayed-command queue, for
// the instance they were sent for only.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/event_item.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "corehub/core_globals.h"
#include "corehub/drv_if.h"
#include "corehub/event_dump.h"
#include "corehub/plugin_commands.h"
#include "corehub/proc_mng.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/work_mode.h"
#include "support/core_folder.h"
#include "support/daemon_events.h"
#include "support/host_probe.h"
#include "testsupport.h"

using namespace kel::test;
namespace fs = std::filesystem;

namespace {

CEventItem MakeEvent(const std::string& identify)
{
    CEventItem event;
    event.identify = identify;
    event.event = "text of " + identify;
    return event;
}

class ProcMngDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"libtestproc.so", "libtestproc_b.so", "libtestproc_hot.so", "libtestproc_standby.so",
                                 "libtestproc_badstart.so"})
            folder.Add("testplugins/libtestproc.so", name);
        db.truncate({"exproc"});
        CProcMng::ClearEvents();
        GetWorkMode()->InitWorkMode();
        GetWorkMode()->SetSwitchingMode(0);
    }

    void TearDown() override
    {
        delete pGlbWaitingExecProc.exchange(nullptr);  // its thread may run a command on the host
        Release();
        delete pGlbEventDump.exchange(nullptr);  // its writer must not outlive the test
        GetWorkMode()->InitWorkMode();
        db.truncate({"exproc", "sysevt"});
    }

    void addRow(unsigned code, const std::string& module, const std::string& name, Value required = "0")
    {
        db.exec("INSERT INTO exproc (proc_code, proc_module, proc_name, required) VALUES (?, ?, ?, ?)",
                {std::to_string(code), module, name, required});
    }

    // A manager that the handed-in functions reach, as the core's own is.
    CProcMng& Load(int expected = 1)
    {
        manager = new CProcMng();
        pGlbProcMng = manager;
        EXPECT_EQ(manager->Initialize(1, &msgs), expected);
        return *manager;
    }

    void Release()
    {
        if (manager == nullptr)
            return;
        manager->ReleaseAll();
        pGlbProcMng = nullptr;
        delete manager;
        manager = nullptr;
    }

    // The core's delayed-command queue; running (its own thread) or stopped (RunQueue).
    CWaitingExecProc& Queue(bool running)
    {
        auto* queue = new CWaitingExecProc();
        if (!running)
            queue->Stop();
        delete pGlbWaitingExecProc.exchange(queue);
        return *queue;
    }
    // Passes of a stopped queue until it is empty (a command is due a tick after it came).
    static void RunQueue(CWaitingExecProc& queue)
    {
        ASSERT_TRUE(waitFor([&] {
            queue.TimerProc();
            return queue.Count() == 0;
        }, std::chrono::seconds(10)));
    }

    std::string ValueOf(unsigned code, const char* key)
    {
        brisko::Value value;
        if (manager->GetValue(code, key, value) == 0)
            return "<none>";
        return value.isString() ? value.asString() : std::to_string(value.asInt());
    }

    ScopedCoreFolder folder;
    PluginTrace trace;
    DaemonEvents console;
    TestDb db;
    CMsgRtn msgs;
    CProcMng* manager = nullptr;
};

}  // namespace

TEST_F(ProcMngDb, LoadsEveryRowCopyingModulesThatAlreadyLoaded)
{
    addRow(1, "libtestproc.so", "one");
    addRow(2, "libtestproc.so", "two");
    addRow(3, "libtestproc.so", "three", std::nullopt);  // NULL counts as 0
    addRow(4, "libtestproc.so", "");                       // no name: not loaded, no text
    addRow(900, "libtestproc_b.so", "refuses");
    addRow(950, "libtestproc_b.so", "after");
    CProcMng& mng = Load(0);

    EXPECT_EQ(MsgTexts(msgs), std::vector<std::string>{"testproc: proc_code 900 refused"});
    EXPECT_EQ(trace.Of(900), (std::vector<std::string>{"init", "release"})) << "released and dropped";
    EXPECT_EQ(ValueOf(900, "proc_code"), "<none>");
    EXPECT_EQ(ValueOf(4, "proc_code"), "<none>");

    EXPECT_EQ(fs::canonical(ValueOf(1, "file")), fs::canonical(folder.file("libtestproc.so")));
    EXPECT_EQ(fs::path(ValueOf(2, "file")).filename(), "libtestproc.so.2");
    EXPECT_EQ(fs::path(ValueOf(3, "file")).filename(), "libtestproc.so.3");
    // Only a module that loaded counts: after the failed first row the module itself opens.
    EXPECT_EQ(fs::canonical(ValueOf(950, "file")), fs::canonical(folder.file("libtestproc_b.so")));
    for (unsigned code : {1u, 2u, 3u, 950u})
        EXPECT_EQ(ValueOf(code, "globals"), "1") << code;

    std::string states;
    EXPECT_EQ(mng.GetServiceState(states), 1);
    EXPECT_EQ(states, R"([{"mode":"probe","proc":1},{"mode":"probe","proc":2},{"mode":"probe","proc":3},)"
                      R"({"mode":"probe","proc":950}])");
}

TEST_F(ProcMngDb, HotStandbyIsTheFirstToSwitchPairModeOnAndKeepsRunningWhileSwitching)
{
    addRow(1, "libtestproc_hot.so", "hot");
    addRow(2, "libtestproc_hot.so", "hot too");  // finds bit 31 already set
    addRow(3, "libtestproc.so", "standby", "2");
    addRow(4, "libtestproc.so", "plain");
    CProcMng& mng = Load();
    mng.Initialized();
    EXPECT_TRUE(GetWorkMode()->BePrimSub());

    // Pair mode without data acquisition: only the hot-standby one and the standby row.
    EXPECT_EQ(mng.Start(&msgs, 1), 1);
    for (unsigned code : {1u, 3u})
        EXPECT_EQ(trace.Count(std::to_string(code) + " start"), 1u) << code;
    for (unsigned code : {2u, 4u})
        EXPECT_EQ(trace.Count(std::to_string(code) + " start"), 0u) << code;
    EXPECT_EQ(mng.Start(&msgs, 0), 1);
    EXPECT_EQ(trace.Count("1 start"), 1u) << "a started one is not started again";
    EXPECT_EQ(trace.Count("4 start"), 1u);

    GetWorkMode()->SetSwitchingMode(1);
    mng.Stop();
    for (unsigned code : {1u, 3u})
        EXPECT_EQ(trace.Count(std::to_string(code) + " stop"), 0u) << code << " keeps running";
    for (unsigned code : {2u, 4u})
        EXPECT_EQ(trace.Count(std::to_string(code) + " stop"), 1u) << code;
    GetWorkMode()->SetSwitchingMode(0);
    mng.Stop();
    EXPECT_EQ(trace.Count("1 stop"), 1u);

    // A word the hot-standby processor asked for in pair mode does not outlive it.
    auto* queue = new CWaitingExecProc();
    queue->Stop();
    pGlbWaitingExecProc = queue;
    CProcIf::UpdateGateWorkMode(CWorkMode::kInitialWord);
    EXPECT_EQ(queue->Count(), 1u);
    mng.ReleaseAll();
    EXPECT_EQ(queue->Count(), 0u);
    EXPECT_EQ(GetWorkMode()->GetWorkMode(), CWorkMode::kInitialWord);
    pGlbWaitingExecProc = nullptr;
    delete queue;
}

TEST_F(ProcMngDb, TheSwitchAHotStandbyProcessorMakesInsideItsOwnInitialisationKeepsItRunning)
{
    // On the standby machine the processor turns data acquisition off as it turns pair mode
    // on: the services stop inside its call, and it is the one processor they must keep.
    addRow(1, "libtestproc_standby.so", "hot on the standby");
    addRow(2, "libtestproc.so", "plain");
    CProcMng& mng = Load();
    mng.Initialized();
    EXPECT_TRUE(GetWorkMode()->BePrimSub());
    EXPECT_FALSE(GetWorkMode()->BeDataAqu());
    EXPECT_EQ(trace.Count("1 stop"), 0u) << "kept alive through the switch it made";
    EXPECT_EQ(trace.Count("2 stop"), 1u);
    EXPECT_EQ(mng.Start(&msgs, 1), 1);
    EXPECT_EQ(trace.Count("1 start"), 1u) << "it is the hot-standby processor";
    EXPECT_EQ(trace.Count("2 start"), 0u);
}

TEST_F(ProcMngDb, AFailedStartIsTriedAgainByTheNextStart)
{
    addRow(1, "libtestproc_badstart.so", "bad");
    CProcMng& mng = Load();
    EXPECT_EQ(mng.Start(&msgs, 0), 0);
    EXPECT_EQ(MsgTexts(msgs), std::vector<std::string>{"testproc: start refused"});
    EXPECT_EQ(mng.Start(&msgs, 0), 0);
    EXPECT_EQ(trace.Count("1 start"), 2u);
}

TEST_F(ProcMngDb, CommandsReachOneOrAllAndReloadOrRemoveRows)
{
    addRow(1, "libtestproc.so", "one");
    addRow(2, "libtestproc.so", "two");
    addRow(3, "libtestproc.so", "three");
    CProcMng& mng = Load();
    addRow(905, "libtestproc_b.so", "refuses");  // a row added at run time

    mng.SetParm("", "A", "b", "c", &msgs);
    for (unsigned code : {1u, 2u, 3u})
        EXPECT_TRUE(trace.Has(std::to_string(code) + " setparm A|b|c")) << code;
    mng.SetParm("2x", "B", "", "", &msgs);  // the number stops at the first non-digit
    mng.SetParm("abc", "C", "", "", &msgs);  // proc_code 0: nobody
    mng.SetParm(2, "RELOAD", "", "", &msgs);  // loaded: the processor's own business
    EXPECT_EQ(trace.Of(2), (std::vector<std::string>{"init", "setparm A|b|c", "setparm B||", "setparm RELOAD||",
                                                     "reloaded"}));
    EXPECT_EQ(trace.Count("0 setparm C||") + trace.Count("1 setparm C||"), 0u);

    EXPECT_EQ(mng.DownPassSetParm("u", 1, 5, "GUARDON-PAIR", "", ""), 1 | 2 | 3);

    // What drivers reach: a command of type 1 and a value of type 1 address one processor.
    EXPECT_EQ(CDrvIf::UpSetParam(1, nullptr, 1, 1, "D", nullptr, "v"), 1);
    EXPECT_TRUE(trace.Has("1 setparm D||v"));
    EXPECT_EQ(CDrvIf::UpSetParam(2, "", 1, 1, "D", "", ""), 0);
    brisko::Value value;
    EXPECT_EQ(GetValue(1, 2, "proc_code", value), 1);
    EXPECT_EQ(value.asUInt(), 2u);
    EXPECT_EQ(GetValue(0, 2, "proc_code", value), 0) << "only type 1 asks a processor";

    // "REMOVE" of one never started: released before it is deleted, not stopped.
    mng.SetParm(3, "remove", "", "", &msgs);
    EXPECT_EQ(trace.Of(3), (std::vector<std::string>{"init", "setparm A|b|c", "downpass GUARDON-PAIR", "release"}));
    EXPECT_EQ(ValueOf(3, "proc_code"), "<none>");

    // "RELOAD" of an absent row loads it (a copy: its module names other rows) and, in
    // data-acquisition mode, starts it.
    trace.Clear();
    mng.SetParm(3, "Reload", "", "", &msgs);
    EXPECT_EQ(trace.Of(3), (std::vector<std::string>{"init", "start"}));
    EXPECT_EQ(fs::path(ValueOf(3, "file")).filename(), "libtestproc.so.3");
    mng.SetParm(77, "RELOAD", "", "", &msgs);  // no such row
    EXPECT_EQ(ValueOf(77, "proc_code"), "<none>");

    // A row that fails at run time becomes a stored system event of the station.
    mng.SetParm(905, "RELOAD", "", "", &msgs);
    EXPECT_EQ(ValueOf(905, "proc_code"), "<none>");
    const std::vector<CEventItem> events = console.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "testproc: proc_code 905 refused");
    EXPECT_TRUE(startsWith(events[0].identify, "S1_") && endsWith(events[0].identify, "_ProcMng"))
        << events[0].identify;
    EXPECT_EQ(events[0].level, 6);
    EXPECT_EQ(events[0].alarmscheme, 3u);
}

TEST_F(ProcMngDb, EventsWaitForTheFirstStartThenReachEveryInstance)
{
    addRow(1, "libtestproc.so", "one");
    addRow(2, "libtestproc_badstart.so", "never started");
    CEventItem early = MakeEvent("S1_1_EARLY");
    CProcMng::cache(&early);  // before any manager exists
    CProcMng& mng = Load();
    EXPECT_EQ(CProcMng::QueuedEvents(), 1u);

    mng.Start(&msgs, 0);
    CEventItem later = MakeEvent("E1_4_LATER");
    EXPECT_EQ(mng.ProcEvent(&later), 1);
    ASSERT_TRUE(waitFor([&] { return trace.Count("2 event E1_4_LATER") == 1; }, std::chrono::seconds(10)));
    // In order, to started and not started instances alike.
    EXPECT_EQ(trace.Of(1), (std::vector<std::string>{"init", "start", "event S1_1_EARLY", "event E1_4_LATER"}));
    EXPECT_EQ(trace.Of(2), (std::vector<std::string>{"init", "start", "event S1_1_EARLY", "event E1_4_LATER"}));
}

TEST_F(ProcMngDb, ProcessorThreadsCallingBackNeverBlockTheirStopReloadRemoveOrRelease)
{
    for (unsigned code : {1u, 2u, 3u})
        addRow(code, "libtestproc.so", "cb" + std::to_string(code));
    CProcMng& mng = Load();
    mng.Start(&msgs, 0);
    const auto callBacksRunning = [&] {
        for (unsigned code : {1u, 2u, 3u})
            mng.SetParm(code, "CALLBACK", "", "", &msgs);
        for (unsigned code : {1u, 2u, 3u}) {
            const int from = std::stoi(ValueOf(code, "pings"));
            ASSERT_TRUE(waitFor([&] { return std::stoi(ValueOf(code, "pings")) > from + 20; },
                                std::chrono::seconds(10)))
                << code;
        }
    };
    // Each thread asks for the service states and commands itself without pause, so it is
    // inside the host whenever the host calls the processor that will join it.
    callBacksRunning();
    for (int round = 0; round < 3; ++round) {
        RunWithin(std::chrono::seconds(20), "Stop with processor threads calling back", [&] { mng.Stop(); });
        callBacksRunning();
    }
    // The processor's own reload, run on this thread, joins its thread calling back meanwhile.
    for (int round = 0; round < 3; ++round) {
        for (unsigned code : {1u, 2u, 3u}) {
            RunWithin(std::chrono::seconds(20), "RELOAD with processor threads calling back",
                      [&] { mng.SetParm(code, "RELOAD", "", "", &msgs); });
        }
        callBacksRunning();
    }
    EXPECT_EQ(trace.Count("2 reloaded"), 3u);
    RunWithin(std::chrono::seconds(20), "REMOVE with processor threads calling back",
              [&] { mng.SetParm(2, "REMOVE", "", "", &msgs); });
    EXPECT_EQ(ValueOf(2, "proc_code"), "<none>");
    RunWithin(std::chrono::seconds(20), "ReleaseAll with processor threads calling back", [&] { mng.ReleaseAll(); });
    for (unsigned code : {1u, 3u})
        EXPECT_EQ(trace.Count(std::to_string(code) + " release"), 1u) << code;
    EXPECT_EQ(trace.Count("2 release"), 1u);
    for (unsigned code : {1u, 2u, 3u})
        EXPECT_EQ(trace.Count(std::to_string(code) + " thread begin"), trace.Count(std::to_string(code) + " thread end"));
}

TEST_F(ProcMngDb, AProcessorRemovingOrReloadingItselfFromItsSetParmIsServedByTheQueueAfterwards)
{
    addRow(1, "libtestproc.so", "self");
    addRow(2, "libtestproc.so", "again");
    CProcMng& mng = Load();
    CWaitingExecProc& queue = Queue(false);
    mng.SetParm(1, "SELFREMOVE", "", "", &msgs);
    mng.SetParm(2, "SELFRELOAD", "", "", &msgs);
    // Answered as accepted inside the call; nothing done to either yet.
    EXPECT_EQ(trace.Of(1), (std::vector<std::string>{"init", "setparm SELFREMOVE||", "selfremove returned 1"}));
    EXPECT_EQ(trace.Of(2), (std::vector<std::string>{"init", "setparm SELFRELOAD||", "selfreload returned 1"}));
    EXPECT_EQ(queue.Count(), 2u);

    RunQueue(queue);
    EXPECT_EQ(trace.Of(1), (std::vector<std::string>{"init", "setparm SELFREMOVE||", "selfremove returned 1",
                                                     "release"}));
    EXPECT_EQ(ValueOf(1, "proc_code"), "<none>");
    // A loaded processor's "RELOAD" is its own: the same instance, initialised once more.
    EXPECT_EQ(trace.Of(2), (std::vector<std::string>{"init", "setparm SELFRELOAD||", "selfreload returned 1",
                                                     "setparm RELOAD||", "reloaded"}));
    EXPECT_EQ(ValueOf(2, "globals"), "2");
    std::string states;
    mng.GetServiceState(states);
    EXPECT_EQ(states, R"([{"mode":"probe","proc":2}])");
}

TEST_F(ProcMngDb, AProcessorThreadRemovingItsOwnProcessorEndsWithTheProcessorGone)
{
    addRow(1, "libtestproc.so", "leaves");
    addRow(2, "libtestproc.so", "stays");
    CProcMng& mng = Load();
    mng.Start(&msgs, 0);
    Queue(true);
    // The removal stops the processor, which joins the very thread that asked for it.
    RunWithin(std::chrono::seconds(20), "a processor thread removing its own processor", [&] {
        mng.SetParm(1, "THREADREMOVE", "", "", &msgs);
        ASSERT_TRUE(waitFor([&] { return trace.Has("1 release"); }, std::chrono::seconds(10)));
    });
    EXPECT_EQ(trace.Of(1), (std::vector<std::string>{"init", "start", "setparm THREADREMOVE||", "thread begin",
                                                     "threadremove returned 1", "thread end", "stop", "release"}));
    EXPECT_EQ(ValueOf(1, "proc_code"), "<none>");
    EXPECT_EQ(ValueOf(2, "proc_code"), "2");
}

TEST_F(ProcMngDb, QueuedCommandsOfProcessorsKeepToTheInstanceTheyWereSentFor)
{
    for (unsigned code : {1u, 2u, 3u})
        addRow(code, "libtestproc.so", "p" + std::to_string(code));
    CProcMng& mng = Load();
    CWaitingExecProc& queue = Queue(false);

    // As processor 1 would send them from its thread: its own reload (type 1), and the
    // removal of processor 2 through the command entry (a system command).
    EXPECT_EQ(CProcIf::UpSetParam(1, "", 1, 1, " reload ", "", ""), 1);
    EXPECT_EQ(CProcIf::UpSetParam(0, "op", 1, 0, "EXPROC[2]", "REMOVE", ""), 1);
    // For a proc_code that is not there: the answer the command would have had, nothing queued.
    EXPECT_EQ(CProcIf::UpSetParam(1, "", 1, 77, "REMOVE", "", ""), 1);
    EXPECT_EQ(CProcIf::UpSetParam(1, "", 1, 77, "RELOAD", "", ""), 1) << "no row 77";
    EXPECT_EQ(CProcIf::UpSetParam(0, "op", 1, 0, "EXPROC", "77", "remove"), 1);
    EXPECT_EQ(CDrvIf::UpSetParam(1, nullptr, 1, 77, "REMOVE", nullptr, nullptr), 1);
    EXPECT_EQ(PluginSetParam("op", 1, 0, "EXPROC", "77", "RELOAD"), 1);
    // A row not loaded yet: its "RELOAD" is queued and loads it later.
    addRow(5, "libtestproc.so", "p5");
    EXPECT_EQ(CDrvIf::UpSetParam(1, nullptr, 1, 5, "Reload", nullptr, nullptr), 1);
    const std::vector<SetParmFields> pending = queue.Pending();
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_TRUE(pending[0].toProcessor);
    EXPECT_EQ(pending[0].target.code, 1u);
    EXPECT_EQ(pending[0].main, "reload");
    EXPECT_EQ(pending[1].main, "EXPROC[2]");
    EXPECT_EQ(pending[1].target.code, 2u);
    EXPECT_EQ(pending[2].target.instance, 0u) << "no instance to keep to";
    // Anything else a processor sends another one runs at once.
    EXPECT_EQ(CProcIf::UpSetParam(1, "", 1, 3, "PING", "", ""), 1);
    EXPECT_EQ(ValueOf(3, "pings"), "1");

    // Meanwhile processors 1 and 2 are removed and loaded again: new instances.
    for (unsigned code : {1u, 2u}) {
        mng.SetParm(code, "REMOVE", "", "", &msgs);
        mng.SetParm(code, "RELOAD", "", "", &msgs);
    }
    trace.Clear();
    RunQueue(queue);
    EXPECT_TRUE(trace.Of(1).empty()) << "the reload was sent for the instance that went";
    EXPECT_TRUE(trace.Of(2).empty()) << "the removal was sent for the instance that went";
    EXPECT_EQ(ValueOf(2, "proc_code"), "2");
    EXPECT_EQ(trace.Of(5), (std::vector<std::string>{"init", "start"}));
}
