// Worker threads of the asynchronous calls. A job is a whole statement plus its callback, so
// each callback is called exactly once, on one of these threads.
#include "async_runner.h"

namespace taosmem {
namespace {
thread_local bool tlsInRunner = false;
}

AsyncRunner& AsyncRunner::instance() {
  static AsyncRunner* r = new AsyncRunner;
  return *r;
}

void AsyncRunner::post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(job));
  // While shutdown joins, the old threads drain the queue or shutdown restarts them.
  if (threads_.empty() && !stopping_)
    for (int k = 0; k < kThreads; ++k) threads_.emplace_back(&AsyncRunner::work, this);
  cv_.notify_one();
}

void AsyncRunner::shutdown() {
  if (tlsInRunner) return;
  std::vector<std::thread> joining;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    joining.swap(threads_);
  }
  cv_.notify_all();
  for (std::thread& t : joining) t.join();
  std::lock_guard lock(mu_);
  stopping_ = false;
  // A job posted after the last thread left must still run.
  if (!queue_.empty())
    for (int k = 0; k < kThreads; ++k) threads_.emplace_back(&AsyncRunner::work, this);
}

void AsyncRunner::work() {
  tlsInRunner = true;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();  // jobs catch their own failures
  }
}

}  // namespace taosmem
