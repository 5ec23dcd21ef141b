// Which commands plug-ins send about plug-in instances and the work mode, as one table, and
// what the sender is answered when there is no host or no queue to hand them to. The hosts'
// own handling, with real plug-ins, is in proc_mng_dbtest.cpp, alarm_proc_dbtest.cpp and
// plugin_hosts_dbtest.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corehub/core_globals.h"
#include "corehub/plugin_commands.h"
#include "corehub/waiting_exec_proc.h"

namespace {

using Kind = HostCommand::Kind;

struct Case {
    unsigned equip;
    const char* main;
    const char* minor;
    const char* value;
    Kind kind;
    const char* proc;
    bool reload;
};

const Case kCases[] = {
    {0, "SETWORKMODE", "", "505", Kind::WorkMode, "", false},
    {0, "setworkmode", "", "505", Kind::None, "", false},  // the entry knows it in exact case only
    {0, "BACKGROUNDRELOADCONF", "RESTART", "", Kind::Background, "", false},
    {0, "BACKGROUNDLOADUAC", "", "", Kind::Background, "", false},
    {0, "BACKGROUNDEQUIPCONF", "ADD_EQUIP", "[]", Kind::Background, "", false},
    {0, "backgroundreloadconf", "", "", Kind::None, "", false},
    {0, "RELOADCONF", "RESTART", "", Kind::None, "", false},  // it only queues its background step
    {0, "ALARMPROC", "16", "reload", Kind::Alarm, "16", true},
    {0, "alarmproc-pair", "", "Remove", Kind::Alarm, "", false},
    {0, "ALARMPROC", "16", "REMOVEALARMS", Kind::None, "", false},
    {0, "EXPROC", "3", "Reload", Kind::Processor, "3", true},
    {0, "EXPROC-PAIR", "3x", "REMOVE", Kind::Processor, "3x", false},
    {0, "EXPROC[12]", "RELOAD", "x", Kind::Processor, "12", true},
    {0, "EXPROC[12]-PAIR", "remove", "", Kind::Processor, "12", false},
    {0, "EXPROC[012]", "RELOAD", "", Kind::None, "", false},  // no processor-addressed form
    {0, "exproc[12]", "RELOAD", "", Kind::None, "", false},
    {0, "EXPROC", "3", "PING", Kind::None, "", false},
    {5, "ALARMPROC", "16", "RELOAD", Kind::None, "", false},  // an equipment command
    {5, "SETWORKMODE", "", "505", Kind::None, "", false},
};

}  // namespace

TEST(PluginCommands, TellCommandsAboutInstancesAndTheWorkModeApart)
{
    for (const Case& c : kCases) {
        const HostCommand got = ClassifyCommand(c.equip, c.main, c.minor, c.value);
        const std::string what = std::string(c.main) + "|" + c.minor + "|" + c.value;
        EXPECT_EQ(got.kind, c.kind) << what;
        EXPECT_EQ(got.proc, c.proc) << what;
        EXPECT_EQ(got.reload, c.reload) << what;
    }
}

TEST(PluginCommands, WithoutTheHostOrTheQueueNothingIsQueuedAndTheAnswerSaysSo)
{
    ASSERT_EQ(GetProcMng(), nullptr);
    ASSERT_EQ(GetAlarmProc(), nullptr);
    // No queue: nothing can be accepted.
    EXPECT_EQ(QueuePluginCommand("op", 1, 0, "SETWORKMODE", "", "505"), 0);
    EXPECT_EQ(PluginSetParam("op", 1, 0, "SETWORKMODE", "", "505"), 0);

    auto* queue = new CWaitingExecProc();
    queue->Stop();
    pGlbWaitingExecProc = queue;
    // No host: the command would do nothing, so nothing is queued; the answers are the entry's
    // (0 without the host it addresses) and, for a processor's system command, the queue's.
    EXPECT_EQ(PluginSetParam("op", 1, 0, "ALARMPROC", "16", "RELOAD"), 0);
    EXPECT_EQ(PluginSetParam("op", 1, 0, "EXPROC", "3", "REMOVE"), 0);
    EXPECT_EQ(PluginProcessorCommand(3, "RELOAD", "", ""), 0);
    EXPECT_EQ(QueuePluginCommand("op", 1, 0, "EXPROC[3]", "REMOVE", ""), 1);
    EXPECT_EQ(queue->Count(), 0u);
    // The work mode and the background commands need no host.
    EXPECT_EQ(PluginSetParam(nullptr, 1, 0, " SETWORKMODE ", nullptr, " 505 "), 1);
    EXPECT_EQ(PluginSetParam("op", 1, 0, "BACKGROUNDLOADUAC", "", ""), 1);
    const std::vector<SetParmFields> pending = queue->Pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].main, "SETWORKMODE");
    EXPECT_EQ(pending[0].sendValue, "505");
    EXPECT_EQ(pending[0].user, "");
    EXPECT_EQ(pending[1].main, "BACKGROUNDLOADUAC");
    pGlbWaitingExecProc = nullptr;
    delete queue;
}
