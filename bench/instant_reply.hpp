// A chat reply made in place, as a client that answers at once hands it out: text, or one
// tool call, with a small usage record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "react/llm/llm_response.hpp"

namespace velm::bench {

inline react::llm::LlmResponse instant_reply(std::optional<std::string> content,
                                             std::optional<react::llm::chat::ToolCall> call) {
  namespace oc = react::llm::chat;
  oc::Choice choice;
  choice.message.role = "assistant";
  choice.message.content = std::move(content);
  if (call) choice.message.tool_calls = std::vector<oc::ToolCall>{*call};
  choice.finish_reason = call ? "tool_calls" : "stop";
  oc::ChatCompletionResponse response;
  response.choices.push_back(std::move(choice));
  response.usage = oc::Usage{12, 3, 15, std::nullopt};
  return {std::move(response)};
}

}  // namespace velm::bench
