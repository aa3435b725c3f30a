// The Responses request: built from what the engine hands a vendor and written as the compact
// JSON body of the POST to "{base}/responses".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/json_writer.hpp"
#include "react/content.hpp"
#include "react/engine/react_session.hpp"
#include "react/llm/llm_request.hpp"
#include "react/llm/wire/responses/content_part.hpp"

namespace velm::react::llm::responses {

struct ResponsesInputItem {
  struct Message {
    std::string role;
    std::vector<ResponsesContentPart> content;
    friend bool operator==(const Message&, const Message&) = default;
  };
  struct FunctionCall {
    std::string call_id;
    std::string name;
    std::string arguments;  // JSON text
    friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
  };
  struct FunctionCallOutput {
    std::string call_id;
    std::string output;
    friend bool operator==(const FunctionCallOutput&, const FunctionCallOutput&) = default;
  };
  std::variant<Message, FunctionCall, FunctionCallOutput> value;
  friend bool operator==(const ResponsesInputItem&, const ResponsesInputItem&) = default;
};

struct ResponsesRequest {
  std::string model;
  std::optional<std::string> instructions;
  std::vector<ResponsesInputItem> input;
  std::optional<std::vector<Json>> tools;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<ReasoningEffort> reasoning_effort;  // written as "reasoning": {"effort": ...}
  std::optional<bool> stream;
  friend bool operator==(const ResponsesRequest&, const ResponsesRequest&) = default;
};

// The session's System messages, the persona and the context sections become the instructions
// (left out when only whitespace); the other messages become input items.
ResponsesRequest build_request(const std::optional<std::string>& persona, const LlmRequest& request,
                               std::span<const LlmMessage> messages, const ReactContext& context,
                               std::optional<bool> stream);

std::string write_responses_request(const ResponsesRequest& request);

std::vector<ResponsesContentPart> serialize_input_content(const Content& content);
// None for a binary part that has no Responses form.
std::optional<ResponsesContentPart> serialize_content_part(const ContentPart& part);

// Writes the member "content" holding the parts.
void write_content_list(JsonWriter& w, const std::vector<ResponsesContentPart>& parts);

}  // namespace velm::react::llm::responses
