// Scripted replies of the stand-in service, shaped like OpenAI's.
#pragma once

#include <string>

#include "common/json.hpp"

namespace velm::react::llm::providers::testing {

// A finished chat completion with one choice whose message holds the given content; its usage of 3
// prompt and 5 completion tokens (8 in total) is what the tests expect as "usage:3/5/8".
inline Json chat_reply(const std::string& content) {
  return {{"id", "chatcmpl-1"},
          {"object", "chat.completion"},
          {"created", 1700000000},
          {"model", "m"},
          {"choices", Json::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", content}}},
                                    {"finish_reason", "stop"}}})},
          {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 5}, {"total_tokens", 8}}}};
}

// One streamed chat chunk carrying the given delta; finish_reason stays JSON null unless a reason
// such as "stop" is passed.
inline Json chat_chunk(const Json& delta, const Json& finish_reason = nullptr) {
  return {{"id", "chatcmpl-1"},
          {"object", "chat.completion.chunk"},
          {"created", 1700000000},
          {"model", "m"},
          {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish_reason}}})}};
}

// A chat chunk with no choices and only usage, the total being the sum, for example 2 and 4 give
// 6.
inline Json usage_chunk(int prompt, int completion) {
  return {{"id", "chatcmpl-1"},
          {"object", "chat.completion.chunk"},
          {"created", 1700000000},
          {"model", "m"},
          {"choices", Json::array()},
          {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion}}}};
}

// A Responses reply with a single assistant message holding the text, usage 3/5/8, and the given
// status, so the same shape serves completed, incomplete and failed replies.
inline Json responses_reply(const std::string& text, const std::string& status = "completed") {
  return {{"id", "resp_1"},
          {"object", "response"},
          {"created_at", 1700000000},
          {"status", status},
          {"model", "m"},
          {"output", Json::array({{{"type", "message"},
                                   {"id", "msg_1"},
                                   {"role", "assistant"},
                                   {"content", Json::array({{{"type", "output_text"}, {"text", text}, {"annotations", Json::array()}}})}}})},
          {"usage", {{"input_tokens", 3}, {"output_tokens", 5}, {"total_tokens", 8}}}};
}

// One Responses stream event of the given type with its members.
inline Json event(const std::string& type, Json members = Json::object()) {
  // The type is set last, so it overrides any "type" already among the members.
  members["type"] = type;
  return members;
}

// The closing event is named after the status, for example "response.failed", and carries a full
// reply with empty text and that status, which gives the stream its final usage.
inline Json completed_event(const std::string& status = "completed") {
  return event("response." + status, {{"response", responses_reply("", status)}});
}

}  // namespace velm::react::llm::providers::testing
