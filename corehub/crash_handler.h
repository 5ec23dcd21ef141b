// The crash handler that InitCoreHub installs for the whole process (SIGSEGV, SIGBUS, SIGABRT,
// SIGFPE): the signal's description and the stack on standard output and as a record in
// "log_fault.txt", the value snapshot in "memmap.bin", then exit status 1. It never hangs: a
// watchdog ends the process with status 1 after kCrashWatchdogSeconds whatever the handler
// meets (a lock held for ever, a stalled standard output, the allocator broken by the fault),
// the equipment lock is only tried, and a fault inside the handler ends the process at once.
#pragma once

#include <string>

// Bound on the whole handler, from the fault to the exit.
constexpr unsigned kCrashWatchdogSeconds = 5;

// Installs signal_handler for the four fault signals (empty mask, no flags).
void catch_signals();
// Records, saves and ends the process with status 1; never returns.
void signal_handler(int signal);
// "memmap.bin" in the core library's folder: the folder, one "/" unless it already ends with
// one, then the name; the bare name when the folder is empty.
std::string GetMapFile();
