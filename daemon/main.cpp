// hubd: the process that hosts the gateway. One instance per machine; it binds the core
// library, runs its lifecycle for station 1, prints the events the core hands it and stops on
// SIGINT, SIGTERM or SIGHUP or when the core asks it to. It reads no command line and no
// configuration; everything it writes goes to standard output. The lock is in
// single_process.cpp, the binding of the core in corehub_manager.cpp.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "common/module_loader.h"
#include "daemon/corehub_manager.h"
#include "daemon/single_process.h"
#include "daemon/stop_flag.h"

namespace {

// The instance lock. KEL_HUBD_LOCK names another path, so that tests can run daemons side by
// side without touching the machine's lock (as KEL_CFG does for the INI file).
std::string LockPath()
{
    const char* path = std::getenv("KEL_HUBD_LOCK");
    return path != nullptr && *path != '\0' ? path : "/tmp/kelrunning";
}

}  // namespace

int main()
{
    // Line by line, also into a pipe or the journal: a daemon's console is read while it runs.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    SingleProcess lock(LockPath());
    if (lock.detect() == 1) {
        std::cout << "there is another instance running, exit..." << std::endl;
        std::exit(1);  // at once: the lock belongs to the other instance, leave it alone
    }

    if (geteuid() != 0) {
        std::cout << "root privilege is needed" << std::endl;
    }

    // Plug-ins may expect the thread library's symbols in the global scope.
    CModuleHandle pthread;
    if (!pthread.Open("libpthread.so.0", RTLD_LAZY | RTLD_GLOBAL)) {
        std::cout << "failed to load libpthread.so.0" << '\n' << pthread.LoaderError() << std::endl;
        return 0;
    }

    auto manager = std::make_unique<CCorehubManager>();
    std::cout << "start..." << std::endl;
    manager->Initialize();
    manager->StartAllCommucation(1);

    // Only now: a stop asked for earlier ends the process by the signal's default action.
    InstallStopSignals();
    WaitForStop();

    std::cout << '\n' << "exit…" << std::endl;
    manager->StopAllCommucation();
    manager.reset();  // stops and releases a second time, then closes the core
    pthread.Close();
    return 0;
}
