// The library's own threads that run asynchronous statements and fetches and call the
// caller's callbacks (taos_query_a, taos_fetch_rows_a). Started on first use; cleanup runs
// what is queued, then joins them; a later post starts them again.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace taosmem {

class AsyncRunner {
 public:
  static AsyncRunner& instance();  // never destroyed (see engine.cpp's store())
  void post(std::function<void()> job);
  // Runs every queued job, then joins the threads. Called from one of the runner's own
  // threads (a callback) it does nothing, since a thread cannot join itself.
  void shutdown();

 private:
  static constexpr int kThreads = 4;
  void work();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace taosmem
