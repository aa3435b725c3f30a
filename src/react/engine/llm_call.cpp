// The blocking loop's LLM call: resilience checks, retries of transient failures with a
// doubling delay, one time limit over all of it, and the [TIMING] lines.
#include <array>
#include <string_view>

#include "logging/log.hpp"
#include "react/engine/duration_text.hpp"
#include "react/engine/engine.hpp"
#include "react/engine/llm_timeout.hpp"

namespace velm::react {

namespace {

constexpr const char* kTarget = "react::engine";
constexpr std::uint32_t kDefaultAttempts = 3;

// Searched in the error's debug text, case-sensitively.
constexpr std::array<std::string_view, 10> kRetryMarks{"429",       "Too Many Requests",  "rate limit",
                                                       "timeout",   "timed out",          "connection refused",
                                                       "service unavailable", "502", "503", "504"};

bool is_retryable(const LlmError& error) {
  const std::string text = error.debug();
  for (std::string_view mark : kRetryMarks) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

// 500 ms shifted left by the attempt number, capped at the longest wait the clock can express
// (reached from the 35th attempt on, some centuries).
std::chrono::milliseconds retry_delay(std::uint32_t attempt) {
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::Duration::max());
  if (attempt >= 34) return kLongest;
  return std::chrono::milliseconds(std::int64_t{500} << attempt);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> reply_usage(const llm::LlmResponse& reply) {
  if (const auto* chat = std::get_if<0>(&reply.value)) {
    if (chat->usage) return std::pair{chat->usage->prompt_tokens, chat->usage->completion_tokens};
  } else if (const auto& usage = std::get<1>(reply.value).usage) {
    return std::pair{usage->input_tokens, usage->output_tokens};
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<Result<llm::LlmResponse, ReactError>> ReActEngine::call_llm(const std::optional<std::string>& persona,
                                                                           const llm::LlmRequest& request,
                                                                           const ReactSession& session,
                                                                           const ReactContext& context,
                                                                           CallWatch& watch) {
  watch.arm();
  std::optional<Result<llm::LlmResponse, ReactError>> outcome;
  bool waiting_for_rate_limit = false;
  try {
    outcome.emplace(co_await attempt_llm(persona, request, session, context, waiting_for_rate_limit));
  } catch (const boost::system::system_error&) {
    if (!watch.fired()) throw;
  }
  watch.disarm();
  // Once the watchdog has fired the time limit decides, whatever the client made of its
  // cancellation (an HTTP client ends the request with an error of its own).
  if (!watch.fired()) co_return std::move(*outcome);
  // The watchdog's cancellation must not reach the run's later waits.
  co_await asio::this_coro::reset_cancellation_state();
  co_return err(llm_timeout(waiting_for_rate_limit ? &*parts_.resilience : nullptr));
}

asio::awaitable<Result<llm::LlmResponse, ReactError>> ReActEngine::attempt_llm(
    const std::optional<std::string>& persona, const llm::LlmRequest& request, const ReactSession& session,
    const ReactContext& context, bool& waiting_for_rate_limit) {
  const Clock::TimePoint call_start = parts_.clock->now();
  const std::uint32_t attempt_limit = parts_.resilience ? parts_.resilience->settings.max_retries : kDefaultAttempts;
  for (std::uint32_t attempt = 0;;) {
    const Clock::TimePoint attempt_start = parts_.clock->now();
    if (parts_.resilience) {
      waiting_for_rate_limit = true;
      auto admitted = co_await parts_.resilience->acquire();
      waiting_for_rate_limit = false;
      if (!admitted) co_return err(ReactError{ReactError::Resilience{std::move(admitted).error()}});
      if (auto allowed = parts_.resilience->check_circuit(); !allowed) {
        co_return err(ReactError{ReactError::Resilience{std::move(allowed).error()}});
      }
    }
    auto reply = co_await parts_.llm->complete(persona, request, session, context);
    // A call cut short by cancellation (the run's own, or its time limit) is abandoned where it
    // stands: it says nothing about the service, and a run cancelled by its caller must not
    // open the breaker.
    if (!reply) {
      const asio::cancellation_state cancel_state = co_await asio::this_coro::cancellation_state;
      if (cancel_state.cancelled() != asio::cancellation_type::none) {
        co_return err(ReactError{ReactError::Llm{std::move(reply).error()}});
      }
    }
    VELM_INFO(kTarget, "[TIMING] call_llm attempt {}: {}", attempt, duration_text(parts_.clock->elapsed_since(attempt_start)));
    if (reply) {
      if (parts_.resilience) parts_.resilience->record_success();
      if (auto usage = reply_usage(*reply)) record_usage(usage->first, usage->second);
      VELM_INFO(kTarget, "[TIMING] call_llm total (attempt {}): {}", attempt,
                duration_text(parts_.clock->elapsed_since(call_start)));
      co_return std::move(*reply);
    }
    if (parts_.resilience) parts_.resilience->record_failure();
    if (!is_retryable(reply.error())) {
      VELM_INFO(kTarget, "[TIMING] call_llm total (non-retry error): {}", duration_text(parts_.clock->elapsed_since(call_start)));
      co_return err(ReactError{ReactError::Llm{std::move(reply).error()}});
    }
    const std::chrono::milliseconds delay = retry_delay(attempt++);
    if (attempt >= attempt_limit) {
      VELM_INFO(kTarget, "[TIMING] call_llm total (max retries): {}", duration_text(parts_.clock->elapsed_since(call_start)));
      co_return err(ReactError{ReactError::Llm{std::move(reply).error()}});
    }
    VELM_INFO(kTarget, "[TIMING] call_llm retrying after {}ms delay", delay.count());
    co_await parts_.clock->sleep_for(delay);
  }
}

}  // namespace velm::react
