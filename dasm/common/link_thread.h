// CLinkThread: the scan thread of one driver link (a simulation link, a UDP channel). Start
// runs a new thread (stopping a running one first), StopAsyn only signals it, Stop signals
// and joins it; the link's work is Scan, which runs on the thread and ends once
// StopRequested. Joins never happen under a lock the thread takes: only the life-cycle mutex
// (one Start or Stop at a time) is held while joining. A link class derives from it and
// stops the thread in its own destructor, before the members Scan uses go.
// Threads: Start, Stop and StopAsyn from any thread but the link's own (a Stop from the thread
// itself detaches it); isRunning and isStarted from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "common/thread_sync.h"

class CLinkThread {
public:
    CLinkThread();
    virtual ~CLinkThread();
    CLinkThread(const CLinkThread&) = delete;
    CLinkThread& operator=(const CLinkThread&) = delete;

    // Stops a running thread, then starts a new one; true.
    bool Start();
    // Signals, wakes and joins the thread; not started afterwards; true.
    bool Stop();
    // Signals the thread and wakes it, without waiting, so several links wind down together.
    void StopAsyn();
    // The running flag: set by Start, cleared by Stop.
    bool isStarted() const { return m_started.load(); }
    // Whether a thread exists (started and not yet joined).
    bool isRunning();

protected:
    // The thread's work; returns once StopRequested.
    virtual void Scan() = 0;
    bool StopRequested() { return m_sync.isSignal(); }
    // Waits up to ms or until the stop signal; true when stopping.
    bool WaitStop(long ms) { return m_sync.waitSignal(ms); }

private:
    static unsigned ThreadProc(void* sync);

    std::atomic<bool> m_started{false};
    std::mutex m_lifeMutex;    // one Start or Stop at a time
    std::mutex m_threadMutex;  // the thread pointer, never held while joining
    std::thread* m_thread = nullptr;
    CThreadSync<CLinkThread> m_sync;
};
