// Where the adapter's wake-ups land. Items wait in the library's own FIFO; a wake-up only
// says "look again". The one-slot channel keeps a wake-up that arrives between a look and
// the wait, so none is lost, and several coalesce into one.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "velm_zenoh.h"

namespace velm::bus {

namespace asio = boost::asio;

class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Wakeup(asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

  // Safe from any thread.
  void wake() noexcept;
  // Makes every later look see nothing, and wakes the one waiting now.
  void interrupt() noexcept;
  bool interrupted() const noexcept { return interrupted_.load(std::memory_order_acquire); }

  // Waits for the next wake-up, or until the deadline (Clock::time_point::max() never comes).
  asio::awaitable<void> wait(Clock::time_point deadline = Clock::time_point::max());

  // From now on every wake-up also calls the listener, on the waking thread (a library
  // thread, often); it must not block. Call it once.
  void listen(std::function<void()> listener);

  // The adapter's side: its context holds a share of this object until the adapter drops it.
  vz_notify notify();

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
  std::atomic<bool> interrupted_{false};
  std::unique_ptr<const std::function<void()>> listener_owned_;
  std::atomic<const std::function<void()>*> listener_{nullptr};
};

// now + duration, or the far future when that cannot be represented.
Wakeup::Clock::time_point deadline_after(std::chrono::milliseconds duration);

}  // namespace velm::bus
