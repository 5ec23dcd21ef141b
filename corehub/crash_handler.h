// The crash handler that InitCoreHub installs for the whole process (SIGSEGV, SIGBUS, SIGABRT,
// SIGFPE: a record in "log_fault.txt", the value snapshot, exit status 1), and the path of the
// value snapshot file. The handler itself is built with the runtime subsystem.
#pragma once

#include <string>

// Installs the handler for the four fault signals.
void catch_signals();
// "memmap.bin" in the core library's folder: the folder, one "/" unless it already ends with
// one, then the name; the bare name when the folder is empty.
std::string GetMapFile();
