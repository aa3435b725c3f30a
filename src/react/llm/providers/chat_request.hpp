// The chat-completions request: built from what the engine hands a vendor, and written as the
// compact JSON body of the POST. One record serves the three chat vendors; they differ only in
// which sampling fields they fill (NVIDIA also sends top_p and top_k).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "react/content.hpp"
#include "react/engine/react_session.hpp"
#include "react/llm/llm_request.hpp"

namespace velm::react::llm::providers {

struct ToolCallJson {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text; the call's "type" is always "function"
  friend bool operator==(const ToolCallJson&, const ToolCallJson&) = default;
};

struct OpenRouterMessageJson {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::optional<Json> content;
  std::optional<std::string> tool_call_id;
  std::optional<std::vector<ToolCallJson>> tool_calls;
  friend bool operator==(const OpenRouterMessageJson&, const OpenRouterMessageJson&) = default;
};

struct ChatRequest {
  std::string model;
  std::vector<OpenRouterMessageJson> messages;
  std::optional<std::vector<Json>> tools;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> top_k;
  std::optional<std::uint32_t> max_tokens;
  std::optional<ReasoningEffort> reasoning_effort;
  std::optional<bool> stream;
  friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

enum class SamplingFields { Temperature, TemperatureTopPTopK };

// The system message (persona and context sections) first, then one message per session entry;
// an empty session sends the request's input as the user message.
ChatRequest convert_request(SamplingFields sampling, const std::optional<std::string>& persona,
                            const LlmRequest& request, std::span<const LlmMessage> messages,
                            const ReactContext& context);

// Compact JSON; absent optional members are left out.
std::string write_chat_request(const ChatRequest& request);

// A message's "content": a list of parts, or text that holds the JSON of parts, becomes an array
// of part objects; any other text stays a string.
Json serialize_content(const Content& content);
Json serialize_part(const ContentPart& part);

// The arguments of a tool call as sent back to the service: an object's compact text, else "{}".
std::string arguments_text(const Json& args);

std::string_view reasoning_effort_text(ReasoningEffort effort);

}  // namespace velm::react::llm::providers
