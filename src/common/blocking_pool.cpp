/*
 * Jobs run on detached threads started on demand, under one mutex. Submitting counts a callback's
 * share and calls enqueue, which wakes an idle thread or starts one within the cap. A worker takes
 * jobs until it idles past keep_alive or the pool stops, and a finished callback passes its share
 * to the next waiting one.
 */
#include "common/blocking_pool.hpp"

#include <algorithm>
#include <thread>

namespace velm {

BlockingPool::BlockingPool(std::size_t max_threads, std::size_t max_callbacks, std::chrono::milliseconds keep_alive)
    : max_threads_(std::max<std::size_t>(max_threads, 1)),
      max_callbacks_(std::clamp<std::size_t>(max_callbacks, 1, max_threads_)),
      keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Workers use the pool's members, so the destructor waits until each has counted itself out.
  all_exited_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::submit(UniqueJob job, Kind kind) {
  std::lock_guard lock(mutex_);
  if (kind == Kind::Callback) {
    if (callbacks_ == max_callbacks_) {
      waiting_callbacks_.push_back(std::move(job));
      return;
    }
    ++callbacks_;
  }
  enqueue(Job{std::move(job), kind});
}

bool BlockingPool::try_submit_callback(UniqueJob job) {
  std::lock_guard lock(mutex_);
  if (callbacks_ == max_callbacks_) return false;
  ++callbacks_;
  enqueue(Job{std::move(job), Kind::Callback});
  return true;
}

void BlockingPool::enqueue(Job job) {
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

BlockingPool::Job BlockingPool::next_callback() {
  if (waiting_callbacks_.empty()) {
    --callbacks_;
    return {};
  }
  Job next{std::move(waiting_callbacks_.front()), Kind::Callback};
  waiting_callbacks_.pop_front();
  return next;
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
      // A time-out with no job, or a stop with nothing queued, ends the thread; jobs still queued
      // after stopping_ is set are run first.
      if (!woke || jobs_.empty()) break;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    while (job.run) {
      lock.unlock();
      job.run();
      const Kind kind = job.kind;
      job = {};  // drop captures before taking the lock again
      lock.lock();
      // A callback's share stays held across this loop: the next waiting callback runs here
      // without passing through jobs_, or else the share is returned.
      if (kind == Kind::Callback) job = next_callback();
    }
  }
}

}  // namespace velm
