#include "common/blocking_pool.hpp"

#include <thread>

namespace velm {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_exited_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::submit(UniqueJob job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // Idle threads already woken for earlier jobs may not have taken them yet.
  if (jobs_.size() <= idle_) {
    wake_.notify_one();
    return;
  }
  if (threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker_loop(); }).detach();
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::worker_loop() {
  // Counted out however the thread leaves: a job may end it (pthread_exit unwinds through here).
  struct CountedOut {
    BlockingPool& pool;
    ~CountedOut() {
      std::lock_guard lock(pool.mutex_);
      if (--pool.threads_ == 0) pool.all_exited_.notify_all();
    }
  };
  const CountedOut counted_out{*this};
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      const bool woke = wake_.wait_for(lock, keep_alive_, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woke || jobs_.empty()) break;
    }
    UniqueJob job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = {};  // drop captures before taking the lock again
    lock.lock();
  }
}

}  // namespace velm
