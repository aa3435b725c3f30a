/*
 * Implements the breaker's state machine over one shared block, so every copy sees the same state.
 * Failures counted in Closed move it to Open. A check made after the cooldown since the last
 * failure moves it to HalfOpen, and probe outcomes close or reopen it. check, record_failure and
 * record_success each hold state_mutex for their whole step. The failure time is read and written
 * under its own mutex while the state lock is held.
 */
#include "react/engine/circuit_breaker.hpp"

#include "logging/log.hpp"

namespace velm::react {

namespace {

constexpr const char* kTarget = "react::resilience";

Result<void, ResilienceError<LlmError>> refused() {
  return err(ResilienceError<LlmError>{ResilienceError<LlmError>::CircuitOpen{}});
}

}  // namespace

std::string_view debug_name(CircuitState state) {
  switch (state) {
    case CircuitState::Closed: return "Closed";
    case CircuitState::Open: return "Open";
    case CircuitState::HalfOpen: return "HalfOpen";
  }
  // Reached only for a value outside the enum's three members.
  return "Closed";
}

CircuitBreaker::CircuitBreaker(std::uint64_t max_failures, Clock::Duration cooldown, std::shared_ptr<const Clock> clock)
    : max_failures_(max_failures), cooldown_(cooldown), shared_(std::make_shared<Shared>()), clock_(std::move(clock)) {}

void CircuitBreaker::mark_failure_time() {
  std::lock_guard lock(shared_->last_failure_mutex);
  shared_->last_failure_at = clock_->now();
}

std::optional<Clock::TimePoint> CircuitBreaker::last_failure_at() const {
  std::lock_guard lock(shared_->last_failure_mutex);
  return shared_->last_failure_at;
}

Result<void, ResilienceError<LlmError>> CircuitBreaker::check() {
  std::lock_guard lock(shared_->state_mutex);
  switch (shared_->state) {
    case CircuitState::Closed: {
      const std::uint64_t failures = shared_->failure_count.load();
      // With max_failures_ of 0 the first check opens the circuit and stamps the failure time,
      // which starts the cooldown.
      if (failures < max_failures_) return {};
      shared_->state = CircuitState::Open;
      mark_failure_time();
      VELM_WARN(kTarget, "[CircuitBreaker] Too many failures ({}), opening circuit", failures);
      return refused();
    }
    case CircuitState::Open: {
      const auto since = last_failure_at();
      // No recorded failure time keeps the circuit open. Otherwise, with a 30 s cooldown and 12 s
      // elapsed, the call is refused.
      if (!since || clock_->elapsed_since(*since) < cooldown_) return refused();
      shared_->state = CircuitState::HalfOpen;
      // This check is probe 0; the next two are refused and the third gets through.
      shared_->probe_counter.store(1);
      VELM_INFO(kTarget, "[CircuitBreaker] Cooldown elapsed, entering half-open state");
      return {};
    }
    case CircuitState::HalfOpen:
      // fetch_add returns the old count, so probes 3, 6, 9 and so on pass and the others are
      // refused. The counter restarts only on entering half open or after a successful probe.
      if (shared_->probe_counter.fetch_add(1) % 3 == 0) return {};
      return refused();
  }
  return refused();
}

void CircuitBreaker::record_failure() {
  std::lock_guard lock(shared_->state_mutex);
  switch (shared_->state) {
    case CircuitState::Closed: {
      // Adding one to the old count gives the total including this failure; with a maximum of 3,
      // the third consecutive failure opens the circuit.
      const std::uint64_t failures = shared_->failure_count.fetch_add(1) + 1;
      mark_failure_time();
      if (failures >= max_failures_) {
        shared_->state = CircuitState::Open;
        VELM_WARN(kTarget, "[CircuitBreaker] Failure threshold reached ({}), opening circuit", failures);
      }
      return;
    }
    case CircuitState::Open:
      // A failure while open moves the failure time forward, which restarts the cooldown.
      mark_failure_time();
      return;
    case CircuitState::HalfOpen:
      // Any failed probe reopens the circuit at once and restarts the cooldown.
      shared_->state = CircuitState::Open;
      mark_failure_time();
      VELM_WARN(kTarget, "[CircuitBreaker] Probe failed, reopening circuit");
      return;
  }
}

void CircuitBreaker::record_success() {
  std::lock_guard lock(shared_->state_mutex);
  switch (shared_->state) {
    case CircuitState::Closed:
      // A success clears the streak, so only failures in a row count toward opening.
      shared_->failure_count.store(0);
      return;
    case CircuitState::Open:
      // A success while open changes nothing; only the cooldown leads out.
      return;
    case CircuitState::HalfOpen:
      shared_->state = CircuitState::Closed;
      shared_->failure_count.store(0);
      shared_->probe_counter.store(0);
      VELM_INFO(kTarget, "[CircuitBreaker] Recovery successful, circuit closed");
      return;
  }
}

CircuitState CircuitBreaker::state() const {
  std::lock_guard lock(shared_->state_mutex);
  return shared_->state;
}

}  // namespace velm::react
