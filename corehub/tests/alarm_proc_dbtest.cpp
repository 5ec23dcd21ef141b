// The alarm plug-in host against the private MariaDB with real plug-in modules: rows loaded
// with private copies, inert instances for modules that cannot be used, one text per missing
// export, event delivery by alarm-scheme mask, "ALARMPROC" commands with "REMOVE" and
// "RELOAD", the event function handed to plug-ins, a plug-in thread that sends commands to its
// own instance through the command entry while the host stops and releases it, and the
// commands about instances and the work mode that plug-ins send, which wait for the
// delayed-command queue. Events queued while the instances are stopped wait for their start;
// what a deleted host still queues goes to the next host, or to disk at the final release and
// back at the next start, once each and in order; where it cannot be kept it is logged. A hard
// end while kept events are delivered (the folder as a kill leaves it, copied at that moment)
// repeats at most the one under way. What waits past the hour (counted across a stop) or
// beyond the count is logged, not delivered. A host that found no row holds nothing; one that
// could not read the table holds its events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/event_item.h"
#include "common/kept_file.h"
#include "common/module_app.h"
#include "common/module_frame.h"
#include "common/msg_rtn.h"
#include "common/string_util.h"
#include "common/time_value.h"
#include "corehub/alarm_proc.h"
#include "corehub/core_globals.h"
#include "corehub/event_dump.h"
#include "corehub/plugin_commands.h"
#include "corehub/waiting_exec_proc.h"
#include "corehub/work_mode.h"
#include "support/core_folder.h"
#include "support/daemon_events.h"
#include "support/host_probe.h"
#include "testsupport.h"

using namespace kel::test;

namespace {

constexpr const char* kKeptName = "libcorehub.so-alarms";

// The records not delivered yet in the kept files of folder, oldest first.
std::vector<KeptRecord> KeptLeft(const std::string& folder)
{
    std::vector<KeptRecord> left;
    for (const std::unique_ptr<CKeptFile>& file : CKeptFiles(folder, kKeptName).Open())
        for (KeptRecord& record : file->Left())
            left.push_back(std::move(record));
    return left;
}

class AlarmProcDb : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.Add("testplugins/libtestalarm.so", "libtestalarm.so");
        folder.Add("testplugins/libtestalarm_min.so", "libtestalarm_min.so");
        folder.Add("nodispatch/libcorehub.so", "libnodispatch.so");
        db.truncate({"alarmproc"});
        GetWorkMode()->InitWorkMode();
        savedStation = uGlbStaNo;
        uGlbStaNo = 1;
    }

    void TearDown() override
    {
        delete pGlbWaitingExecProc.exchange(nullptr);  // its thread may run a command on the host
        Release();
        GetWorkMode()->InitWorkMode();
        uGlbStaNo = savedStation;
        delete pGlbEventDump.exchange(nullptr);  // its writer must not outlive the test
        db.truncate({"alarmproc", "sysevt"});
        // What a host left behind is no other test's.
        TempDir sink;
        CKeptFiles left(sink.path(), "left");
        CAlarmProc::KeepLeftEvents(left);
    }

    void addRow(unsigned code, const std::string& module, const std::string& name)
    {
        db.exec("INSERT INTO alarmproc (proc_code, proc_module, proc_name) VALUES (?, ?, ?)",
                {std::to_string(code), module, name});
    }

    // A host the core's functions reach, as the core's own is; on the test's clock when asked.
    CAlarmProc& Load(bool onTestClock = false)
    {
        host = onTestClock ? new CAlarmProc([this] { return TestNow(); }) : new CAlarmProc();
        pGlbAlarmProc = host;
        EXPECT_EQ(host->InitProc(&msgs), 1);
        return *host;
    }

    void Release()
    {
        pGlbAlarmProc = nullptr;
        delete host;
        host = nullptr;
    }

    void Deliver(CAlarmProc& alarms, uint32_t scheme, const std::string& identify)
    {
        CEventItem event;
        event.identify = identify;
        event.alarmscheme = scheme;
        EXPECT_EQ(alarms.ProcEvent(&event), scheme != 0 ? 1 : 0) << identify;
    }

    // Offers an event for instance 1; its JSON as the plug-ins would receive it (and the log
    // shows it).
    std::string Offer(CAlarmProc& alarms, const std::string& identify, int queued = 1)
    {
        CEventItem event;
        event.identify = identify;
        event.alarmscheme = 1;
        EXPECT_EQ(alarms.ProcEvent(&event), queued) << identify;
        return event.toJsonText();
    }

    // The clock of hosts loaded on the test's clock: whole seconds, moved on by hand. Read by
    // their delivery threads too.
    std::chrono::system_clock::time_point TestNow() const
    {
        return clockStart + std::chrono::minutes(clockMinutes.load());
    }
    void Advance(int minutes) { clockMinutes += minutes; }

    // What the module's log gained after LogMark.
    std::string LogFile() const { return getCfgString("LOG", "DIR") + "/" + getApp()->GetModuleName() + ".log"; }
    std::uintmax_t LogMark() const
    {
        return std::filesystem::exists(LogFile()) ? std::filesystem::file_size(LogFile()) : 0;
    }
    std::string LogSince(std::uintmax_t mark) const
    {
        std::ifstream in(LogFile());
        in.seekg(static_cast<std::streamoff>(mark));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Logged(std::uintmax_t mark, const std::string& text) const
    {
        return waitFor([&] { return LogSince(mark).find(text) != std::string::npos; }, std::chrono::seconds(10));
    }

    ScopedCoreFolder folder;
    PluginTrace trace;
    DaemonEvents console;
    TestDb db;
    CMsgRtn msgs;
    const std::chrono::system_clock::time_point clockStart =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::atomic<int> clockMinutes{0};
    CAlarmProc* host = nullptr;
    uint32_t savedStation = 0;
};


}  // namespace

TEST_F(AlarmProcDb, LoadsEveryRowKeepingInertInstancesAndNamingMissingExports)
{
    addRow(1, "libtestalarm.so", "one");
    addRow(2, "libtestalarm.so", "two");
    addRow(4, "libtestalarm.so", "four");
    addRow(8, "libmissing.so", "missing");
    addRow(16, "libnodispatch.so", "no dispatch");
    addRow(32, "libtestalarm_min.so", "minimal");
    CAlarmProc& alarms = Load();

    EXPECT_EQ(MsgTexts(msgs), (std::vector<std::string>{
                               msgLoadDLLfailed("libmissing.so"),
                               msgLoadDLLSymbolFailed("no dispatch"),
                               "libtestalarm_min.so Start function not found",
                               "libtestalarm_min.so Stop function not found",
                               "libtestalarm_min.so SetParm function not found",
                               "libtestalarm_min.so Release function not found",
                           }));
    // Each copy got its proc_code (the code-0 form wins over the export) and every core
    // function before its initialisation.
    for (unsigned code : {1u, 2u, 4u, 32u})
        EXPECT_EQ(trace.Of(code), std::vector<std::string>{"init"}) << code;

    // The instances without "Start" never count as started.
    EXPECT_EQ(alarms.Start(&msgs), 0);
    for (unsigned code : {1u, 2u, 4u})
        EXPECT_TRUE(trace.Has(std::to_string(code) + " start")) << code;

    // Events reach the instances whose proc_code shares a bit with their alarm scheme.
    Deliver(alarms, 5, "S1_1_FIVE");
    Deliver(alarms, 2, "S1_2_TWO");
    Deliver(alarms, 0, "S1_3_NONE");
    Deliver(alarms, 32 | 16 | 8, "S1_4_HIGH");
    ASSERT_TRUE(waitFor([&] { return trace.Has("32 event S1_4_HIGH"); }, std::chrono::seconds(10)));
    EXPECT_EQ(trace.Of(1), (std::vector<std::string>{"init", "start", "event S1_1_FIVE"}));
    EXPECT_EQ(trace.Of(2), (std::vector<std::string>{"init", "start", "event S1_2_TWO"}));
    EXPECT_EQ(trace.Of(4), (std::vector<std::string>{"init", "start", "event S1_1_FIVE"}));
    EXPECT_EQ(trace.Of(32), (std::vector<std::string>{"init", "event S1_4_HIGH"}));

    // Deleting the host releases every instance that has "Release", after its delivery thread.
    Release();
    for (unsigned code : {1u, 2u, 4u})
        EXPECT_EQ(trace.Of(code).back(), "release") << code;
}

TEST_F(AlarmProcDb, CommandsReachOneOrAllAndRemoveOrReloadInstances)
{
    addRow(1, "libtestalarm.so", "one");
    addRow(2, "libtestalarm.so", "two");
    addRow(8, "libmissing.so", "missing");
    CAlarmProc& alarms = Load();
    alarms.Start(&msgs);

    EXPECT_EQ(alarms.SetParm("", "loadUac", &msgs), 1);
    EXPECT_TRUE(trace.Has("1 setparm LOADUAC"));
    EXPECT_TRUE(trace.Has("2 setparm LOADUAC"));
    EXPECT_EQ(alarms.SetParm("2", "removeAlarms", &msgs), 1);
    EXPECT_TRUE(trace.Has("2 setparm REMOVEALARMS"));
    EXPECT_EQ(alarms.SetParm("8", "anything", &msgs), 1) << "without the export: no effect, success";
    EXPECT_EQ(alarms.SetParm("abc", "X", &msgs), 0) << "proc_code 0: nobody";

    // A missing module's instance stays until "REMOVE"; a started one is stopped first.
    EXPECT_EQ(alarms.SetParm("8", "remove", &msgs), 1);
    EXPECT_EQ(alarms.SetParm("8", "X", &msgs), 0);
    EXPECT_EQ(alarms.SetParm("1", "REMOVE", &msgs), 1);
    EXPECT_EQ(trace.Of(1), (std::vector<std::string>{"init", "start", "setparm LOADUAC", "stop", "release"}));
    EXPECT_EQ(alarms.SetParm("1", "REMOVE", &msgs), 0);

    // "RELOAD" of an absent row loads it (from a copy: its module names other rows) and
    // starts it while the work mode feeds alarm plug-ins; for a loaded one it is a command.
    addRow(9, "libtestalarm.so", "nine");
    EXPECT_EQ(alarms.SetParm("9", "reload", &msgs), 1);
    EXPECT_EQ(alarms.SetParm("9", "reload", &msgs), 1);
    EXPECT_EQ(trace.Of(9), (std::vector<std::string>{"init", "start", "setparm RELOAD", "reloaded", "start"}));
    EXPECT_EQ(alarms.SetParm("77", "RELOAD", &msgs), 0) << "no such row";

    // A row added at run time whose module fails becomes a stored system event; it stays.
    addRow(64, "libgone.so", "gone");
    EXPECT_EQ(alarms.SetParm("64", "RELOAD", &msgs), 1);
    std::vector<CEventItem> events = console.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, msgLoadDLLfailed("libgone.so"));
    EXPECT_TRUE(startsWith(events[0].identify, "S1_") && endsWith(events[0].identify, "_AlarmProc"))
        << events[0].identify;
    EXPECT_EQ(events[0].level, 6);
    EXPECT_EQ(alarms.SetParm("64", "X", &msgs), 1);
}

TEST_F(AlarmProcDb, PluginEventsAreStationTextEventsThatAreStored)
{
    EXPECT_EQ(CAlarmProcItem::UpdateEvent(1, 3, nullptr, nullptr), 0);
    EXPECT_TRUE(console.Take().empty());
    EXPECT_EQ(CAlarmProcItem::UpdateEvent(1, 13, nullptr, "AB balance low"), 1);
    std::vector<CEventItem> events = console.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].identify, "S1_ALM65_66");
    EXPECT_EQ(events[0].level, 5) << "13 & 7";
    EXPECT_EQ(events[0].alarmscheme, 3u);
    EXPECT_EQ(events[0].flag & 0xF00, 0x400u) << "typed as a text event";
    EXPECT_TRUE(waitFor([&] { return db.scalar("SELECT COUNT(*) FROM sysevt WHERE `event` = 'AB balance low'") == "1"; },
                        std::chrono::seconds(10)))
        << "stored as an event of the station";
}

TEST_F(AlarmProcDb, PluginThreadsCommandingThemselvesNeverBlockTheirStopRemoveOrRelease)
{
    for (unsigned code : {1u, 2u, 4u})
        addRow(code, "libtestalarm.so", "cb" + std::to_string(code));
    CAlarmProc& alarms = Load();
    alarms.Start(&msgs);
    const auto callBacksRunning = [&] {
        trace.Clear();
        for (const char* code : {"1", "2", "4"})
            alarms.SetParm(code, "CALLBACK", &msgs);
        // Each thread's commands come back to its own instance through the command entry.
        for (unsigned code : {1u, 2u, 4u})
            ASSERT_TRUE(waitFor([&] { return trace.Has(std::to_string(code) + " setparm PING"); },
                                std::chrono::seconds(10)))
                << code;
    };
    callBacksRunning();
    for (int round = 0; round < 3; ++round) {
        RunWithin(std::chrono::seconds(20), "Stop with plug-in threads commanding", [&] { alarms.Stop(); });
        alarms.Start(&msgs);
        callBacksRunning();
    }
    RunWithin(std::chrono::seconds(20), "REMOVE with plug-in threads commanding",
              [&] { EXPECT_EQ(alarms.SetParm("2", "REMOVE", &msgs), 1); });
    RunWithin(std::chrono::seconds(20), "release with plug-in threads commanding", [&] { Release(); });
    for (unsigned code : {1u, 2u, 4u})
        EXPECT_EQ(trace.Count(std::to_string(code) + " release"), 1u) << code;
}

TEST_F(AlarmProcDb, CommandsAboutInstancesAndTheWorkModeFromPlugInsWaitForTheQueue)
{
    addRow(1, "libtestalarm.so", "one");
    addRow(2, "libtestalarm.so", "two");
    CAlarmProc& alarms = Load();
    alarms.Start(&msgs);
    auto* queue = new CWaitingExecProc();
    queue->Stop();  // its passes run by hand here
    pGlbWaitingExecProc = queue;
    addRow(9, "libtestalarm.so", "nine");

    // Through the command entry handed to alarm plug-ins (texts trimmed, case as sent).
    EXPECT_EQ(PluginSetParam("sms", 1, 0, " alarmproc ", "1", " reload "), 1);
    EXPECT_EQ(PluginSetParam("sms", 1, 0, "ALARMPROC", "2", "REMOVE"), 1);
    EXPECT_EQ(PluginSetParam("sms", 1, 0, "ALARMPROC", "9", "RELOAD"), 1) << "a row not loaded yet";
    EXPECT_EQ(PluginSetParam("sms", 1, 0, "SETWORKMODE", "", "1019"), 1);
    // For a proc_code that is not there: the entry's answer, nothing queued.
    EXPECT_EQ(PluginSetParam("sms", 1, 0, "ALARMPROC", "77", "REMOVE"), 0);
    EXPECT_EQ(PluginSetParam("sms", 1, 0, "ALARMPROC", "77", "RELOAD"), 0) << "no row 77";
    EXPECT_EQ(queue->Count(), 4u);
    // Nothing done yet; another command for a plug-in runs at once.
    EXPECT_EQ(PluginSetParam("sms", 1, 0, "ALARMPROC", "2", "hello"), 1);
    EXPECT_EQ(trace.Of(1), (std::vector<std::string>{"init", "start"}));
    EXPECT_EQ(trace.Of(2), (std::vector<std::string>{"init", "start", "setparm HELLO"}));
    EXPECT_EQ(GetWorkMode()->GetWorkMode(), CWorkMode::kInitialWord);

    ASSERT_TRUE(waitFor([&] {
        queue->TimerProc();  // a command is due a tick after it came
        return queue->Count() == 0;
    }, std::chrono::seconds(10)));
    // A loaded plug-in's "RELOAD" is its own; the others act on the host.
    EXPECT_EQ(trace.Of(1), (std::vector<std::string>{"init", "start", "setparm RELOAD", "reloaded", "start"}));
    EXPECT_EQ(trace.Of(2), (std::vector<std::string>{"init", "start", "setparm HELLO", "stop", "release"}));
    EXPECT_EQ(trace.Of(9), (std::vector<std::string>{"init", "start"}));
    EXPECT_EQ(GetWorkMode()->GetWorkMode(), 1019u);

    // One queued for an instance that is replaced before it runs is dropped.
    EXPECT_EQ(PluginSetParam("sms", 1, 0, "ALARMPROC", "9", "RELOAD"), 1);
    EXPECT_EQ(alarms.SetParm("9", "REMOVE", &msgs), 1);
    EXPECT_EQ(alarms.SetParm("9", "RELOAD", &msgs), 1);
    trace.Clear();
    ASSERT_TRUE(waitFor([&] {
        queue->TimerProc();
        return queue->Count() == 0;
    }, std::chrono::seconds(10)));
    EXPECT_TRUE(trace.Of(9).empty());
}

// A stopped instance takes no event: delivery waits for the next Start. What a host still
// queues when it is deleted goes to the next host of the process (a full reload), and at the
// final release onto disk, whence the first host of the next start delivers it; each is
// delivered once, in order, after the instances have started again, and not again by the
// start after.
TEST_F(AlarmProcDb, EventsQueuedWhileStoppedWaitForTheStartAcrossAFullReloadAndAStop)
{
    addRow(1, "libtestalarm.so", "one");
    TempDir tmp;
    CKeptFiles kept(tmp.file("kept"), kKeptName);
    auto lines = [&](const std::vector<std::string>& tail) {
        std::vector<std::string> of = trace.Of(1);
        return of.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), of.rbegin());
    };
    auto delivered = [&](const std::vector<std::string>& tail) {
        return waitFor([&] { return lines(tail); }, std::chrono::seconds(10));
    };
    // Long enough for the delivery thread (turns 20 ms apart when idle) to take it, were it to.
    auto waits = [](CAlarmProc& at, size_t queued) {
        return !waitFor([&] { return at.QueuedEvents() != queued; }, std::chrono::milliseconds(500));
    };

    // Stop and Start again.
    CAlarmProc& alarms = Load();
    alarms.Start(&msgs);
    Deliver(alarms, 1, "S1_1_RUNNING");
    ASSERT_TRUE(delivered({"start", "event S1_1_RUNNING"}));
    alarms.Stop();
    Deliver(alarms, 1, "S1_2_STOPPED");
    EXPECT_TRUE(waits(alarms, 1)) << "not to the stopped instance";
    alarms.Start(&msgs);
    EXPECT_TRUE(delivered({"stop", "start", "event S1_2_STOPPED"})) << testing::PrintToString(trace.Of(1));

    // A full reload: deleted stopped, a new host loads, takes what the old one left, starts.
    alarms.Stop();
    Deliver(alarms, 1, "S1_3_RELOAD");
    Deliver(alarms, 1, "S1_4_RELOAD");
    EXPECT_TRUE(waits(alarms, 2));
    Release();
    EXPECT_EQ(CAlarmProc::LeftEvents(), 2u);
    EXPECT_TRUE(lines({"stop", "release"})) << testing::PrintToString(trace.Of(1));
    {
        CAlarmProc& next = Load();
        next.TakeLeftEvents(kept);
        EXPECT_EQ(CAlarmProc::LeftEvents(), 0u);
        next.Start(&msgs);
        EXPECT_TRUE(delivered({"init", "start", "event S1_3_RELOAD", "event S1_4_RELOAD"}))
            << testing::PrintToString(trace.Of(1));
    }

    // A stop: deleted with events queued, kept on disk by the final release, taken by the
    // first host of the next start, with every field the plug-ins receive.
    host->Stop();
    CEventItem full;
    full.identify = "S1_5_KEPT";
    full.alarmscheme = 5;
    full.level = 4;
    full.event = "门禁\t告警\n第二行";
    full.proc = "请到现场";
    full.time = CTime(std::chrono::system_clock::now() - std::chrono::hours(2));
    full.SetEvtTypeTxt(full.flag);
    EXPECT_EQ(host->ProcEvent(&full), 1);
    Deliver(*host, 1, "S1_6_KEPT");
    EXPECT_TRUE(waits(*host, 2));
    Release();
    CAlarmProc::KeepLeftEvents(kept);
    EXPECT_EQ(CAlarmProc::LeftEvents(), 0u);
    {
        const std::vector<KeptRecord> records = KeptLeft(tmp.file("kept"));
        ASSERT_EQ(records.size(), 2u);
        ASSERT_EQ(records[0].values.size(), 2u) << DescribeRecord(records[0]);
        EXPECT_EQ(records[0].kind, "event");
        EXPECT_EQ(records[0].values[0], RowValue(full.toJsonText()));
    }
    CAlarmProc& started = Load();
    started.TakeLeftEvents(kept);
    Deliver(started, 1, "S1_7_AFTER");  // before the start, behind the kept ones all the same
    started.Start(&msgs);
    EXPECT_TRUE(delivered({"init", "start", "event S1_5_KEPT", "event S1_6_KEPT", "event S1_7_AFTER"}))
        << testing::PrintToString(trace.Of(1));
    EXPECT_TRUE(waitFor([&] { return std::filesystem::is_empty(tmp.file("kept")); }, std::chrono::seconds(10)))
        << "the file goes with its last event";

    // The start after: what was delivered is not delivered again.
    Release();
    CAlarmProc::KeepLeftEvents(kept);
    CAlarmProc& again = Load();
    again.TakeLeftEvents(kept);
    again.Start(&msgs);
    Deliver(again, 1, "S1_8_AGAIN");
    EXPECT_TRUE(delivered({"event S1_7_AFTER", "release", "init", "start", "event S1_8_AGAIN"}))
        << testing::PrintToString(trace.Of(1));
    EXPECT_EQ(trace.Count("1 event S1_5_KEPT"), 1u);
    EXPECT_EQ(trace.Count("1 event S1_6_KEPT"), 1u);
}

// A hard end while the events of a kept file are delivered: the folder copied while the third
// of four is inside the plug-in is what a kill at that moment leaves. The next start on that
// copy delivers exactly the rest, the one under way among them; the host that went on delivers
// each once, and its file goes with the last.
TEST_F(AlarmProcDb, AHardEndWhileKeptEventsAreDeliveredRepeatsAtMostTheOneUnderWay)
{
    addRow(1, "libtestalarm.so", "one");
    TempDir tmp;
    const std::string folder = tmp.file("kept");
    const std::string killed = tmp.file("killed");
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::vector<KeptRecord> records;
    for (const char* identify : {"S1_1_KEPT", "S1_2_KEPT", "S1_3_HOLD", "S1_4_KEPT"}) {
        CEventItem event;
        event.identify = identify;
        event.alarmscheme = 1;
        records.push_back({"event", {event.toJsonText(), now}});
    }
    ASSERT_TRUE(CKeptFiles(folder, kKeptName).Save(records));
    auto delivered = [&](const std::vector<std::string>& all) {
        return waitFor([&] { return trace.Of(1) == all; }, std::chrono::seconds(10));
    };

    CAlarmProc& first = Load();
    first.TakeLeftEvents(CKeptFiles(folder, kKeptName));
    first.Start(&msgs);
    ASSERT_TRUE(delivered({"init", "start", "event S1_1_KEPT", "event S1_2_KEPT", "event S1_3_HOLD"}))
        << testing::PrintToString(trace.Of(1));
    std::filesystem::copy(folder, killed, std::filesystem::copy_options::recursive);
    std::ofstream(std::string(std::getenv("KEL_TEST_PLUGIN_TRACE")) + ".go") << "";
    EXPECT_TRUE(
        delivered({"init", "start", "event S1_1_KEPT", "event S1_2_KEPT", "event S1_3_HOLD", "event S1_4_KEPT"}))
        << testing::PrintToString(trace.Of(1));
    EXPECT_TRUE(waitFor([&] { return std::filesystem::is_empty(folder); }, std::chrono::seconds(10)));
    Release();

    // The next start on what the kill left.
    trace.Clear();
    CAlarmProc& next = Load();
    next.TakeLeftEvents(CKeptFiles(killed, kKeptName));
    next.Start(&msgs);
    EXPECT_TRUE(delivered({"init", "start", "event S1_3_HOLD", "event S1_4_KEPT"}))
        << testing::PrintToString(trace.Of(1));
    EXPECT_TRUE(waitFor([&] { return std::filesystem::is_empty(killed); }, std::chrono::seconds(10)));
    Release();
}

// Where the final release cannot keep them (the folder cannot be made), every event is logged
// with what the plug-ins would have received.
TEST_F(AlarmProcDb, EventsThatCannotBeKeptAreLoggedWithTheirContent)
{
    addRow(1, "libtestalarm.so", "one");
    CAlarmProc& alarms = Load();
    CEventItem event;
    event.identify = "S1_8_LOST";
    event.alarmscheme = 1;
    event.event = "无法保存的告警";
    EXPECT_EQ(alarms.ProcEvent(&event), 1);  // never started: it waits
    Release();
    TempDir tmp;
    std::ofstream(tmp.file("blocked")) << "";
    CKeptFiles blocked(tmp.file("blocked") + "/kept", "libcorehub.so-alarms");
    const auto mark = LogMark();
    CAlarmProc::KeepLeftEvents(blocked);
    EXPECT_EQ(CAlarmProc::LeftEvents(), 0u);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("the alarm plug-ins' events not delivered before the stop (1) cannot be kept"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("not delivered to the alarm plug-ins: event ('" + event.toJsonText() + "', "),
              std::string::npos)
        << log;
}

// An event held longer than an hour (a standby gateway pauses delivery, maybe for days) is not
// delivered but logged with what the plug-ins would have received: by the paused turns of a
// stopped host, and by the first turn after the start of a host never started before. One
// held less goes to them.
TEST_F(AlarmProcDb, EventsHeldLongerThanAnHourAreLoggedWithTheirContentNotDelivered)
{
    addRow(1, "libtestalarm.so", "one");
    const struct {
        const char* name;
        bool startedBefore;  // then stopped: the delivery thread runs, paused
    } cases[] = {{"stopped", true}, {"not started yet", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace.Clear();
        CAlarmProc& alarms = Load(true);
        if (c.startedBefore) {
            alarms.Start(&msgs);
            alarms.Stop();
        }
        const auto mark = LogMark();
        const std::string since = CTime(TestNow()).Format("%Y-%m-%d %H:%M:%S");
        const std::string old = Offer(alarms, "S1_1_OLD");
        Advance(30);
        Offer(alarms, "S1_2_NEWER");
        Advance(31);  // the first held 61 min, the second 31
        const std::string line =
            "not delivered to the alarm plug-ins: held since " + since + ", longer than 60 min: " + old;
        if (c.startedBefore) {
            EXPECT_TRUE(Logged(mark, line)) << LogSince(mark);
            EXPECT_EQ(alarms.QueuedEvents(), 1u) << "dropped while paused";
        }
        alarms.Start(&msgs);
        EXPECT_TRUE(waitFor([&] { return trace.Has("1 event S1_2_NEWER"); }, std::chrono::seconds(10)));
        EXPECT_TRUE(Logged(mark, line)) << LogSince(mark);
        EXPECT_FALSE(trace.Has("1 event S1_1_OLD"));
        Release();
    }
}

// The host holds at most 1024 events: the next is turned away and logged with its content; the
// others go to the plug-ins in order, and once they have, the host takes events again.
TEST_F(AlarmProcDb, AnEventBeyondTheCountBoundIsLoggedTheOthersDeliveredInOrder)
{
    addRow(1, "libtestalarm.so", "one");
    CAlarmProc& alarms = Load(true);
    std::vector<std::string> expected{"init", "start"};
    for (size_t i = 1; i <= CAlarmProc::kMaxHeldEvents; ++i) {
        const std::string identify = "S1_" + std::to_string(i) + "_HELD";
        Offer(alarms, identify);
        expected.push_back("event " + identify);
    }
    const auto mark = LogMark();
    const std::string beyond = Offer(alarms, "S1_1025_BEYOND", 0);
    EXPECT_TRUE(Logged(mark, "not delivered to the alarm plug-ins: 1024 events wait for them already: " + beyond))
        << LogSince(mark);
    EXPECT_EQ(alarms.QueuedEvents(), CAlarmProc::kMaxHeldEvents);
    alarms.Start(&msgs);
    ASSERT_TRUE(waitFor([&] { return alarms.QueuedEvents() == 0; }, std::chrono::seconds(30)));
    Offer(alarms, "S1_1026_AFTER");
    expected.push_back("event S1_1026_AFTER");
    EXPECT_TRUE(waitFor([&] { return trace.Of(1).size() >= expected.size(); }, std::chrono::seconds(10)));
    EXPECT_EQ(trace.Of(1), expected);
}

// The time an event entered the queue goes to disk with it: a stop does not start its hour
// again. At the next start one held longer by then is logged, not delivered; one held less is.
TEST_F(AlarmProcDb, TheHeldTimeIsKeptOnDiskSoTheHourCountsAcrossAStop)
{
    addRow(1, "libtestalarm.so", "one");
    TempDir tmp;
    CKeptFiles kept(tmp.file("kept"), kKeptName);
    CAlarmProc& stopping = Load(true);
    const auto took = TestNow();
    const std::string old = Offer(stopping, "S1_1_OLD");
    Advance(30);
    Offer(stopping, "S1_2_NEWER");
    Release();
    CAlarmProc::KeepLeftEvents(kept);
    {
        const std::vector<KeptRecord> records = KeptLeft(tmp.file("kept"));
        ASSERT_EQ(records.size(), 2u);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(took.time_since_epoch()).count();
        EXPECT_EQ(records[0], (KeptRecord{"event", {old, int64_t{seconds}}}));
    }

    Advance(31);  // the next start: the first held 61 min, the second 31
    const auto mark = LogMark();
    CAlarmProc& started = Load(true);
    started.TakeLeftEvents(kept);
    started.Start(&msgs);
    EXPECT_TRUE(waitFor([&] { return trace.Has("1 event S1_2_NEWER"); }, std::chrono::seconds(10)));
    EXPECT_TRUE(Logged(mark, "not delivered to the alarm plug-ins: held since " +
                                 CTime(took).Format("%Y-%m-%d %H:%M:%S") + ", longer than 60 min: " + old))
        << LogSince(mark);
    EXPECT_FALSE(trace.Has("1 event S1_1_OLD"));
    EXPECT_TRUE(Logged(mark, "the alarm plug-ins' events kept at the last stop are delivered (1; 1 more held too "
                             "long, logged instead)"))
        << LogSince(mark);
    EXPECT_TRUE(KeptLeft(tmp.file("kept")).empty()) << "the one held too long is done with too";
}

// A host that could not read its rows (a start or a full reload while the database is away) has
// none of its instances: it hands nothing to nobody, also once started, but holds its events
// (those the last host left among them) for the host of the full reload at the database's return,
// and leaves the files of the last stop as they are, for that host to deliver first.
TEST_F(AlarmProcDb, AHostWithoutItsRowsHoldsItsEventsForTheHostOfTheDatabasesReturn)
{
    addRow(1, "libtestalarm.so", "one");
    TempDir tmp;
    CKeptFiles kept(tmp.file("kept"), kKeptName);
    CEventItem stopped;
    stopped.identify = "S1_0_KEPT";
    stopped.alarmscheme = 1;
    const KeptRecord record{"event", {stopped.toJsonText(), int64_t{std::time(nullptr)}}};
    ASSERT_TRUE(kept.Save({record}));
    Load();
    Offer(*host, "S1_1_LEFT");
    Release();  // a full reload: the next host takes what this one left
    ServerAway away;
    away.Stop();
    CAlarmProc& blind = Load();
    ASSERT_TRUE(blind.FoundNoDatabase());
    blind.TakeLeftEvents(kept);
    blind.Start(&msgs);
    Offer(blind, "S1_2_DURING");
    EXPECT_FALSE(waitFor([&] { return blind.QueuedEvents() != 2; }, std::chrono::milliseconds(500)))
        << "handed to no instance";
    EXPECT_EQ(KeptLeft(tmp.file("kept")), (std::vector<KeptRecord>{record}));
    away.Resume();
    Release();  // the full reload once the database answers
    CAlarmProc& next = Load();
    next.TakeLeftEvents(kept);
    next.Start(&msgs);
    EXPECT_TRUE(waitFor([&] { return trace.Has("1 event S1_2_DURING"); }, std::chrono::seconds(10)));
    EXPECT_EQ(trace.Of(1), (std::vector<std::string>{"init", "release", "init", "start", "event S1_0_KEPT",
                                                      "event S1_1_LEFT", "event S1_2_DURING"}));
}

// A host that read table alarmproc and found no row (a gateway without alarm plug-ins) holds
// nothing for them: not what the host before its full reload left, not the events that come
// while its services are stopped or not started yet (a standby's work-mode alarms); a stop
// keeps no file and the next start hands nothing over. A "RELOAD" that adds a row makes it
// hold them again, and a host that could not read the table holds them as ever.
TEST_F(AlarmProcDb, AHostThatFoundNoRowHoldsNothingForAlarmPlugIns)
{
    TempDir tmp;
    CKeptFiles kept(tmp.file("kept"), kKeptName);
    const auto mark = LogMark();
    addRow(1, "libtestalarm.so", "one");
    Offer(Load(), "S1_1_LEFT");
    Release();
    db.truncate({"alarmproc"});  // the full reload finds the row gone
    host = new CAlarmProc();
    pGlbAlarmProc = host;
    host->TakeLeftEvents(kept);  // before its rows, as the core does
    ASSERT_EQ(host->InitProc(&msgs), 1);
    EXPECT_TRUE(host->FoundNoPlugIn());
    EXPECT_EQ(host->QueuedEvents(), 0u);
    EXPECT_TRUE(Logged(mark, "the alarm plug-ins' events not delivered before the reload (1) are dropped: there is "
                             "no alarm plug-in"))
        << LogSince(mark);
    Offer(*host, "S1_2_WorkMode", 0);  // not started yet
    host->Start(&msgs);
    host->Stop();
    Offer(*host, "S1_3_STOPPED", 0);
    EXPECT_EQ(host->QueuedEvents(), 0u);
    Release();
    EXPECT_EQ(CAlarmProc::LeftEvents(), 0u);
    CAlarmProc::KeepLeftEvents(kept);
    EXPECT_TRUE(KeptLeft(tmp.file("kept")).empty());
    Load().TakeLeftEvents(kept);  // the next start
    host->Start(&msgs);
    Release();
    for (const char* line : {"not delivered before the stop", "kept at the last stop"})
        EXPECT_EQ(LogSince(mark).find(line), std::string::npos) << line << "\n" << LogSince(mark);

    CAlarmProc& reloaded = Load();
    ASSERT_TRUE(reloaded.FoundNoPlugIn());
    addRow(1, "libtestalarm.so", "one");
    ASSERT_EQ(reloaded.SetParm("1", "RELOAD", &msgs), 1);
    EXPECT_FALSE(reloaded.FoundNoPlugIn());
    Offer(reloaded, "S1_4_RELOADED");  // its host not started: it waits
    Release();
    db.truncate({"alarmproc"});
    {
        ServerAway away;
        away.Stop();
        CAlarmProc& blind = Load();
        ASSERT_TRUE(blind.FoundNoDatabase());
        EXPECT_FALSE(blind.FoundNoPlugIn());
        Offer(blind, "S1_5_BLIND");
        Release();
    }
    CAlarmProc::KeepLeftEvents(kept);
    std::vector<std::string> held;
    for (const KeptRecord& record : KeptLeft(tmp.file("kept"))) {
        const std::unique_ptr<CEventItem> event(CEventItem::fromJson(std::get<std::string>(record.values[0])));
        held.push_back(event->identify);
    }
    EXPECT_EQ(held, (std::vector<std::string>{"S1_4_RELOADED", "S1_5_BLIND"}));
}
