/*
 * Provides the steady-clock implementation of Clock, plus two helpers shared by all clocks:
 * deadline arithmetic that does not overflow, and elapsed time that is never negative.
 * steady_clock hands out one process-wide instance.
 */
#include "react/engine/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velm::react {

namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  asio::awaitable<void> sleep_until(TimePoint deadline) const override {
    // The deadline is absolute, so a deadline already past completes the wait at once.
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

}  // namespace

Clock::TimePoint Clock::later(TimePoint t, Duration d) {
  // A non-positive duration leaves t unchanged, and a sum that would pass TimePoint::max() stops
  // at that maximum.
  if (d <= Duration::zero()) return t;
  if (t > TimePoint::max() - d) return TimePoint::max();
  return t + d;
}

Clock::Duration Clock::elapsed_since(TimePoint since) const {
  const TimePoint current = now();
  // Clamped at zero, so a since later than the current reading counts as no time elapsed.
  return current > since ? current - since : Duration::zero();
}

std::shared_ptr<const Clock> steady_clock() {
  // Never destroyed: runtime threads may still ask for it while static destructors run at exit.
  static const auto* const clock = new std::shared_ptr<const Clock>(std::make_shared<const SteadyClock>());
  return *clock;
}

}  // namespace velm::react
