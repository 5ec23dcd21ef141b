// The daemon's one piece of state shared between threads: the stop flag, set by SIGINT,
// SIGTERM and SIGHUP and by the core's exit request, and polled by the main loop.
// Everything here is async-signal-safe: the handler only stores into a lock-free atomic.
#pragma once

#include <atomic>

// 0 while running; 1 once a stop was asked for.
extern std::atomic<int> s_interrupted;

// Sets s_interrupted; nothing else.
void s_signal_handler(int signal);

// Installs s_signal_handler for SIGINT, SIGTERM and SIGHUP, in that order (empty mask, no
// flags). Before this call those signals keep their default action.
void InstallStopSignals();

// Polls the flag every 200 ms until it is set; a sleep cut short by a signal is resumed for
// the rest of its time.
void WaitForStop();
