// The machine monitor's thread (machine_monitor.h): a 100 ms stop wait, one interface test
// every period.
#include "machine_monitor.h"

namespace twinsync {

// m_lastWork is backdated by one period so the first DoWork runs the test at once.
CMachineMonitor::CMachineMonitor(std::function<bool()> faultTest, std::atomic<uint32_t>& faultFlag,
                                 std::chrono::milliseconds period)
    : m_test(std::move(faultTest)), m_fault(faultFlag), m_period(period), m_lastWork(Clock::now() - period)
{
}

CMachineMonitor::~CMachineMonitor()
{
    Stop();
}

// Initialize and ReleaseAll only stop the thread, and return 0.
int CMachineMonitor::Initialize()
{
    Stop();
    return 0;
}

int CMachineMonitor::ReleaseAll()
{
    Stop();
    return 0;
}

int CMachineMonitor::Start()
{
    // Any running thread is stopped first, so a second Start still leaves a single thread.
    Stop();
    StartWorkerThread(m_thread, m_sync, &CMachineMonitor::ThreadProc);
    return 1;
}

int CMachineMonitor::Stop()
{
    StopWorkerThread(m_thread, m_sync);
    return 1;
}

void CMachineMonitor::DoWork()
{
    const auto now = Clock::now();
    // Less than one period since the last test: nothing happens, and the flag keeps its value.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastWork) < m_period)
        return;
    // 1 when the test reports a fault, else 0; the atomic store lets other threads read it without
    // a lock.
    m_fault.store(m_test() ? 1u : 0u);
    m_lastWork = now;
}

unsigned CMachineMonitor::ThreadProc(void* sync)
{
    auto* s = static_cast<CThreadSync<CMachineMonitor>*>(sync);
    CMachineMonitor* self = s->instance();
    // Each round tests, then waits for the stop signal; the signal ends the loop either before a
    // test or during the wait.
    while (!s->isSignal()) {
        self->DoWork();
        if (s->waitSignal(kWaitMs))
            break;
    }
    return 0;
}

}  // namespace twinsync
