// The web plug-in's server thread: builds the route table, serves it on the configured port
// with the HTTP kit, retries while the port cannot be taken, and stops the kit when the
// manager stops. The routes themselves are registered by handle_get and handle_post
// (web_routes.h).
#pragma once

namespace webface {

// Pauses of the thread, in milliseconds.
inline constexpr long kServerRetryMs = 2000;  // between two attempts to take the port
inline constexpr long kServerWaitMs = 4000;   // one wait for the stop signal while serving

// The thread's body; arg is the manager's CThreadSync<CRealTimeMng> (StartWorkerThread):
// 1. returns at once when the stop signal is already set;
// 2. builds the route table and starts the kit on the service port;
// 3. started: message 103 with the port as a console line; otherwise one event of message 102
//    with the port (the proc name first), then an attempt every 2000 ms, reading the port
//    again, until the server starts (message 103) or the stop signal comes;
// 4. waits for the stop signal (waits of 4000 ms, each ended at once by the signal);
// 5. tells the kit to quit, joins its workers and releases it.
unsigned ServiceThreadProc(void* arg);

}  // namespace webface
