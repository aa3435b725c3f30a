/*
 * Sliding-window rate limiting: each admission is a timestamp in a deque kept behind one mutex.
 * try_admit drops stamps that are a full window old and admits while fewer than capacity remain.
 * acquire tries up to kAttempts times, sleeping on the clock between tries for as long as
 * wait_before says. remaining reports the free room without changing anything.
 */
#include "react/engine/rate_limiter.hpp"

#include <algorithm>

#include "logging/log.hpp"
#include "react/engine/duration_text.hpp"

namespace velm::react {

namespace {

constexpr const char* kTarget = "react::resilience";
constexpr std::chrono::milliseconds kBaseDelay{500};

// A timestamp later than now counts as age zero.
Clock::Duration age(Clock::TimePoint now, Clock::TimePoint stamp) {
  return now > stamp ? now - stamp : Clock::Duration::zero();
}

}  // namespace

RateLimiter::RateLimiter(const RateLimitSettings& settings, std::shared_ptr<const Clock> clock)
    : window_(settings.window),
      capacity_(settings.capacity),
      shared_(std::make_shared<Window>()),
      clock_(std::move(clock)) {}

bool RateLimiter::try_admit() const {
  std::lock_guard lock(shared_->mutex);
  const Clock::TimePoint now = clock_->now();
  auto& stamps = shared_->timestamps;
  while (!stamps.empty() && age(now, stamps.front()) >= window_) {
    stamps.pop_front();
  }
  if (stamps.size() < capacity_) {
    stamps.push_back(now);
    return true;
  }
  VELM_WARN(kTarget, "[RateLimiter] Rate limit exceeded (capacity: {}, window: {})", capacity_, duration_text(window_));
  return false;
}

Clock::Duration RateLimiter::wait_before(std::uint32_t attempt) const {
  // attempt starts at 1 in acquire. The backoff is then 500ms for attempt 1, 1000ms for attempt 2
  // and 2000ms for attempt 3. From attempt 4 on it stays at 3000ms, because the factor is capped
  // at 6.
  const Clock::Duration backoff = kBaseDelay * std::min<std::uint32_t>(1u << (attempt - 1), 6);
  std::lock_guard lock(shared_->mutex);
  const auto& stamps = shared_->timestamps;
  if (stamps.empty()) return backoff;
  const Clock::TimePoint reset = Clock::later(stamps.front(), std::chrono::duration_cast<Clock::Duration>(window_));
  const Clock::TimePoint now = clock_->now();
  // When the oldest stamp's window end is still ahead, the wait lasts exactly until that stamp
  // ages out. Otherwise the backoff is used.
  return reset > now ? reset - now : backoff;
}

asio::awaitable<Result<void, ResilienceError<LlmError>>> RateLimiter::acquire() const {
  for (std::uint32_t attempt = 1;; ++attempt) {
    if (try_admit()) co_return Result<void, ResilienceError<LlmError>>{};
    if (attempt == kAttempts) co_return err(ResilienceError<LlmError>{ResilienceError<LlmError>::RateLimited{}});
    const Clock::Duration wait = wait_before(attempt);
    VELM_INFO(kTarget, "[RateLimiter] Waiting {} for rate limit reset (attempt {}/{})", duration_text(wait), attempt,
              kAttempts);
    co_await clock_->sleep_for(wait);
  }
}

std::uint32_t RateLimiter::remaining() const {
  std::lock_guard lock(shared_->mutex);
  const Clock::TimePoint now = clock_->now();
  // Counting instead of popping keeps this read-only. Stamps later than now count as young,
  // because their age is zero.
  const auto young = std::count_if(shared_->timestamps.begin(), shared_->timestamps.end(), [&](Clock::TimePoint t) { return age(now, t) < window_; });
  return young >= capacity_ ? 0 : capacity_ - static_cast<std::uint32_t>(young);
}

}  // namespace velm::react
