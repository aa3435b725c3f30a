// Serves the calls on one object one at a time, in the order they were made, without a task
// per waiting call: a call's turn starts on whichever thread ends the turn before it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace velm {

class CallTurns {
 public:
  using Start = std::function<void()>;

  // Runs start now, on this thread, when no call holds the turn; otherwise queues it. The id
  // serves to withdraw it.
  std::uint64_t enqueue(Start start) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++last_id_;
      if (busy_) {
        waiting_.emplace_back(id, std::move(start));
        return id;
      }
      busy_ = true;
    }
    start();
    return id;
  }

  // Takes the turn only if it is free now; the caller must release it.
  bool try_begin() {
    std::lock_guard lock(mutex_);
    if (busy_) return false;
    busy_ = true;
    return true;
  }

  // Drops a call that still waits for its turn; false once its turn has begun.
  bool withdraw(std::uint64_t id) {
    Start dropped;
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->first == id) {
        dropped = std::move(it->second);
        waiting_.erase(it);
        return true;
      }
    }
    return false;
  }

  // The holder is done: the next call starts here. A call that ends within its own start
  // lets this loop start the one after it, so a long line of quick calls does not recurse.
  void release() {
    thread_local CallTurns* releasing = nullptr;
    thread_local bool released_again = false;
    if (releasing == this) {
      released_again = true;
      return;
    }
    CallTurns* outer = std::exchange(releasing, this);
    const bool outer_again = released_again;
    for (;;) {
      Start next;
      {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
          busy_ = false;
          break;
        }
        next = std::move(waiting_.front().second);
        waiting_.pop_front();
      }
      released_again = false;
      next();
      if (!released_again) break;  // the call goes on holding the turn
    }
    releasing = outer;
    released_again = outer_again;
  }

 private:
  std::mutex mutex_;
  bool busy_ = false;
  std::uint64_t last_id_ = 0;
  std::deque<std::pair<std::uint64_t, Start>> waiting_;
};

}  // namespace velm
