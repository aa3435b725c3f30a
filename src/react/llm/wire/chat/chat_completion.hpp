// The records of a non-streamed chat-completions reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "react/error.hpp"
#include "react/llm/wire/chat/logprobs.hpp"
#include "react/llm/wire/chat/usage.hpp"

namespace velm::react::llm::chat {

// Both members are Optional in the spec, so a call that carries only a name, or only argument
// text, still reads.
struct FunctionCall {
  std::optional<std::string> name;
  std::optional<std::string> arguments;  // JSON text, kept unparsed
  friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
};

// One entry of a message's tool_calls: id and function must be present, while type may be left
// out.
struct ToolCall {
  std::string id;
  std::string type = "function";  // OpenAI-compatible servers may leave it out
  FunctionCall function;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// Only role is required, and every other named member may be missing. Because extra takes part in
// the defaulted ==, two messages that differ only in an unnamed member compare unequal.
struct ChatMessage {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<FunctionCall> function_call;
  std::optional<std::string> reasoning_content;
  Json extra = Json::object();  // every other member, written back after the named ones
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// vLLM-style servers send the matched stop token id, others the matched stop string.
using StopReason = std::variant<std::uint32_t, std::string>;

// One alternative of the reply, in which index and message are required.
struct Choice {
  std::uint32_t index = 0;
  ChatMessage message;
  std::optional<std::string> finish_reason;
  // Read and written by the hand-written Codec for StopReason, since its JSON may be a number or a
  // string.
  std::optional<StopReason> stop_reason;
  std::optional<LogProbs> logprobs;
  friend bool operator==(const Choice&, const Choice&) = default;
};

// The whole reply body as read_chat_reply returns it. id, object, created, model and choices are
// required, and the rest may be missing.
struct ChatCompletionResponse {
  std::string id;
  std::string object;
  std::uint64_t created = 0;
  std::string model;
  std::vector<Choice> choices;
  std::optional<Usage> usage;
  std::optional<std::string> system_fingerprint;
  // Kept as untyped JSON, so whatever the server puts there is held without a record shape.
  std::optional<Json> nvext;
  friend bool operator==(const ChatCompletionResponse&, const ChatCompletionResponse&) = default;
};

// Reads a reply body; any failure is the client's decode error, "error decoding response body".
Result<ChatCompletionResponse, LlmError> read_chat_reply(std::string_view body);

}  // namespace velm::react::llm::chat

namespace velm::record {

// Each RecordSpec gives a record's label and, for each member, its JSON key and whether it may be
// absent. Members listed without a Presence are required.
template <>
struct RecordSpec<react::llm::chat::FunctionCall> {
  using R = react::llm::chat::FunctionCall;
  static constexpr std::string_view name = "struct FunctionCall";
  static constexpr std::array members{field<&R::name>("name", Presence::Optional),
                                      field<&R::arguments>("arguments", Presence::Optional)};
};

template <>
struct RecordSpec<react::llm::chat::ToolCall> {
  using R = react::llm::chat::ToolCall;
  static constexpr std::string_view name = "struct ToolCall";
  // Defaulted lets a tool call without "type" read, keeping the member's initial value.
  static constexpr std::array members{field<&R::id>("id"), field<&R::type>("type", Presence::Defaulted),
                                      field<&R::function>("function")};
};

template <>
struct RecordSpec<react::llm::chat::ChatMessage> {
  using R = react::llm::chat::ChatMessage;
  static constexpr std::string_view name = "struct ChatMessage";
  static constexpr bool objects_only = true;
  // Keys other than the five listed go to extra, so additional message fields from a server
  // survive a read and a later write.
  static constexpr auto extra = &R::extra;
  static constexpr std::array members{
      field<&R::role>("role"),
      field<&R::content>("content", Presence::Optional),
      field<&R::tool_calls>("tool_calls", Presence::Optional),
      field<&R::function_call>("function_call", Presence::Optional),
      field<&R::reasoning_content>("reasoning_content", Presence::Optional),
  };
};

// StopReason is a variant rather than a record, so it has its own read and write instead of a
// RecordSpec.
template <>
struct Codec<react::llm::chat::StopReason> {
  static void read(Reader& r, react::llm::chat::StopReason& out);
  static void write(JsonWriter& w, const react::llm::chat::StopReason& v);
};

template <>
struct RecordSpec<react::llm::chat::Choice> {
  using R = react::llm::chat::Choice;
  static constexpr std::string_view name = "struct Choice";
  static constexpr std::array members{
      field<&R::index>("index"),
      field<&R::message>("message"),
      field<&R::finish_reason>("finish_reason", Presence::Optional),
      field<&R::stop_reason>("stop_reason", Presence::Optional),
      field<&R::logprobs>("logprobs", Presence::Optional),
  };
};

template <>
struct RecordSpec<react::llm::chat::ChatCompletionResponse> {
  using R = react::llm::chat::ChatCompletionResponse;
  static constexpr std::string_view name = "struct ChatCompletionResponse";
  static constexpr std::array members{
      field<&R::id>("id"),
      field<&R::object>("object"),
      field<&R::created>("created"),
      field<&R::model>("model"),
      field<&R::choices>("choices"),
      field<&R::usage>("usage", Presence::Optional),
      field<&R::system_fingerprint>("system_fingerprint", Presence::Optional),
      field<&R::nvext>("nvext", Presence::Defaulted),
  };
};

}  // namespace velm::record
