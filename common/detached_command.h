// Starting a program that must outlive the calling process (the power commands a processor
// runs when it is unloaded): fork/exec of a fixed argument vector, never a shell.
// Safe to call from a multithreaded process: everything the child needs is prepared before
// the fork, and between fork and exec the child makes only async-signal-safe calls.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (searched in PATH when it has no "/"; the system's default path when PATH is
// unset) with the arguments as they stand, as a grandchild of the caller: in a new session,
// standard input, output and error on /dev/null, SIGHUP ignored, every other signal at its
// default, no signal blocked, no descriptor of the caller inherited. The intermediate child is
// reaped here, so nothing is left to wait for. True once the program has been executed; false
// for an empty vector or when no candidate could be executed (errno-based reason in *why).
bool RunDetached(const std::vector<std::string>& argv, std::string* why = nullptr);
