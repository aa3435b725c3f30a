// The per-call settings handed to an LLM client: the task and the sampling settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "react/content.hpp"

namespace velm::react::llm {

enum class ReasoningEffort { Low, Medium, High };

// ASCII letters compare without case; every other text, the empty one included, is Medium.
inline ReasoningEffort reasoning_effort_from_str(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "low") return ReasoningEffort::Low;
  if (lower == "high") return ReasoningEffort::High;
  return ReasoningEffort::Medium;
}

struct LlmRequest {
  Content input;
  std::string model;  // empty: the client's own model
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> top_k;
  std::optional<std::uint32_t> max_tokens;
  bool api_mode = false;  // set: the Responses wire format; clear: chat completions
  std::optional<ReasoningEffort> reasoning_effort;
  friend bool operator==(const LlmRequest&, const LlmRequest&) = default;
};

}  // namespace velm::react::llm
