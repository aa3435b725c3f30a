// Time as the engine sees it: a monotonic reading and a wait. Rate-limit windows, breaker
// cool-downs, skill ages, LLM time-outs and retry delays all go through one of these, so a
// test can move time by hand instead of waiting for it.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace velm::react {

namespace asio = boost::asio;

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;
  // Completes at the deadline, at once when it has passed. Cancelling the wait ends it with
  // operation_aborted.
  virtual asio::awaitable<void> sleep_until(TimePoint deadline) const = 0;

  asio::awaitable<void> sleep_for(Duration duration) const { return sleep_until(later(now(), duration)); }

  // t + d, or the clock's far end when that cannot be represented.
  static TimePoint later(TimePoint t, Duration d);
  // now - since, or zero when the clock reads earlier than since.
  Duration elapsed_since(TimePoint since) const;
};

// The process's monotonic clock with the runtime's timers.
std::shared_ptr<const Clock> steady_clock();

}  // namespace velm::react
