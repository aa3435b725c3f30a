/*
 * Checks that ResponsesStreamEvent::deserialize turns each streamed JSON text into the matching
 * event alternative, and that each rejected text carries the exact reader message. Every table row
 * is parsed on its own under SCOPED_TRACE, so a failure names its row. Accepted rows compare the
 * whole Event, and rejected rows compare only error().message. Texts come in object form, where
 * the "type" tag may sit anywhere among the fields, and in array form, where the tag is the first
 * element and the rest fill the variant's fields in order. The end events get their own checks
 * because their response payload is parsed into ResponsesResponse and its items.
 */
#include "react/llm/wire/responses/stream_event.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velm::react::llm::responses {
namespace {

using Event = ResponsesStreamEvent;

TEST(ResponsesStreamEvent, ReadsEveryKind) {
  struct Case {
    const char* name;
    const char* text;
    Event event;
  };
  // One payload shared by the completed, incomplete and failed tags. It has no output or usage, so
  // it must parse to bare.
  const std::string response = R"({"id":"r","object":"response","created_at":1,"status":"completed","model":"m"})";
  // Expected parse of response, with the last two members left empty because the JSON omits them.
  const ResponsesResponse bare{"r", "response", 1, "completed", "m", {}, {}};
  // Rows that pin down the rules. Unknown fields such as sequence_number are ignored. Item
  // payloads stay raw Json, so null and an array of mixed shapes both pass. 4294967295 is the
  // largest u32 and is accepted. An unknown tag becomes Other whatever else the object holds, even
  // a repeated "x". Tag matching is case-sensitive, so "Response.completed" is also Other. An
  // error code given as null reads the same as a missing one.
  const Case cases[] = {
      {"text delta", R"({"type":"response.output_text.delta","item_id":"i","output_index":1,"content_index":2,"delta":"d","sequence_number":5})",
       {Event::OutputTextDelta{"i", 1, 2, "d"}}},
      {"tag last", R"({"item_id":"i","output_index":1,"content_index":2,"delta":"d","type":"response.output_text.delta"})",
       {Event::OutputTextDelta{"i", 1, 2, "d"}}},
      {"text done", R"({"type":"response.output_text.done","item_id":"i","output_index":0,"text":"t"})",
       {Event::OutputTextDone{"i", 0, "t"}}},
      {"summary delta", R"({"type":"response.reasoning_summary_text.delta","item_id":"i","output_index":0,"delta":"s"})",
       {Event::ReasoningSummaryDelta{"i", 0, "s"}}},
      {"reasoning delta", R"({"type":"response.reasoning_text.delta","item_id":"i","output_index":0,"delta":"r"})",
       {Event::ReasoningTextDelta{"i", 0, "r"}}},
      {"item added null", R"({"type":"response.output_item.added","output_index":0,"item":null})",
       {Event::OutputItemAdded{0, nullptr}}},
      {"item done odd shape", R"({"type":"response.output_item.done","output_index":4294967295,"item":[1,{"x":2}]})",
       {Event::OutputItemDone{4294967295u, Json::parse(R"([1,{"x":2}])")}}},
      {"arguments delta", R"({"type":"response.function_call_arguments.delta","item_id":"fc","output_index":2,"delta":"{"})",
       {Event::FunctionCallArgumentsDelta{"fc", 2, "{"}}},
      {"arguments done", R"({"type":"response.function_call_arguments.done","item_id":"fc","output_index":2,"arguments":"{}"})",
       {Event::FunctionCallArgumentsDone{"fc", 2, "{}"}}},
      {"error without code", R"({"type":"error","message":"m"})", {Event::Error{"m", std::nullopt}}},
      {"error null code", R"({"type":"error","message":"m","code":null,"param":null})", {Event::Error{"m", std::nullopt}}},
      {"error with code", R"({"type":"error","code":"rate_limit","message":"m"})", {Event::Error{"m", "rate_limit"}}},
      {"unknown kind", R"({"type":"response.created","response":{"anything":1},"x":1,"x":2})", {Event::Other{}}},
      {"case differs", R"({"type":"Response.completed"})", {Event::Other{}}},
      {"array form", R"(["response.output_text.delta","i",1,2,"d"])", {Event::OutputTextDelta{"i", 1, 2, "d"}}},
      {"array form unknown", R"(["response.created"])", {Event::Other{}}},
      {"array form error code", R"(["error","m",null])", {Event::Error{"m", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = Event::deserialize(c.text);
    // ASSERT stops this row before a failed result is dereferenced, and display() prints why it
    // failed.
    ASSERT_TRUE(event) << event.error().display();
    EXPECT_EQ(*event, c.event);
  }
  for (const char* tag : {"response.completed", "response.incomplete", "response.failed"}) {
    SCOPED_TRACE(tag);
    // Builds {"type":"<tag>","response":<response>} for each of the three end tags.
    auto event = Event::deserialize(std::string(R"({"type":")") + tag + R"(","response":)" + response + "}");
    ASSERT_TRUE(event) << event.error().display();
    std::visit(
        [&](const auto& e) {
          // The requires-expression keeps, at compile time, only the alternatives that have a
          // response member. If any other alternative is reached, the tag was mapped to the wrong
          // kind.
          if constexpr (requires { e.response; }) EXPECT_EQ(e.response, bare);
          else ADD_FAILURE() << "no response";
        },
        event->value);
  }
}

TEST(ResponsesStreamEvent, FailsWithTheReaderTexts) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  // In array form the counts in the messages leave out the tag.
  // ["response.output_text.delta","i",1,2] gives 3 fields where 4 are needed, and a surplus gives
  // a different message from a shortfall. The whole number 1.0 is still refused because it is
  // written as a float. 4294967296 is 2^32, one past the u32 range. A message nested under "error"
  // doesn't count, and an empty array reads as a missing tag.
  const Case cases[] = {
      {"no content index", R"({"type":"response.output_text.delta","item_id":"i","output_index":1,"delta":"d"})",
       "missing field `content_index`"},
      {"content index twice",
       R"({"type":"response.output_text.delta","item_id":"i","output_index":1,"content_index":2,"content_index":2,"delta":"d"})",
       "duplicate field `content_index`"},
      {"negative index", R"({"type":"response.output_text.done","item_id":"i","output_index":-1,"text":"t"})",
       "invalid value: integer `-1`, expected u32"},
      {"index past 32 bits", R"({"type":"response.output_text.done","item_id":"i","output_index":4294967296,"text":"t"})",
       "invalid value: integer `4294967296`, expected u32"},
      {"index as float", R"({"type":"response.output_text.done","item_id":"i","output_index":1.0,"text":"t"})",
       "invalid type: floating point `1.0`, expected u32"},
      {"null delta", R"({"type":"response.reasoning_text.delta","item_id":"i","output_index":1,"delta":null})",
       "invalid type: null, expected a string"},
      {"message nested", R"({"type":"error","error":{"message":"m"}})", "missing field `message`"},
      {"item missing", R"({"type":"response.output_item.added","output_index":0})", "missing field `item`"},
      {"response without status",
       R"({"type":"response.completed","response":{"id":"r","object":"o","created_at":1,"model":"m"}})",
       "missing field `status`"},
      {"array too short", R"(["response.output_text.delta","i",1,2])",
       "invalid length 3, expected struct variant ResponsesStreamEvent::OutputTextDelta with 4 elements"},
      {"array too long", R"(["response.output_text.delta","i",1,2,"d","x"])",
       "invalid length 5, expected 4 elements in sequence"},
      {"end event array too long", R"(["response.completed",["r","o",1,"s","m"],1])",
       "invalid length 2, expected 1 element in sequence"},
      {"unknown kind with element", R"(["response.created",1])", "invalid length 1, expected 0 elements in sequence"},
      {"string", R"("error")", "invalid type: string \"error\", expected internally tagged enum ResponsesStreamEvent"},
      {"number", "5", "invalid type: integer `5`, expected internally tagged enum ResponsesStreamEvent"},
      {"null", "null", "invalid type: null, expected internally tagged enum ResponsesStreamEvent"},
      {"no type", R"({"message":"m"})", "missing field `type`"},
      {"empty array", "[]", "missing field `type`"},
      {"type twice", R"({"type":"error","message":"m","type":"error"})", "duplicate field `type`"},
      {"tag not a string", R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
      {"blank", " \n", "EOF while parsing a value"},
      {"two values", R"({"type":"x"} {"type":"y"})", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto event = Event::deserialize(c.text);
    // ASSERT_FALSE guards the error() access on the next line.
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error().message, c.message);
  }
}

// Items in output are chosen by their own "type": the item with type 3 must become Reasoning, the
// one with 9 must become Other, and usage must be read as a parsed value.
TEST(ResponsesStreamEvent, ReadsTheEndEventsResponseAsAParsedValue) {
  auto event = Event::deserialize(
      R"({"type":"response.completed","response":{"id":"r","object":"o","created_at":1,"status":"completed","model":"m",)"
      R"("output":[{"type":3,"summary":[]},{"type":9}],"usage":{"input_tokens":3,"output_tokens":5,"total_tokens":8}}})");
  ASSERT_TRUE(event) << event.error().display();
  const auto& response = std::get<Event::Completed>(event->value).response;
  ASSERT_EQ(response.output.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ResponsesItem::Reasoning>(response.output[0].value));
  EXPECT_TRUE(std::holds_alternative<ResponsesItem::Other>(response.output[1].value));
  EXPECT_EQ(response.usage->total_tokens, 8u);
  // Usage here is in array form with six elements. The test expects a five-element limit, and the
  // fault inside the payload fails the whole event.
  auto surplus = Event::deserialize(
      R"({"type":"response.failed","response":{"id":"r","object":"o","created_at":1,"status":"failed","model":"m","usage":[1,null,2,null,3,4]}})");
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error().message, "invalid length 6, expected 5 elements in sequence");
}

}  // namespace
}  // namespace velm::react::llm::responses
