// CMachineMonitor: the thread that tests every period (8000 ms) whether the interface of the
// floating service address is up, and stores the answer in the application's service-interface
// fault flag (1 fault, 0 none), which the role arbiter's health rating reads. The database
// test and the replication restart are in database_check.h.
// The test and the period come from the constructor, so tests give their own. Start, Stop and
// the destructor are called under the application's entry lock; the thread never takes it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/thread_sync.h"

namespace twinsync {

class CMachineMonitor {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPeriod{8000};
    static constexpr long kWaitMs = 100;

    // faultTest: true for a fault. The first test is due at once after Start.
    CMachineMonitor(std::function<bool()> faultTest, std::atomic<uint32_t>& faultFlag,
                    std::chrono::milliseconds period = kPeriod);
    // Stops the thread.
    virtual ~CMachineMonitor();
    CMachineMonitor(const CMachineMonitor&) = delete;
    CMachineMonitor& operator=(const CMachineMonitor&) = delete;

    // Stop the thread when it runs; 0.
    int Initialize();
    int ReleaseAll();
    // Stops a running thread, then starts one; 1.
    int Start();
    // Sets the stop flag, wakes and joins the thread; 1. At once when none runs.
    int Stop();
    bool Running() const { return m_thread != nullptr; }
    // One pass: the test when at least the period passed since the last one.
    void DoWork();

private:
    static unsigned ThreadProc(void* sync);

    std::function<bool()> m_test;
    std::atomic<uint32_t>& m_fault;
    std::chrono::milliseconds m_period;
    Clock::time_point m_lastWork;
    std::thread* m_thread = nullptr;
    CThreadSync<CMachineMonitor> m_sync{this};
};

}  // namespace twinsync
