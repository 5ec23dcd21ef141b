// pairwatch, the guard daemon of a hot-standby gateway (pair_watch.h says what it does): its
// arguments checked (bad ones: one syslog line, exit 2), one instance per lock path
// (KEL_PAIRWATCH_LOCK, else /tmp/kelpairwatch; another instance: exit 1), then the receive loop
// until SIGTERM, SIGINT or SIGHUP (exit 0). Log lines go to syslog (and to standard error).
#include <signal.h>
#include <syslog.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/module_app.h"
#include "common/pair_guard_command.h"
#include "daemon/single_process.h"
#include "pair_watch.h"

// The guard daemon uses none of the module frame (no logger library, no pool, no INI file):
// its load hook builds no application object.
CModuleApp* CreateModuleApp()
{
    return nullptr;
}

namespace {

std::atomic<bool> g_stop{false};

void OnStop(int)
{
    g_stop.store(true);
}

void InstallSignals()
{
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    // No SA_RESTART: the blocking receive returns EINTR and the loop sees the flag.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &stop, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    openlog("pairwatch", LOG_PID | LOG_PERROR, LOG_DAEMON);
    const std::vector<std::string> args(argv + 1, argv + argc);
    pairwatch::WatchConfig config;
    std::string error;
    if (!pairwatch::ParseWatchArgs(args, config, error)) {
        syslog(LOG_ERR, "bad arguments: %s (usage: pairwatch PORT IFNAME SERVICE-IP MASK TWIN-IP)", error.c_str());
        return 2;
    }
    InstallSignals();
    const std::string lockPath = GuardLockPath();
    SingleProcess lock(lockPath);
    const int held = lock.detect();
    if (held != 0) {
        syslog(LOG_ERR, held == 1 ? "another pairwatch holds %s" : "cannot take the lock %s", lockPath.c_str());
        return 1;
    }
    pairwatch::CPairWatch watch(config);
    if (!watch.Open(error)) {
        syslog(LOG_ERR, "%s", error.c_str());
        return 1;
    }
    syslog(LOG_NOTICE, "watching port %u for service address %s/%s on %s, twin %s", config.port,
           config.svrIp.c_str(), config.svrMask.c_str(), config.ifName.empty() ? "(its interface)" : config.ifName.c_str(),
           config.twinIp.c_str());
    const int status = watch.Run(g_stop);
    syslog(LOG_NOTICE, "stopped");
    closelog();
    return status;
}
