// What guards each LLM call: an optional rate limiter and an optional circuit breaker. The
// agent keeps one and hands copies to its engines; all copies share one record of calls and
// one breaker, so limits and failures carry over from run to run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "react/engine/circuit_breaker.hpp"
#include "react/engine/rate_limiter.hpp"

namespace velm::react {

struct ReActResilience {
  RateLimitSettings settings;
  std::optional<RateLimiter> rate_limiter;
  std::optional<CircuitBreaker> circuit_breaker;

  asio::awaitable<Result<void, ResilienceError<LlmError>>> acquire() const;
  Result<void, ResilienceError<LlmError>> check_circuit();
  void record_success();
  void record_failure();
  std::optional<CircuitState> circuit_state() const;
  std::optional<std::uint32_t> rate_limit_remaining() const;

  // "circuit_state=…, rate_limit_remaining=…" in debug notation: None, or Some(value).
  std::string describe() const;
};

}  // namespace velm::react
