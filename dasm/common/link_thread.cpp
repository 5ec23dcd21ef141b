// The scan thread of a driver link (link_thread.h).
#include "dasm/common/link_thread.h"

CLinkThread::CLinkThread() : m_sync(this) {}

CLinkThread::~CLinkThread()
{
    Stop();
}

unsigned CLinkThread::ThreadProc(void* sync)
{
    static_cast<CThreadSync<CLinkThread>*>(sync)->instance()->Scan();
    return 0;
}

bool CLinkThread::Start()
{
    Stop();
    std::lock_guard<std::mutex> life(m_lifeMutex);
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_started = true;
    return StartWorkerThread(m_thread, m_sync, &CLinkThread::ThreadProc);
}

bool CLinkThread::Stop()
{
    std::lock_guard<std::mutex> life(m_lifeMutex);
    std::thread* thread;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        thread = m_thread;
    }
    // Joined without the pointer's mutex; meanwhile the link still counts as running, so no
    // command meant for the thread runs elsewhere.
    StopWorkerThread(thread, m_sync);
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_thread = nullptr;
    }
    m_started = false;
    return true;
}

void CLinkThread::StopAsyn()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread != nullptr)
        m_sync.setSignal(true);
}

bool CLinkThread::isRunning()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    return m_thread != nullptr;
}
