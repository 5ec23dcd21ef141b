// Starting programs by fork/exec of a fixed argument vector, never through a shell: detached
// ones that outlive the calling process (the power commands a processor runs when it is
// unloaded, the pair's guard daemon, the replication restart) and ones the caller waits for
// (the "ip" commands of the floating service address), and ones whose output the caller
// collects (the host clock and time-zone commands of the web plug-in).
// Safe to call from a multithreaded process: everything the child needs (paths, arguments,
// environment) is prepared before the fork, and between fork and exec the child makes only
// async-signal-safe calls. No child inherits a descriptor of the caller beyond 0-2: a daemon
// started from the gateway must not keep its instance lock or its ports.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (searched in PATH when it has no "/"; the system's default path when PATH is
// unset) with the arguments as they stand, as a grandchild of the caller: in a new session,
// standard input, output and error on /dev/null, SIGHUP ignored, every other signal at its
// default, no signal blocked, no descriptor of the caller inherited. env holds "NAME=value"
// items set (or replaced) for the program only, never in the caller's environment. The
// intermediate child is reaped here, so nothing is left to wait for. True once the program has
// been executed; false for an empty vector or when no candidate could be executed (errno-based
// reason in *why).
bool RunDetached(const std::vector<std::string>& argv, std::string* why = nullptr,
                 const std::vector<std::string>& env = {});

// Runs argv[0] (found as above) as a child and waits for it to end: standard input on
// /dev/null, standard output and error shared with the caller, no other descriptor inherited.
// The program's exit status (0-255); -1 when it could not be started or ended by a signal
// (reason in *why). A program that cannot be executed gives 127.
int RunCommand(const std::vector<std::string>& argv, std::string* why = nullptr,
               const std::vector<std::string>& env = {});

// What RunCollecting gives back.
struct CollectedRun {
    // The child's process id; -1 when the pipes or the fork failed.
    int pid = -1;
    // What the program wrote to its standard output and error while it was collected.
    std::string output;
    // The exit status (0-255) when the program ended by itself before it was killed; else -1.
    // A program that cannot be executed gives its errno.
    int status = -1;
};

// Runs argv[0] (found as above) as a child in a new session, standard input on a pipe of its
// own, standard output and error on one pipe the caller reads, SIGTERM to it when the caller
// ends, no other descriptor inherited. Collection polls every 100 ms: it stops at the first
// step at or after 100 ms once something has been read, or at 800 ms while nothing has been
// read. Then, when waitExitMs is above 0, it waits up to that long for the program to end
// (still reading); finally the child is killed with SIGKILL and reaped. A pipe that cannot be
// made prints "allocating pipe for child input redirect" or "... output redirect" with
// perror (pid -1). A child step that fails prints its line with the errno on standard output
// and exits with the errno: "error stdin:%d\n" and "error stdout:%d\n" (still on the caller's
// output), "error stderr:%d\n" and "create process failed: %d\n" (in the collected output).
CollectedRun RunCollecting(const std::vector<std::string>& argv, int waitExitMs = 0);
