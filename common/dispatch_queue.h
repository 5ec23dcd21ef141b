// dispatch_queue: a named first-in-first-out queue of tasks served by a fixed set of worker
// threads. Tasks run one at a time per worker, in the order dispatched, without the queue's
// mutex held (a task may dispatch more). A task that throws is logged and the worker goes on.
// Destroying the queue lets running tasks finish and drops the tasks still waiting, or, with
// finishQueued, runs them before the workers end.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

class dispatch_queue {
public:
    using fp_t = std::function<void()>;

    dispatch_queue(std::string name, size_t threads = 1, bool finishQueued = false);
    ~dispatch_queue();
    dispatch_queue(const dispatch_queue&) = delete;
    dispatch_queue& operator=(const dispatch_queue&) = delete;

    void dispatch(const fp_t& task);
    void dispatch(fp_t&& task);

    const std::string& name() const { return m_name; }
    // Tasks waiting for a worker (not those running).
    size_t pending();

private:
    void dispatch_thread_handler();

    std::string m_name;
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
    std::queue<fp_t> m_q;
    std::condition_variable m_cv;
    bool m_quit = false;
    const bool m_finishQueued;
};
