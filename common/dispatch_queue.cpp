// The task queue's workers. The quit flag is set under the mutex, so a worker that has just
// found the queue empty cannot miss the wake-up and hold up the destructor's join.
#include "common/dispatch_queue.h"

#include <exception>

#include "common/module_frame.h"

dispatch_queue::dispatch_queue(std::string name, size_t threads, bool finishQueued)
    : m_name(std::move(name)), m_finishQueued(finishQueued)
{
    m_threads.reserve(threads);
    for (size_t i = 0; i < threads; ++i)
        m_threads.emplace_back(&dispatch_queue::dispatch_thread_handler, this);
}

dispatch_queue::~dispatch_queue()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_cv.notify_all();
    for (auto& t : m_threads) {
        if (t.joinable())
            t.join();
    }
}

void dispatch_queue::dispatch(const fp_t& task)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_q.push(task);
    }
    m_cv.notify_all();
}

void dispatch_queue::dispatch(fp_t&& task)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_q.push(std::move(task));
    }
    m_cv.notify_all();
}

size_t dispatch_queue::pending()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_q.size();
}

void dispatch_queue::dispatch_thread_handler()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_cv.wait(lock, [this] { return !m_q.empty() || m_quit; });
        if (m_quit && (!m_finishQueued || m_q.empty()))
            return;
        fp_t task = std::move(m_q.front());
        m_q.pop();
        lock.unlock();
        // An exception leaving a worker would end the whole process; a failed task is
        // reported and the queue carries on with the next one.
        try {
            task();
        } catch (const std::exception& e) {
            log_error("dispatch queue %s: task failed: %s", m_name.c_str(), e.what());
        } catch (...) {
            log_error("dispatch queue %s: task failed with an unknown exception", m_name.c_str());
        }
        task = nullptr;  // the task's captures die outside the lock
        lock.lock();
    }
}
