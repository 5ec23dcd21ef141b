// hubd as a real process for the whole-road tests: the deliverables copied into a private
// folder (so the core's snapshot and fault files land there), a private kel.cfg pointing at the
// fixture database (logs in Root()/logs, rows kept at a stop in Root()/kept), the daemon
// started from a private working folder with its console captured, and its orderly stop with
// SIGINT as Ctrl-C would. A gateway may run in a network namespace of its own and against a
// database of its own (the hot-standby pair's bench, tests/integration/pair).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "testsupport.h"

namespace kel::test {

class GatewayProcess {
public:
    // modules: the plug-ins copied beside hubd, the core, the pool and the logger (a path
    // below the output folder, such as "testplugins/librtprobe.so", lands under its file name).
    // baseCfg: the configuration to start from instead of the fixture's (a private database's).
    GatewayProcess(const IniSections& settings, const std::vector<std::string>& modules,
                   const std::string& baseCfg = "");
    // Kills a daemon still running.
    ~GatewayProcess();
    GatewayProcess(const GatewayProcess&) = delete;
    GatewayProcess& operator=(const GatewayProcess&) = delete;

    // "NAME=value" for the daemon's environment, from the next Start on; it replaces the
    // daemon's own item of that name (PATH is "/usr/bin:/bin").
    void AddEnv(const std::string& item) { m_env.push_back(item); }
    // The network namespace (a name under /run/netns) hubd runs in, from the next Start on.
    void SetNetns(const std::string& name) { m_netns = name; }
    // Starts hubd (again, once the last one ended); false when it could not be forked.
    bool Start();
    // Waits up to patience until hubd is through its start (its stop signals are then
    // caught); false when it did not get there.
    bool WaitStarted(std::chrono::milliseconds patience);
    // Everything hubd has written to standard output so far.
    std::string Console() const;
    // SIGINT, then waits up to patience: the raw wait status, or -1 when it did not end.
    int Interrupt(std::chrono::milliseconds patience);
    // The same with any signal; Wait only waits for the daemon to end by itself.
    int Signal(int signal, std::chrono::milliseconds patience);
    // A crash: SIGKILL at once (nothing can catch it), then waits as above.
    int Kill(std::chrono::milliseconds patience);
    int Wait(std::chrono::milliseconds patience);
    const std::filesystem::path& Root() const { return m_root; }

private:
    TempDir m_tmp;
    std::filesystem::path m_root;
    std::string m_cfgPath;
    std::vector<std::string> m_env;
    std::string m_netns;
    pid_t m_pid = -1;
};

// The recording test driver librtprobe.so (tests/integration/runtime_probe_driver.cpp) inside
// a running daemon, asked over its datagram socket; its port is in "<dir>/librtprobe.so.port"
// (dir: the daemon's RTPROBE_DIR) and changes whenever the driver is initialised again (a
// full reload, a restart).
class RtProbe {
public:
    explicit RtProbe(std::filesystem::path dir);
    // One answer, or "" when the driver did not answer within a second.
    std::string Ask(const std::string& request) const;
    // Asks until the answer satisfies ok or the patience ends; the last answer.
    template <class Ok>
    std::string AskUntil(const std::string& request, Ok ok, std::chrono::milliseconds patience = 30s) const
    {
        std::string answer;
        waitFor([&] {
            answer = Ask(request);
            return ok(answer);
        }, patience);
        return answer;
    }
    // UpSetParam type 0 from the driver as user "admin", until the driver says "ok".
    std::string Command(const std::string& main, const std::string& minor, const std::string& value) const;
    // Forgets the port (the next Ask waits for a new one).
    void Forget() const;

private:
    std::filesystem::path m_portFile;
};

// The number of lines of text that contain every one of parts.
size_t CountLines(const std::string& text, std::initializer_list<std::string> parts);

}  // namespace kel::test
