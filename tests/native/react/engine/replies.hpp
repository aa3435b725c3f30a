// Short ways to write the LLM replies and stream items a script hands out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "react/llm/llm_response.hpp"
#include "react/llm/stream_token.hpp"

namespace velm::react::testing {

namespace oc = llm::chat;
namespace rs = llm::responses;

// One tool call for choice(); name and arguments are optional so a reply can leave either out.
struct Call {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

// Builds one assistant choice; tool_calls is emplaced only when calls is non-empty, so a choice
// without calls leaves it unset rather than holding an empty list, and each call gets type
// "function".
inline oc::Choice choice(std::optional<std::string> content, std::vector<Call> calls = {},
                         std::optional<std::string> finish_reason = "stop") {
  oc::Choice c;
  c.message.role = "assistant";
  c.message.content = std::move(content);
  if (!calls.empty()) {
    c.message.tool_calls.emplace();
    for (auto& call : calls) c.message.tool_calls->push_back({call.id, "function", {call.name, call.arguments}});
  }
  c.finish_reason = std::move(finish_reason);
  return c;
}

// Every reply carries the same id, object and model strings; usage stays absent unless given.
inline llm::LlmResponse chat(std::vector<oc::Choice> choices, std::optional<oc::Usage> usage = std::nullopt) {
  oc::ChatCompletionResponse reply;
  reply.id = "chatcmpl-1";
  reply.object = "chat.completion";
  reply.model = "m";
  reply.choices = std::move(choices);
  reply.usage = std::move(usage);
  return {std::move(reply)};
}

// One choice: text with finish reason "stop".
inline llm::LlmResponse answer(std::string content) { return chat({choice(std::move(content))}); }

// One choice asking for the calls, finish reason "tool_calls".
inline llm::LlmResponse calls(std::vector<Call> calls) {
  // Content is nullopt, so the message carries calls and no text.
  return chat({choice(std::nullopt, std::move(calls), "tool_calls")});
}

// One assistant message with one output text part per entry, in order; every such item uses the id
// "msg_1".
inline rs::ResponsesItem output_text(std::vector<std::string> texts) {
  rs::ResponsesItem::Message message{"msg_1", "assistant", {}};
  for (auto& text : texts) message.content.push_back({rs::ResponsesContentPart::OutputText{std::move(text), {}}});
  return {std::move(message)};
}

// An assistant message whose only part is a refusal.
inline rs::ResponsesItem refusal(std::string text) {
  return {rs::ResponsesItem::Message{"msg_1", "assistant", {{rs::ResponsesContentPart::Refusal{std::move(text)}}}}};
}

inline rs::ResponsesItem function_call(std::string call_id, std::string name, std::string arguments) {
  // The item id is always "fc_1"; call_id is the value that results are matched against.
  return {rs::ResponsesItem::FunctionCall{"fc_1", std::move(call_id), std::move(name), std::move(arguments)}};
}

// A reply in Responses form with status "completed" and fixed id and model; usage stays absent
// unless given.
inline llm::LlmResponse responses(std::vector<rs::ResponsesItem> output,
                                  std::optional<rs::ResponsesUsage> usage = std::nullopt) {
  rs::ResponsesResponse reply;
  reply.id = "resp_1";
  reply.object = "response";
  reply.status = "completed";
  reply.model = "m";
  reply.output = std::move(output);
  reply.usage = std::move(usage);
  return {std::move(reply)};
}

inline llm::StreamItem text_token(std::string text) { return llm::StreamToken{llm::StreamToken::Text{std::move(text)}}; }
// Takes the id before the name, while ToolCall is built with the name first; a nullopt id gives a
// call that arrives without any id.
inline llm::StreamItem call_token(std::optional<std::string> id, std::string name, Json args) {
  return llm::StreamToken{llm::StreamToken::ToolCall{std::move(name), std::move(id), std::move(args)}};
}
// A Done token, which ends the reply it belongs to.
inline llm::StreamItem done_token() { return llm::StreamToken{llm::StreamToken::Done{}}; }

}  // namespace velm::react::testing
