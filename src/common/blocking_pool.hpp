// Threads for work that blocks (Python coroutines, blocking I/O): started on demand,
// retired after a spell of idleness, so an idle process keeps none. Callbacks (user code,
// which may block for as long as it likes) hold at most a share of the threads: past it they
// wait their turn in order, so blocked callbacks never keep other blocking work from a thread.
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
  enum class Kind { Work, Callback };

  BlockingPool(std::size_t max_threads, std::size_t max_callbacks,
               std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Queues the job; a new thread starts when none is idle and the cap allows it. A callback
  // past its share waits until an earlier one ends, then runs on that one's thread.
  void submit(UniqueJob job, Kind kind = Kind::Work);
  // Queues the callback only if it need not wait for an earlier one to end; otherwise drops
  // it and returns false.
  bool try_submit_callback(UniqueJob job);

  std::size_t thread_count() const;
  // How many callbacks may hold a thread at once.
  std::size_t max_callbacks() const noexcept { return max_callbacks_; }

 private:
  struct Job {
    UniqueJob run;
    Kind kind = Kind::Work;
  };

  // Lock held: hands the job to an idle thread or a new one.
  void enqueue(Job job);
  // Lock held, a callback ended: the next waiting callback, which takes over its share, or
  // nothing with the share given back.
  Job next_callback();
  void worker_loop();

  const std::size_t max_threads_;
  const std::size_t max_callbacks_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_exited_;
  std::deque<Job> jobs_;
  std::deque<UniqueJob> waiting_callbacks_;
  std::size_t callbacks_ = 0;  // queued in jobs_ or running
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace velm
