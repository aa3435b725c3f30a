/*
 * Builds the LLM time-out error. When the run was still waiting on the limiter, the limit's
 * capacity and window are appended, and a capacity of 1 drops the plural "s".
 */
#include "react/engine/llm_timeout.hpp"

#include <fmt/format.h>

#include "react/engine/duration_text.hpp"

namespace velm::react {

ReactError llm_timeout(const ReActResilience* waited_on) {
  std::string text = "LLM prediction timed out";
  if (waited_on != nullptr) {
    const RateLimitSettings& limit = waited_on->settings;
    text += fmt::format(" (the run waited for the rate limit: {} LLM call{} per {})", limit.capacity,
                        limit.capacity == 1 ? "" : "s", duration_text(limit.window));
  }
  return ReactError{ReactError::Timeout{std::move(text)}};
}

}  // namespace velm::react
