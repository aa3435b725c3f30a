// A sliding-window rate limiter: a call is admitted while fewer than `capacity` calls started
// within the last `window`. Copies share the record of admitted calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "react/engine/clock.hpp"
#include "react/error.hpp"

namespace velm::react {

struct RateLimitSettings {
  std::chrono::nanoseconds window = std::chrono::seconds(60);
  std::chrono::nanoseconds retry_backoff = std::chrono::seconds(1);  // carried, not read
  std::uint32_t capacity = 40;
  std::uint32_t max_retries = 3;  // attempts of one blocking LLM call; the limiter ignores it
  bool auto_wait = true;          // carried, not read
};

class RateLimiter {
 public:
  static constexpr std::uint32_t kAttempts = 3;

  RateLimiter(const RateLimitSettings& settings, std::shared_ptr<const Clock> clock);

  // Permission, after waiting for room at most twice; RateLimited when the third look finds
  // the window still full. No lock is held while waiting.
  asio::awaitable<Result<void, ResilienceError<LlmError>>> acquire() const;

  // Further calls the window would admit now.
  std::uint32_t remaining() const;

 private:
  struct Window {
    std::mutex mutex;
    std::deque<Clock::TimePoint> timestamps;  // oldest first
  };

  bool try_admit() const;
  Clock::Duration wait_before(std::uint32_t attempt) const;

  std::chrono::nanoseconds window_;
  std::uint32_t capacity_;
  std::shared_ptr<Window> shared_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace velm::react
