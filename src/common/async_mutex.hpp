// A mutex for coroutines on the runtime: waiting for it suspends the task, never a thread.
// It is a one-slot channel: locking sends into the slot, unlocking empties it, and the
// channel hands the slot to waiting lockers in the order they asked.
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velm {

namespace asio = boost::asio;

template <class T>
class AsyncMutex {
 public:
  // Access to the value while the lock is held; unlocks when it goes away.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_) owner_->unlock();
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_;
  };

  template <class... Args>
  explicit AsyncMutex(asio::any_io_executor executor, Args&&... args)
      : slot_(std::move(executor), 1), value_(std::forward<Args>(args)...) {}

  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Cancelling the wait leaves the lock untouched.
  asio::awaitable<Guard> lock() {
    co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    co_return Guard(this);
  }

  // The lock if it is free now; never waits.
  std::optional<Guard> try_lock() {
    if (!slot_.try_send(boost::system::error_code{})) return std::nullopt;
    return Guard(this);
  }

 private:
  // Emptying the slot completes the longest-waiting locker, which then owns the lock.
  void unlock() noexcept { slot_.try_receive([](boost::system::error_code) {}); }

  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
  T value_;
};

}  // namespace velm
