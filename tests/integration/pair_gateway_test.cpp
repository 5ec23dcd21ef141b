// The pair plug-in in the real gateway: hubd loads it (as libtwinguard.so, whose thread plays
// the role arbiter's guard check) from its exproc row; the plug-in starts pairwatch from its own
// folder after four checks that find it missing. hubd then dies by SIGKILL and starts again
// while pairwatch runs: the daemon kept none of hubd's descriptors, so the instance lock is free
// and the new hubd greets the running pairwatch instead of starting another one. The service
// address is a documentation address no machine carries, and every port is found at run time.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway_process.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using kel::test::GatewayProcess;
using kel::test::TestDb;
using kel::test::waitFor;

namespace {

constexpr auto kPatience = 30s;

// The pairwatch processes of this gateway: they inherited its lock path from hubd.
std::vector<pid_t> Watchers(const std::string& lockItem, const std::string& program)
{
    std::vector<pid_t> out;
    for (pid_t pid : kel::test::processesWithEnv(lockItem)) {
        const std::vector<std::string> argv = kel::test::processArgv(pid);
        if (!argv.empty() && argv[0] == program)
            out.push_back(pid);
    }
    return out;
}

// Ends the daemons of this gateway whatever way the test leaves.
class Reaper {
public:
    Reaper(std::string lockItem, std::string program) : m_lockItem(std::move(lockItem)), m_program(std::move(program)) {}
    ~Reaper()
    {
        for (pid_t pid : Watchers(m_lockItem, m_program))
            kill(pid, SIGKILL);
    }

private:
    std::string m_lockItem;
    std::string m_program;
};

TEST(PairGateway, HubdStartsAgainWhileItsGuardDaemonRuns)
{
    TestDb db;
    db.truncate({"equip", "ycp", "yxp", "exproc", "alarmproc", "sysevt"});
    // Every port of the pair a free one: never the pair's own 1816, 1818 and 1828.
    const uint16_t guardPort = kel::test::freeUdpPort();
    db.exec("INSERT INTO exproc (proc_code, proc_name, proc_module, proc_parm, required) "
            "VALUES (31, '双机热备', 'libtwinguard.so', ?, 0)",
            {R"({"ippair":[{"ip":"127.0.0.1"},{"ip":"127.0.0.2"}],"svrip":{"ip":"192.0.2.77","mask":"255.255.255.0"},)"
             R"("svrredundport":)" + std::to_string(guardPort) + R"(,"dataport":)" +
             std::to_string(kel::test::freeUdpPort()) + R"(,"talkport":)" + std::to_string(kel::test::freeUdpPort()) +
             "}"});

    GatewayProcess gateway({}, {"testplugins/libtwinguard.so", "pairwatch"});
    const std::string lockItem = "KEL_PAIRWATCH_LOCK=" + (gateway.Root() / "pairwatch.lock").string();
    gateway.AddEnv(lockItem);
    const std::string program = (gateway.Root() / "bin" / "pairwatch").string();
    Reaper reaper(lockItem, program);

    ASSERT_TRUE(gateway.Start());
    ASSERT_TRUE(gateway.WaitStarted(kPatience)) << gateway.Console();
    ASSERT_TRUE(waitFor([&] { return Watchers(lockItem, program).size() == 1; }, kPatience))
        << "pairwatch was not started from the plug-in's folder\n" << gateway.Console();
    const pid_t watcher = Watchers(lockItem, program)[0];
    EXPECT_EQ(kel::test::processArgv(watcher),
              (std::vector<std::string>{program, std::to_string(guardPort), "lo", "192.0.2.77", "255.255.255.0",
                                        "127.0.0.2"}));

    // A crash: nothing of hubd's is released.
    const int killed = gateway.Kill(kPatience);
    ASSERT_TRUE(WIFSIGNALED(killed)) << "status " << killed;

    ASSERT_TRUE(gateway.Start());
    ASSERT_TRUE(gateway.WaitStarted(kPatience)) << gateway.Console();
    EXPECT_EQ(gateway.Console().find("there is another instance running"), std::string::npos) << gateway.Console();
    // The running daemon is found and kept: no second one comes.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Watchers(lockItem, program), std::vector<pid_t>{watcher});

    const int status = gateway.Interrupt(kPatience);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The daemon outlives the gateway; the test ends the one it caused.
    EXPECT_EQ(Watchers(lockItem, program), std::vector<pid_t>{watcher});
    ASSERT_EQ(kill(watcher, SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return Watchers(lockItem, program).empty(); }, 5s));
}

}  // namespace
