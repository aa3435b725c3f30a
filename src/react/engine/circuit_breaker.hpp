// A circuit breaker: after `max_failures` failures in a row it refuses calls for `cooldown`,
// then lets one probe in three through until a probe succeeds (closed again) or fails (open
// again). Copies share the counters and the state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "react/engine/clock.hpp"
#include "react/error.hpp"

namespace velm::react {

enum class CircuitState { Closed, Open, HalfOpen };

std::string_view debug_name(CircuitState state);

class CircuitBreaker {
 public:
  CircuitBreaker(std::uint64_t max_failures, Clock::Duration cooldown, std::shared_ptr<const Clock> clock);

  // Permission, or CircuitOpen; never waits. The check that finds the cool-down over moves
  // the breaker to half open and is its first probe.
  Result<void, ResilienceError<LlmError>> check();
  void record_success();
  void record_failure();

  CircuitState state() const;
  std::uint64_t failure_count() const { return shared_->failure_count.load(); }
  std::uint64_t probe_counter() const { return shared_->probe_counter.load(); }

 private:
  // `state_mutex` guards `state` and every change of the counters; `last_failure_mutex` is
  // always taken after it.
  struct Shared {
    std::mutex state_mutex;
    CircuitState state = CircuitState::Closed;
    std::atomic<std::uint64_t> failure_count{0};
    std::atomic<std::uint64_t> probe_counter{0};
    std::mutex last_failure_mutex;
    std::optional<Clock::TimePoint> last_failure_at;
  };

  void mark_failure_time();
  std::optional<Clock::TimePoint> last_failure_at() const;

  std::uint64_t max_failures_;
  Clock::Duration cooldown_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace velm::react
