// CDatabaseReturn: what a module could not load because the database did not answer is loaded
// once it answers again. The worker tries a connection every period (10 s by default,
// [PARAMETER] DB_RETRY_SECONDS), logs one line when a wait begins and one when the database is
// back, and then runs the load; it ends once the load is done (or was done by other means).
// The core waits so for its configuration (a start before the database, a full reload during
// an outage: reload_conf.h), the processor frame for a processor's own load
// (exproc_entries.cpp). The subject names what loads in both lines.
// Threads: its own worker. Start never joins a running worker, so it may be called under a lock
// that the load takes; Stop joins it and must not be.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/thread_sync.h"

class CDbhold;

class CDatabaseReturn {
public:
    enum class Load { Done, Later };
    struct Seams {
        // One attempt to get a connection from the pool (and hand it back).
        std::function<bool()> connect;
        // Whether what the wait is for was loaded meanwhile by other means (a reload command,
        // say); may be empty (never).
        std::function<bool()> loaded;
        // Loads; Later when that could not happen now (a reload is running, or the database went
        // away again halfway).
        std::function<Load()> load;
        std::function<void(const std::string&)> log;
        std::function<std::chrono::steady_clock::time_point()> now;
    };

    static constexpr std::chrono::seconds kDefaultPeriod{10};

    CDatabaseReturn(std::chrono::milliseconds period, std::string subject, Seams seams);
    ~CDatabaseReturn();  // stops
    CDatabaseReturn(const CDatabaseReturn&) = delete;
    CDatabaseReturn& operator=(const CDatabaseReturn&) = delete;

    // Begins a wait (with its line) unless one is under way, and runs the worker unless it
    // runs: a worker in its last pass then goes on to the next.
    void Start();
    void Stop();
    // Whether Stop was asked (for a load that waits for a lock of its own).
    bool Stopping() { return m_sync.isSignal(); }
    // For a load that needs a lock under which Stop may be called (and join the worker): takes
    // it without blocking, trying every 20 ms; false, the lock not taken, once Stop was asked.
    template <class Mutex>
    bool LockUnlessStopping(std::unique_lock<Mutex>& lock)
    {
        while (!lock.try_lock()) {
            if (Stopping())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // One pass of the worker, on the caller's thread; true once nothing is left to do.
    bool Pass();

    // One attempt to get a connection from pool within 8000 ms (handed back at once).
    static bool Connects(CDbhold* pool);
    // The period configured in [PARAMETER] DB_RETRY_SECONDS of the module's kel.cfg (whole
    // seconds, at least 1; 10 without it).
    static std::chrono::milliseconds ConfiguredPeriod();

private:
    static unsigned ReturnThread(void* sync);
    void Run();

    std::chrono::milliseconds m_period;
    std::string m_subject;
    Seams m_seams;
    std::mutex m_lock;  // the four below
    bool m_waiting = false;  // a wait's first line written, its last not yet
    std::chrono::steady_clock::time_point m_since;
    bool m_running = false;  // the worker is in its loop
    bool m_again = false;    // a Start came while the worker ran
    CThreadSync<CDatabaseReturn> m_sync{this};
    std::thread* m_thread = nullptr;
};
