// Stop flag, its signal handler and the polling loop of the daemon's main thread.
// The exit callback of the core (corehub_manager.cpp) sets the same flag from a core thread.
#include "daemon/stop_flag.h"

#include <signal.h>
#include <time.h>

#include <cerrno>

std::atomic<int> s_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler must not lock");

void s_signal_handler(int)
{
    s_interrupted.store(1);
}

void InstallStopSignals()
{
    struct sigaction action {};
    action.sa_handler = s_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

void WaitForStop()
{
    while (s_interrupted.load() == 0) {
        timespec want{0, 200 * 1000 * 1000};
        timespec rest{};
        while (nanosleep(&want, &rest) == -1 && errno == EINTR) {
            want = rest;
        }
    }
}
