// The wait primitives of the worker pattern: WaitableCondition (a flag with a mutex and a
// condition variable), CThreadSync<Owner> (the stop signal of one worker thread bound to its
// owner), CountLatch (waiting until a count of pending work is back to 0), and the start/stop
// steps every owner of a worker thread shares. The task queue is in dispatch_queue.h.
// Every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class WaitableCondition {
public:
    // Stores value under the mutex; when it is true, wakes one waiter after unlocking.
    void set(bool value)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_flag = value;
        }
        if (value)
            m_cond.notify_one();
    }
    bool isTrue()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_flag;
    }
    // Waits until the flag is true or ms milliseconds passed; returns the flag. Waiting never
    // resets it: once set, every wait returns true at once.
    bool timedWaitUntilTrue(long ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_flag; });
        return m_flag;
    }

private:
    bool m_flag = false;
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

template <class Owner>
class CThreadSync {
public:
    explicit CThreadSync(Owner* owner) : m_owner(owner) {}
    void setSignal(bool value) { m_signal.set(value); }
    bool isSignal() { return m_signal.isTrue(); }
    // true means "stop".
    bool waitSignal(long ms) { return m_signal.timedWaitUntilTrue(ms); }
    Owner* instance() const { return m_owner; }

private:
    WaitableCondition m_signal;
    Owner* m_owner;
};

// Counts work in flight; await() returns once the count is back to 0.
class CountLatch {
public:
    explicit CountLatch(unsigned count = 0) : m_count(count) {}
    void countUp()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
    }
    // Lowers a count above 0; reaching 0 wakes every waiter.
    void countDown()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count > 0 && --m_count == 0)
            m_cond.notify_all();
    }
    void await()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_count == 0; });
    }
    unsigned count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    unsigned m_count;
};

// The owner's Start: clears the stop signal and starts a thread running fn(&sync). Returns
// true. What to do with a thread that already runs is the owner's choice (stop it first, or
// start only when none runs).
template <class Owner>
bool StartWorkerThread(std::thread*& thread, CThreadSync<Owner>& sync, unsigned (*fn)(void*))
{
    sync.setSignal(false);
    thread = new std::thread(fn, static_cast<void*>(&sync));
    return true;
}

// The owner's Stop: sets the signal, joins and deletes the thread (when there is one), and in
// every case clears the signal again so the owner can be started anew. A worker that stops
// itself cannot join itself; its thread is detached instead.
template <class Owner>
bool StopWorkerThread(std::thread*& thread, CThreadSync<Owner>& sync)
{
    if (thread != nullptr) {
        sync.setSignal(true);
        if (thread->joinable()) {
            if (thread->get_id() == std::this_thread::get_id())
                thread->detach();
            else
                thread->join();
        }
        delete thread;
        thread = nullptr;
    }
    sync.setSignal(false);
    return true;
}
