// The records of one streamed chat-completions payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/record.hpp"
#include "react/llm/wire/chat/logprobs.hpp"
#include "react/llm/wire/chat/usage.hpp"

namespace velm::react::llm::chat {

// Both members are marked Optional in the spec below, so a delta carrying either, both or neither
// of them decodes.
struct FunctionCallDelta {
  std::optional<std::string> name;
  std::optional<std::string> arguments;  // the next fragment of the arguments' JSON text
  friend bool operator==(const FunctionCallDelta&, const FunctionCallDelta&) = default;
};

// Every member is optional, so a single chunk may carry only part of a call, such as just its
// index and an arguments fragment.
struct ToolCallDelta {
  std::optional<std::uint32_t> index;  // joins the pieces of one call
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<FunctionCallDelta> function;
  friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};

// One choice's increment of the assistant message. reasoning_content is a member separate from
// content, and tool_calls holds a list of partial calls, while function_call holds a single one.
struct Delta {
  std::optional<std::string> role;
  std::optional<std::string> content;
  std::optional<std::vector<ToolCallDelta>> tool_calls;
  std::optional<FunctionCallDelta> function_call;
  std::optional<std::string> reasoning_content;
  friend bool operator==(const Delta&, const Delta&) = default;
};

// index and delta have no Presence argument in the spec, unlike finish_reason and logprobs, which
// are marked Optional; index defaults to 0 in the struct.
struct ChunkChoice {
  std::uint32_t index = 0;
  Delta delta;
  std::optional<std::string> finish_reason;
  std::optional<LogProbs> logprobs;
  friend bool operator==(const ChunkChoice&, const ChunkChoice&) = default;
};

// One streamed payload as decoded. Each choice carries its own index, and usage is the only member
// read with Presence::Defaulted rather than Optional or no Presence argument.
struct ChatCompletionChunk {
  std::string id;
  std::string object;
  std::uint64_t created = 0;
  std::string model;
  std::vector<ChunkChoice> choices;
  std::optional<Usage> usage;
  friend bool operator==(const ChatCompletionChunk&, const ChatCompletionChunk&) = default;
};

}  // namespace velm::react::llm::chat

namespace velm::record {

template <>
struct RecordSpec<react::llm::chat::FunctionCallDelta> {
  using R = react::llm::chat::FunctionCallDelta;
  static constexpr std::string_view name = "struct FunctionCallDelta";
  static constexpr std::array members{field<&R::name>("name", Presence::Optional),
                                      field<&R::arguments>("arguments", Presence::Optional)};
};

// The spec lists each member of ToolCallDelta as Optional, matching the std::optional members
// above.
template <>
struct RecordSpec<react::llm::chat::ToolCallDelta> {
  using R = react::llm::chat::ToolCallDelta;
  static constexpr std::string_view name = "struct ToolCallDelta";
  static constexpr std::array members{
      field<&R::index>("index", Presence::Optional),
      field<&R::id>("id", Presence::Optional),
      field<&R::type>("type", Presence::Optional),
      field<&R::function>("function", Presence::Optional),
  };
};

template <>
struct RecordSpec<react::llm::chat::Delta> {
  using R = react::llm::chat::Delta;
  static constexpr std::string_view name = "struct Delta";
  static constexpr std::array members{
      field<&R::role>("role", Presence::Optional),
      field<&R::content>("content", Presence::Optional),
      field<&R::tool_calls>("tool_calls", Presence::Optional),
      field<&R::function_call>("function_call", Presence::Optional),
      field<&R::reasoning_content>("reasoning_content", Presence::Optional),
  };
};

template <>
struct RecordSpec<react::llm::chat::ChunkChoice> {
  using R = react::llm::chat::ChunkChoice;
  static constexpr std::string_view name = "struct ChunkChoice";
  static constexpr std::array members{
      field<&R::index>("index"),
      field<&R::delta>("delta"),
      field<&R::finish_reason>("finish_reason", Presence::Optional),
      field<&R::logprobs>("logprobs", Presence::Optional),
  };
};

// The five members id, object, created, model and choices take no Presence argument, while usage
// alone is Defaulted; a change to these markings changes which payloads the record reader accepts.
template <>
struct RecordSpec<react::llm::chat::ChatCompletionChunk> {
  using R = react::llm::chat::ChatCompletionChunk;
  static constexpr std::string_view name = "struct ChatCompletionChunk";
  static constexpr std::array members{
      field<&R::id>("id"),
      field<&R::object>("object"),
      field<&R::created>("created"),
      field<&R::model>("model"),
      field<&R::choices>("choices"),
      field<&R::usage>("usage", Presence::Defaulted),
  };
};

}  // namespace velm::record
