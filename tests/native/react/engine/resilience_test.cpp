/*
 * Tests the rate limiter, the circuit breaker and the ReActResilience wrapper against a
 * ManualClock, so every wait runs in virtual time and tests check both the outcome and the exact
 * log lines under "react::resilience". Rate limiter tests spawn an acquire that has to wait, check
 * which sleeps the clock holds, then advance it. Breaker transitions come from a table of action
 * strings replayed on a fresh breaker each time. Copies of the limiter and of the resilience
 * wrapper are expected to share state with the original.
 */
#include <gtest/gtest.h>

#include "bus/run_task.hpp"
#include "log_capture.hpp"
#include "manual_clock.hpp"
#include "react/engine/resilience.hpp"

namespace velm::react::testing {
namespace {

using bus::run_task;
using bus::spawn_task;
using namespace std::chrono_literals;

using Admission = Result<void, ResilienceError<LlmError>>;

// Builds limiter settings; the window defaults to 60 s when only a capacity is given.
RateLimitSettings limit(std::uint32_t capacity, std::chrono::nanoseconds window = 60s) {
  RateLimitSettings settings;
  settings.capacity = capacity;
  settings.window = window;
  return settings;
}

// True only for a refused admission whose error holds the RateLimited alternative; a success or
// any other error gives false.
bool refused_as_rate_limited(const Admission& a) {
  return !a && std::holds_alternative<ResilienceError<LlmError>::RateLimited>(a.error().value);
}

// Calls at 0 s and 10 s fill a capacity of 2, so the third waits until the first call leaves the
// 60 s window: 60 - 10 = 50 s.
TEST(RateLimiter, AFullWindowWaitsUntilTheOldestCallLeavesIt) {
  LogCapture log;
  auto clock = std::make_shared<ManualClock>();
  RateLimiter limiter(limit(2), clock);
  EXPECT_TRUE(run_task(limiter.acquire()));
  clock->advance(10s);
  EXPECT_TRUE(run_task(limiter.acquire()));
  EXPECT_EQ(limiter.remaining(), 0u);

  auto third = spawn_task(limiter.acquire());
  EXPECT_EQ(clock->pending(1), std::vector<Clock::Duration>{50s});
  clock->advance(50s);
  EXPECT_TRUE(third.get());
  EXPECT_EQ(log.lines("react::resilience"),
            (std::vector<std::string>{
                "react::resilience warning [RateLimiter] Rate limit exceeded (capacity: 2, window: 60s)",
                "react::resilience info [RateLimiter] Waiting 50s for rate limit reset (attempt 1/3)",
            }));
  // At 60 s the window holds the calls made at 10 s and 60 s; at 70 s the 10 s call drops out, so
  // one slot frees.
  EXPECT_EQ(limiter.remaining(), 0u) << "the second and third calls are in the window";
  clock->advance(10s);
  EXPECT_EQ(limiter.remaining(), 1u);
}

// A zero capacity never frees a slot, so each wait only delays the refusal; the expected waits are
// 500 ms and then 1 s, twice the first, and a third "exceeded" line is logged before the refusal.
TEST(RateLimiter, CapacityZeroWaitsTwiceWithBackoffThenRefuses) {
  LogCapture log;
  auto clock = std::make_shared<ManualClock>();
  RateLimiter limiter(limit(0, 1500ms), clock);
  auto acquired = spawn_task(limiter.acquire());
  EXPECT_EQ(clock->advance_to_nearest(1), Clock::Duration(500ms));
  EXPECT_EQ(clock->advance_to_nearest(1), Clock::Duration(1s));
  EXPECT_TRUE(refused_as_rate_limited(acquired.get()));
  const std::string exceeded = "react::resilience warning [RateLimiter] Rate limit exceeded (capacity: 0, window: 1.5s)";
  EXPECT_EQ(log.lines("react::resilience"),
            (std::vector<std::string>{
                exceeded,
                "react::resilience info [RateLimiter] Waiting 500ms for rate limit reset (attempt 1/3)",
                exceeded,
                "react::resilience info [RateLimiter] Waiting 1s for rate limit reset (attempt 2/3)",
                exceeded,
            }));
}

// The copy's acquire uses the original's window, so the original reports 3 - 1 = 2 remaining.
TEST(RateLimiter, CopiesShareTheirWindow) {
  auto clock = std::make_shared<ManualClock>();
  RateLimiter limiter(limit(3), clock);
  RateLimiter copy = limiter;
  EXPECT_TRUE(run_task(copy.acquire()));
  EXPECT_EQ(limiter.remaining(), 2u);
}

// A breaker with max_failures 5 and a 30 s cool-down, driven by a string of actions:
// f/s record a failure/success, c/x check and expect permission/refusal, w waits 10 s.
struct BreakerCase {
  const char* name;
  // The breaker's threshold; the last table case uses 0 to test a breaker that refuses from the
  // start.
  std::uint64_t max_failures;
  const char* actions;
  // The breaker's state after every action has run.
  CircuitState end;
};

// Trace of the third case: five failures open the breaker at 0 s, checks at 0 s and 20 s are
// refused, and at 30 s the checks go pass, refuse, refuse, pass, refuse, refuse, pass. In the
// fourth case the failure at 20 s restarts the cool-down, so the check at 40 s is refused and the
// one at 50 s passes.
const BreakerCase kBreakerCases[] = {
    {"four failures stay closed, the fifth opens", 5, "ffffcfx", CircuitState::Open},
    {"a success resets the count", 5, "ffffsffffc", CircuitState::Closed},
    {"after the cool-down one check in three passes", 5, "fffffxwwxwcxxcxxc", CircuitState::HalfOpen},
    {"a failure while open restarts the cool-down", 5, "fffffwwfwwxwc", CircuitState::HalfOpen},
    {"a success while half open closes", 5, "fffffwwwcsffffc", CircuitState::Closed},
    {"a failure while half open reopens", 5, "fffffwwwcfxwwxwc", CircuitState::HalfOpen},
    {"successes while open change nothing", 5, "fffffswwwc", CircuitState::HalfOpen},
    {"a closed check at the threshold opens", 0, "xwwwc", CircuitState::HalfOpen},
};

TEST(CircuitBreaker, Transitions) {
  for (const auto& c : kBreakerCases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    CircuitBreaker breaker(c.max_failures, 30s, clock);
    // Letters outside the five listed match no case and do nothing; the trace records the index
    // and letter of each action so a failure points at the right one.
    for (const char* a = c.actions; *a; ++a) {
      SCOPED_TRACE(std::string("action ") + std::to_string(a - c.actions) + " '" + *a + "'");
      switch (*a) {
        case 'f': breaker.record_failure(); break;
        case 's': breaker.record_success(); break;
        case 'c': EXPECT_TRUE(breaker.check()); break;
        case 'x': EXPECT_FALSE(breaker.check()); break;
        case 'w': clock->advance(10s); break;
      }
    }
    EXPECT_EQ(breaker.state(), c.end);
  }
}

// Threshold 2: two failures open the breaker at 0 s, the check at 30 s moves it to half open, a
// failure reopens it, and after another 30 s one probe passes, the next is refused, and a success
// closes it with both counters back at 0.
TEST(CircuitBreaker, RecoveryResetsBothCountersAndLogsEachTurn) {
  LogCapture log;
  auto clock = std::make_shared<ManualClock>();
  CircuitBreaker breaker(2, 30s, clock);
  breaker.record_failure();
  breaker.record_failure();
  clock->advance(30s);
  EXPECT_TRUE(breaker.check());
  breaker.record_failure();
  clock->advance(30s);
  EXPECT_TRUE(breaker.check());
  EXPECT_FALSE(breaker.check());
  breaker.record_success();
  EXPECT_EQ(breaker.failure_count(), 0u);
  EXPECT_EQ(breaker.probe_counter(), 0u);
  EXPECT_EQ(log.lines("react::resilience"),
            (std::vector<std::string>{
                "react::resilience warning [CircuitBreaker] Failure threshold reached (2), opening circuit",
                "react::resilience info [CircuitBreaker] Cooldown elapsed, entering half-open state",
                "react::resilience warning [CircuitBreaker] Probe failed, reopening circuit",
                "react::resilience info [CircuitBreaker] Cooldown elapsed, entering half-open state",
                "react::resilience info [CircuitBreaker] Recovery successful, circuit closed",
            }));
}

// With a threshold of 0 the first check while closed refuses and logs "Too many failures"; opening
// through record_failure logs "Failure threshold reached" instead.
TEST(CircuitBreaker, ACheckAtTheThresholdWhileClosedLogsTooManyFailures) {
  LogCapture log;
  CircuitBreaker breaker(0, 30s, std::make_shared<ManualClock>());
  EXPECT_FALSE(breaker.check());
  EXPECT_EQ(log.lines("react::resilience"),
            std::vector<std::string>{"react::resilience warning [CircuitBreaker] Too many failures (0), opening circuit"});
}

// With neither limiter nor breaker, acquire and check always pass, failures are ignored, and
// describe prints None for both parts.
TEST(ReActResilience, WithoutLimiterOrBreakerEverythingPasses) {
  ReActResilience resilience;
  EXPECT_TRUE(run_task(resilience.acquire()));
  resilience.record_failure();
  EXPECT_TRUE(resilience.check_circuit());
  EXPECT_EQ(resilience.circuit_state(), std::nullopt);
  EXPECT_EQ(resilience.rate_limit_remaining(), std::nullopt);
  EXPECT_EQ(resilience.describe(), "circuit_state=None, rate_limit_remaining=None");
}

TEST(ReActResilience, CopiesShareTheBreakerAndDescribeIt) {
  auto clock = std::make_shared<ManualClock>();
  // The settings, limiter and breaker are given in that order. The breaker has threshold 1, so one
  // failure recorded on the copy opens the original's breaker; remaining stays 40 because nothing
  // was acquired.
  ReActResilience resilience{limit(40), RateLimiter(limit(40), clock), CircuitBreaker(1, 30s, clock)};
  EXPECT_EQ(resilience.describe(), "circuit_state=Some(Closed), rate_limit_remaining=Some(40)");
  ReActResilience copy = resilience;
  copy.record_failure();
  EXPECT_EQ(resilience.circuit_state(), CircuitState::Open);
  EXPECT_EQ(resilience.describe(), "circuit_state=Some(Open), rate_limit_remaining=Some(40)");
}

}  // namespace
}  // namespace velm::react::testing
