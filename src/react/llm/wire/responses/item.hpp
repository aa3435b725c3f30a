// Output items of a Responses reply: messages, function calls and their results, reasoning
// summaries, tool-call records, and `Other` for kinds this system does not know.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "common/record.hpp"
#include "react/llm/wire/responses/content_part.hpp"

namespace velm::react::llm::responses {

// One entry of a Reasoning item's summary list; only its text is held, so two summaries compare
// equal exactly when their text does.
struct ResponsesReasoningSummary {
  std::string text;
  friend bool operator==(const ResponsesReasoningSummary&, const ResponsesReasoningSummary&) = default;
};

// Holds exactly one item kind in value; the defaulted equality is true only when both items hold
// the same alternative and that alternative's members are equal, so a Message never equals a
// FunctionCall.
struct ResponsesItem {
  struct Message {
    std::string id;
    std::string role;
    std::vector<ResponsesContentPart> content;
    friend bool operator==(const Message&, const Message&) = default;
  };
  // Keeps id and call_id apart: FunctionCallOutput carries only call_id, so call_id is the member
  // the two kinds have in common.
  struct FunctionCall {
    std::string id;
    std::string call_id;
    std::string name;
    std::string arguments;  // the service's text, not parsed here
    friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
  };
  struct FunctionCallOutput {
    std::string call_id;
    std::string output;
    friend bool operator==(const FunctionCallOutput&, const FunctionCallOutput&) = default;
  };
  // Only the summary list is held, in the order its entries were read.
  struct Reasoning {
    std::vector<ResponsesReasoningSummary> summary;
    friend bool operator==(const Reasoning&, const Reasoning&) = default;
  };
  // WebSearchCall, FileSearchCall and ComputerCall each hold nothing but id, so these records keep
  // no detail of the call itself.
  struct WebSearchCall {
    std::string id;
    friend bool operator==(const WebSearchCall&, const WebSearchCall&) = default;
  };
  struct FileSearchCall {
    std::string id;
    friend bool operator==(const FileSearchCall&, const FileSearchCall&) = default;
  };
  struct ComputerCall {
    std::string id;
    friend bool operator==(const ComputerCall&, const ComputerCall&) = default;
  };
  // Has no members, so any two Other values are equal and nothing of the item it stands for is
  // held.
  struct Other {
    friend bool operator==(const Other&, const Other&) = default;
  };
  // The first seven alternatives are in the same order as the tags in TaggedSpec below, and Other
  // comes last to go with other_tag; keep the two lists in step when either one changes.
  std::variant<Message, FunctionCall, FunctionCallOutput, Reasoning, WebSearchCall, FileSearchCall, ComputerCall, Other>
      value;
  friend bool operator==(const ResponsesItem&, const ResponsesItem&) = default;
};

}  // namespace velm::react::llm::responses

namespace velm::record {

template <>
struct RecordSpec<react::llm::responses::ResponsesReasoningSummary> {
  using R = react::llm::responses::ResponsesReasoningSummary;
  static constexpr std::string_view name = "struct ResponsesReasoningSummary";
  // std::array's deduction needs every field<...> entry to have the same type, which holds here
  // because all entries describe members of the same R.
  static constexpr std::array members{field<&R::text>("text", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesItem::Message> {
  using R = react::llm::responses::ResponsesItem::Message;
  static constexpr std::string_view name = "struct variant ResponsesItem::Message";
  // Each key string repeats the C++ member name, and every member of every spec in this file is
  // marked Presence::Defaulted.
  static constexpr std::array members{field<&R::id>("id", Presence::Defaulted),
                                      field<&R::role>("role", Presence::Defaulted),
                                      field<&R::content>("content", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesItem::FunctionCall> {
  using R = react::llm::responses::ResponsesItem::FunctionCall;
  static constexpr std::string_view name = "struct variant ResponsesItem::FunctionCall";
  static constexpr std::array members{
      field<&R::id>("id", Presence::Defaulted), field<&R::call_id>("call_id", Presence::Defaulted),
      field<&R::name>("name", Presence::Defaulted), field<&R::arguments>("arguments", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesItem::FunctionCallOutput> {
  using R = react::llm::responses::ResponsesItem::FunctionCallOutput;
  static constexpr std::string_view name = "struct variant ResponsesItem::FunctionCallOutput";
  static constexpr std::array members{field<&R::call_id>("call_id", Presence::Defaulted),
                                      field<&R::output>("output", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesItem::Reasoning> {
  using R = react::llm::responses::ResponsesItem::Reasoning;
  static constexpr std::string_view name = "struct variant ResponsesItem::Reasoning";
  static constexpr std::array members{field<&R::summary>("summary", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesItem::WebSearchCall> {
  using R = react::llm::responses::ResponsesItem::WebSearchCall;
  static constexpr std::string_view name = "struct variant ResponsesItem::WebSearchCall";
  static constexpr std::array members{field<&R::id>("id", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesItem::FileSearchCall> {
  using R = react::llm::responses::ResponsesItem::FileSearchCall;
  static constexpr std::string_view name = "struct variant ResponsesItem::FileSearchCall";
  static constexpr std::array members{field<&R::id>("id", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesItem::ComputerCall> {
  using R = react::llm::responses::ResponsesItem::ComputerCall;
  static constexpr std::string_view name = "struct variant ResponsesItem::ComputerCall";
  static constexpr std::array members{field<&R::id>("id", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesItem::Other> {
  static constexpr std::string_view name = "struct variant ResponsesItem::Other";
  // With no entries std::array has nothing to deduce its element type from, so the type
  // Member<Other> and the size 0 are spelled out.
  static constexpr std::array<Member<react::llm::responses::ResponsesItem::Other>, 0> members{};
};

template <>
struct TaggedSpec<react::llm::responses::ResponsesItem> {
  static constexpr std::string_view name = "internally tagged enum ResponsesItem";
  // The size 7 is written out, so adding an item kind means adding its name here, raising the
  // count and adding the alternative before Other at the same position.
  static constexpr std::array<std::string_view, 7> tags{"message",          "function_call",    "function_call_output",
                                                        "reasoning",        "web_search_call", "file_search_call",
                                                        "computer_call"};
  // The name under which Other goes; it is not one of the seven strings in tags.
  static constexpr std::string_view other_tag = "other";
};

}  // namespace velm::record
