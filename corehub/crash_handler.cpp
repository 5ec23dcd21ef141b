// The crash handler and the snapshot file's path. The handler writes what it must with plain
// write(2) and no lock it may already hold; what needs more (the stack's symbol lines, the
// fault log's time stamp, the snapshot) runs under a watchdog: SIGALRM after
// kCrashWatchdogSeconds ends the process with status 1 even when the fault broke the
// allocator or another thread holds a lock for ever.
// Threads: the handler runs on the faulting thread while the others go on. The first thread
// to fault owns the crash; a second thread that faults waits for the exit, and a fault inside
// the handler on the owning thread ends the process at once.
#include "corehub/crash_handler.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/stack_trace.h"
#include "corehub/core_app.h"
#include "corehub/core_globals.h"
#include "corehub/equip_mem_map.h"

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE};
constexpr size_t kTextSize = 2048;
// How long the snapshot may wait for the shared equipment lock before it is skipped.
constexpr long kLockPatienceMs = 1000;

// The kernel id of the thread that owns the crash; 0 while nothing crashed.
std::atomic<long> g_crashThread{0};

long ThreadId()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

void SleepMs(long ms)
{
    timespec span{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
}

void WriteOut(const char* text, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, text, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
}

void WriteOut(const char* text)
{
    WriteOut(text, std::strlen(text));
}

void ExitNow(int)
{
    ::_exit(1);
}

// The watchdog, and the fault signals unblocked on this thread, so that a fault inside the
// handler comes back to it instead of the kernel killing the process by the signal.
void ArmWatchdog()
{
    struct sigaction exitNow {};
    exitNow.sa_handler = &ExitNow;
    sigemptyset(&exitNow.sa_mask);
    ::sigaction(SIGALRM, &exitNow, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGALRM);
    for (int s : kFaultSignals) {
        sigaddset(&unblock, s);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::alarm(kCrashWatchdogSeconds);
}

// The shared equipment lock, tried for a while: the faulting thread may hold it exclusively
// itself, or another thread may (a load or reload), and then the snapshot is skipped.
bool TryEquipRead(CCoreHubApp* app)
{
    for (long waited = 0;; waited += 10) {
        if (app->EquipTryEnterReadCriticalSection()) {
            return true;
        }
        if (waited >= kLockPatienceMs) {
            return false;
        }
        SleepMs(10);
    }
}

void WriteSnapshot()
{
    CCoreHubApp* app = getCoreHubApp();
    if (app == nullptr || !TryEquipRead(app)) {
        return;
    }
    CEquipMemMapMng* snapshot = CEquipMemMapMng::ConstrEquipMemMap(EquipArray);
    app->EquipLeaveReadCriticalSection();
    if (snapshot != nullptr) {
        // A new file of its own: the periodic writer may be halfway through its own.
        snapshot->WriteFile(GetMapFile(), GetMapFile() + ".crash.tmp");
        delete snapshot;
    }
}

}  // namespace

void catch_signals()
{
    // The first backtrace loads the unwinder; done here, so the handler does not have to.
    void* frame[1];
    ::backtrace(frame, 1);
    for (int s : kFaultSignals) {
        struct sigaction action {};
        action.sa_handler = &signal_handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(s, &action, nullptr);
    }
}

void signal_handler(int signal)
{
    const long self = ThreadId();
    long owner = 0;
    if (!g_crashThread.compare_exchange_strong(owner, self)) {
        if (owner == self) {
            ::_exit(1);  // a fault inside the handler
        }
        for (;;) {
            ::pause();  // another thread owns the crash and ends the process
        }
    }
    ArmWatchdog();

    char text[kTextSize] = {};
    const char* description = ::sigdescr_np(signal);
    std::strncat(text, description != nullptr ? description : "Unknown signal", kTextSize - 3);
    std::strcat(text, "\r\n");
    WriteOut("\n");
    WriteOut(text);
    WriteOut("\n");

    const size_t head = std::strlen(text);
    if (head < kTextSize) {
        const size_t stack = stacktrace::stacktrace_write(text + head, kTextSize - head, nullptr);
        WriteOut(text + head, stack);
        WriteOut("\n");
        CCoreHubApp::LoggerToFile("log_fault.txt", text);
    }

    WriteSnapshot();
    ::_exit(1);
}

std::string GetMapFile()
{
    CCoreHubApp* app = getCoreHubApp();
    std::string dir = app != nullptr ? app->GetPath() : std::string();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "memmap.bin";
}
