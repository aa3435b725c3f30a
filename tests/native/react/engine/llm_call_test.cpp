/*
 * Tests the engine's LLM call: transient errors retried with doubling delays, the case-sensitive
 * rule for which errors are transient, the circuit breaker and rate limiter of ReActResilience,
 * the time limit around the whole call, and usage bookkeeping. Each test runs a Rig whose scripted
 * client answers with its Steps in order, and moves the shared ManualClock by hand so delays pass
 * without real waiting. Runs that must wait are started in the background with start(), and the
 * clock is advanced until their future is ready. The "react::engine" log lines show each attempt
 * and the clock time the engine measured.
 */
#include <gtest/gtest.h>

#include "engine_rig.hpp"

namespace velm::react::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// A step whose reply is an LLM HTTP error carrying the given message.
Step fails(std::string http_message) { return {LlmError{LlmError::Http{std::move(http_message)}}}; }
// A step whose reply is a plain answer with the given text.
Step ok(std::string text = "done") { return {answer(std::move(text))}; }

// The limiter allows capacity calls per window; the rate-limit test below shows 1 place giving "1
// LLM call per 60s". max_failures and max_retries set when the breaker opens and how many retries
// follow the first attempt.
ReActResilience resilience_with(const std::shared_ptr<ManualClock>& clock, std::uint32_t capacity,
                                std::uint64_t max_failures, std::uint32_t max_retries = 3) {
  RateLimitSettings settings;
  settings.capacity = capacity;
  settings.max_retries = max_retries;
  return {settings, RateLimiter(settings, clock), CircuitBreaker(max_failures, 30s, clock)};
}

// Delays double from 500 ms: after 500 ms and then 1 s, the third attempt succeeds. Scripted
// replies take no clock time, so each attempt logs 0ns and the total is 1.5 s.
TEST(LlmCall, TransientFailuresAreRetriedWithDoublingDelays) {
  Rig rig({fails("HTTP 429: slow down"), fails("HTTP 429: slow down"), ok()});
  auto running = rig.start();
  EXPECT_EQ(rig.clock->advance_to_nearest(2), Clock::Duration(500ms)) << "beside the call's own time limit";
  EXPECT_EQ(rig.clock->advance_to_nearest(2), Clock::Duration(1s));
  ASSERT_TRUE(running.get());
  EXPECT_EQ(rig.log.lines("react::engine"), (Lines{
                                                 "react::engine info [TIMING] call_llm attempt 0: 0ns",
                                                 "react::engine info [TIMING] call_llm retrying after 500ms delay",
                                                 "react::engine info [TIMING] call_llm attempt 1: 0ns",
                                                 "react::engine info [TIMING] call_llm retrying after 1000ms delay",
                                                 "react::engine info [TIMING] call_llm attempt 2: 0ns",
                                                 "react::engine info [TIMING] call_llm total (attempt 2): 1.5s",
                                             }));
}

// Three failures with the same two delays (1.5 s) use up the attempts, and only the last error,
// "three", is reported.
TEST(LlmCall, AttemptsUsedUpGiveTheLastError) {
  Rig rig({fails("HTTP 503: one"), fails("HTTP 503: two"), fails("HTTP 503: three")});
  auto running = rig.start();
  rig.clock->advance_to_nearest(2);
  rig.clock->advance_to_nearest(2);
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "LLM error: HTTP error: HTTP 503: three");
  EXPECT_EQ(rig.log.lines("react::engine").back(), "react::engine info [TIMING] call_llm total (max retries): 1.5s");
}

// An error is retried only when its debug text contains one of the listed phrases, matched by
// case: "rate limit" is retried, "Rate limit" is not, and "Connection refused" is not. Among HTTP
// codes, 429, 502 and 504 are retried but 500 is not; typed Timeout, RateLimited and ApiKeyMissing
// are never retried.
TEST(LlmCall, TheRetryRuleSearchesTheDebugTextCaseSensitively) {
  const struct {
    LlmError error;
    bool retried;
  } kCases[] = {
      {{LlmError::Http{"HTTP 429: x"}}, true},          {{LlmError::Http{"Too Many Requests"}}, true},
      {{LlmError::Http{"Rate limit"}}, false},          {{LlmError::Other{"hit a rate limit"}}, true},
      {{LlmError::Http{"read timeout"}}, true},         {{LlmError::Http{"operation timed out"}}, true},
      {{LlmError::Http{"connection refused"}}, true},   {{LlmError::Http{"Connection refused"}}, false},
      {{LlmError::Http{"service unavailable"}}, true},  {{LlmError::Http{"HTTP 502: x"}}, true},
      {{LlmError::Http{"HTTP 504: x"}}, true},          {{LlmError::Http{"HTTP 500: x"}}, false},
      {{LlmError::Parse{"error decoding response body"}}, false},
      {{LlmError::Timeout{}}, false},                   {{LlmError::RateLimited{}}, false},
      {{LlmError::ApiKeyMissing{}}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error.debug());
    std::vector<Step> script{{c.error}};
    // A retried error gets a success after it, so the run succeeds after a single 500 ms delay.
    if (c.retried) script.push_back(ok());
    Rig rig(script);
    auto running = rig.start();
    if (c.retried) rig.clock->advance_to_nearest(2);
    auto result = running.get();
    EXPECT_EQ(bool(result), c.retried);
    if (!c.retried) {
      EXPECT_EQ(result.error(), (ReactError{ReactError::Llm{c.error}}));
      EXPECT_EQ(rig.log.lines("react::engine").back().substr(0, 68),
                "react::engine info [TIMING] call_llm total (non-retry error): 0ns");
    }
  }
}

// With max_retries 0 the first failure ends the call with no delay: total 0ns, logged as max
// retries.
TEST(LlmCall, WithoutRetriesOneAttemptOnly) {
  auto clock = std::make_shared<ManualClock>();
  Rig rig({fails("HTTP 429: x")}, [&](ReActEngineBuilder& b) { b.resilience(resilience_with(clock, 40, 5, 0)); }, clock);
  ASSERT_FALSE(rig.run());
  EXPECT_EQ(rig.log.lines("react::engine").back(), "react::engine info [TIMING] call_llm total (max retries): 0ns");
}

// The first run uses three limiter places (40 - 3 = 37), and its final success resets the
// breaker's count to 0. The second run's HTTP 500 is not retried, so it adds exactly one failure.
TEST(LlmCall, FailuresAndSuccessesReachTheBreaker) {
  auto clock = std::make_shared<ManualClock>();
  const auto resilience = resilience_with(clock, 40, 10);
  Rig rig({fails("HTTP 429: x"), fails("HTTP 429: x"), ok(), fails("HTTP 500: x")},
          [&](ReActEngineBuilder& b) { b.resilience(resilience); }, clock);
  auto running = rig.start();
  clock->advance_to_nearest(2);
  clock->advance_to_nearest(2);
  ASSERT_TRUE(running.get());
  EXPECT_EQ(resilience.circuit_breaker->failure_count(), 0u);
  EXPECT_EQ(resilience.rate_limit_remaining(), 37u);
  ASSERT_FALSE(rig.run());
  EXPECT_EQ(resilience.circuit_breaker->failure_count(), 1u);
}

TEST(LlmCall, RefusalsEndTheCallWithoutAskingTheClient) {
  auto open_clock = std::make_shared<ManualClock>();
  // With max_failures 0 the breaker is open from the start, so the run fails without a single
  // scripted step.
  Rig breaker_open({}, [&](ReActEngineBuilder& b) { b.resilience(resilience_with(open_clock, 40, 0)); }, open_clock);
  auto result = breaker_open.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Resilience error: Circuit breaker is open");

  // A clock of its own: the first run's watchdog may still be leaving the other one.
  auto clock = std::make_shared<ManualClock>();
  // Capacity 0 leaves no place in any window. After the waits the limiter refuses, and since no
  // attempt was made, no [TIMING] line appears.
  Rig no_room({}, [&](ReActEngineBuilder& b) { b.resilience(resilience_with(clock, 0, 5)); }, clock);
  auto running = no_room.start();
  clock->advance_to_nearest(2);
  clock->advance_to_nearest(2);
  result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Resilience error: Rate limit exceeded");
  for (const auto& line : no_room.log.lines("react::engine")) EXPECT_EQ(line.find("[TIMING]"), std::string::npos) << line;
}

TEST(LlmCall, TheTimeLimitAbandonsASlowCall) {
  // Runs once with each way the scripted client can react to being cancelled.
  for (const bool answers_cancel : {false, true}) {
    SCOPED_TRACE(answers_cancel ? "the client answers the cancellation with an error" : "the client's wait throws");
    auto clock = std::make_shared<ManualClock>();
    const auto resilience = resilience_with(clock, 40, 1);
    Rig rig({Step{answer("late"), 3s, answers_cancel}}, [&](ReActEngineBuilder& b) { b.timeout(1).resilience(resilience); },
            clock);
    auto running = rig.start();
    // Two timers are pending: the engine's 1 s limit and the client's 3 s reply delay.
    EXPECT_EQ(clock->pending(2), (std::vector<Clock::Duration>{1s, 3s}));
    clock->advance(1s);
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (ReactError{ReactError::Timeout{"LLM prediction timed out"}}));
    EXPECT_EQ(result.error().display(), "Engine timeout: LLM prediction timed out");
    for (const auto& line : rig.log.lines("react::engine")) EXPECT_EQ(line.find("[TIMING]"), std::string::npos) << line;
    // A call ended by the time limit is not counted as a failure by the breaker.
    EXPECT_EQ(resilience.circuit_breaker->failure_count(), 0u);
    // A live 3 s wait would show 2 s left after 1 s has passed; its absence means the wait was
    // cancelled, not left to run.
    for (Clock::Duration ahead : clock->pending(0)) EXPECT_NE(ahead, Clock::Duration(2s)) << "the client's wait was cancelled";
  }
}

TEST(LlmCall, ATimeLimitThatPassesInTheRateLimitersWaitSaysSo) {
  auto clock = std::make_shared<ManualClock>();
  const auto resilience = resilience_with(clock, 1, 5);
  // Capacity 1 is used up here, so the run must wait the 60 s window before it can call.
  ASSERT_TRUE(run_task(resilience.acquire())) << "an earlier call takes the window's only place";
  Rig rig({}, [&](ReActEngineBuilder& b) { b.timeout(1).resilience(resilience); }, clock);
  auto running = rig.start();
  // The 1 s time limit and the limiter's 60 s wait; the limit fires first, and the error names the
  // rate-limit wait.
  EXPECT_EQ(clock->pending(2), (std::vector<Clock::Duration>{1s, 60s}));
  clock->advance(1s);
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Engine timeout: LLM prediction timed out (the run waited for the rate limit: 1 LLM call per 60s)");
  EXPECT_TRUE(rig.script->calls().empty()) << "no request went out";
}

// The second attempt fails at 500 ms. Its 1 s retry delay would outlast the 500 ms left of the 1 s
// limit, so the pending timers are {500ms, 1s} and the limit ends the run.
TEST(LlmCall, TheTimeLimitAlsoEndsARetryDelay) {
  Rig rig({fails("HTTP 429: x"), fails("HTTP 429: x")}, [](ReActEngineBuilder& b) { b.timeout(1); });
  auto running = rig.start();
  EXPECT_EQ(rig.clock->advance_to_nearest(2), Clock::Duration(500ms));
  EXPECT_EQ(rig.clock->pending(2), (std::vector<Clock::Duration>{500ms, 1s}));
  rig.clock->advance(500ms);
  auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Engine timeout: LLM prediction timed out");
}

// The total is computed as prompt plus completion: the chat reply's reported 99 gives 10+5=15, and
// the responses usage gives 7+3=10. llm_call_count grows only on replies that carry usage, so
// three runs give 2.
TEST(LlmCall, UsageOfTheLatestReplyIsKept) {
  oc::Usage usage{10, 5, 99, std::nullopt};
  rs::ResponsesUsage r_usage{7, std::nullopt, 3, std::nullopt, 0};
  Rig rig({Step{chat({choice("a")}, usage)}, Step{answer("b")}, Step{responses({output_text({"c"})}, r_usage)}});
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(rig.engine->usage(), (TokenUsage{10, 5, 15}));
  EXPECT_EQ(rig.engine->llm_call_count(), 1u);
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(rig.engine->usage(), (TokenUsage{10, 5, 15})) << "a reply without usage changes nothing";
  ASSERT_TRUE(rig.run());
  EXPECT_EQ(rig.engine->usage(), (TokenUsage{7, 3, 10}));
  EXPECT_EQ(rig.engine->llm_call_count(), 2u);
}

// Handing resilience to the builder logs its state at debug: the breaker is closed and all 40
// places are free.
TEST(LlmCall, TheBuilderDescribesTheResilienceItIsGiven) {
  LogCapture log;
  ReActEngineBuilder().resilience(resilience_with(std::make_shared<ManualClock>(), 40, 5));
  EXPECT_EQ(log.lines("react::engine"),
            Lines{"react::engine debug [ReActEngine] Resilience enabled: circuit_state=Some(Closed), "
                  "rate_limit_remaining=Some(40)"});
}

}  // namespace
}  // namespace velm::react::testing
