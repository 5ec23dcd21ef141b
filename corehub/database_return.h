// CDatabaseReturn: the gateway that came up before its database (a common order after a power
// cut) loads its configuration once the database is there. InitCoreHub raises its waiting
// events and, after the last, goes on without a database; this worker then tries again every
// period (10 s by default, [PARAMETER] DB_RETRY_SECONDS) in the background, logs one line when it
// starts and one when the database is back, and then has everything loaded as the full
// configuration reload does (ReloadOnDatabaseReturn, reload_conf.h). It ends once that load
// succeeded, or once a load of the operator's (a reload command) got there first.
// Threads: its own worker; Start and Stop on the lifecycle's thread, never under the service
// lock (the load it runs takes that lock).
#pragma once

#include <chrono>
#include <functional>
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
        // Whether the configuration was loaded since the start (by a reload command, say).
        std::function<bool()> loaded;
        // Loads everything; Later when that could not happen now (a reload is running, or the
        // database went away again halfway).
        std::function<Load()> load;
        std::function<void(const std::string&)> log;
        std::function<std::chrono::steady_clock::time_point()> now;
    };

    static constexpr std::chrono::seconds kDefaultPeriod{10};

    CDatabaseReturn(std::chrono::milliseconds period, Seams seams);
    ~CDatabaseReturn();  // stops
    CDatabaseReturn(const CDatabaseReturn&) = delete;
    CDatabaseReturn& operator=(const CDatabaseReturn&) = delete;

    void Start();
    void Stop();
    // One pass of the worker, on the caller's thread; true once nothing is left to do.
    bool Pass();

    // The real pool, the lifecycle's load flag, ReloadOnDatabaseReturn for station, the log.
    static Seams RealSeams(CDbhold* pool, unsigned station);
    // The period configured in [PARAMETER] DB_RETRY_SECONDS (whole seconds, at least 1).
    static std::chrono::milliseconds ConfiguredPeriod();

private:
    static unsigned ReturnThread(void* sync);
    void Run();

    std::chrono::milliseconds m_period;
    Seams m_seams;
    std::chrono::steady_clock::time_point m_since;
    bool m_announced = false;
    CThreadSync<CDatabaseReturn> m_sync{this};
    std::thread* m_thread = nullptr;
};
