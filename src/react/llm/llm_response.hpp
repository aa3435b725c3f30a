// The reply of one non-streamed LLM call, kept in the vendor's own wire form.
#pragma once

#include <string>
#include <variant>

#include "react/llm/wire/chat/chat_completion.hpp"
#include "react/llm/wire/responses/response.hpp"

namespace velm::react::llm {

struct LlmResponse {
  // Alternatives `OpenAI` (chat completions) and `Responses`.
  std::variant<chat::ChatCompletionResponse, responses::ResponsesResponse> value;

  // Appends compact JSON: {"OpenAI": reply} or {"Responses": reply}, every record in its
  // declared member order, absent optional members as null.
  void serialize(std::string& out) const;
  friend bool operator==(const LlmResponse&, const LlmResponse&) = default;
};

}  // namespace velm::react::llm
