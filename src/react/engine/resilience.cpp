/*
 * Passes each guard call of ReActResilience to its rate limiter or circuit breaker, and treats an
 * absent guard as always passing. Without a guard, acquire and check_circuit succeed, the record
 * calls do nothing, and the two state queries give nothing. describe() joins both queries into one
 * line.
 */
#include "react/engine/resilience.hpp"

#include <fmt/format.h>

namespace velm::react {

namespace {

// Debug notation of an optional: Some(3) for a value of 3, None when empty; T must be formattable
// by fmt.
template <class T>
std::string debug_option(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

asio::awaitable<Result<void, ResilienceError<LlmError>>> ReActResilience::acquire() const {
  // With no limiter, every call is admitted at once.
  if (!rate_limiter) co_return Result<void, ResilienceError<LlmError>>{};
  co_return co_await rate_limiter->acquire();
}

Result<void, ResilienceError<LlmError>> ReActResilience::check_circuit() {
  if (!circuit_breaker) return {};
  return circuit_breaker->check();
}

void ReActResilience::record_success() {
  if (circuit_breaker) circuit_breaker->record_success();
}

void ReActResilience::record_failure() {
  if (circuit_breaker) circuit_breaker->record_failure();
}

std::optional<CircuitState> ReActResilience::circuit_state() const {
  if (!circuit_breaker) return std::nullopt;
  return circuit_breaker->state();
}

std::optional<std::uint32_t> ReActResilience::rate_limit_remaining() const {
  if (!rate_limiter) return std::nullopt;
  return rate_limiter->remaining();
}

std::string ReActResilience::describe() const {
  std::optional<std::string_view> state;
  if (auto s = circuit_state()) state = debug_name(*s);
  return fmt::format("circuit_state={}, rate_limit_remaining={}", debug_option(state), debug_option(rate_limit_remaining()));
}

}  // namespace velm::react
