/*
 * Exercises StreamToolCallAccumulator, which gathers streamed tool-call deltas per index and
 * returns a FinishedToolCall as soon as that index's joined arguments can be read. It also
 * exercises JsonValueEnd, which tracks whether the text fed so far may already hold one whole JSON
 * value. push_delta returns a result that wraps an optional call, so the tests dereference it.
 * drain returns the calls still open, in ascending index order, and leaves nothing behind for a
 * second drain.
 */
#include "react/llm/wire/chat/tool_call_accumulator.hpp"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velm::react::llm::chat {
namespace {

// Matches lowercase version-4 UUID text: a 4 leads the third group and one of 8, 9, a or b leads
// the fourth. It checks the ids made for calls that never received one.
bool is_uuid(const std::string& s) {
  static const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, kUuid);
}

TEST(ToolCallAccumulator, FinishesACallOnceItsArgumentsRead) {
  StreamToolCallAccumulator acc;
  EXPECT_FALSE(*acc.push_delta(0, "call_1", "search", ""));
  EXPECT_FALSE(*acc.push_delta(0, {}, {}, "{\"q\":"));
  const auto call = *acc.push_delta(0, {}, {}, "\"x\"}");
  ASSERT_TRUE(call);
  EXPECT_EQ(*call, (FinishedToolCall{"call_1", "search", Json::parse(R"({"q":"x"})")}));
  EXPECT_TRUE(acc.drain().empty());
}

TEST(ToolCallAccumulator, FinishesAtOnceWhenTheFirstDeltaIsComplete) {
  StreamToolCallAccumulator acc;
  EXPECT_EQ(*acc.push_delta(3, "c", "f", "{}"), (FinishedToolCall{"c", "f", Json::object()}));
}

// "12" never finishes on push because more digits could follow, but drain reads what is there as
// the number 12.
TEST(ToolCallAccumulator, NeverTakesASplitNumberAsComplete) {
  StreamToolCallAccumulator acc;
  EXPECT_FALSE(*acc.push_delta(0, "c", "f", "1"));
  EXPECT_FALSE(*acc.push_delta(0, {}, {}, "2"));
  const auto calls = acc.drain();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, Json(12u));
}

// Once index 0 has finished, later deltas for it are dropped, even complete ones, and it is not
// drained again.
TEST(ToolCallAccumulator, AFinishedIndexNeverRestarts) {
  StreamToolCallAccumulator acc;
  ASSERT_TRUE(*acc.push_delta(0, "c", "f", "{}"));
  EXPECT_FALSE(*acc.push_delta(0, {}, {}, ""));
  EXPECT_FALSE(*acc.push_delta(0, {}, {}, "{\"late\":1}"));
  EXPECT_TRUE(acc.drain().empty());
}

// Index 2 has a name but no id, so even its complete arguments don't finish it here; drain gives
// it a generated UUID. Index 0 has empty arguments, which drain as an empty object.
TEST(ToolCallAccumulator, DrainsInAscendingIndexOrderWithDefaults) {
  StreamToolCallAccumulator acc;
  EXPECT_FALSE(*acc.push_delta(7, "c7", "seventh", "[1,"));
  EXPECT_FALSE(*acc.push_delta(2, {}, "second", "{\"a\":1}"));
  EXPECT_FALSE(*acc.push_delta(0, "c0", "first", ""));
  EXPECT_FALSE(*acc.push_delta(5, "c5", {}, "{}"));  // never named: dropped
  const auto calls = acc.drain();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "first");
  EXPECT_EQ(calls[0].arguments, Json::object());
  EXPECT_EQ(calls[1].name, "second");
  EXPECT_TRUE(is_uuid(calls[1].id)) << calls[1].id;
  EXPECT_EQ(calls[1].arguments, Json::parse(R"({"a":1})"));
  // The unreadable "[1," of index 7 drains as an empty object.
  EXPECT_EQ(calls[2], (FinishedToolCall{"c7", "seventh", Json::object()}));
  EXPECT_TRUE(acc.drain().empty());
}

TEST(ToolCallAccumulator, AnEmptyNameStillCounts) {
  StreamToolCallAccumulator acc;
  EXPECT_EQ(*acc.push_delta(0, "", "", "{}"), (FinishedToolCall{"", "", Json::object()}));
}

// Each piece is 1 MiB. The loop stops after 15 pieces, with 1 + 15×1048576 = 15728641 bytes held.
// The next piece would bring the total to 16777217, one byte past the 16777216 cap.
TEST(ToolCallAccumulator, ArgumentsPastTheCapFailAndThoseAtItPass) {
  StreamToolCallAccumulator acc;
  const std::string piece(1u << 20, ' ');
  ASSERT_TRUE(acc.push_delta(0, "c", "f", "{"));
  for (std::size_t sent = 1; sent + piece.size() < StreamToolCallAccumulator::kMaxArguments; sent += piece.size())
    ASSERT_TRUE(acc.push_delta(0, {}, {}, piece));
  auto past = acc.push_delta(0, {}, {}, piece);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "LLM error: Stream error: the arguments of tool call 0 exceed 16777216 bytes");
}

// The arguments are read as JSON only once they may hold a whole value.
TEST(JsonValueEnd, SaysWhenTheTextMayHoldAWholeValue) {
  // Brackets and escaped quotes inside strings are not counted. A bare number is never whole
  // because more digits could follow, and empty or blank text is never whole.
  const struct {
    std::vector<std::string> pieces;
    std::vector<bool> whole;  // after each piece
  } kCases[] = {
      {{"{\"q\":", "\"x\"", "}"}, {false, false, true}},
      {{"{\"q\":\"}", "]\"", "}"}, {false, false, true}},
      {{"{\"q\":\"\\\"}\"", "}"}, {false, true}},
      {{"[[1],", "[2]", "]"}, {false, false, true}},
      {{"  \"te", "xt\" "}, {false, true}},
      {{"tr", "ue"}, {false, true}},
      {{"nu", "ll"}, {false, true}},
      {{"12", "3"}, {false, false}},
      {{"", " "}, {false, false}},
  };
  for (const auto& c : kCases) {
    JsonValueEnd end;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      end.feed(c.pieces[i]);
      EXPECT_EQ(end.may_be_whole(), c.whole[i]) << "after piece " << i << " of " << ::testing::PrintToString(c.pieces);
    }
  }
}

}  // namespace
}  // namespace velm::react::llm::chat
