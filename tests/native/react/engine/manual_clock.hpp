// A clock that moves only when the test moves it. Waits on it complete when the test has
// advanced the time past their deadline; the test can see how many waits are pending.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "react/engine/clock.hpp"

namespace velm::react::testing {

class ManualClock final : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  asio::awaitable<void> sleep_until(TimePoint deadline) const override {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, deadline);
    if (!enlist(waiter)) co_return;
    Delist delist{*this, waiter};
    co_await waiter->wake.async_receive(asio::use_awaitable);
  }

  void advance(Duration step) {
    std::lock_guard lock(mutex_);
    now_ += step;
    std::erase_if(waiters_, [&](const std::shared_ptr<Waiter>& w) {
      if (w->deadline > now_) return false;
      w->wake.try_send(boost::system::error_code{});
      return true;
    });
  }

  // Waits (in real time, bounded) until `count` waits are pending; gives how far each one's
  // deadline lies ahead, nearest first.
  std::vector<Duration> pending(std::size_t count) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiters_.size() >= count; })) {
      throw std::runtime_error("the expected waits never began");
    }
    std::vector<Duration> ahead;
    for (const auto& w : waiters_) ahead.push_back(w->deadline - now_);
    std::sort(ahead.begin(), ahead.end());
    return ahead;
  }

  // Once `count` waits are pending, moves the time to the nearest deadline.
  Duration advance_to_nearest(std::size_t count) {
    const Duration step = pending(count).front();
    advance(step);
    return step;
  }

 private:
  struct Waiter {
    Waiter(asio::any_io_executor executor, TimePoint at) : wake(std::move(executor), 1), deadline(at) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
    TimePoint deadline;
  };
  // A wait that ends early (cancelled) leaves the pending list.
  struct Delist {
    const ManualClock& clock;
    std::shared_ptr<Waiter> waiter;
    ~Delist() {
      std::lock_guard lock(clock.mutex_);
      std::erase(clock.waiters_, waiter);
      clock.changed_.notify_all();
    }
  };

  bool enlist(const std::shared_ptr<Waiter>& waiter) const {
    std::lock_guard lock(mutex_);
    if (waiter->deadline <= now_) return false;
    waiters_.push_back(waiter);
    changed_.notify_all();
    return true;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  TimePoint now_{};
  mutable std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velm::react::testing
