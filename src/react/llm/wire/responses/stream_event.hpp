// One event of a streamed Responses reply, selected by its "type" member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"
#include "common/record.hpp"
#include "react/llm/wire/responses/response.hpp"

namespace velm::react::llm::responses {

// Holds one event in value; the defaulted equality is true only when both events hold the same
// alternative with equal members.
struct ResponsesStreamEvent {
  // Carries both output_index and content_index, while OutputTextDone below carries only
  // output_index, so a done event cannot be matched to a content part by index.
  struct OutputTextDelta {
    std::string item_id;
    // Declared without an initializer, so only value-initialization such as OutputTextDelta{} sets
    // it to 0; the same holds for every index member of these events.
    std::uint32_t output_index;
    std::uint32_t content_index;
    std::string delta;
    friend bool operator==(const OutputTextDelta&, const OutputTextDelta&) = default;
  };
  struct OutputTextDone {
    std::string item_id;
    std::uint32_t output_index;
    std::string text;
    friend bool operator==(const OutputTextDone&, const OutputTextDone&) = default;
  };
  // ReasoningSummaryDelta and ReasoningTextDelta have identical members and differ only in the tag
  // that selects them, so code handling one must check which alternative it holds.
  struct ReasoningSummaryDelta {
    std::string item_id;
    std::uint32_t output_index;
    std::string delta;
    friend bool operator==(const ReasoningSummaryDelta&, const ReasoningSummaryDelta&) = default;
  };
  struct ReasoningTextDelta {
    std::string item_id;
    std::uint32_t output_index;
    std::string delta;
    friend bool operator==(const ReasoningTextDelta&, const ReasoningTextDelta&) = default;
  };
  // item is Json rather than ResponsesItem, so reading this event does not check the item against
  // ResponsesItem's kinds.
  struct OutputItemAdded {
    std::uint32_t output_index;
    Json item;  // kept as sent; the consumer takes what it needs
    friend bool operator==(const OutputItemAdded&, const OutputItemAdded&) = default;
  };
  // Same shape as OutputItemAdded; only the selecting tag tells the two apart.
  struct OutputItemDone {
    std::uint32_t output_index;
    Json item;
    friend bool operator==(const OutputItemDone&, const OutputItemDone&) = default;
  };
  // Deltas carry delta and the done event carries arguments; both keep the text as a string,
  // unparsed.
  struct FunctionCallArgumentsDelta {
    std::string item_id;
    std::uint32_t output_index;
    std::string delta;
    friend bool operator==(const FunctionCallArgumentsDelta&, const FunctionCallArgumentsDelta&) = default;
  };
  struct FunctionCallArgumentsDone {
    std::string item_id;
    std::uint32_t output_index;
    std::string arguments;
    friend bool operator==(const FunctionCallArgumentsDone&, const FunctionCallArgumentsDone&) = default;
  };
  // Completed, Incomplete and Failed each wrap a whole ResponsesResponse, so reading one of these
  // events reads an entire reply, output items and usage included.
  struct Completed {
    ResponsesResponse response;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  struct Incomplete {
    ResponsesResponse response;
    friend bool operator==(const Incomplete&, const Incomplete&) = default;
  };
  // deserialize returns a Failed event as an ordinary value and does not check status the way
  // read_responses_reply does; the caller decides what the failure means.
  struct Failed {
    ResponsesResponse response;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // code is held in std::optional and is the only member of any event spec marked
  // Presence::Optional; no other event member carries a presence marking.
  struct Error {
    std::string message;
    std::optional<std::string> code;
    friend bool operator==(const Error&, const Error&) = default;
  };
  // No members: two Other events always compare equal and hold nothing of the event they stand
  // for.
  struct Other {
    friend bool operator==(const Other&, const Other&) = default;
  };
  std::variant<OutputTextDelta, OutputTextDone, ReasoningSummaryDelta, ReasoningTextDelta, OutputItemAdded,
               OutputItemDone, FunctionCallArgumentsDelta, FunctionCallArgumentsDone, Completed, Incomplete, Failed,
               Error, Other>
      value;

  // Reads the text of one JSON value; keeps no state between calls.
  static record::ReadResult<ResponsesStreamEvent> deserialize(std::string_view text);
  friend bool operator==(const ResponsesStreamEvent&, const ResponsesStreamEvent&) = default;
};

}  // namespace velm::react::llm::responses

namespace velm::record {

namespace responses_event_specs {
using E = react::llm::responses::ResponsesStreamEvent;
}

// E sits in its own nested namespace so the one-letter alias does not enter velm::record directly;
// every spec below names event kinds through it.
template <>
struct RecordSpec<responses_event_specs::E::OutputTextDelta> {
  using R = responses_event_specs::E::OutputTextDelta;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::OutputTextDelta";
  // Each key repeats the member's C++ name, listed in declaration order.
  static constexpr std::array members{field<&R::item_id>("item_id"), field<&R::output_index>("output_index"),
                                      field<&R::content_index>("content_index"), field<&R::delta>("delta")};
};

template <>
struct RecordSpec<responses_event_specs::E::OutputTextDone> {
  using R = responses_event_specs::E::OutputTextDone;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::OutputTextDone";
  static constexpr std::array members{field<&R::item_id>("item_id"), field<&R::output_index>("output_index"),
                                      field<&R::text>("text")};
};

template <>
struct RecordSpec<responses_event_specs::E::ReasoningSummaryDelta> {
  using R = responses_event_specs::E::ReasoningSummaryDelta;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::ReasoningSummaryDelta";
  static constexpr std::array members{field<&R::item_id>("item_id"), field<&R::output_index>("output_index"),
                                      field<&R::delta>("delta")};
};

template <>
struct RecordSpec<responses_event_specs::E::ReasoningTextDelta> {
  using R = responses_event_specs::E::ReasoningTextDelta;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::ReasoningTextDelta";
  static constexpr std::array members{field<&R::item_id>("item_id"), field<&R::output_index>("output_index"),
                                      field<&R::delta>("delta")};
};

template <>
struct RecordSpec<responses_event_specs::E::OutputItemAdded> {
  using R = responses_event_specs::E::OutputItemAdded;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::OutputItemAdded";
  // item is listed like any other member, so the whole JSON value under that key lands in the Json
  // field.
  static constexpr std::array members{field<&R::output_index>("output_index"), field<&R::item>("item")};
};

template <>
struct RecordSpec<responses_event_specs::E::OutputItemDone> {
  using R = responses_event_specs::E::OutputItemDone;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::OutputItemDone";
  static constexpr std::array members{field<&R::output_index>("output_index"), field<&R::item>("item")};
};

template <>
struct RecordSpec<responses_event_specs::E::FunctionCallArgumentsDelta> {
  using R = responses_event_specs::E::FunctionCallArgumentsDelta;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::FunctionCallArgumentsDelta";
  static constexpr std::array members{field<&R::item_id>("item_id"), field<&R::output_index>("output_index"),
                                      field<&R::delta>("delta")};
};

template <>
struct RecordSpec<responses_event_specs::E::FunctionCallArgumentsDone> {
  using R = responses_event_specs::E::FunctionCallArgumentsDone;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::FunctionCallArgumentsDone";
  static constexpr std::array members{field<&R::item_id>("item_id"), field<&R::output_index>("output_index"),
                                      field<&R::arguments>("arguments")};
};

template <>
struct RecordSpec<responses_event_specs::E::Completed> {
  using R = responses_event_specs::E::Completed;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::Completed";
  static constexpr std::array members{field<&R::response>("response")};
};

template <>
struct RecordSpec<responses_event_specs::E::Incomplete> {
  using R = responses_event_specs::E::Incomplete;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::Incomplete";
  static constexpr std::array members{field<&R::response>("response")};
};

template <>
struct RecordSpec<responses_event_specs::E::Failed> {
  using R = responses_event_specs::E::Failed;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::Failed";
  static constexpr std::array members{field<&R::response>("response")};
};

template <>
struct RecordSpec<responses_event_specs::E::Error> {
  using R = responses_event_specs::E::Error;
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::Error";
  static constexpr std::array members{field<&R::message>("message"), field<&R::code>("code", Presence::Optional)};
};

template <>
struct RecordSpec<responses_event_specs::E::Other> {
  static constexpr std::string_view name = "struct variant ResponsesStreamEvent::Other";
  // Spelled with an explicit element type and size 0 because an empty braced list gives std::array
  // nothing to deduce from.
  static constexpr std::array<Member<responses_event_specs::E::Other>, 0> members{};
};

template <>
struct TaggedSpec<responses_event_specs::E> {
  static constexpr std::string_view name = "internally tagged enum ResponsesStreamEvent";
  // Twelve tags for the thirteen alternatives, in the same order as value's alternatives; Other,
  // the thirteenth, is not listed and goes by other_tag.
  static constexpr std::array<std::string_view, 12> tags{
      "response.output_text.delta",
      "response.output_text.done",
      "response.reasoning_summary_text.delta",
      "response.reasoning_text.delta",
      "response.output_item.added",
      "response.output_item.done",
      "response.function_call_arguments.delta",
      "response.function_call_arguments.done",
      "response.completed",
      "response.incomplete",
      "response.failed",
      "error",
  };
  // Kept out of tags; a new event kind needs an alternative in value before Other and a tag at the
  // same position in tags, with the count 12 raised.
  static constexpr std::string_view other_tag = "other";
};

}  // namespace velm::record
