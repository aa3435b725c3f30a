// Threads for work that blocks (Python coroutines, blocking I/O): started on demand,
// retired after a spell of idleness, so an idle process keeps none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "common/unique_function.hpp"

namespace velm {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Queues the job; a new thread starts when none is idle and the cap allows it.
  void submit(UniqueJob job);

  std::size_t thread_count() const;

 private:
  void worker_loop();

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_exited_;
  std::deque<UniqueJob> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace velm
