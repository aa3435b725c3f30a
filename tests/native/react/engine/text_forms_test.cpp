// The small fixed text forms of the engine layer.
#include <gtest/gtest.h>

#include "react/engine/duration_text.hpp"
#include "react/engine/engine.hpp"
#include "react/engine/final_answer.hpp"
#include "react/engine/json_text.hpp"
#include "react/engine/tool_run_manager.hpp"

namespace velm::react {
namespace {

using namespace std::chrono_literals;

// duration_text keeps the largest whole unit and writes the rest as a decimal fraction with
// trailing zeros dropped. For example, 1500ms becomes 1 s plus .5, and 12030ns becomes 12.03µs. 1s
// + 1ns needs all nine fraction digits. 60s stays in seconds, and zero is written as "0ns".
TEST(DurationText, LargestUnitWithTheRestAsAFraction) {
  const struct {
    std::chrono::nanoseconds d;
    const char* text;
  } kCases[] = {
      {60s, "60s"},     {1500ms, "1.5s"},        {500ms, "500ms"},       {1s + 1ns, "1.000000001s"},
      {12030ns, "12.03µs"}, {999ns, "999ns"},    {0ns, "0ns"},           {1234567ns, "1.234567ms"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(duration_text(c.d), c.text);
  }
}

// extract_final_answer takes the text after the first case-sensitive "Final Answer:" marker and
// trims Unicode white space such as a no-break or ideographic space. Text without the marker,
// including a lower-case marker, comes back unchanged and untrimmed.
TEST(FinalAnswer, Extraction) {
  const struct {
    const char* text;
    const char* answer;
  } kCases[] = {
      {"Final Answer: 42", "42"},
      {"  word  ", "  word  "},
      {"x Final Answer: a Final Answer: b ", "a Final Answer: b"},
      {"Final Answer:", ""},
      {"final answer: 42", "final answer: 42"},
      {"Final Answer:\u00a0\u3000ok\n", "ok"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_final_answer(c.text), c.answer);
  }
  // Trimming removes Unicode white space (tab, line separator, medium mathematical space) but
  // keeps a non-space letter like é. A lone 0xff byte, which is not valid UTF-8, survives
  // untouched between the stripped ASCII spaces.
  EXPECT_EQ(trim_white_space("\t\u2028 é \u205f"), "é");
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
}

// Names match regardless of case. Empty, unknown or padded text falls back to Medium.
TEST(ReasoningEffort, FromText) {
  const struct {
    const char* text;
    llm::ReasoningEffort effort;
  } kCases[] = {
      {"LOW", llm::ReasoningEffort::Low},      {"High", llm::ReasoningEffort::High},
      {"medium", llm::ReasoningEffort::Medium}, {"", llm::ReasoningEffort::Medium},
      {"max", llm::ReasoningEffort::Medium},   {"low ", llm::ReasoningEffort::Medium},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(llm::reasoning_effort_from_str(c.text), c.effort);
  }
}

// An object gains __call_id__, overwriting any id it already had. Any other value, null included,
// is wrapped in a new object under "input". compact_json prints the members in sorted key order.
TEST(InjectCallId, ObjectsGainTheIdOthersMoveUnderInput) {
  const struct {
    Json args;
    const char* injected;
  } kCases[] = {
      {Json{{"path", "a"}}, R"({"__call_id__":"c1","path":"a"})"},
      {Json{{"__call_id__", "fake"}, {"b", 1}}, R"({"__call_id__":"c1","b":1})"},
      {Json::array({1, 2}), R"({"__call_id__":"c1","input":[1,2]})"},
      {Json("text"), R"({"__call_id__":"c1","input":"text"})"},
      {Json(), R"({"__call_id__":"c1","input":null})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.injected);
    Json args = c.args;
    ReActEngine::inject_call_id(args, "c1");
    EXPECT_EQ(compact_json(args), c.injected);
  }
}

// to_json puts call_id, tool, status and timestamp_ms in that order, with no white space.
TEST(ToolCallEvent, MembersInFixedOrderWithoutBlanks) {
  const ToolCallEvent event{"c1", "search", "started", 1700000000500};
  EXPECT_EQ(event.to_json(), R"({"call_id":"c1","tool":"search","status":"started","timestamp_ms":1700000000500})");
}

// Milliseconds are truncated, so 500'999us gives 500. Times before the epoch give 0 rather than a
// negative or wrapped value.
TEST(ToolCallEvent, TimestampFromTheWallClock) {
  using std::chrono::system_clock;
  EXPECT_EQ(timestamp_ms(system_clock::time_point(1'700'000'000s + 500'999us)), 1'700'000'000'500u);
  EXPECT_EQ(timestamp_ms(system_clock::time_point(-5s)), 0u);
}

// Only a JSON object whose call_id is a string yields that string. Any other payload, such as a
// numeric call_id, an array or a different key, is taken whole as the id.
TEST(CancelCallId, AJsonTextCallIdOrTheWholePayload) {
  const struct {
    const char* payload;
    const char* id;
  } kCases[] = {
      {R"({"call_id":"c7"})", "c7"},
      {"c7", "c7"},
      {R"({"call_id":5})", R"({"call_id":5})"},
      {R"(["c7"])", R"(["c7"])"},
      {R"({"id":"c7"})", R"({"id":"c7"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(cancel_call_id(c.payload), c.id);
  }
}

}  // namespace
}  // namespace velm::react
