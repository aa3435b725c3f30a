// One conversation entry, and the JSON form in which messages are saved to session files:
// an object whose single key names the alternative and holds the alternative's fields.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "react/content.hpp"

namespace velm::react {

// value holds exactly one message kind; equality compares which alternative is held, then its
// members.
struct LlmMessage {
  struct System {
    std::string content;
    friend bool operator==(const System&, const System&) = default;
  };
  // User alone holds Content rather than a std::string like the other kinds' content members.
  struct User {
    Content content;
    friend bool operator==(const User&, const User&) = default;
  };
  struct Assistant {
    std::string content;
    friend bool operator==(const Assistant&, const Assistant&) = default;
  };
  // args is Json, so the arguments keep their JSON shape instead of being held as text like
  // ResponsesItem::FunctionCall::arguments.
  struct AssistantToolCall {
    std::string tool_call_id;
    std::string name;
    Json args;
    friend bool operator==(const AssistantToolCall&, const AssistantToolCall&) = default;
  };
  // tool_call_id is the member ToolResult has in common with AssistantToolCall.
  struct ToolResult {
    std::string tool_call_id;
    std::string content;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  std::variant<System, User, Assistant, AssistantToolCall, ToolResult> value;

  // Copies the whole message, including any Json args.
  LlmMessage clone() const { return *this; }
  // Copies each message of the span into a new vector in order; an empty span gives an empty
  // vector.
  static std::vector<LlmMessage> to_vec(std::span<const LlmMessage> messages) {
    return {messages.begin(), messages.end()};
  }
  friend bool operator==(const LlmMessage&, const LlmMessage&) = default;
};

// Reads the JSON array of a session file's "messages"; the first bad element fails the list.
record::ReadResult<std::vector<LlmMessage>> read_messages(std::string_view json_text);
// Appends a message's JSON form.
void write_message(JsonWriter& w, const LlmMessage& message);

}  // namespace velm::react

namespace velm::record {

// These specs pass no Presence argument to field, unlike the Responses wire specs, which mark
// members Presence::Defaulted.
template <>
struct RecordSpec<react::LlmMessage::System> {
  static constexpr std::string_view name = "struct variant LlmMessage::System";
  static constexpr std::array members{field<&react::LlmMessage::System::content>("content")};
};

template <>
struct RecordSpec<react::LlmMessage::User> {
  static constexpr std::string_view name = "struct variant LlmMessage::User";
  static constexpr std::array members{field<&react::LlmMessage::User::content>("content")};
};

template <>
struct RecordSpec<react::LlmMessage::Assistant> {
  static constexpr std::string_view name = "struct variant LlmMessage::Assistant";
  static constexpr std::array members{field<&react::LlmMessage::Assistant::content>("content")};
};

template <>
struct RecordSpec<react::LlmMessage::AssistantToolCall> {
  using M = react::LlmMessage::AssistantToolCall;
  static constexpr std::string_view name = "struct variant LlmMessage::AssistantToolCall";
  static constexpr std::array members{field<&M::tool_call_id>("tool_call_id"), field<&M::name>("name"),
                                      field<&M::args>("args")};
};

template <>
struct RecordSpec<react::LlmMessage::ToolResult> {
  using M = react::LlmMessage::ToolResult;
  static constexpr std::string_view name = "struct variant LlmMessage::ToolResult";
  static constexpr std::array members{field<&M::tool_call_id>("tool_call_id"), field<&M::content>("content")};
};

// Externally tagged: {"System": {...}}.
template <>
struct Codec<react::LlmMessage> {
  // Defined in llm_message.cpp, where the single key is taken from that file's kNames.
  static void read(Reader& r, react::LlmMessage& out);
  static void write(JsonWriter& w, const react::LlmMessage& v);
};

}  // namespace velm::record
