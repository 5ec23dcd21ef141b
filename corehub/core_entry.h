// The core's lifecycle: the four functions the daemon fetches through Dispatch (codes 1 to 4)
// and the inner steps that the configuration reload and the work mode reuse. Dispatch itself
// is declared in kel/boundary.h. All of them take the recursive service lock, so they may
// nest on one thread; none may be called while the caller holds the equipment lock.
#pragma once

#include <chrono>
#include <functional>
#include <string>

class CAlarmProc;
class CDbhold;
class CProcMng;

// Waits for the database, creates the event store, delayed-command queue and router, loads
// alarm plug-ins, equipment, drivers and processors, applies the value snapshot. Always 0.
int InitCoreHub(unsigned station);
// Starts alarm plug-ins, drivers and current-value recording in data-acquisition mode, then
// the processors. Always 1.
int StartService();
// Stops processors, current-value recording, drivers and alarm plug-ins, in that order.
// Always 1; a second call finds nothing started.
int StopService();
// Writes the value snapshot, releases everything InitCoreHub created and the work mode.
// Services a reload's tail started again after the last StopService are stopped first.
// Always 0; a second call finds nothing loaded and writes no snapshot.
int ReleaseAll();

// The mark of the core's current life, for work that runs later on another thread (the
// configuration reload's procedure and tails): a number that each InitCoreHub makes new, and
// 0 before it and from the start of ReleaseAll on. Such work reads it under the service lock
// when it is asked for and does nothing when it has changed by the time it runs.
unsigned CoreLifeMark();

// Reads every equipment row and creates one driver host per distinct driver module. 0, or -1
// without a database (noted, below) or when the equipment table could not be read.
int LoadAllEquip(unsigned station);
// Whether a part of the configuration (the equipment, the processors' or the alarm plug-ins'
// rows) could not be read because the database did not answer, since the last load of
// everything began (InitCoreHub, a full reload): the core then runs without it.
bool ConfigMissedDatabase();
// A load of everything begins: nothing is missed yet.
void ForgetDatabaseMissed();
// Under the service lock, in the core's life: when a part was missed, the background wait
// (database_return.h) loads everything again as a full reload once the database answers; a
// wait under way goes on.
void AwaitDatabaseIfMissed(unsigned station);
// Initialises the drivers (dropping those that fail), creates current-value recording and the
// command watch, the alarm host and the processor manager when missing. Always 0.
int InnerInitCoreHub(unsigned station);
// Releases processors, recording, command watch, drivers, equipment, access manager and alarm
// host. With final false the event router is replaced by a fresh one, and the events the alarm
// host had not delivered wait for the next one; with final true they are kept on disk for the
// next start. Always 0.
int InnerReleaseAll(bool final);

// Creates the alarm host / processor manager and loads its plug-ins; texts its plug-ins leave
// become system events. The alarm host takes first what the last one left (kept at the last
// stop, left by a full reload). Always the new object (the caller stores it).
CAlarmProc* InitAlarmProc(unsigned station);
CProcMng* InitProcMng(unsigned station);

// The crypto library needs no locking callbacks (OpenSSL 3), so nothing is handed to it: these
// keep initialisation and release symmetric. thread_setup gives 1; thread_cleanup gives 1 when
// a setup preceded it, else 0. handle_error prints "** file:line text" and the crypto
// library's queued errors on standard error.
extern "C" {
int thread_setup();
int thread_cleanup();
void handle_error(const char* file, int line, const char* text);
}

// ---- the wait for the database at initialisation, with its outside world as seams ----

struct DatabaseWait {
    // One attempt: a connection from the pool within 8000 ms. On success it gives the pool's
    // driver name, has handed the connection back and returns true.
    std::function<bool(std::string& driverName)> connect;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Raises one waiting or give-up event (level 2, alarm scheme 1, not stored).
    std::function<void(const std::string& identify, const std::string& text)> raise;
};
// The real pool, steady clock, sleep and event router.
DatabaseWait RealDatabaseWait(CDbhold* pool);
// Tries until a connection comes, raising "S<station>_CONN_<n>" with "waiting connection <n>"
// at most once a second (n from 0), and gives up after the 30th with message 178 under
// counter 30. True when a connection came.
bool WaitForDatabase(unsigned station, const DatabaseWait& seams);
